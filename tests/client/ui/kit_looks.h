#pragma once

// The five theme columns the kit tests run through, with the role values the hover and widget
// tables give per column, and a comparison of partial styles that reads colours as packed values.

#include "client/ui/kit_theme_scope.h"
#include "tfw/style.h"
#include "theme/palette.h"
#include "theme/theme_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace tamvex::testing {

inline void set_look(const Look& l, std::uint32_t accent = 0xD62839) {
    ScopedTheme::set(l, accent);
}
inline void reset_look() {
    set_look(kLooks[0]);
    theme_state().animations_on = true;
    theme_state().animation_speed = 1.f;
    theme_state().animation_style = 0;
}

// Role values per column (dark, light, anime, ascii, pixel), as the tables write them.
inline int column_of(const Look& l) {
    return l.style == 0 ? (l.dark ? 0 : 1) : 1 + l.style;
}
struct Roles {
    std::uint32_t accent, fg, bright, field_base, chip_base, muted, dim;
};
inline Roles roles(const Look& l, std::uint32_t stored_accent = 0xD62839) {
    static constexpr Roles kCols[5] = {
        {0, 0xF3E9EC, 0xD8CCD1, 0x140D11, 0x100A0D, 0xA3949B, 0x9B8D94},
        {0, 0x241318, 0x4B333B, 0xFBF6F8, 0xECE1E6, 0x7A6670, 0x86707A},
        {0xFF7EB9, 0xFFEEF6, 0xF0D6E6, 0x241536, 0x1A1025, 0xB79CC7, 0xB79CC7},
        {0x33FF66, 0xC9FFD8, 0x8FE8A8, 0x05140A, 0x020A04, 0x4F9968, 0x4F9968},
        {0xFF6B35, 0xFFFFFE, 0xE6E6F0, 0x1A1A2E, 0x0F0E17, 0x9A9AB0, 0x9A9AB0},
    };
    Roles r = kCols[column_of(l)];
    if (l.style == 0) r.accent = stored_accent;
    return r;
}
inline tfw::Hsla rgb(std::uint32_t c, float a = 1.f) {
    return tfw::hsla_from_packed(c, a);
}
// The overlay tint: white in dark themes, a dark ink 1.45 times stronger in the light one.
inline tfw::Hsla tint(const Look& l, float a) {
    return (l.style != 0 || l.dark) ? rgb(0xFFFFFF, a) : rgb(0x2A1C22, std::min(a * 1.45f, 1.f));
}

inline std::string argb_text(tfw::Hsla c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08X", tfw::to_argb(c));
    return buf;
}

// Same fields set, same values; colours compared as 0xAARRGGBB.
inline ::testing::AssertionResult same_partial(const tfw::Style& got, const tfw::Style& want) {
    using namespace tfw;
    if (got.set != want.set)
        return ::testing::AssertionFailure() << "fields set " << std::hex << got.set << " want " << want.set;
    const auto on = [&](int bit) { return (want.set >> bit) & 1; };
    const auto colour = [](const char* what, Hsla g, Hsla w) -> std::string {
        if (to_argb(g) == to_argb(w)) return {};
        return std::string(what) + " " + argb_text(g) + " want " + argb_text(w);
    };
    std::string err;
    if (on(prop::bg)) {
        if (got.bg.kind != want.bg.kind) err += "bg kind; ";
        err += colour("bg", got.bg.a, want.bg.a);
    }
    if (on(prop::border_color)) err += colour("border", got.border_color, want.border_color);
    if (on(prop::color)) err += colour("text", got.color, want.color);
    if (on(prop::opacity) && got.opacity != want.opacity) err += "opacity; ";
    if (on(prop::underline) && got.underline != want.underline) err += "underline; ";
    if (on(prop::visible) && got.visible != want.visible) err += "visibility; ";
    if (on(prop::shadows)) {
        if (got.shadows.n != want.shadows.n) err += "shadow count; ";
        for (int i = 0; i < std::min(got.shadows.n, want.shadows.n); ++i) {
            const Shadow &g = got.shadows.v[i], &w = want.shadows.v[i];
            err += colour("shadow", g.color, w.color);
            if (g.x != w.x || g.y != w.y || g.blur != w.blur || g.spread != w.spread || g.inset != w.inset)
                err += "shadow geometry; ";
        }
    }
    if (!err.empty()) return ::testing::AssertionFailure() << err;
    return ::testing::AssertionSuccess();
}

}  // namespace tamvex::testing
