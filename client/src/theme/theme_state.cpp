/*
 * Holds the one theme state of the process and derives the style and the text font from it.
 */
#include "theme/theme_state.h"
#include "theme/text_family.h"

namespace tamvex {

ThemeState& theme_state() {
    static ThemeState s;
    return s;
}

UiStyle theme_style() {
    uint8_t v = theme_state().ui_style.load(std::memory_order_relaxed);
    // The range is checked before the cast, so switches on the style never meet an unnamed value.
    return v >= 1 && v <= 3 ? static_cast<UiStyle>(v) : UiStyle::Default;
}

const char* theme_text_family() {
    return theme_style() == UiStyle::Ascii ? "Consolas" : "Segoe UI";
}

}  // namespace tamvex
