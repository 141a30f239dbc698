#pragma once

#include <atomic>
#include <cstdint>

namespace tamvex {

enum class UiStyle : uint8_t { Default = 0, Anime = 1, Ascii = 2, Pixel = 3 };

// The process-wide theme state. Written only by the preferences (on the UI thread), read by the
// palette with plain atomic loads while views build their elements.
struct ThemeState {
    std::atomic<uint8_t> ui_style{0};  // any value but 1..3 reads as Default
    std::atomic<bool> dark{true};
    std::atomic<uint32_t> accent{0xD62839};
    std::atomic<bool> animations_on{true};
    std::atomic<float> animation_speed{1.f};
    std::atomic<uint8_t> animation_style{0};
};

ThemeState& theme_state();

// The style as the palette sees it (unknown bytes give Default).
UiStyle theme_style();

}  // namespace tamvex
