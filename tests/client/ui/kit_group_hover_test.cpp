// Group-hover looks driven through the window: which group lights what, and the scanline overlay
// that must not stand between the pointer and what lies under it.
#include "client/ui/kit_themes.h"
#include "client/ui/view_fixture.h"

#include "theme/palette.h"
#include "ui/kit/editor.h"

#include "tfw/testing/harness.h"

namespace tamvex::testing {
namespace {

using namespace tfw;
using namespace tamvex::ui;

// Drives a window holding a hover group and a scanline overlay, then reads element styles back to
// see which look applied. The fixture lays captions in one group beside an element outside it. The
// window tests choose a theme, redraw, move the pointer and settle before they read a hovered
// style. Expected colours are packed by way of HSLA, so they can be compared as whole ARGB
// numbers. The background test needs no window and goes through the theme state alone.
std::uint32_t packed(std::uint32_t rgb, float a = 1) {
    return to_argb(hsla_from_packed(rgb, a));
}

class GroupHover : public ViewFixture {
  protected:
    // A group "row" holding one caption per case, and an element outside it.
    void show_rows() {
        // The builder calls palette() itself, so one window redrawn under another theme takes that
        // theme's hover colours.
        show([](AppView&, Window&) {
            const Hsla rest = hsla_from_packed(0x777777);
            return div()
                .col()
                .child(div("row")
                           .group("row")
                           .row()
                           .gap(4)
                           .h(30)
                           .child(tfw::text("a").id("text").color(rest).group_hover(
                               "row", StyleRef().color(palette().fg)))
                           .child(tfw::text("b")
                                      .id("last-wins")
                                      .color(rest)
                                      .group_hover("row", StyleRef().color(palette().fg))
                                      .group_hover("row", StyleRef().color(palette().white)))
                           .child(tfw::text("c")
                                      .id("undeclared")
                                      .color(rest)
                                      .group_hover("nobody", StyleRef().color(palette().fg)))
                           .child(tfw::text("f").id("own").color(rest).group_hover(
                               "row", StyleRef().color(hsla_from_packed(0x3B82F6, 0.5f))))
                           .child(tfw::text("g").id("show").color(rest).opacity(0.9f).group_hover(
                               "row", StyleRef().opacity(1.f)))
                           .child(tfw::text("h").id("accent").color(rest).group_hover(
                               "row", StyleRef().color(palette().accent)))
                           .child(tfw::text("i").id("bright").color(rest).group_hover(
                               "row", StyleRef().color(palette().fg_secondary))))
                .child(div("away").h(30));
        });
    }
    ThemeReset reset;
};

TEST_F(GroupHover, EachLookAppliesOnlyWhileItsGroupIsHovered) {
    struct Case {
        const char* id;
        std::uint32_t hovered;  // colour while the group is hovered
    };
    for (const KitTheme& theme : {kKitThemes[1], kKitThemes[4]}) {
        use_theme(theme, 0x3B82F6);
        const bool light = theme.style == UiStyle::Default;
        // No element declares the group "nobody", so that caption keeps 0x777777, and "show"
        // changes only its opacity. Of two looks for the same group the later colour stands. The
        // accent follows the 0x3B82F6 given to use_theme in the Default style, while the other
        // theme answers with its own 0xFF6B35.
        const Case cases[] = {
            {"text", packed(light ? 0x241318 : 0xFFFFFE)},
            {"last-wins", packed(0xFFFFFF)},
            {"undeclared", packed(0x777777)},
            {"own", packed(0x3B82F6, 0.5f)},
            {"show", packed(0x777777)},
            {"accent", packed(light ? 0x3B82F6 : 0xFF6B35)},
            {"bright", packed(light ? 0x4B333B : 0xE6E6F0)},
        };
        if (!window)
            show_rows();
        else
            redraw();
        // On the second pass the pointer still rests on the row from the first, so it has to leave
        // before the rest colours are read.
        tfw::testing::hover(*window, "away");
        settle();
        for (const Case& c : cases) EXPECT_EQ(to_argb(style(c.id).color), packed(0x777777)) << theme.name << " " << c.id;
        EXPECT_FLOAT_EQ(style("show").opacity, 0.9f);
        tfw::testing::hover(*window, "row");
        settle();
        for (const Case& c : cases) EXPECT_EQ(to_argb(style(c.id).color), c.hovered) << theme.name << " " << c.id;
        EXPECT_FLOAT_EQ(style("show").opacity, 1.f);
    }
}

TEST_F(GroupHover, ScanlinesOnlyInAsciiAndThePointerPassesThem) {
    int clicks = 0;
    show([&clicks](AppView&, Window&) {
        Element pane = div("pane").relative().size(300).padding(20);
        pane.child(div("under")
                       .size(100)
                       .bg(hsla_from_packed(0x202020))
                       .hover(StyleRef().bg(hsla_from_packed(0xFF0000)))
                       .on_click([&clicks](ClickEvent&) { ++clicks; }));
        // Added after "under", the overlay comes later in child order. Outside Ascii it is empty,
        // and the pane then holds "under" alone.
        if (auto overlay = terminal_style_overlay()) pane.child(overlay->id("scan"));
        return pane;
    });
    for (const KitTheme& theme : kKitThemes) {
        use_theme(theme);
        redraw();
        EXPECT_EQ(shown("scan"), theme.style == UiStyle::Ascii) << theme.name;
    }
    // The loop ended on the last theme, so the Ascii one is chosen again to put an overlay in the
    // pointer's way.
    use_theme(kKitThemes[3]);
    redraw();
    // The overlay spans the pane with its 20 of padding, hence also "under"; the hover and the
    // click below must both get through it.
    EXPECT_EQ(bounds("scan"), bounds("pane"));
    tfw::testing::hover(*window, "under");
    settle();
    EXPECT_EQ(to_argb(style("under").bg.a), packed(0xFF0000));
    click("under");
    EXPECT_EQ(clicks, 1);
}

TEST(ContentBackground, AnimeAloneIsTranslucent) {
    ThemeReset keep;
    // Indexed in step with kKitThemes, so the order must match; only the third entry has an alpha
    // below 1.
    const std::uint32_t want[] = {packed(0x0D080B), packed(0xF8F2F4), packed(0x1A1025, 0.75f), packed(0x020A04),
                                  packed(0x0F0E17)};
    for (std::size_t i = 0; i < kKitThemes.size(); ++i) {
        use_theme(kKitThemes[i]);
        EXPECT_EQ(to_argb(content_background()), want[i]) << kKitThemes[i].name;
    }
    // A stored style byte past the known ones reads as the default.
    theme_state().ui_style.store(7);
    // The unknown style falls back to Default, and clearing dark picks its light ground, entry 1.
    theme_state().dark.store(false);
    EXPECT_EQ(to_argb(content_background()), want[1]);
}

}  // namespace
}  // namespace tamvex::testing
