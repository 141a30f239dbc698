/*
 * Turns the style, the dark flag and the stored accent into every colour the views use. Packed RGB
 * readers pick from five-column tables or compute shades of the accent; palette() gathers their
 * results into one cached Palette and rebuilds it when one of those three inputs changes. Field
 * backgrounds and shadows are worked out on each call instead, outside the cache. The dark flag
 * and the stored accent shape the look only in the Default style, since the other three have fixed
 * accents and count as dark.
 */
#include "theme/palette.h"
#include "theme/theme_rgb.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>

#include "theme/theme_state.h"

namespace tamvex {

namespace {

// Column of the shade tables: Default dark, Default light, Anime, Ascii, Pixel.
int column() {
    // The numbers index every Row below, so a new style needs a new column in each table as well
    // as a case here.
    switch (theme_style()) {
        case UiStyle::Anime:
            return 2;
        case UiStyle::Ascii:
            return 3;
        case UiStyle::Pixel:
            return 4;
        default:
            return theme_state().dark.load(std::memory_order_relaxed) ? 0 : 1;
    }
}

using Row = uint32_t[5];
uint32_t pick(const Row& r) {
    return r[column()];
}

// One channel: computed in f32, rounded half away from zero, clamped to 0..255.
uint32_t chan(float v) {
    float r = std::round(v);
    // The clamp must come before the cast, because converting a negative float to an unsigned
    // integer is undefined.
    return static_cast<uint32_t>(std::clamp(r, 0.f, 255.f));
}

template <class F>
uint32_t per_channel(uint32_t rgb, F f) {
    // Takes each channel out as 0..255, applies f and puts the rounded result back in the same
    // place. The top byte of the input is dropped, so the result is always 0xRRGGBB.
    uint32_t out = 0;
    for (int shift : {16, 8, 0}) out |= chan(f(static_cast<float>((rgb >> shift) & 0xFF))) << shift;
    return out;
}

// Columns follow column(): Default dark, Default light, Anime, Ascii, Pixel. The by_style helper
// in palette() takes its colours in another order, so values cannot be copied across as they
// stand.
constexpr Row kFg = {0xF3E9EC, 0x241318, 0xFFEEF6, 0xC9FFD8, 0xFFFFFE};
constexpr Row kFgSecondary = {0xD8CCD1, 0x4B333B, 0xF0D6E6, 0x8FE8A8, 0xE6E6F0};
constexpr Row kFgMuted = {0xA3949B, 0x7A6670, 0xB79CC7, 0x4F9968, 0x9A9AB0};
// Differs from kFgMuted only in the two Default columns; the other styles use one colour for both.
constexpr Row kFgDim = {0x9B8D94, 0x86707A, 0xB79CC7, 0x4F9968, 0x9A9AB0};
constexpr Row kDanger = {0xF0707C, 0xA32135, 0xF0707C, 0xF0707C, 0xF0707C};
constexpr Row kBgDeep = {0x080507, 0xE4D6DC, 0x2E1B45, 0x0A2014, 0x232946};
constexpr Row kContentBg = {0x0D080B, 0xF8F2F4, 0x1A1025, 0x020A04, 0x0F0E17};
constexpr Row kSidebar = {0x0E080B, 0xE8DBE1, 0x241536, 0x05140A, 0x1A1A2E};
// This row, kContentBg and kMembers share their last three columns, as do kSidebar, kBgMid, kPanel
// and kBgHigh. Those grounds differ from each other only in the Default style.
constexpr Row kBgLow = {0x100A0D, 0xECE1E6, 0x1A1025, 0x020A04, 0x0F0E17};
constexpr Row kMembers = {0x110B0E, 0xF8F2F4, 0x1A1025, 0x020A04, 0x0F0E17};
constexpr Row kBgMid = {0x130C10, 0xFBF6F8, 0x241536, 0x05140A, 0x1A1A2E};
constexpr Row kPanel = {0x140D11, 0xFBF6F8, 0x241536, 0x05140A, 0x1A1A2E};
constexpr Row kBgHigh = {0x150E12, 0xF2E9ED, 0x241536, 0x05140A, 0x1A1A2E};

Hsla black(float a) {
    return tfw::hsla_from_packed(0x000000, a);
}

}  // namespace

bool theme_is_dark() {
    // Only the Default style has a light look, so the flag is ignored in the others.
    return theme_style() != UiStyle::Default || theme_state().dark.load(std::memory_order_relaxed);
}

uint32_t theme_accent_rgb() {
    switch (theme_style()) {
        case UiStyle::Anime:
            return 0xFF7EB9;
        case UiStyle::Ascii:
            return 0x33FF66;
        case UiStyle::Pixel:
            return 0xFF6B35;
        default:
            // The mask drops anything stored above the 24 colour bits, so callers can rely on a
            // plain 0xRRGGBB.
            return theme_state().accent.load(std::memory_order_relaxed) & 0xFFFFFF;
    }
}

uint32_t theme_fg_rgb() {
    return pick(kFg);
}
uint32_t theme_fg_secondary_rgb() {
    return pick(kFgSecondary);
}
uint32_t theme_fg_muted_rgb() {
    return pick(kFgMuted);
}
uint32_t theme_fg_dim_rgb() {
    return pick(kFgDim);
}
uint32_t theme_danger_rgb() {
    return pick(kDanger);
}
uint32_t theme_bg_deep_rgb() {
    return pick(kBgDeep);
}
uint32_t theme_content_bg_rgb() {
    return pick(kContentBg);
}
uint32_t theme_bg_sidebar_rgb() {
    return pick(kSidebar);
}
uint32_t theme_bg_low_rgb() {
    return pick(kBgLow);
}
uint32_t theme_bg_members_rgb() {
    return pick(kMembers);
}
uint32_t theme_bg_mid_rgb() {
    return pick(kBgMid);
}
uint32_t theme_panel_rgb() {
    return pick(kPanel);
}
uint32_t theme_bg_high_rgb() {
    return pick(kBgHigh);
}

uint32_t theme_accent_dark_rgb() {
    switch (theme_style()) {
        case UiStyle::Anime:
            return 0xC44F88;
        case UiStyle::Ascii:
            return 0x1A8038;
        case UiStyle::Pixel:
            return 0xB8431C;
        default:
            // With the accent 0xD62839 the channels 214, 40 and 57 become 117.7, 22 and 31.35,
            // which round to 0x76161F.
            return per_channel(theme_accent_rgb(), [](float c) { return c * 0.55f; });
    }
}

uint32_t theme_accent_light_rgb() {
    switch (theme_style()) {
        case UiStyle::Anime:
            return 0xFF9ECB;
        case UiStyle::Ascii:
            return 0x5CFF85;
        case UiStyle::Pixel:
            return 0xFF8559;
        default:
            // Moves each channel 12% of its remaining way to 255, so it cannot overflow: 0xD62839
            // gives 0xDB4251.
            return per_channel(theme_accent_rgb(), [](float c) { return c + (255.f - c) * 0.12f; });
    }
}

uint32_t theme_accent_text_rgb() {
    // A light ground needs darker text than the accent itself, a dark ground lighter text. Light
    // occurs only in the Default style, so the call computes from the stored accent here.
    if (!theme_is_dark()) return theme_accent_dark_rgb();
    // 122.4 is 48% of 255, which makes this a mix of 52% accent and 48% white. A channel of 255
    // stays at 255, and 0xD62839 becomes 0xEA8F98.
    return per_channel(theme_accent_rgb(), [](float c) { return c * 0.52f + 122.4f; });
}

Hsla mix_colors(Hsla a, Hsla b, float t) {
    t = std::clamp(t, 0.f, 1.f);
    // Blended as RGB rather than as hue, saturation and lightness, where the way between two hues
    // would pass through unrelated ones.
    tfw::Rgbf x = tfw::hsla_to_rgbf(a), y = tfw::hsla_to_rgbf(b);
    tfw::Rgbf m{x.r * t + y.r * (1 - t), x.g * t + y.g * (1 - t), x.b * t + y.b * (1 - t)};
    return tfw::rgbf_to_hsla(m, 1.f);
}

// Here t is the weight of target, and it is not clamped: outside 0..1 the mix overshoots and only
// the channel results are held to 0..255.
uint32_t mix_rgb(uint32_t base, uint32_t target, float t) {
    uint32_t out = 0;
    for (int shift : {16, 8, 0}) {
        float b = static_cast<float>((base >> shift) & 0xFF),
              g = static_cast<float>((target >> shift) & 0xFF);
        out |= chan(b * (1 - t) + g * t) << shift;
    }
    return out;
}

Hsla mix_colors_rounded(Hsla a, Hsla b, float t) {
    t = std::clamp(t, 0.f, 1.f);
    // b goes in as the base and a as the target, because mix_rgb weighs its second colour by t
    // while this function weighs a. The masks strip the alpha byte.
    return tfw::hsla_from_packed(mix_rgb(tfw::to_argb(b) & 0xFFFFFF, tfw::to_argb(a) & 0xFFFFFF, t));
}

namespace {

// The translucent readers behind the palette's `tint`, `border`, `border_subtle` and `surface`.
Hsla theme_tint(float a) {
    if (theme_is_dark()) return tfw::hsla_from_packed(0xFFFFFF, a);
    return tfw::hsla_from_packed(0x2A1C22, std::min(a * 1.45f, 1.f));
}

Hsla theme_border() {
    switch (theme_style()) {
        case UiStyle::Anime:
            return tfw::hsla_from_packed(0xFF9EC8, 0.45f);
        case UiStyle::Ascii:
            return tfw::hsla_from_packed(0x33FF66, 0.5f);
        case UiStyle::Pixel:
            return tfw::hsla_from_packed(0xFF6B35);
        default:
            return theme_is_dark() ? theme_tint(0.16f) : tfw::hsla_from_packed(0x3C141E, 0.26f);
    }
}

Hsla theme_border_subtle() {
    switch (theme_style()) {
        case UiStyle::Anime:
            return tfw::hsla_from_packed(0xFF9EC8, 0.2f);
        case UiStyle::Ascii:
            return tfw::hsla_from_packed(0x33FF66, 0.26f);
        case UiStyle::Pixel:
            return tfw::hsla_from_packed(0x2D2D44);
        default:
            return theme_is_dark() ? theme_tint(0.08f) : tfw::hsla_from_packed(0x3C141E, 0.13f);
    }
}

Hsla theme_surface() {
    // Moves the content ground 3.5% towards white in dark looks and towards a dark ink in the
    // light one, so it stands out either way. Default dark 0x0D080B gives 0x151114.
    uint32_t toward = theme_is_dark() ? 0xFFFFFF : 0x14080C;
    return tfw::hsla_from_packed(mix_rgb(theme_content_bg_rgb(), toward, 0.035f));
}

}  // namespace

Hsla theme_field_bg(bool focused) {
    // Each look starts from the panel colour and shifts it further when focused, so a focused
    // field stands out from an idle one.
    uint32_t base = theme_panel_rgb();
    switch (theme_style()) {
        case UiStyle::Anime:
            return tfw::hsla_from_packed(mix_rgb(base, 0xFF7EB9, focused ? 0.12f : 0.08f));
        case UiStyle::Ascii:
            return tfw::hsla_from_packed(mix_rgb(base, 0x33FF66, focused ? 0.12f : 0.06f));
        case UiStyle::Pixel:
            return tfw::hsla_from_packed(mix_rgb(base, 0xFFFFFF, focused ? 0.12f : 0.06f));
        default:
            // From the panel 0x140D11 an idle field becomes 0x1C1519 and a focused one 0x231D20.
            if (theme_is_dark()) return tfw::hsla_from_packed(mix_rgb(base, 0xFFFFFF, focused ? 0.065f : 0.035f));
            // The light look reverses direction: an idle field is slightly darker than the panel,
            // a focused one pure white.
            return tfw::hsla_from_packed(focused ? 0xFFFFFF : mix_rgb(base, 0x14080C, 0.045f));
    }
}

Hsla presence_color(std::string_view p) {
    const Palette& pal = palette();
    if (p == "dnd") return pal.red;
    if (p == "idle") return pal.amber;
    if (p == "offline" || p == "invisible") return pal.offline_grey;
    // Any other text, the empty one included, shows as online.
    return pal.green;
}

ShadowList theme_popup_shadows() {
    ShadowList l;
    switch (theme_style()) {
        case UiStyle::Anime:
            l.push({tfw::hsla_from_packed(0x783CA0, 0.40f), 0, 10, 40, 0, false});
            break;
        case UiStyle::Ascii:
            l.push({tfw::hsla_from_packed(0x33FF66, 0.14f), 0, 0, 28, 0, false});
            break;
        case UiStyle::Pixel:
            l.push({black(0.5f), 6, 6, 0, 0, false});
            break;
        default:
            // The Default looks stack two layers, a faint one and a stronger one; the other styles
            // use a single layer.
            if (theme_is_dark()) {
                l.push({black(0.35f), 0, 4, 0, 0, false});
                l.push({black(0.45f), 0, 14, 34, 0, false});
            } else {
                l.push({tfw::hsla_from_packed(0x501E28, 0.10f), 0, 4, 0, 0, false});
                l.push({tfw::hsla_from_packed(0x501E28, 0.16f), 0, 14, 34, 0, false});
            }
    }
    return l;
}

BoxShadow theme_card_shadow() {
    switch (theme_style()) {
        case UiStyle::Anime:
            return {tfw::hsla_from_packed(0xFF7EB9, 0.14f), 0, 4, 16, 0, false};
        case UiStyle::Ascii:
            // The function has to return a shadow, so Ascii's lack of one is expressed as a fully
            // transparent colour.
            return {black(0.f), 0, 0, 0, 0, false};
        case UiStyle::Pixel:
            return {black(0.55f), 3, 3, 0, 0, false};
        default:
            if (theme_is_dark()) return {black(0.45f), 0, 2, 0, 0, false};
            return {tfw::hsla_from_packed(0x501E28, 0.16f), 0, 2, 0, 0, false};
    }
}

Hsla Palette::tint(float alpha) const {
    // Reads the dark value stored at build time, so the tint matches the other fields of this
    // Palette. The light look strengthens the alpha by 1.45 and caps it: 0.12 becomes 0.174, and
    // 0.7 would be 1.015 and stops at 1.
    return dark ? with_alpha(white, alpha) : tfw::hsla_from_packed(0x2A1C22, std::min(alpha * 1.45f, 1.f));
}

const Palette& palette() {
    // One object is overwritten in place on each rebuild, so a reference kept across a theme
    // change shows the new colours. Nothing here locks it, which is why calls must stay on one
    // thread.
    static Palette pal;
    static std::optional<std::tuple<UiStyle, bool, uint32_t>> built_for;
    const ThemeState& t = theme_state();
    // These are all the inputs the colours depend on. A new setting that affects a colour must
    // join the key, or palette() would go on returning the old one.
    const auto key = std::tuple(theme_style(), t.dark.load(std::memory_order_relaxed),
                                t.accent.load(std::memory_order_relaxed));
    // The key is empty before the first call and equals no value, so that call always builds.
    if (built_for == key) return pal;
    // Set before the colours are computed, so a helper used below must not call palette(): it
    // would find the key matching and get the previous colours. The helpers also load the state
    // again, so it must not change during the build.
    built_for = key;
    const auto c = [](uint32_t rgb) { return tfw::hsla_from_packed(rgb); };
    // The order is Anime, Ascii, Pixel, dark, light, unlike a Row, which starts with dark and
    // light. For example, modal_bg below holds the same five colours as kPanel, rearranged.
    const auto by_style = [&c](uint32_t anime, uint32_t ascii, uint32_t pixel, uint32_t dark, uint32_t light) {
        switch (theme_style()) {
            case UiStyle::Anime: return c(anime);
            case UiStyle::Ascii: return c(ascii);
            case UiStyle::Pixel: return c(pixel);
            default: return c(theme_is_dark() ? dark : light);
        }
    };
    // Designated initialisers must follow the declaration order in Palette, so a new field goes at
    // the same position in both places.
    pal = Palette{
        .fg = c(theme_fg_rgb()),
        .fg_secondary = c(theme_fg_secondary_rgb()),
        .fg_muted = c(theme_fg_muted_rgb()),
        .fg_dim = c(theme_fg_dim_rgb()),
        .danger = c(theme_danger_rgb()),
        .bg_deep = c(theme_bg_deep_rgb()),
        .content_bg = c(theme_content_bg_rgb()),
        .bg_sidebar = c(theme_bg_sidebar_rgb()),
        .bg_low = c(theme_bg_low_rgb()),
        .bg_members = c(theme_bg_members_rgb()),
        .bg_mid = c(theme_bg_mid_rgb()),
        .panel = c(theme_panel_rgb()),
        .bg_high = c(theme_bg_high_rgb()),
        .accent = c(theme_accent_rgb()),
        .accent_dark = c(theme_accent_dark_rgb()),
        .accent_light = c(theme_accent_light_rgb()),
        .accent_text = c(theme_accent_text_rgb()),
        .border = theme_border(),
        .border_subtle = theme_border_subtle(),
        .surface = theme_surface(),
        .white = c(0xFFFFFF),
        .black = c(0x000000),
        .red = c(0xEF4444),
        .close_red = c(0xE02941),
        .danger_fill = c(0xD92D3F),
        .danger_text = c(0xF0707C),
        .alert_red = c(0xE8394B),
        .warn_red = c(0xE5404F),
        .green = c(0x34D399),
        .mint = c(0x3FE3A6),
        .play_red = c(0xFF0033),
        .gold = c(0xF0B232),
        .amber = c(0xF59E0B),
        .modal_bg = by_style(0x241536, 0x05140A, 0x1A1A2E, 0x140D11, 0xFBF6F8),
        .voice_popup_bg = by_style(0x241536, 0x05140A, 0x1A1A2E, 0x150E12, 0xF2E9ED),
        .panel_gradient_end = by_style(0x1A1025, 0x020A04, 0x0F0E17, 0x100A0D, 0xECE1E6),
        .voice_stage_bg = by_style(0x2E1B45, 0x0A2014, 0x232946, 0x080507, 0xE4D6DC),
        .voice_fg_bright = by_style(0xF0D6E6, 0x8FE8A8, 0xE6E6F0, 0xD8CCD1, 0x4B333B),
        .backdrop = c(0x040203),
        .ink = c(0x080507),
        .live_red = c(0xE02941),
        .live_red_alt = c(0xD92D3F),
        .shake_red = c(0x5A1520),
        .danger_shadow = c(0x7A1420),
        .join_shadow = c(0x0B6B4B),
        .offline_grey = c(0x6F6168),
        .lightbox_dim = c(0x050304),
        .video_label = c(0xFF4D5E),
        .play_ground = c(0x12080C),
        .copied_shadow = c(0x1F8F63),
        .picker_bright = c(theme_is_dark() ? 0xD8CCD1 : 0x4B333B),
        .voice_tints = {c(0x5865F2), c(0x3BA55D), c(0xFAA81A), c(0xED4245), c(0x9B59B6), c(0x1ABC9C), c(0xE67E22),
                        c(0x5DADE2)},
        .voice_card_ground = c(0x0A0608),
        .style_looks = {StyleLook{c(0xD62839), c(theme_is_dark() ? kContentBg[0] : kContentBg[1]), c(theme_fg_rgb())},
                        StyleLook{c(0xFF7EB9), c(kContentBg[2]), c(kFg[2])},
                        StyleLook{c(0x33FF66), c(kContentBg[3]), c(kFg[3])},
                        StyleLook{c(0xFF6B35), c(kContentBg[4]), c(kFg[4])}},
        .accent_swatches = {c(0xD62839), c(0xE8590C), c(0xEAB308), c(0x2F9E44), c(0x3B82F6), c(0x9333EA)},
        .gate_threshold = c(0xC19A43),
        .gate_open = c(0x53C788),
        .gate_closed = c(0xD1A949),
        .checker = {c(0x28232B), c(0x3D3541)},
        .dark = theme_is_dark(),
    };
    return pal;
}

}  // namespace tamvex
