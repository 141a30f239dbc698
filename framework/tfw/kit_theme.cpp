/*
 * Supplies the default light and dark colours and keeps the one shared theme with its change
 * counters and observers. Colour, derived-state and font changes each advance a counter of their
 * own, which readers can compare with the value they last saw. Observers are called in the order
 * they were added, and only by some of the changes.
 */
#include "tfw/kit_theme.h"

#include <vector>

namespace tfw {

KitTheme kit_default_theme(bool dark) {
    KitTheme t;
    t.dark = dark;
    // Opaque unless an alpha is given; fonts and radii keep the struct's initial values.
    auto c = [](uint32_t rgb, float a = 1.f) { return hsla_from_packed(rgb, a); };
    if (dark) {
        t.background = c(0x18181B);
        t.border = c(0x3F3F46);
        t.caret = c(0xFAFAFA);
        t.foreground = c(0xFAFAFA);
        t.input_border = c(0x3F3F46);
        t.muted_foreground = c(0xA1A1AA);
        t.popover = c(0x27272A);
        t.popover_foreground = c(0xFAFAFA);
        t.primary = c(0x3B82F6);
        t.primary_foreground = c(0xFFFFFF);
        t.ring = c(0x3B82F6, 0.6f);
        t.scrollbar_track = c(0xFFFFFF, 0);
        t.scrollbar_thumb = c(0xFFFFFF, 0.2f);
        t.scrollbar_thumb_hover = c(0xFFFFFF, 0.35f);
        t.selection = c(0x3B82F6, 0.4f);
        t.input_background = c(0x000000, 0);
    } else {
        t.background = c(0xFFFFFF);
        t.border = c(0xE4E4E7);
        t.caret = c(0x09090B);
        t.foreground = c(0x09090B);
        t.input_border = c(0xE4E4E7);
        t.muted_foreground = c(0x71717A);
        t.popover = c(0xFFFFFF);
        t.popover_foreground = c(0x09090B);
        t.primary = c(0x2563EB);
        t.primary_foreground = c(0xFFFFFF);
        t.ring = c(0x2563EB, 0.6f);
        t.scrollbar_track = c(0x000000, 0);
        t.scrollbar_thumb = c(0x000000, 0.2f);
        t.scrollbar_thumb_hover = c(0x000000, 0.35f);
        t.selection = c(0x2563EB, 0.3f);
        t.input_background = c(0x000000, 0);
    }
    return t;
}

Kit& Kit::instance() {
    static Kit k;
    return k;
}

KitTheme& Kit::theme_mut() {
    // The observers run before the caller writes through the returned reference, so one that reads
    // the theme at once still sees the old values.
    ++generation_;
    for (auto& [id, fn] : observers_) fn();
    return theme_;
}

void Kit::set_mode(bool dark) {
    KitTheme fresh = kit_default_theme(dark);
    // Fonts and radii do not belong to a mode, so they are carried over before the whole theme is
    // replaced.
    fresh.ui_font = theme_.ui_font;
    fresh.mono_font = theme_.mono_font;
    fresh.radius = theme_.radius;
    fresh.radius_lg = theme_.radius_lg;
    theme_ = fresh;
    // No observer is called here; redraw_all_windows() does that.
    ++generation_;
}

void Kit::refresh_derived() {
    ++derived_generation_;
    for (auto& [id, fn] : observers_) fn();
}

void Kit::refresh_fonts() {
    ++font_generation_;
}

void Kit::redraw_all_windows() {
    // A callback must not add or remove observers, as that would invalidate this loop's iterators.
    for (auto& [id, fn] : observers_) fn();
}

int Kit::add_observer(std::function<void()> fn) {
    observers_.push_back({next_id_, std::move(fn)});
    // Ids start at 1 and are not reused after a removal.
    return next_id_++;
}

void Kit::remove_observer(int id) {
    std::erase_if(observers_, [id](auto& p) { return p.first == id; });
}

}  // namespace tfw
