/*
 * Tests the context menu's logic without any window: how rows are tidied, and how ContextMenus
 * opens, closes and switches submenus. The menus reach the outside only through a MenuHost, whose
 * callbacks the fixture replaces with counters and a clock moved by hand. Closing a menu may leave
 * a mark in last_popup_close, and a later open consults it, so the order of open, close and time
 * steps decides what the tests see.
 */
#include "ctx_menu/menu_model.h"

#include <gtest/gtest.h>

namespace tamvex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

CtxMenuItem row(const char* label) {
    return CtxMenuItem::row("", label, [] {});
}
CtxMenuItem sep() {
    return CtxMenuItem::separator_row();
}

// Rows as a short text: labels, "-" for separators, children in brackets.
std::string shape(const std::vector<CtxMenuItem>& rows) {
    // Nested lists recurse, so a row M with the single child X reads "M[X]", and a parent whose
    // children are all gone reads as plain "M".
    std::string out;
    for (const CtxMenuItem& r : rows) {
        if (!out.empty()) out += ' ';
        out += r.separator ? std::string("-") : r.label;
        if (!r.children.empty()) out += "[" + shape(r.children) + "]";
    }
    return out;
}

TEST(MenuModel, SeparatorRules) {
    auto with_children = [](const char* label, std::vector<CtxMenuItem> kids) {
        CtxMenuItem r = row(label);
        r.children = std::move(kids);
        return r;
    };
    struct Case {
        std::vector<CtxMenuItem> in;
        std::string out;
    };
    std::vector<Case> cases;
    cases.push_back({{}, ""});
    // Separators at either end go and a run of them shrinks to one, leaving a single "-" between A
    // and B.
    cases.push_back({{sep(), row("A"), sep(), sep(), row("B"), sep()}, "A - B"});
    cases.push_back({{sep(), sep()}, ""});
    cases.push_back({{row("A"), row("B")}, "A B"});
    cases.push_back({{with_children("M", {sep(), row("X"), sep()})}, "M[X]"});
    cases.push_back({{with_children("M", {sep(), sep()}), sep()}, "M"});  // stays, as a leaf
    for (Case& c : cases) {
        // Taken before the call because the rows are moved into it; it names the failing case.
        const std::string before = shape(c.in);
        EXPECT_EQ(shape(drop_redundant_separators(std::move(c.in))), c.out) << before;
    }
}

TEST(MenuModel, RowConstructor) {
    CtxMenuItem plain = CtxMenuItem::row("", std::string("Удалить"), [] {});
    EXPECT_TRUE(plain.icon.empty());
    EXPECT_EQ(plain.label, "Удалить");
    EXPECT_TRUE(plain.children.empty());
    EXPECT_FALSE(plain.detail || plain.danger || plain.accent || plain.disabled || plain.separator);
    ASSERT_TRUE(plain.action);
    EXPECT_EQ(CtxMenuItem::row("trash", "x", [] {}).icon, "trash");
    CtxMenuItem s = CtxMenuItem::separator_row();
    EXPECT_TRUE(s.separator && s.label.empty() && !s.action && !s.danger && !s.accent && !s.disabled);
}

// Holds the state the host callbacks touch. The callbacks capture this and the host points at seq,
// so both work on the members of the running test. Time stands still unless a test adds to now.
class Menus : public ::testing::Test {
  protected:
    Menus() {
        host.overlay_seq = &seq;
        host.now = [this] { return now; };
        host.close_other_popups = [this] { ++others_closed; };
        host.rerender = [this] { ++renders; };
    }
    bool open(const char* key, std::int64_t id, MenuAnchor::Kind kind, std::vector<CtxMenuItem> rows = {}) {
        // An omitted list becomes three default rows, so a test that wants a menu with nothing to
        // show has to pass separators only.
        if (rows.empty()) rows = {row("A"), sep(), row("B")};
        return menus.open(host, std::move(rows), MenuAnchor{kind, 0, 10, 20, 100, 30}, key, id);
    }
    std::uint64_t seq = 7;
    Clock::time_point now = Clock::time_point{} + 1h;
    int others_closed = 0, renders = 0;
    MenuHost host;
    ContextMenus menus;
};

TEST_F(Menus, OpeningSetsTheFreshState) {
    ASSERT_TRUE(open("chctx", 100, MenuAnchor::Point));
    const ContextMenuState& m = *menus.context_menu;
    EXPECT_EQ(m.width, 226.f);
    EXPECT_FALSE(m.open_submenu);
    EXPECT_EQ(m.submenu_generation, 0u);
    // The shared sequence starts at 7 and each successful open takes the next number: 8 here, 9
    // for the menu that replaces it.
    EXPECT_EQ(m.generation, 8u);
    // The separator gets a bounds slot too, so the indexes match the row list.
    EXPECT_EQ(m.row_bounds->size(), 3u);
    EXPECT_EQ(others_closed, 1);
    EXPECT_EQ(renders, 1);
    ASSERT_TRUE(open("srvctx", 1, MenuAnchor::Point));
    EXPECT_EQ(menus.context_menu->generation, 9u);
    EXPECT_EQ(menus.context_menu->key, "srvctx");
    EXPECT_FALSE(menus.last_popup_close);  // a replaced menu leaves no close mark

    // An empty list opens nothing and leaves the open menu and the other popups alone.
    EXPECT_FALSE(open("chctx", 100, MenuAnchor::Point, {sep(), sep()}));
    EXPECT_EQ(menus.context_menu->key, "srvctx");
    // Still 2, from the two successful opens: the list is found empty before the other popups are
    // told to close.
    EXPECT_EQ(others_closed, 2);
}

// Closing an element menu and opening it again with the same key and id is refused for the first
// 350 ms. The first two cases sit on either side of that limit, the other two show what escapes
// it.
TEST_F(Menus, ReopenGuardOfElementMenus) {
    struct Case {
        std::chrono::milliseconds after;
        std::int64_t id;
        MenuAnchor::Kind kind;
        bool opens;
    };
    const Case cases[] = {
        {349ms, 2, MenuAnchor::Element, false},
        {350ms, 2, MenuAnchor::Element, true},
        {10ms, 3, MenuAnchor::Element, true},  // another id
        {10ms, 2, MenuAnchor::Point, true},    // a point anchor never waits
    };
    for (const Case& c : cases) {
        // A fresh object drops both the open menu and the close mark of the previous case.
        menus = ContextMenus{};
        ASSERT_TRUE(open("dlgsel", 2, MenuAnchor::Element));
        menus.close(host);
        ASSERT_TRUE(menus.last_popup_close);
        EXPECT_EQ(menus.last_popup_close->key, "dlgsel");
        now += c.after;
        const int renders_before = renders;
        EXPECT_EQ(open("dlgsel", c.id, c.kind), c.opens) << c.after.count() << " ms, id " << c.id;
        EXPECT_EQ(menus.context_menu.has_value(), c.opens);
        if (!c.opens) {
            // A refused open must not ask for a repaint either.
            EXPECT_EQ(renders, renders_before);
        }
    }
}

TEST_F(Menus, SubmenuFollowsClicksAndHover) {
    CtxMenuItem parent = row("Уведомления");
    parent.children = {row("Все"), row("Ничего")};
    ASSERT_TRUE(open("srvctx", 1, MenuAnchor::Point, {row("A"), std::move(parent), row("B"), row("C")}));
    // Refers into the optional, so it may be used only while this menu stays open; the last press
    // below ends that.
    auto& m = *menus.context_menu;
    menus.activate_row(host, 1, nullptr, true);
    EXPECT_EQ(m.open_submenu, 1u);
    const auto gen = m.submenu_generation;
    // A submenu opened later has a higher number than its menu.
    EXPECT_GT(gen, m.generation);
    menus.activate_row(host, 1, nullptr, true);  // already open: nothing
    EXPECT_EQ(m.submenu_generation, gen);
    // Row C has no children in this list; hover_row goes by the flag it is given, not by the row
    // itself.
    menus.hover_row(host, 3, true, true);  // another submenu row takes it
    EXPECT_EQ(m.open_submenu, 3u);
    menus.hover_row(host, 0, false, false);  // leaving does nothing
    EXPECT_EQ(m.open_submenu, 3u);
    menus.hover_row(host, 0, false, true);  // a leaf row of the main panel closes it
    EXPECT_FALSE(m.open_submenu);

    // A press inside the open submenu keeps the menu; anywhere else closes it with a mark.
    menus.activate_row(host, 1, nullptr, true);
    // Nothing is painted here, so the submenu's rectangle is set by hand: x runs from 300 up to
    // but not including 500, y from 40 to 120.
    m.submenu_bounds->rect = QRectF(300, 40, 200, 80);
    menus.mouse_down_outside(host, 350, 60);
    ASSERT_TRUE(menus.context_menu);
    menus.mouse_down_outside(host, 500, 60);  // the right edge lies outside
    EXPECT_FALSE(menus.context_menu);
    ASSERT_TRUE(menus.last_popup_close);
    EXPECT_EQ(menus.last_popup_close->key, "srvctx");
}

TEST_F(Menus, LeafActionRunsAfterTheCloseAndMayOpenAnother) {
    ASSERT_TRUE(open("uctx", 0, MenuAnchor::Point));
    auto action = std::make_shared<const std::function<void()>>([this] {
        EXPECT_FALSE(menus.context_menu);  // closed before the action runs
        open("chctx", 5, MenuAnchor::Point);
    });
    // Were the close to come after the action, it would take down the menu that the action had
    // just opened.
    menus.activate_row(host, 0, action, false);
    ASSERT_TRUE(menus.context_menu);
    EXPECT_EQ(menus.context_menu->key, "chctx");
    // The mark of the first menu outlives the opening of the second.
    EXPECT_EQ(menus.last_popup_close->key, "uctx");
}

TEST_F(Menus, EscapeClosesTheSubmenuThenTheMenuWithoutAMark) {
    CtxMenuItem parent = row("P");
    parent.children = {row("X")};
    ASSERT_TRUE(open("dlgsel", 1, MenuAnchor::Element, {std::move(parent), row("B")}));
    menus.activate_row(host, 0, nullptr, true);
    // Escape peels off one layer per press and returns true if it closed something; with no menu
    // open it returns false, as the last line checks.
    EXPECT_TRUE(menus.escape(host));
    ASSERT_TRUE(menus.context_menu);
    EXPECT_FALSE(menus.context_menu->open_submenu);
    EXPECT_TRUE(menus.escape(host));
    EXPECT_FALSE(menus.context_menu);
    EXPECT_FALSE(menus.last_popup_close);
    // The clock has not moved since the close, so a mark for this key and id would have refused
    // the open.
    EXPECT_TRUE(open("dlgsel", 1, MenuAnchor::Element));  // no mark: the toggle opens again at once
    EXPECT_FALSE(ContextMenus{}.escape(host));
}

}  // namespace
}  // namespace tamvex
