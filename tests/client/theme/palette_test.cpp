/*
 * Pins the theme's colours and shadows to literal tables, one column for each of five looks, and
 * checks the colour arithmetic behind them. The theme functions and palette() take their input
 * from the shared theme_state(), so a test calls set_theme() first and reads afterwards; the
 * tables hold callables rather than colours to keep that order. Hsla results go through argb() to
 * be compared as whole numbers, which also makes them subject to rounding to 8 bits per channel.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "client/theme/argb.h"
#include "theme/palette.h"
#include "theme/theme_rgb.h"
#include "theme/theme_state.h"

using namespace tamvex;

namespace {

// The five columns of the shade tables.
struct Look {
    const char* name;
    uint8_t style;
    bool dark;
};
// The order is a contract: entry i belongs to column i of every want, popup and card array below,
// and the loops count to a literal 5. Style 0 appears twice because it follows the dark flag,
// while styles 1 to 3 are dark whatever the flag says.
constexpr Look kLooks[] = {
    {"dark", 0, true}, {"light", 0, false}, {"anime", 1, true}, {"ascii", 2, true}, {"pixel", 3, true}};

void set_theme(uint8_t style, bool dark, uint32_t accent = 0xD62839) {
    theme_state().ui_style = style;
    theme_state().dark = dark;
    theme_state().accent = accent;
}

// Expects the top byte of rgb to be zero, as the OR would otherwise still give alpha 255 but hide
// a wrong argument.
uint32_t opaque(uint32_t rgb) {
    return 0xFF000000u | rgb;
}
uint32_t with_alpha(uint32_t rgb, float a) {
    return (uint32_t(std::lround(a * 255)) << 24) | rgb;
}

struct ThemeTest : ::testing::Test {
    // theme_state() outlives the test, so the default dark look and accent are put back for the
    // next one.
    void TearDown() override { set_theme(0, true); }
};

}  // namespace

TEST_F(ThemeTest, NamedShadesForEveryStyle) {
    struct Shade {
        const char* name;
        std::function<uint32_t()> read;
        uint32_t want[5];
    };
    // Plain getters are stored directly; Hsla values need a lambda that packs them and masks off
    // the alpha byte, so these rows compare colour alone. With the default accent, accent_dark
    // fits 0.55 of each channel: 0xD6 is 214, which gives 117.7 and so 118, or 0x76.
    const Shade shades[] = {
        {"fg", theme_fg_rgb, {0xF3E9EC, 0x241318, 0xFFEEF6, 0xC9FFD8, 0xFFFFFE}},
        {"fg_secondary", theme_fg_secondary_rgb, {0xD8CCD1, 0x4B333B, 0xF0D6E6, 0x8FE8A8, 0xE6E6F0}},
        {"fg_muted", theme_fg_muted_rgb, {0xA3949B, 0x7A6670, 0xB79CC7, 0x4F9968, 0x9A9AB0}},
        {"fg_dim", theme_fg_dim_rgb, {0x9B8D94, 0x86707A, 0xB79CC7, 0x4F9968, 0x9A9AB0}},
        {"danger", theme_danger_rgb, {0xF0707C, 0xA32135, 0xF0707C, 0xF0707C, 0xF0707C}},
        {"bg_deep", theme_bg_deep_rgb, {0x080507, 0xE4D6DC, 0x2E1B45, 0x0A2014, 0x232946}},
        {"content_bg", theme_content_bg_rgb, {0x0D080B, 0xF8F2F4, 0x1A1025, 0x020A04, 0x0F0E17}},
        {"bg_sidebar", theme_bg_sidebar_rgb, {0x0E080B, 0xE8DBE1, 0x241536, 0x05140A, 0x1A1A2E}},
        {"bg_low", theme_bg_low_rgb, {0x100A0D, 0xECE1E6, 0x1A1025, 0x020A04, 0x0F0E17}},
        {"bg_members", theme_bg_members_rgb, {0x110B0E, 0xF8F2F4, 0x1A1025, 0x020A04, 0x0F0E17}},
        {"bg_mid", theme_bg_mid_rgb, {0x130C10, 0xFBF6F8, 0x241536, 0x05140A, 0x1A1A2E}},
        {"panel", theme_panel_rgb, {0x140D11, 0xFBF6F8, 0x241536, 0x05140A, 0x1A1A2E}},
        {"bg_high", theme_bg_high_rgb, {0x150E12, 0xF2E9ED, 0x241536, 0x05140A, 0x1A1A2E}},
        {"accent", theme_accent_rgb, {0xD62839, 0xD62839, 0xFF7EB9, 0x33FF66, 0xFF6B35}},
        {"accent_dark", theme_accent_dark_rgb, {0x76161F, 0x76161F, 0xC44F88, 0x1A8038, 0xB8431C}},
        {"accent_light", theme_accent_light_rgb, {0xDB4251, 0xDB4251, 0xFF9ECB, 0x5CFF85, 0xFF8559}},
        {"accent_text", theme_accent_text_rgb, {0xEA8F98, 0x76161F, 0xFFBCDB, 0x95FFAF, 0xFFB296}},
        {"surface",
         [] { return argb(palette().surface) & 0xFFFFFF; },
         {0x151114, 0xF0EAEC, 0x22182D, 0x0B130D, 0x17161F}},
        {"field",
         [] { return argb(theme_field_bg(false)) & 0xFFFFFF; },
         {0x1C1519, 0xF1EBED, 0x361D40, 0x082210, 0x28283B}},
        {"field_focused",
         [] { return argb(theme_field_bg(true)) & 0xFFFFFF; },
         {0x231D20, 0xFFFFFF, 0x3E2246, 0x0B3015, 0x353547}},
    };
    for (int col = 0; col < 5; ++col) {
        set_theme(kLooks[col].style, kLooks[col].dark);
        for (const Shade& s : shades)
            EXPECT_EQ(s.read(), s.want[col]) << s.name << " in " << kLooks[col].name;
    }
}

TEST_F(ThemeTest, TranslucentReadersForEveryStyle) {
    struct Row {
        const char* name;
        std::function<Hsla()> read;
        uint32_t want[5];  // 0xAARRGGBB
    };
    // In the light look the tint is a dark colour and its alpha is stronger than asked for. Both
    // rows fit a factor of 1.45: 0.1 becomes 0.145, while 0.8 would become 1.16 and ends fully
    // opaque.
    const Row rows[] = {
        {"border",
         [] { return palette().border; },
         {with_alpha(0xFFFFFF, 0.16f), with_alpha(0x3C141E, 0.26f), with_alpha(0xFF9EC8, 0.45f),
          with_alpha(0x33FF66, 0.5f), opaque(0xFF6B35)}},
        {"border_subtle",
         [] { return palette().border_subtle; },
         {with_alpha(0xFFFFFF, 0.08f), with_alpha(0x3C141E, 0.13f), with_alpha(0xFF9EC8, 0.2f),
          with_alpha(0x33FF66, 0.26f), opaque(0x2D2D44)}},
        {"tint 0.8",
         [] { return palette().tint(0.8f); },
         {with_alpha(0xFFFFFF, 0.8f), opaque(0x2A1C22), with_alpha(0xFFFFFF, 0.8f),
          with_alpha(0xFFFFFF, 0.8f), with_alpha(0xFFFFFF, 0.8f)}},
        {"tint 0.1",
         [] { return palette().tint(0.1f); },
         {with_alpha(0xFFFFFF, 0.1f), with_alpha(0x2A1C22, 0.145f), with_alpha(0xFFFFFF, 0.1f),
          with_alpha(0xFFFFFF, 0.1f), with_alpha(0xFFFFFF, 0.1f)}},
    };
    for (int col = 0; col < 5; ++col) {
        set_theme(kLooks[col].style, kLooks[col].dark);
        for (const Row& r : rows)
            EXPECT_EQ(argb(r.read()), r.want[col]) << r.name << " in " << kLooks[col].name;
    }
}

TEST_F(ThemeTest, ShadowListsForEveryStyle) {
    struct Want {
        uint32_t argb;
        float x, y, blur;
    };
    // Layers are compared by index, so their order counts as well as their values. The default
    // style has two layers in each mode, the other styles one.
    const std::vector<Want> popup[5] = {
        {{with_alpha(0, 0.35f), 0, 4, 0}, {with_alpha(0, 0.45f), 0, 14, 34}},
        {{with_alpha(0x501E28, 0.10f), 0, 4, 0}, {with_alpha(0x501E28, 0.16f), 0, 14, 34}},
        {{with_alpha(0x783CA0, 0.40f), 0, 10, 40}},
        {{with_alpha(0x33FF66, 0.14f), 0, 0, 28}},
        {{with_alpha(0, 0.5f), 6, 6, 0}},
    };
    // A card has exactly one shadow in each look; the ascii column expresses having none as zero
    // alpha and zero offsets.
    const Want card[5] = {{with_alpha(0, 0.45f), 0, 2, 0},
                          {with_alpha(0x501E28, 0.16f), 0, 2, 0},
                          {with_alpha(0xFF7EB9, 0.14f), 0, 4, 16},
                          {with_alpha(0, 0.f), 0, 0, 0},
                          {with_alpha(0, 0.55f), 3, 3, 0}};
    for (int col = 0; col < 5; ++col) {
        set_theme(kLooks[col].style, kLooks[col].dark);
        ShadowList l = theme_popup_shadows();
        // Fatal on purpose: with a longer list than expected, the loop would index past the end of
        // popup[col].
        ASSERT_EQ(l.n, popup[col].size()) << kLooks[col].name;
        for (std::size_t i = 0; i < l.n; ++i) {
            EXPECT_EQ(argb(l.v[i].color), popup[col][i].argb) << kLooks[col].name << " popup " << i;
            EXPECT_EQ(l.v[i].x, popup[col][i].x);
            EXPECT_EQ(l.v[i].y, popup[col][i].y);
            EXPECT_EQ(l.v[i].blur, popup[col][i].blur);
            EXPECT_EQ(l.v[i].spread, 0);
            EXPECT_FALSE(l.v[i].inset);
        }
        BoxShadow c = theme_card_shadow();
        EXPECT_EQ(argb(c.color), card[col].argb) << kLooks[col].name << " card";
        EXPECT_EQ(c.x, card[col].x);
        EXPECT_EQ(c.y, card[col].y);
        EXPECT_EQ(c.blur, card[col].blur);
    }
}

// Style 0 supplies the expected values and style 7 must repeat them, in both modes. The accent is
// not the default one, so the fallback has to honour the stored accent too.
TEST_F(ThemeTest, UnknownStyleByteReadsAsDefault) {
    for (bool dark : {true, false}) {
        set_theme(0, dark, 0x123456);
        uint32_t fg = theme_fg_rgb(), panel = theme_panel_rgb(), acc = theme_accent_text_rgb();
        uint32_t border = argb(palette().border);
        set_theme(7, dark, 0x123456);
        EXPECT_EQ(theme_fg_rgb(), fg);
        EXPECT_EQ(theme_panel_rgb(), panel);
        EXPECT_EQ(theme_accent_text_rgb(), acc);
        EXPECT_EQ(argb(palette().border), border);
        // The flag still decides here, unlike in styles 1 to 3, which report dark for either
        // value.
        EXPECT_EQ(theme_is_dark(), dark);
    }
}

TEST_F(ThemeTest, AccentArithmeticAtTheExtremes) {
    set_theme(0, true, 0xFFFFFF);
    EXPECT_EQ(theme_accent_light_rgb(), 0xFFFFFFu);
    // 0.55 of 255 is 140.25, which rounds to 140, or 0x8C.
    EXPECT_EQ(theme_accent_dark_rgb(), 0x8C8C8Cu);
    set_theme(0, true, 0x000000);
    // On a dark theme the accent text is the accent moved towards white. From black, a share of
    // 0.48 gives 122.4 and so 0x7A; the lighter accent below fits 0.12, where 30.6 rounds to 0x1F.
    EXPECT_EQ(theme_accent_text_rgb(), 0x7A7A7Au);
    EXPECT_EQ(theme_accent_light_rgb(), 0x1F1F1Fu);
    // The top byte of a stored accent is ignored.
    set_theme(0, true, 0xAAD62839);
    EXPECT_EQ(theme_accent_rgb(), 0xD62839u);
}

TEST_F(ThemeTest, FixedStylesIgnoreAccentAndDarkFlag) {
    for (uint8_t style : {1, 2, 3}) {
        set_theme(style, true, 0xD62839);
        // A snapshot under one accent and flag; the inner loop reads the same getters in the same
        // order, so the two vectors can be compared whole.
        std::vector<uint32_t> base = {theme_accent_rgb(),       theme_accent_dark_rgb(),
                                      theme_accent_light_rgb(), theme_accent_text_rgb(),
                                      theme_fg_rgb(),           argb(palette().tint(0.3f)),
                                      argb(palette().border),     argb(theme_field_bg(true)),
                                      argb(palette().surface)};
        for (auto [dark, accent] :
             {std::pair{false, 0x00FF00u}, std::pair{true, 0x123456u}, std::pair{false, 0u}}) {
            set_theme(style, dark, accent);
            std::vector<uint32_t> now = {theme_accent_rgb(),       theme_accent_dark_rgb(),
                                         theme_accent_light_rgb(), theme_accent_text_rgb(),
                                         theme_fg_rgb(),           argb(palette().tint(0.3f)),
                                         argb(palette().border),     argb(theme_field_bg(true)),
                                         argb(palette().surface)};
            // The cast makes the failure message print a number, as a uint8_t would be streamed as
            // a character.
            EXPECT_EQ(now, base) << int(style);
            EXPECT_TRUE(theme_is_dark());
        }
    }
}

TEST_F(ThemeTest, PresenceColours) {
    struct Row {
        const char* code;
        uint32_t rgb;
    };
    // Codes match by exact case: "DND" and "Idle" get the same colour as "online", not those of
    // "dnd" and "idle".
    for (Row r :
         {Row{"dnd", 0xEF4444}, Row{"idle", 0xF59E0B}, Row{"offline", 0x6F6168}, Row{"invisible", 0x6F6168},
          Row{"online", 0x34D399}, Row{"", 0x34D399}, Row{"DND", 0x34D399}, Row{"Idle", 0x34D399}}) {
        for (uint8_t style : {0, 1, 2, 3}) {
            // Style 0 runs in light mode and the others in dark, so the colours are shown to
            // depend on neither style nor mode.
            set_theme(style, style == 0 ? false : true);
            EXPECT_EQ(argb(presence_color(r.code)), opaque(r.rgb)) << r.code;
        }
    }
}

TEST_F(ThemeTest, MixColorsClampsTheWeight) {
    Hsla a = tfw::hsla_from_packed(0xD62839, 0.3f), b = tfw::hsla_from_packed(0x102030, 0.9f);
    // The weight is the share of the first colour: 1 gives a, 0 gives b, and values outside that
    // range are clamped. The inputs have alphas 0.3 and 0.9, yet the results are opaque.
    EXPECT_EQ(argb(mix_colors(a, b, 1.7f)), argb(mix_colors(a, b, 1.f)));
    EXPECT_EQ(argb(mix_colors(a, b, 1.f)), opaque(0xD62839));
    EXPECT_EQ(argb(mix_colors(a, b, -0.5f)), opaque(0x102030));
    EXPECT_EQ(argb(mix_colors(tfw::hsla_from_packed(0xFFFFFF), tfw::hsla_from_packed(0x000000), 0.5f)), opaque(0x808080));
    // Here the weight is the share of the second colour, the reverse of mix_colors(). For the
    // first channel, 13 + 0.035 * 242 is 21.47, so 0x15. The result equals the dark look's
    // surface.
    EXPECT_EQ(mix_rgb(0x0D080B, 0xFFFFFF, 0.035f), 0x151114u);
}

TEST_F(ThemeTest, HslaConversionEdges) {
    // Greys have no saturation; pure colours land on their hue; a tie for the maximum goes to red.
    Hsla grey = tfw::hsla_from_packed(0x808080);
    EXPECT_EQ(grey.s, 0);
    EXPECT_EQ(grey.h, 0);
    // Hue is a fraction of a full turn, so green at 120 degrees is a third; thirds are not exact
    // in a float, hence the tolerance.
    EXPECT_NEAR(tfw::hsla_from_packed(0x00FF00).h, 1.f / 3, 1e-6);
    EXPECT_NEAR(tfw::hsla_from_packed(0x0000FF).h, 2.f / 3, 1e-6);
    EXPECT_NEAR(tfw::hsla_from_packed(0xFFFF00).h, 1.f / 6, 1e-6);
    // Worked out from red, magenta's hue is -1/6 and has to wrap round to 5/6.
    EXPECT_NEAR(tfw::hsla_from_packed(0xFF00FF).h, 5.f / 6, 1e-6);
    // At full and zero lightness the usual saturation formula divides by zero, so white and black
    // need a result of their own.
    EXPECT_EQ(tfw::hsla_from_packed(0xFFFFFF).s, 0);
    EXPECT_EQ(tfw::hsla_from_packed(0x000000).s, 0);
    EXPECT_FLOAT_EQ(tfw::hsla_from_packed(0x123456, 0.25f).a, 0.25f);
    // Near-black, near-white and almost grey colours differ by a single step between channels, so
    // a small loss in the round trip through floats would show.
    for (uint32_t rgb : {0xD62839u, 0x010203u, 0xFEFDFCu, 0x7F7F80u})
        EXPECT_EQ(argb(tfw::hsla_from_packed(rgb)), opaque(rgb));
}

TEST_F(ThemeTest, PaletteHoldsTheCurrentThemesColoursAndFollowsItsChanges) {
    struct Field {
        const char* name;
        Hsla Palette::*field;
        std::function<Hsla()> want;
    };
    // Turns a getter into a callable that reads the theme only when called. The inner lambda
    // captures the pointer by value, so it stays valid after packed() returns.
    const auto packed = [](uint32_t (*f)()) { return [f] { return tfw::hsla_from_packed(f()); }; };
    const Field fields[] = {
        {"fg", &Palette::fg, packed(theme_fg_rgb)},
        {"fg_secondary", &Palette::fg_secondary, packed(theme_fg_secondary_rgb)},
        {"fg_dim", &Palette::fg_dim, packed(theme_fg_dim_rgb)},
        {"bg_deep", &Palette::bg_deep, packed(theme_bg_deep_rgb)},
        {"content_bg", &Palette::content_bg, packed(theme_content_bg_rgb)},
        {"panel", &Palette::panel, packed(theme_panel_rgb)},
        {"accent", &Palette::accent, packed(theme_accent_rgb)},
        {"accent_dark", &Palette::accent_dark, packed(theme_accent_dark_rgb)},
        {"accent_light", &Palette::accent_light, packed(theme_accent_light_rgb)},
    };
    // Every look twice with another accent in between: a cached palette of the previous look never shows.
    for (uint32_t accent : {0xD62839u, 0x3366FFu}) {
        for (const Look& look : kLooks) {
            set_theme(look.style, look.dark, accent);
            // Fetched anew after each set_theme(); nothing here relies on a reference kept across
            // a theme change.
            const Palette& pal = palette();
            for (const Field& f : fields)
                EXPECT_EQ(argb(pal.*f.field), argb(f.want())) << look.name << " " << f.name << " " << std::hex << accent;
        }
    }
    set_theme(0, true, 0x3366FF);
    // The first argument is an Hsla, so this is a different overload from the packed-colour helper
    // at the top; it must replace the alpha and leave the colour alone.
    EXPECT_EQ(argb(with_alpha(palette().accent, 0.6f)), argb(tfw::hsla_from_packed(0x3366FF, 0.6f)));
}
