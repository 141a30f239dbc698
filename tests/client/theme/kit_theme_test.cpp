/*
 * Checks what the tfw::Kit singleton holds once apply_kit_theme() has carried the application's
 * theme into it: colours, font families, corner radii and the change counters. A test writes
 * theme_state(), applies, then reads kit().theme(), and compares colours as packed 0xAARRGGBB
 * numbers through argb(). Both theme_state() and the kit outlive a test, so the fixture puts the
 * default dark style back before and after each one.
 */
#include <gtest/gtest.h>

#include "client/theme/argb.h"
#include "tfw/kit_theme.h"
#include "theme/kit_theme.h"
#include "theme/palette.h"
#include "theme/theme_state.h"

using namespace tamvex;

namespace {

struct KitTest : ::testing::Test {
    void SetUp() override { reset(0, true, 0xD62839); }
    void TearDown() override { reset(0, true, 0xD62839); }
    // The state is written first because theme_is_dark() reads it: style 1 counts as dark even
    // with the flag false. apply_kit_theme() comes last, since set_mode() leaves the kit's own
    // default colours behind.
    void reset(uint8_t style, bool dark, uint32_t accent) {
        theme_state().ui_style = style;
        theme_state().dark = dark;
        theme_state().accent = accent;
        kit().set_mode(theme_is_dark());
        apply_kit_theme(kit());
    }
    tfw::Kit& kit() { return tfw::Kit::instance(); }
};

}  // namespace

TEST_F(KitTest, LaunchValuesInTheDefaultDarkStyle) {
    const tfw::KitTheme& t = kit().theme();
    EXPECT_TRUE(t.dark);
    EXPECT_EQ(t.ui_font, "Segoe UI");
    EXPECT_EQ(t.mono_font, "Consolas");
    EXPECT_EQ(t.radius, 0);
    EXPECT_EQ(t.radius_lg, 0);
    EXPECT_EQ(argb(t.background), 0xFF0D080Bu);
    EXPECT_EQ(argb(t.foreground), 0xFFF3E9ECu);
    EXPECT_EQ(argb(t.caret), 0xFFF3E9ECu);
    EXPECT_EQ(argb(t.muted_foreground), 0xFF9B8D94u);
    EXPECT_EQ(argb(t.popover), 0xFF140D11u);
    EXPECT_EQ(argb(t.primary), 0xFFD62839u);
    EXPECT_EQ(argb(t.primary_foreground), 0xFFFFFFFFu);
    // Alpha 153 is 0.6 of 255, placed in the top byte above the accent.
    EXPECT_EQ(argb(t.ring), (uint32_t(153) << 24) | 0xD62839u);
    EXPECT_EQ(t.scrollbar_track.a, 0);
    EXPECT_EQ(argb(t.border), argb(palette().border));
    EXPECT_EQ(argb(t.input_border), argb(palette().border));
    EXPECT_EQ(argb(t.scrollbar_thumb), argb(palette().tint(0.12f)));
}

TEST_F(KitTest, LightDefaultAndAnime) {
    reset(0, false, 0xD62839);
    EXPECT_FALSE(kit().theme().dark);
    EXPECT_EQ(argb(kit().theme().background), 0xFFF8F2F4u);
    EXPECT_EQ(argb(kit().theme().primary_foreground), 0xFFFFFFFFu);
    reset(1, false, 0xD62839);
    EXPECT_TRUE(kit().theme().dark) << "Anime is always dark";
    EXPECT_EQ(argb(kit().theme().primary), 0xFFFF7EB9u);
    EXPECT_EQ(argb(kit().theme().primary_foreground), 0xFF180D18u);
    EXPECT_EQ(kit().theme().radius, 8);
    EXPECT_EQ(kit().theme().radius_lg, 12);
}

TEST_F(KitTest, FontRefreshOnlyWhenAFamilyChanges) {
    reset(3, true, 0xD62839);  // Pixel
    // The counter carries over from earlier tests, so only its growth from here is compared: no
    // step for style 3 to 1, one step for 1 to 2.
    uint64_t fonts = kit().font_generation();
    theme_state().ui_style = 1;  // Anime keeps "Segoe UI"
    apply_kit_theme(kit());
    EXPECT_EQ(kit().font_generation(), fonts);
    theme_state().ui_style = 2;  // Ascii switches to "Consolas"
    apply_kit_theme(kit());
    EXPECT_EQ(kit().theme().ui_font, "Consolas");
    EXPECT_EQ(kit().font_generation(), fonts + 1);
}

TEST_F(KitTest, AccentChangeTouchesOnlyTheAccentRoles) {
    // Copied by value, so the next apply cannot alter the colours to compare with.
    tfw::KitTheme before = kit().theme();
    theme_state().accent = 0x2255AA;
    apply_kit_theme(kit());
    const tfw::KitTheme& after = kit().theme();
    EXPECT_EQ(argb(after.primary), 0xFF2255AAu);
    EXPECT_EQ(argb(after.ring), (uint32_t(153) << 24) | 0x2255AAu);
    // 140 is 0.55 of 255 (140.25, rounded), and the 102 below is 0.4 of it.
    EXPECT_EQ(argb(after.scrollbar_thumb_hover), (uint32_t(140) << 24) | 0x2255AAu);
    EXPECT_EQ(argb(after.selection), (uint32_t(102) << 24) | 0x2255AAu);
    EXPECT_EQ(after.dark, before.dark);
    for (auto role :
         {&tfw::KitTheme::background, &tfw::KitTheme::border, &tfw::KitTheme::caret,
          &tfw::KitTheme::foreground, &tfw::KitTheme::input_border, &tfw::KitTheme::muted_foreground,
          &tfw::KitTheme::popover, &tfw::KitTheme::popover_foreground, &tfw::KitTheme::primary_foreground,
          &tfw::KitTheme::scrollbar_track, &tfw::KitTheme::scrollbar_thumb, &tfw::KitTheme::input_background})
        EXPECT_EQ(argb(after.*role), argb(before.*role));
}

TEST_F(KitTest, ModeSwitchAloneGivesKitDefaultsAndApplyIsIdempotent) {
    // theme_state() still says dark here, so a light background can only come from the kit's own
    // defaults.
    kit().set_mode(false);
    EXPECT_EQ(argb(kit().theme().background), argb(tfw::kit_default_theme(false).background));
    theme_state().dark = false;
    apply_kit_theme(kit());
    tfw::KitTheme once = kit().theme();
    uint64_t gen = kit().generation();
    apply_kit_theme(kit());
    const tfw::KitTheme& twice = kit().theme();
    EXPECT_GT(kit().generation(), gen) << "observers hear of every write";
    EXPECT_EQ(argb(twice.background), argb(once.background));
    EXPECT_EQ(argb(twice.primary), argb(once.primary));
    EXPECT_EQ(twice.ui_font, once.ui_font);
}
