#include "app/layers/state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace tamvex;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> element_ids(const std::vector<const Layer*>& layers) {
    std::vector<std::string> out;
    for (const Layer* l : layers) out.emplace_back(layer_kind_info(l->kind()).element_id);
    return out;
}

// Every kind open, in an order unlike any of the tables.
LayerStack all_open() {
    LayerStack s;
    s.open(ImageMenu{"u", "f"});
    s.open(PinsPanel{10});
    s.open(DeleteConfirmation{});
    s.open(QuickReactions{{}, 10, 42});
    s.open(SettingsWindow{3});
    s.open(ForwardDialog{{1}, 10});
    s.open(MessageMenu{});
    return s;
}

}  // namespace

TEST(LayerStack, DrawsPopupsAndModalsInTheRootsOrderWhateverTheOpeningOrder) {
    const LayerStack s = all_open();
    EXPECT_EQ(element_ids(s.in_draw_order(LayerGroup::Popup)),
              (std::vector<std::string>{"settings", "qr", "mm", "pins"}));
    EXPECT_EQ(element_ids(s.in_draw_order(LayerGroup::Modal)), (std::vector<std::string>{"fwd", "cf", "imenu"}));
}

TEST(LayerStack, EscapeClosesOneLayerAtATimeByPrecedence) {
    LayerStack s = all_open();
    std::vector<std::string> closed;
    while (!s.open_layers.empty()) {
        const std::vector<Layer> before = s.open_layers;
        ASSERT_TRUE(s.close_for_escape());
        ASSERT_EQ(s.open_layers.size() + 1, before.size());
        for (const Layer& l : before)
            if (!s.is_open(l.id)) closed.emplace_back(layer_kind_info(l.kind()).element_id);
    }
    EXPECT_EQ(closed, (std::vector<std::string>{"cf", "fwd", "mm", "qr", "pins", "imenu", "settings"}));
    EXPECT_FALSE(s.close_for_escape()) << "nothing open: the key goes on";
}

TEST(LayerStack, ReopeningAKindGivesANewIdSoALateReplyOfTheOldOneFindsItGone) {
    LayerStack s;
    s.open(ForwardDialog{{1}, 10});
    const std::uint64_t old_id = s.id_of<ForwardDialog>();
    s.open(ForwardDialog{{2}, 10});
    EXPECT_EQ(s.open_layers.size(), 1u);
    EXPECT_NE(s.id_of<ForwardDialog>(), old_id);
    EXPECT_FALSE(s.is_open(old_id));
    EXPECT_TRUE(s.is_open(s.id_of<ForwardDialog>()));
    EXPECT_EQ(s.find<ForwardDialog>()->ids, std::vector<std::int64_t>{2});
    EXPECT_FALSE(s.is_open(0));
    EXPECT_TRUE(s.close<ForwardDialog>());
    EXPECT_FALSE(s.close<ForwardDialog>());
    EXPECT_EQ(s.id_of<ForwardDialog>(), 0u);
}

TEST(LayerStack, OutsidePressClosesTheDrawnPopupsItMissedAndGuardsTheirReopening) {
    LayerStack s = all_open();
    std::vector<std::uint64_t> drawn;
    for (const Layer& l : s.open_layers)
        if (!std::holds_alternative<MessageMenu>(l.state)) drawn.push_back(l.id);  // not drawn this frame
    const std::uint64_t inside[] = {s.id_of<PinsPanel>()};
    const Instant t0{};
    ASSERT_TRUE(s.close_outside(drawn, inside, t0));

    EXPECT_FALSE(s.find<QuickReactions>()) << "closed";
    EXPECT_FALSE(s.find<ImageMenu>()) << "closed";
    EXPECT_TRUE(s.find<PinsPanel>()) << "the press was inside it";
    EXPECT_TRUE(s.find<MessageMenu>()) << "not drawn, so not pressed outside of";
    EXPECT_TRUE(s.find<ForwardDialog>() && s.find<DeleteConfirmation>() && s.find<SettingsWindow>())
        << "modals and the settings window stay";

    // The quick-reactions bar stamped its guard with its message; the image menu stamps none.
    EXPECT_TRUE(s.reopen_guarded<QuickReactions>(42, t0 + 349ms));
    EXPECT_FALSE(s.reopen_guarded<QuickReactions>(43, t0 + 1ms)) << "another message";
    EXPECT_FALSE(s.reopen_guarded<QuickReactions>(42, t0 + 350ms));
    EXPECT_FALSE(s.reopen_guarded<PinsPanel>(0, t0 + 1ms));

    EXPECT_TRUE(s.close_outside(drawn, {}, t0 + 1s));
    EXPECT_FALSE(s.find<PinsPanel>());
    EXPECT_TRUE(s.reopen_guarded<PinsPanel>(0, t0 + 1s + 10ms));
    EXPECT_FALSE(s.reopen_guarded<QuickReactions>(42, t0 + 1s)) << "the newer stamp replaced it";
}
