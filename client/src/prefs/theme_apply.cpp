/*
 * Writes the chosen look into the shared theme state and rebuilds the kit's theme only for what
 * differs from the stored values. Each exchange stores the new value and hands back the old one,
 * and that pair decides on a refresh.
 */
#include "prefs/theme_apply.h"

#include "tfw/kit_theme.h"
#include "theme/kit_theme.h"
#include "theme/theme_state.h"

namespace tamvex {

int push_theme_values(const ThemeValues& values) {
    ThemeState& state = theme_state();
    // Both go in before any refresh, because refresh_mode reads the dark flag back from the state.
    const std::uint8_t old_style = state.ui_style.exchange(values.ui_style);
    const bool old_dark = state.dark.exchange(values.dark);
    auto refresh_mode = [&] {
        tfw::Kit& kit = tfw::Kit::instance();
        // The fixed styles are dark whatever the flag says.
        kit.set_mode(theme_style() != UiStyle::Default || state.dark.load());
        apply_kit_theme(kit);
    };
    int refreshes = 0;
    if (old_dark != values.dark) {
        refresh_mode();
        ++refreshes;
    }
    if (old_style != values.ui_style) {
        refresh_mode();
        ++refreshes;
    }
    // Both sides are masked, so 0xFF112233 over a stored 0x112233 counts as no change.
    if (state.accent.exchange(values.accent_rgb & 0xFFFFFF) != (values.accent_rgb & 0xFFFFFF)) {
        apply_kit_theme(tfw::Kit::instance());
        ++refreshes;
    }
    state.animations_on.store(values.animations_on);
    state.animation_speed.store(values.anim_speed);
    state.animation_style.store(values.anim_style);
    return refreshes;
}

}  // namespace tamvex
