// The context-menu layer over its model: where it opens, its rows, the re-open guard after an
// outside press, the submenu that follows the pointer.
#include "client/ui/view_fixture.h"

#include "app/layers/popups.h"
#include "app/layers/state.h"
#include "app/session/state.h"
#include "client/ui/kit_themes.h"
#include "theme/assets.h"
#include "theme/palette.h"
#include "ui/menus/context_menu.h"
#include "ui/root_view.h"

#include "tfw/testing/harness.h"
#include "tfw/text.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tamvex::testing {
namespace {

using namespace std::chrono_literals;
using ui::place_context_menu;

MenuAnchor point(float x, float y) {
    return MenuAnchor{MenuAnchor::Point, 0, x, y, 0, 0};
}
MenuAnchor element(float x, float y, float w, float h, std::uint8_t flags = 0) {
    return MenuAnchor{MenuAnchor::Element, flags, x, y, w, h};
}

TEST(ContextMenuPlacement, CornersByAnchorAndRoom) {
    struct Case {
        const char* name;
        MenuAnchor anchor;
        QSizeF size;
        QPointF top_left;
    };
    const float vw = 1000, vh = 600;
    const Case cases[] = {
        {"right and below the pointer", point(100, 100), {226, 115}, {102, 102}},
        {"no room on the right: its top-right corner at the pointer",
         point(900, 100),
         {226, 115},
         {900 - 2 - 226, 102}},
        {"room above only: its bottom-left corner at the pointer",
         point(100, 550),
         {226, 115},
         {102, 550 - 2 - 115}},
        {"no room on either side: below, then up from the bottom", point(100, 300), {226, 580}, {102, 12}},
        {"taller than the window: its top at the margin", point(100, 300), {226, 600}, {102, 8}},
        {"pushed up from the bottom", point(100, 560), {226, 560}, {102, 600 - 8 - 560}},
        {"below the element, left edges level", element(300, 200, 80, 30), {226, 115}, {300, 234}},
        {"right edges level when flagged", element(300, 200, 80, 30, 1), {226, 115}, {380 - 226, 234}},
        {"above the element when only there it fits",
         element(300, 500, 80, 30),
         {226, 115},
         {300, 500 - 4 - 115}},
        {"a panel ending less than 8 px inside an edge stays",
         element(770, 100, 50, 20),
         {226, 115},
         {770, 124}},
        {"a panel crossing the right edge comes back to the margin",
         element(800, 100, 50, 20),
         {226, 115},
         {1000 - 8 - 226, 124}},
    };
    for (const Case& c : cases) {
        const QPointF at = place_context_menu(c.anchor, c.size, c.size, vw, vh);
        EXPECT_EQ(at, c.top_left) << c.name;
    }
}

TEST(ContextMenuPlacement, SubmenuBesideItsRowOrMirrored) {
    EXPECT_EQ(ui::place_submenu(QRectF(100, 200, 226, 32), {204, 74}, 1000, 600), QPointF(328, 195));
    EXPECT_EQ(ui::place_submenu(QRectF(700, 200, 226, 32), {204, 74}, 1000, 600),
              QPointF(700 - 2 - 204, 195));
    // A row not laid out yet counts as the window's corner; the margin brings the submenu down.
    EXPECT_EQ(ui::place_submenu(QRectF(), {204, 74}, 1000, 600), QPointF(2, 8));
}

TEST(ContextMenuPlacement, HeightEstimate) {
    std::vector<CtxMenuItem> rows{CtxMenuItem::row("", "a", {}), CtxMenuItem::separator_row(),
                                  CtxMenuItem::row("", "b", {}), CtxMenuItem::row("", "c", {})};
    EXPECT_EQ(ui::estimated_menu_height(rows), 115);
    rows[0].detail = "second line";
    EXPECT_EQ(ui::estimated_menu_height(rows), 125);
}

class ContextMenu : public ViewFixture {
  protected:
    void SetUp() override {
        ViewFixture::SetUp();
        app->session.phase = ClientPhase::Main;
        show([](AppView& a, tfw::Window& w) { return ui::render_root_view(a, w); }, {1000, 600});
    }
    CtxMenuItem leaf(std::string label, std::string_view icon = "copy") {
        return CtxMenuItem::row(icon, label, [this, label] { ran.push_back(label); });
    }
    bool open_at(MenuAnchor anchor, std::vector<CtxMenuItem> rows, std::string_view key = "k",
                 std::int64_t id = 7, float width = kDefaultMenuWidth) {
        const bool ok = ui::open_context_menu(*app, std::move(rows), anchor, key, id, width);
        settle();
        return ok;
    }
    bool menu_open() { return context_menus(app->layers).context_menu.has_value(); }
    std::uint32_t argb_of(std::string_view id) { return tfw::to_argb(style(id).bg.a); }
    std::vector<CtxMenuItem> with_submenu() {
        CtxMenuItem parent = leaf("Ещё", "gear");
        parent.action.reset();
        parent.children = {leaf("Один"), leaf("Два")};
        CtxMenuItem off = leaf("Нельзя");
        off.disabled = true;
        return {leaf("Первый"), parent, leaf("Третий"), off};
    }
    std::vector<std::string> ran;
};

// An accent row (an invite) reads in every look: the accent lightened toward white did not on the
// light look's pale menu, where it looked like a row that is turned off.
TEST_F(ContextMenu, AnAccentRowReadsInEveryLook) {
    CtxMenuItem invite = leaf("Пригласить на сервер", "user-plus");
    invite.accent = true;
    ASSERT_TRUE(open_at(point(100, 100), {invite, leaf("Копировать")}));
    expect_readable_in_every_look(
        *window, [&] { redraw(); }, last_child_of(*window, "ctx-0"));
}

TEST_F(ContextMenu, OpensAtThePointWithItsRowsAndSeparatorRules) {
    ASSERT_TRUE(open_at(point(100, 100), {CtxMenuItem::separator_row(), leaf("Копировать"),
                                          CtxMenuItem::separator_row(), CtxMenuItem::separator_row(),
                                          leaf("Удалить", "trash"), CtxMenuItem::separator_row()}));
    EXPECT_TRUE(find_layer<ContextMenuLayer>(app->layers));
    EXPECT_EQ(bounds("ctx-menu").topLeft(), QPointF(102, 102));
    EXPECT_EQ(text("ctx-0"), "Копировать");
    EXPECT_EQ(text("ctx-2"), "Удалить");
    EXPECT_FALSE(shown("ctx-1"));  // the one separator kept has no id
    EXPECT_EQ(bounds("ctx-menu").height(), 10 + 32 + 9 + 32);
    EXPECT_GE(bounds("ctx-menu").width(), 226 + 10);
    // A menu with nothing but separators does not open.
    ui::menu_mouse_down_outside(*app, 0, 0);
    EXPECT_FALSE(open_at(point(5, 5), {CtxMenuItem::separator_row(), CtxMenuItem::separator_row()}));
    EXPECT_FALSE(find_layer<ContextMenuLayer>(app->layers));
}

TEST_F(ContextMenu, OpensUnderAnElementAndMirrorsNearTheEdge) {
    ASSERT_TRUE(open_at(element(300, 200, 80, 30), {leaf("a"), leaf("b")}));
    EXPECT_EQ(bounds("ctx-menu").topLeft(), QPointF(300, 234));
    ui::menu_mouse_down_outside(*app, 0, 0);
    clock.advance(400ms);
    // Right-click near the right edge: the menu opens left of the pointer, its real width used.
    ASSERT_TRUE(open_at(point(950, 100), {leaf("a"), leaf("b")}));
    const QRectF r = bounds("ctx-menu");
    EXPECT_EQ(r.right(), 948);
    EXPECT_EQ(r.top(), 102);
}

TEST_F(ContextMenu, AnOutsidePressClosesAndGuardsTheReopenFor350ms) {
    ASSERT_TRUE(open_at(element(300, 200, 80, 30), {leaf("a")}));
    press_at({800, 500});
    EXPECT_FALSE(menu_open());
    EXPECT_FALSE(find_layer<ContextMenuLayer>(app->layers));
    EXPECT_FALSE(shown("ctx-menu"));

    EXPECT_FALSE(open_at(element(300, 200, 80, 30), {leaf("a")}));
    clock.advance(349ms);
    EXPECT_FALSE(open_at(element(300, 200, 80, 30), {leaf("a")}));
    // Another element's menu, and a menu at a point, are not held back.
    EXPECT_TRUE(open_at(element(300, 200, 80, 30), {leaf("a")}, "k", 8));
    ui::menu_mouse_down_outside(*app, 0, 0);
    clock.advance(1ms);
    EXPECT_TRUE(open_at(point(10, 10), {leaf("a")}));
    ui::menu_mouse_down_outside(*app, 0, 0);
    clock.advance(350ms);
    EXPECT_TRUE(open_at(element(300, 200, 80, 30), {leaf("a")}));
    // A press inside the menu keeps it.
    press_at(bounds("ctx-menu").topLeft() + QPointF(3, 3));
    EXPECT_TRUE(menu_open());
}

TEST_F(ContextMenu, TheSubmenuFollowsThePointer) {
    ASSERT_TRUE(open_at(point(100, 100), with_submenu()));
    EXPECT_FALSE(shown("ctx-sub"));
    tfw::testing::hover(*window, "ctx-1");
    settle();
    ASSERT_TRUE(shown("ctx-sub"));
    EXPECT_EQ(context_menus(app->layers).context_menu->open_submenu, 1u);
    const QRectF parent = bounds("ctx-1");
    EXPECT_EQ(bounds("ctx-sub").topLeft(), QPointF(parent.right() + 2, parent.top() - 5));
    EXPECT_EQ(text("ctx-10000"), "Один");
    EXPECT_EQ(argb_of("ctx-1"), tfw::to_argb(with_alpha(palette().accent, 0.16f)));

    // A press in the submenu, outside the main panel, keeps both.
    press_at(bounds("ctx-sub").topLeft() + QPointF(2, 2));
    EXPECT_TRUE(menu_open());
    EXPECT_TRUE(shown("ctx-sub"));

    // Onto a disabled row: it stays; onto a plain row: it closes.
    tfw::testing::hover(*window, "ctx-3");
    settle();
    EXPECT_TRUE(shown("ctx-sub"));
    tfw::testing::hover(*window, "ctx-2");
    settle();
    EXPECT_FALSE(shown("ctx-sub"));

    // A click on a submenu row closes the whole menu, then runs its action.
    tfw::testing::hover(*window, "ctx-1");
    settle();
    click("ctx-10001");
    EXPECT_FALSE(menu_open());
    EXPECT_EQ(ran, std::vector<std::string>{"Два"});
}

TEST_F(ContextMenu, DisabledRowsAndPanelWidths) {
    ASSERT_TRUE(open_at(point(100, 100), with_submenu()));
    EXPECT_FLOAT_EQ(style("ctx-3").opacity, 0.4f);
    click("ctx-3");
    EXPECT_TRUE(menu_open());
    EXPECT_TRUE(ran.empty());
    click("ctx-0");
    EXPECT_EQ(ran, std::vector<std::string>{"Первый"});

    // Long labels stop the panel at 300 px of rows; a wider menu is exactly its width.
    clock.advance(400ms);
    ASSERT_TRUE(open_at(point(10, 10), {leaf(std::string(200, 'w'))}));
    EXPECT_EQ(bounds("ctx-menu").width(), 300 + 10);
    ui::menu_mouse_down_outside(*app, 0, 0);
    ASSERT_TRUE(open_at(point(10, 10), {leaf(std::string(200, 'w'))}, "k", 9, 400));
    EXPECT_EQ(bounds("ctx-menu").width(), 400 + 10);
}

// A menu with more rows than the window has room for stays inside it, wherever it opens, and the
// wheel over it brings its last row into view, where a click takes it.
TEST_F(ContextMenu, ATallMenuKeepsInsideTheWindowAndScrollsToItsLastRow) {
    const struct {
        const char* where;
        MenuAnchor anchor;
    } cases[] = {
        {"a point at the bottom-right corner", point(990, 590)},
        {"a select at the bottom edge", element(300, 560, 80, 30)},
        {"a point at the top-left corner", point(10, 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        std::vector<CtxMenuItem> rows;
        for (int i = 0; i < 30; ++i) rows.push_back(leaf("Роль " + std::to_string(i)));
        clock.advance(400ms);
        ASSERT_TRUE(open_at(c.anchor, std::move(rows)));
        const QRectF menu = bounds("ctx-menu");
        EXPECT_GE(menu.top(), 8);
        EXPECT_LE(menu.bottom(), 600);
        EXPECT_GE(menu.left(), 8);
        EXPECT_LE(menu.right(), 1000);
        EXPECT_LE(bounds("ctx-0").top(), menu.top() + 5) << "it opens at its first row";
        for (int step = 0; step < 60 && bounds("ctx-29").bottom() > menu.bottom(); ++step) {
            tfw::testing::wheel(*window, "ctx-menu", -120);
            settle();
        }
        EXPECT_LE(bounds("ctx-29").bottom(), menu.bottom());
        EXPECT_EQ(bounds("ctx-menu"), menu) << "the panel stays where it opened";
        ran.clear();
        click("ctx-29");
        EXPECT_EQ(ran, std::vector<std::string>{"Роль 29"});
        EXPECT_FALSE(menu_open());
    }
}

// The submenu of a row scrolled into view opens beside that row where it now stands.
TEST_F(ContextMenu, TheSubmenuOfAScrolledRowOpensBesideIt) {
    std::vector<CtxMenuItem> rows;
    for (int i = 0; i < 30; ++i) rows.push_back(leaf("Роль " + std::to_string(i)));
    rows[20].action.reset();
    rows[20].children = {leaf("Один"), leaf("Два")};
    ASSERT_TRUE(open_at(point(100, 10), std::move(rows)));
    for (int step = 0; step < 60 && bounds("ctx-29").bottom() > bounds("ctx-menu").bottom(); ++step) {
        tfw::testing::wheel(*window, "ctx-menu", -120);
        settle();
    }
    const QRectF row = bounds("ctx-20");
    ASSERT_LT(row.bottom(), 600);
    tfw::testing::hover(*window, "ctx-20");
    settle();
    ASSERT_TRUE(shown("ctx-sub"));
    EXPECT_EQ(bounds("ctx-sub").top(), row.top() - 5);
    click("ctx-10001");
    EXPECT_EQ(ran, std::vector<std::string>{"Два"});
}

TEST_F(ContextMenu, EscapeClosesTheSubmenuFirst) {
    ASSERT_TRUE(open_at(point(100, 100), with_submenu()));
    tfw::testing::hover(*window, "ctx-1");
    settle();
    ASSERT_TRUE(shown("ctx-sub"));
    EXPECT_TRUE(app->layers.close_for_escape());
    redraw();
    EXPECT_FALSE(shown("ctx-sub"));
    EXPECT_TRUE(shown("ctx-menu"));
    EXPECT_TRUE(app->layers.close_for_escape());
    redraw();
    EXPECT_FALSE(shown("ctx-menu"));
    EXPECT_FALSE(find_layer<ContextMenuLayer>(app->layers));
}

// A plain row's label takes the window's line at its 14 px in a row of fixed height; the column of
// a row with a detail sets a line of 1.25 times each of its texts' own sizes.
TEST_F(ContextMenu, RowLabelsAndDetailsTakeLinesOfTheirOwnSizes) {
    CtxMenuItem pin = leaf("Закрепить", "pin");
    pin.detail = "Сообщение увидят все участники канала, даже те, кто зашёл позже";
    ASSERT_TRUE(open_at(point(100, 100), {leaf("Копировать"), pin}));
    const auto texts_of = [&](std::string_view row) {
        std::vector<const tfw::Node*> out;
        std::function<void(const tfw::Node*)> walk = [&](const tfw::Node* n) {
            if (n->kind == tfw::Kind::Text) out.push_back(n);
            for (const tfw::Node* c = n->first; c; c = c->next) walk(c);
        };
        walk(find(row));
        return out;
    };
    const std::vector<const tfw::Node*> plain = texts_of("ctx-0"), detailed = texts_of("ctx-1");
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(detailed.size(), 2u);
    EXPECT_NEAR(plain[0]->h, 14 * 1.4f, 0.01f);
    EXPECT_EQ(bounds("ctx-0").height(), 32);
    EXPECT_NEAR(detailed[0]->h, 14 * 1.25f, 0.01f);
    const int detail_lines = detailed[1]->block->line_count();
    EXPECT_GE(detail_lines, 2) << "the detail wraps";
    EXPECT_NEAR(detailed[1]->h, 11.5f * 1.25f * detail_lines, 0.01f);
    // Padding 5 above and below, the label's line, 1 px, the detail's lines.
    EXPECT_NEAR(bounds("ctx-1").height(), 10 + 14 * 1.25f + 1 + 11.5f * 1.25f * detail_lines, 0.01f);
}

TEST_F(ContextMenu, PicturesOfAMenuWithItsSubmenu) {
    register_builtin_assets();
    ThemeReset reset;
    std::vector<CtxMenuItem> rows = with_submenu();
    rows.insert(rows.begin() + 2, CtxMenuItem::separator_row());
    CtxMenuItem del = leaf("Удалить сообщение", "trash");
    del.danger = true;
    CtxMenuItem pin = leaf("Закрепить", "pin");
    pin.accent = true;
    pin.detail = "Сообщение увидят все участники канала";
    rows.push_back(pin);
    rows.push_back(del);
    ASSERT_TRUE(open_at(point(120, 80), rows));
    tfw::testing::hover(*window, "ctx-1");
    settle();
    for (std::size_t t : {0u, 1u}) {
        use_theme(kKitThemes[t]);
        redraw();
        expect_golden(*window, t == 0 ? "kit_ctx_menu_dark.png" : "kit_ctx_menu_light.png");
    }
}

}  // namespace
}  // namespace tamvex::testing
