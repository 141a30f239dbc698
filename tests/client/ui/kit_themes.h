#pragma once

// The five looks a builder is checked in, and a way to switch the process's theme to one of them
// for the length of a test.

#include "program_paths.h"
#include "theme/theme_state.h"
#include "tfw/testing/harness.h"
#include "tfw/window.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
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

// The window's picture against tests/client/ui/golden/<file>.
inline void expect_golden(tfw::Window& w, std::string_view file) {
    std::string path = TAMVEX_SOURCE_DIR;
    path += "/tests/client/ui/golden/";
    path += file;
    const auto r = tfw::testing::compare_golden(tfw::testing::render(w), path);
    EXPECT_TRUE(r.ok) << path << ": " << r.message;
}

}  // namespace tamvex::testing
