#pragma once

// The five looks a builder is checked in, and a way to switch the process's theme to one of them
// for the length of a test.

#include "program_paths.h"
#include "tfw/testing/harness.h"
#include "tfw/window.h"
#include "theme/kit_theme.h"
#include "theme/theme_state.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QRectF>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tamvex::testing {

struct KitTheme {
    const char* name;
    UiStyle style;
    bool dark;
};

// In the column order of the colour tables: default dark, default light, anime, ascii, pixel.
inline constexpr std::array<KitTheme, 5> kKitThemes{{
    {"default dark", UiStyle::Default, true},
    {"default light", UiStyle::Default, false},
    {"anime", UiStyle::Anime, false},  // the dark flag does not matter outside the default style
    {"ascii", UiStyle::Ascii, true},
    {"pixel", UiStyle::Pixel, false},
}};

inline void use_theme(const KitTheme& t, std::uint32_t accent = 0xD62839) {
    theme_state().ui_style.store(static_cast<std::uint8_t>(t.style));
    theme_state().dark.store(t.dark);
    theme_state().accent.store(accent);
}

// Puts the default dark theme back when the test ends.
struct ThemeReset {
    ~ThemeReset() { use_theme(kKitThemes[0]); }
};

// WCAG's contrast ratio of two colours, 1 to 21.
inline double contrast(QRgb a, QRgb b) {
    const auto lum = [](QRgb c) {
        const auto lin = [](int v) {
            const double x = v / 255.0;
            return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * lin(qRed(c)) + 0.7152 * lin(qGreen(c)) + 0.0722 * lin(qBlue(c));
    };
    const double x = lum(a), y = lum(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// How well a text painted in the box reads: the highest contrast of any of its pixels against
// the box's commonest colour, its background.
inline double painted_contrast(tfw::Window& w, QRectF box) {
    const QImage pic = tfw::testing::render(w).convertToFormat(QImage::Format_RGB32);
    const QRect r = box.toAlignedRect() & pic.rect();
    std::map<QRgb, int> seen;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) ++seen[pic.pixel(x, y)];
    if (seen.empty()) return 1;
    const QRgb bg = std::max_element(seen.begin(), seen.end(), [](auto& a, auto& b) {
                        return a.second < b.second;
                    })->first;
    double most = 1;
    for (const auto& [px, n] : seen) most = std::max(most, contrast(px, bg));
    return most;
}

// A text in each of the five looks in turn, as `redraw` paints the window in it and `box` finds
// it there: it reads against its background at 4.5:1 at least.
inline void expect_readable_in_every_look(tfw::Window& w, const std::function<void()>& redraw,
                                          const std::function<std::optional<QRectF>()>& box) {
    ThemeReset reset;
    for (const KitTheme& theme : kKitThemes) {
        SCOPED_TRACE(theme.name);
        use_theme(theme);
        apply_kit_theme();
        redraw();
        const std::optional<QRectF> at = box();
        ASSERT_TRUE(at);
        EXPECT_GE(painted_contrast(w, *at), 4.5);
    }
}

// Where the last child of the element lies (a row's label after its marks), for
// `expect_readable_in_every_look`.
inline std::function<std::optional<QRectF>()> last_child_of(tfw::Window& w, std::string id) {
    return [&w, id]() -> std::optional<QRectF> {
        const tfw::Node* n = tfw::testing::find(w, id);
        if (!n || !n->last) return std::nullopt;
        return n->last->rect();
    };
}

// The window's picture against tests/client/ui/golden/<file>.
inline void expect_golden(tfw::Window& w, std::string_view file) {
    std::string path = TAMVEX_SOURCE_DIR;
    path += "/tests/client/ui/golden/";
    path += file;
    const auto r = tfw::testing::compare_golden(tfw::testing::render(w), path);
    EXPECT_TRUE(r.ok) << path << ": " << r.message;
}

}  // namespace tamvex::testing
