/*
 * Checks how a stack of open layers orders drawing, Escape and presses outside, using kinds that
 * exist only here. Each test starts from the same five open layers, one of them of a kind with no
 * registration, so the fallback rules are exercised beside the registered ones. Kinds carry the
 * rules (group, order, rank, outside behaviour) while the stack carries the open layers and the
 * reopen guard. Time is passed in as a value, so no test waits.
 */
#include "app/layers/state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace tamvex;
using namespace std::chrono_literals;

namespace {

// Kinds of this test only, registered as a view file registers its own.
struct Menu {
    // Doubles as the guard id, so a reopen guard holds for one message and not for the whole kind.
    std::int64_t message_id = 0;
};
struct Panel {};
struct Dialog {
    std::vector<std::int64_t> ids;
    // Read by the kind's escape rule: while set, Escape leaves the dialog open.
    bool busy = false;
};
struct Viewer {};
struct Never {};  // never registered

// Runs again for every test through all_open, so registering a kind repeatedly has to be harmless.
// The draw orders and escape ranks differ from the opening order, so a result that merely follows
// opening order fails.
void register_kinds() {
    register_layer_kind<Menu>(
        {.element_id = "menu",
         .group = LayerGroup::Popup,
         .draw_order = 5,
         .escape_rank = 3,
         .outside = OutsidePress::ClosesGuarded,
         .guard_id = [](const Layer& l) { return std::uint64_t(l.get_if<Menu>()->message_id); }});
    register_layer_kind<Panel>({.element_id = "panel",
                                .group = LayerGroup::Popup,
                                .draw_order = 2,
                                .escape_rank = 4,
                                .outside = OutsidePress::ClosesGuarded});
    // No outside rule is given, and the default keeps the dialog open when a press misses it.
    register_layer_kind<Dialog>({.element_id = "dialog",
                                 .group = LayerGroup::Modal,
                                 .draw_order = 1,
                                 .escape_rank = 2,
                                 .escape = [](LayerStack& s, Layer& l) {
                                     // Closing is left to this rule alone: when busy it does
                                     // nothing, yet the key press still counts as taken.
                                     if (!l.get_if<Dialog>()->busy) close_layer_id(s, l.id);
                                 }});
    register_layer_kind<Viewer>({.element_id = "viewer",
                                 .group = LayerGroup::Modal,
                                 .draw_order = 0,
                                 .escape_rank = 1,
                                 .outside = OutsidePress::Closes});
}

std::vector<std::string> element_ids(const std::vector<const Layer*>& layers) {
    std::vector<std::string> out;
    for (const Layer* l : layers) out.emplace_back(l->kind->element_id);
    return out;
}

std::vector<std::uint64_t> ids(const LayerStack& s) {
    std::vector<std::uint64_t> out;
    for (const Layer& l : s.open_layers) out.push_back(l.id);
    return out;
}

// Every kind open, in an order unlike any of the registrations.
LayerStack all_open() {
    register_kinds();
    LayerStack s;
    // Opening works without registration; the layer gets a fallback kind with an empty element id,
    // placed among the popups.
    open_layer(s, Never{});
    open_layer(s, Menu{42});
    open_layer(s, Dialog{{1}});
    open_layer(s, Panel{});
    open_layer(s, Viewer{});
    return s;
}

}  // namespace

TEST(LayerStack, DrawsEachGroupInItsKindsOrderWhateverTheOpeningOrder) {
    const LayerStack s = all_open();
    EXPECT_EQ(element_ids(s.in_draw_order(LayerGroup::Popup)),
              (std::vector<std::string>{"", "panel", "menu"}))
        << "a kind never registered draws first in the popups, under the rest";
    EXPECT_EQ(element_ids(s.in_draw_order(LayerGroup::Modal)),
              (std::vector<std::string>{"viewer", "dialog"}));
}

TEST(LayerStack, EscapeClosesOneLayerAtATimeByRankAndTheKindsOwnRuleHoldsABusyDialog) {
    LayerStack s = all_open();
    find_layer<Dialog>(s)->busy = true;
    std::vector<std::string> closed;
    // Five presses close four layers: viewer (rank 1), nothing while the dialog is busy, then
    // dialog (2), menu (3) and panel (4).
    for (int press = 0; press < 5; ++press) {
        // Ids and names are copied before the press, since a closed layer can no longer be asked
        // for its name.
        std::vector<std::pair<std::uint64_t, std::string>> before;
        for (const Layer& l : s.open_layers) before.emplace_back(l.id, l.kind->element_id);
        ASSERT_TRUE(s.close_for_escape());
        for (const auto& [id, name] : before)
            if (!layer_is_open(s, id)) closed.push_back(name.empty() ? "never" : name);
        if (press == 1) find_layer<Dialog>(s)->busy = false;
    }
    // The second press was taken by the busy dialog and closed nothing.
    EXPECT_EQ(closed, (std::vector<std::string>{"viewer", "dialog", "menu", "panel"}));
    ASSERT_TRUE(find_layer<Never>(s)) << "a kind never registered closes last";
    ASSERT_TRUE(s.close_for_escape());
    EXPECT_FALSE(s.close_for_escape()) << "nothing open: the key goes on";
}

TEST(LayerStack, ReopeningAKindGivesANewIdSoALateReplyOfTheOldOneFindsItGone) {
    LayerStack s = all_open();
    const std::uint64_t old_id = layer_id<Dialog>(s);
    open_layer(s, Dialog{{2}});
    // Still five: the new dialog took the place of the old one instead of stacking on it.
    EXPECT_EQ(s.open_layers.size(), 5u);
    EXPECT_NE(layer_id<Dialog>(s), old_id);
    EXPECT_FALSE(layer_is_open(s, old_id));
    EXPECT_TRUE(layer_is_open(s, layer_id<Dialog>(s)));
    EXPECT_EQ(find_layer<Dialog>(s)->ids, std::vector<std::int64_t>{2});
    // Zero is the id that stands for no layer, which is also what layer_id gives once the kind is
    // closed.
    EXPECT_FALSE(layer_is_open(s, 0));
    EXPECT_TRUE(close_layer<Dialog>(s));
    EXPECT_FALSE(close_layer<Dialog>(s));
    EXPECT_EQ(layer_id<Dialog>(s), 0u);
    EXPECT_EQ(find_layer<Dialog>(s), nullptr);
    EXPECT_NE(find_layer<Menu>(s), nullptr) << "other kinds are untouched";
}

TEST(LayerStack, OutsidePressClosesTheDrawnPopupsItMissedAndGuardsTheirReopening) {
    LayerStack s = all_open();
    std::vector<std::uint64_t> drawn = ids(s);
    std::erase(drawn, layer_id<Viewer>(s));  // not drawn this frame
    const std::uint64_t inside[] = {layer_id<Panel>(s)};
    const Instant t0{};
    ASSERT_TRUE(s.close_outside(drawn, inside, t0));

    EXPECT_FALSE(find_layer<Menu>(s)) << "closed";
    EXPECT_TRUE(find_layer<Panel>(s)) << "the press was inside it";
    EXPECT_TRUE(find_layer<Viewer>(s)) << "not drawn, so not pressed outside of";
    EXPECT_TRUE(find_layer<Dialog>(s) && find_layer<Never>(s)) << "kinds that stay";

    // The menu stamped its guard with its message.
    EXPECT_TRUE(reopen_guarded<Menu>(s, 42, t0 + 349ms));
    EXPECT_FALSE(reopen_guarded<Menu>(s, 43, t0 + 1ms)) << "another message";
    // The window is 350 ms with its end excluded: 349 ms is still guarded, 350 ms is not.
    EXPECT_FALSE(reopen_guarded<Menu>(s, 42, t0 + 350ms));
    // The panel stayed open, so no guard was stamped for it.
    EXPECT_FALSE(reopen_guarded<Panel>(s, 0, t0 + 1ms));

    // With no layer under the press the panel is missed too. The menu's id is still in the drawn
    // list, and an id already closed is passed over.
    EXPECT_TRUE(s.close_outside(drawn, {}, t0 + 1s));
    EXPECT_FALSE(find_layer<Panel>(s));
    // Panel has no guard_id function, so its guard is stamped with 0.
    EXPECT_TRUE(reopen_guarded<Panel>(s, 0, t0 + 1s + 10ms));
    EXPECT_FALSE(reopen_guarded<Menu>(s, 42, t0 + 1s)) << "the newer stamp replaced it";
    EXPECT_FALSE(s.close_outside(drawn, {}, t0 + 2s)) << "nothing left that closes";
}
