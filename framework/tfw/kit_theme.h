#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tfw/color.h"

namespace tfw {

// The component kit's application-wide theme: what inputs, scrollbars, tooltips, popovers, focus
// rings and text selection are drawn with.
struct KitTheme {
    bool dark = true;
    std::string ui_font = "Segoe UI";
    std::string mono_font = "Consolas";
    float radius = 6, radius_lg = 10;
    // colour roles
    Hsla background, border, caret, foreground, input_border, muted_foreground, popover, popover_foreground,
        primary, primary_foreground, ring, scrollbar_track, scrollbar_thumb, scrollbar_thumb_hover, selection;
    Hsla input_background;  // not written by the client: the kit's default for the mode
};

// The kit's default colours for a mode.
KitTheme kit_default_theme(bool dark);

class Kit {
  public:
    static Kit& instance();
    const KitTheme& theme() const { return theme_; }
    // Write access; tells the observers that the theme changed.
    KitTheme& theme_mut();
    // Switching the mode replaces every colour role with the mode's defaults.
    void set_mode(bool dark);
    // Brings the state derived from the colours and the mode up to date (input style sheets).
    void refresh_derived();
    // Rebuilds what depends on the font families: the text layouts, as the next frame begins.
    void refresh_fonts();
    // Asks every open window to draw again.
    void redraw_all_windows();

    uint64_t generation() const { return generation_; }
    uint64_t font_generation() const { return font_generation_; }
    uint64_t derived_generation() const { return derived_generation_; }
    int add_observer(std::function<void()> fn);
    void remove_observer(int id);

  private:
    KitTheme theme_ = kit_default_theme(true);
    uint64_t generation_ = 0, font_generation_ = 0, derived_generation_ = 0;
    std::vector<std::pair<int, std::function<void()>>> observers_;
    int next_id_ = 1;
};

inline const KitTheme& kit_theme() {
    return Kit::instance().theme();
}

}  // namespace tfw
