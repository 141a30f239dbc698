#pragma once

// How popups, menus, panels, bars, toasts and pages come on screen: a fade with a short slide or
// spring, played once per id on the window's clock; the user's speed factor applies to every
// timed animation through `anim_duration`.

#include "tfw/element.h"

#include <chrono>
#include <cstdint>
#include <string_view>

namespace tamvex::ui {

enum class AnimKind : std::uint8_t { Page, Menu, Panel, Toast, Bar, Content };

// The user's animation style as the theme state stores it.
enum class AnimStyle : std::uint8_t { Slide = 0, Fade = 1, Pop = 2 };

// One entry animation: nominal duration, start offsets (down, right) and whether it springs.
struct EntryMotion {
    float ms = 0;
    float dy = 0, dx = 0;
    bool overshoot = false;
    bool operator==(const EntryMotion&) const = default;
};
EntryMotion entry_motion(AnimKind kind, AnimStyle style);

// The real length of a nominal one: ms times the speed factor, never under 1 ms.
std::chrono::nanoseconds anim_duration(float ms);

// Cubic Bezier easing from (0, 0) to (1, 1) through two control points, found by bisection.
float cubic_bezier(float x, float x1, float y1, float x2, float y2);
float ease_standard(float x);   // (0.4, 0), (0.2, 1)
float ease_overshoot(float x);  // (0.34, 1.56), (0.64, 1): rises above 1 before settling

// The breathing opacity of live indicators at t seconds: 1 at the start, 0.2 at half the period.
float pulse_opacity(float t, float period);

// Wraps `e` in its entry animation keyed by `id` (or returns it as it is while animations are off).
// The animation plays once from the first frame that draws the id; a new number plays it again.
tfw::Element animate_in(tfw::Element e, std::string_view id, AnimKind kind);
tfw::Element animate_in(tfw::Element e, std::string_view name, std::uint64_t number, AnimKind kind);

}  // namespace tamvex::ui
