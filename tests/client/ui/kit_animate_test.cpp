// Entry animations: the motion table, the speed factor, the easing curves and the wrapper played
// on a virtual clock.
#include "client/ui/kit_looks.h"

#include "tfw/clock.h"
#include "tfw/testing/harness.h"
#include "tfw/testing/test_windows.h"
#include "tfw/window.h"
#include "ui/kit/animate.h"

#include <chrono>
#include <functional>
#include <memory>

namespace tamvex::testing {
namespace {

using ui::AnimKind;
using ui::AnimStyle;
using ui::EntryMotion;

// The tests write theme_state() and the process-wide suppression flag, so teardown puts the look
// and the flag back. It also runs after a failed assertion, which keeps one test's speed or style
// out of the next.
struct AnimateKit : ::testing::Test {
    void TearDown() override {
        reset_look();
        tfw::set_animations_suppressed(false);
    }
};

// Pins the whole motion table, so a changed number must be changed here too. Pop has its own
// duration and offset for Page alone (260 and 8 against 220 and 12); elsewhere it keeps Slide's
// numbers.
TEST_F(AnimateKit, MotionByKindAndStyle) {
    struct Case {
        AnimKind kind;
        // In order: duration in milliseconds, start offset downwards, start offset to the right,
        // and a flag that the table sets only under Pop. Fade keeps the duration and zeroes both
        // offsets. Bar and Content leave the flag off even under Pop.
        EntryMotion slide, fade, pop;
    };
    const Case cases[] = {
        {AnimKind::Page, {220, 12, 0, false}, {220, 0, 0, false}, {260, 8, 0, true}},
        {AnimKind::Menu, {120, 4, 0, false}, {120, 0, 0, false}, {120, 4, 0, true}},
        {AnimKind::Panel, {200, 6, 0, false}, {200, 0, 0, false}, {200, 6, 0, true}},
        {AnimKind::Toast, {300, 0, 14, false}, {300, 0, 0, false}, {300, 0, 14, true}},
        {AnimKind::Bar, {160, 4, 0, false}, {160, 0, 0, false}, {160, 4, 0, false}},
        {AnimKind::Content, {160, 0, 0, false}, {160, 0, 0, false}, {160, 0, 0, false}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ui::entry_motion(c.kind, AnimStyle::Slide), c.slide) << int(c.kind);
        EXPECT_EQ(ui::entry_motion(c.kind, AnimStyle::Fade), c.fade) << int(c.kind);
        EXPECT_EQ(ui::entry_motion(c.kind, AnimStyle::Pop), c.pop) << int(c.kind);
    }
}

// The factor multiplies the duration, so 2 is slower, not faster: 120 ms becomes 240 ms. Results
// under a millisecond are raised to one: 0.5 x 1.5 is 0.75 ms and gives 1 ms, and a zero duration
// gives 1 ms as well.
TEST_F(AnimateKit, DurationFollowsTheSpeedFactorAndLastsAtLeastOneMillisecond) {
    using std::chrono::nanoseconds;
    struct Case {
        float speed, ms;
        nanoseconds want;
    };
    const Case cases[] = {
        {2.f, 120, nanoseconds(240'000'000)},
        {0.5f, 260, nanoseconds(130'000'000)},
        {1.f, 220, nanoseconds(220'000'000)},
        {0.5f, 1.5f, nanoseconds(1'000'000)},
        {0.5f, 0.f, nanoseconds(1'000'000)},
    };
    for (const Case& c : cases) {
        theme_state().animation_speed = c.speed;
        EXPECT_EQ(ui::anim_duration(c.ms), c.want) << c.speed << " x " << c.ms;
    }
}

TEST_F(AnimateKit, CurvesAndPulse) {
    // Time outside 0..1 is clamped, so a frame drawn late gets exactly the resting value. The ends
    // are compared exactly, since a box at rest must have no remainder of offset or opacity.
    EXPECT_EQ(ui::ease_standard(-0.5f), 0.f);
    EXPECT_EQ(ui::ease_standard(0.f), 0.f);
    EXPECT_EQ(ui::ease_standard(1.f), 1.f);
    EXPECT_EQ(ui::ease_overshoot(1.7f), 1.f);
    // The curve runs ahead of linear time: halfway through, about 78% of the way is done.
    EXPECT_NEAR(ui::ease_standard(0.5f), 0.7756f, 0.001);
    float peak = 0;
    for (int i = 1; i < 100; ++i) peak = std::max(peak, ui::ease_overshoot(i / 100.f));
    EXPECT_GT(peak, 1.05f);  // springs past its resting place
    struct Case {
        float t, period, want;
    };
    // Each half of a period is eased, not a cosine: 2.5 over period 2 is phase 0.25, halfway down,
    // so 1 - 0.8 x 0.7756 gives about 0.3795. Negative time wraps, -0.5 to 0.5. A period of zero
    // or less is replaced by a small positive one: with -3 the low point comes at 0.025, as for a
    // period of 0.05.
    const Case pulses[] = {
        {0, 1, 1.f}, {0.5f, 1, 0.2f}, {1, 1, 1.f}, {-0.5f, 1, 0.2f}, {0, 0, 1.f}, {0.025f, -3, 0.2f}, {2.5f, 2, 0.3796f},
    };
    for (const Case& c : pulses) EXPECT_NEAR(ui::pulse_opacity(c.t, c.period), c.want, 1e-3) << c.t << "/" << c.period;
    // Runs to 1.48, a little over two periods of 0.7, and allows only rounding error beyond 0.2
    // and 1.
    for (int i = 0; i <= 40; ++i) {
        const float o = ui::pulse_opacity(i * 0.037f, 0.7f);
        EXPECT_GE(o, 0.2f - 1e-5f);
        EXPECT_LE(o, 1.f + 1e-5f);
    }
}

// One animated box in a window on a virtual clock; `id` and `kind` picked by the test.
struct Stage : tfw::testing::TestWindows {
    // The draw callback reads both fields through `this` on each draw, so a test changes them and
    // then calls frame().
    std::string id = "mm-in1";
    AnimKind kind = AnimKind::Menu;
    std::unique_ptr<tfw::Window> window;

    Stage() {
        // The fields have their defaults before this body runs, so the first frame draws a Menu
        // under "mm-in1". A test that sets another kind must set a new id too, or the entry
        // already begun goes on.
        window = open(
            [this](tfw::Window&) {
                return tfw::div("root").size_full().padding(20).child(
                    ui::animate_in(tfw::div("box").w(100).h(40), id, kind));
            },
            {.bounds = QRect(0, 0, 300, 200), .focus = false, .show = false});
        // The entry starts here, before the test body can advance the clock.
        frame();
    }
    void frame() {
        // The window can't see that a field or the clock has changed, so it is told to redraw
        // before settling.
        window->notify();
        tfw::testing::settle(*window);
    }
    const tfw::Style& box() { return tfw::testing::style(*window, "box"); }
    QRectF bounds() { return tfw::testing::bounds(*window, "box"); }
};

TEST_F(AnimateKit, AMenuFadesAndSlidesInOnceAndAgainUnderANewNumber) {
    tfw::set_animations_suppressed(false);
    Stage s;
    // Progress is 0 on the first frame: fully transparent and the whole 4 px low.
    EXPECT_EQ(s.box().opacity, 0.f);
    EXPECT_EQ(s.box().inset.t, tfw::px(4));
    s.clock.advance(42);
    s.frame();
    // 42 ms of 120 is 0.35 of the time. Opacity is 1.35 times the eased progress, so it fills
    // before the slide ends; here it is still below the cap.
    const float early = ui::ease_standard(42.f / 120);
    EXPECT_NEAR(s.box().opacity, 1.35f * early, 1e-4);
    s.clock.advance(18);
    s.frame();
    // 42 + 18 is 60 ms, half the time, with progress 0.7756. Opacity would be 1.047 and is capped
    // at 1, while about 0.9 px of the offset is left.
    const float p = ui::ease_standard(0.5f);
    EXPECT_NEAR(s.box().opacity, std::min(1.35f * p, 1.f), 1e-4);
    EXPECT_NEAR(s.box().inset.t.v, (1 - p) * 4, 1e-4);
    // 160 ms in all, past the 120 ms end, so the box rests at the root's padding of 20.
    s.clock.advance(100);
    s.frame();
    EXPECT_EQ(s.box().opacity, 1.f);
    EXPECT_EQ(s.bounds().top(), 20);
    // Redrawn under the same id it stays at rest; a new number plays it again.
    s.frame();
    EXPECT_EQ(s.box().opacity, 1.f);
    s.id = "mm-in2";
    s.frame();
    EXPECT_EQ(s.box().opacity, 0.f);
}

TEST_F(AnimateKit, StylesAndSwitches) {
    tfw::set_animations_suppressed(false);
    {
        theme_state().animation_style = 1;  // fade: nothing moves
        Stage s;
        s.kind = AnimKind::Page;
        s.id = "ed-page";
        // Stage has already drawn its menu, so this is the first frame of the new id, at progress
        // 0.
        s.frame();
        EXPECT_EQ(s.box().opacity, 0.f);
        EXPECT_EQ(s.bounds().top(), 20);
        EXPECT_EQ(s.bounds().left(), 20);
    }
    {
        theme_state().animation_style = 0;  // the toast comes from the right
        Stage s;
        s.kind = AnimKind::Toast;
        s.id = "toast";
        s.frame();
        // The padding of 20 plus the toast's 14 px to the right.
        EXPECT_EQ(s.bounds().left(), 34);
        EXPECT_EQ(s.bounds().top(), 20);
    }
    {
        // Set before Stage is built, because its constructor draws the first frame.
        theme_state().animations_on = false;  // shown at once, in place
        Stage s;
        EXPECT_EQ(s.box().opacity, 1.f);
        EXPECT_EQ(s.bounds().top(), 20);
        // `set` holds one bit per property. A clear bit shows that the wrapper wrote no inset at
        // all, not merely a zero one.
        EXPECT_EQ(s.box().set & (std::uint64_t(1) << tfw::prop::inset), 0u);
    }
}

TEST_F(AnimateKit, AnAbsolutelyPlacedPopupKeepsItsPlaceAndOnlyPaintsOffset) {
    tfw::set_animations_suppressed(false);
    tfw::testing::TestWindows on_clock;
    auto w = on_clock.open(
        [](tfw::Window&) {
            return tfw::div("root").size_full().relative().child(ui::animate_in(
                tfw::div("pop").absolute().left(50).top(60).w(40).h(20), "ctx-in1", AnimKind::Menu));
        },
        {.bounds = QRect(0, 0, 300, 200), .focus = false, .show = false});
    // The menu's 4 px is added to the popup's own top of 60 and does not replace it; left stays at
    // 50.
    EXPECT_EQ(tfw::testing::bounds(*w, "pop").topLeft(), QPointF(50, 64));
    on_clock.clock.advance(500);
    w->notify();
    tfw::testing::settle(*w);
    EXPECT_EQ(tfw::testing::bounds(*w, "pop").topLeft(), QPointF(50, 60));
}

}  // namespace
}  // namespace tamvex::testing
