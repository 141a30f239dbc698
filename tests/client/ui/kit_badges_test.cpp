/*
 * Lays out single badges and reads their text, colour, size and opacity from the resulting nodes,
 * then shows two live badges in a window and steps its clock. The breathing depends on state
 * shared by the whole process: the animation speed in theme_state(), and pulse_flags(), where
 * `allowed` lets the dots pulse and `redraw_requested` is raised by a live badge that wants
 * frames. Tests set these flags before they build a badge. The start of the pulse is shared too,
 * so the window test counts on no earlier test having pulsed.
 */
#include "client/ui/view_fixture.h"
#include "kit_theme_scope.h"

#include "tfw/clock.h"

#include "tfw/testing/harness.h"
#include "ui/kit/badges.h"
#include "ui/kit/pulse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tamvex::testing {
namespace {

using tfw::div;
using tfw::Node;

// Joins the text nodes directly under the badge; text nested deeper is not gathered. lay_out()
// returns the wrapping div, so its first child is the badge itself.
std::string badge_text(tfw::Element badge) {
    Node* n = tfw::testing::lay_out(div().child(badge), 400, 60)->first;
    std::string out;
    for (Node* c = n->first; c; c = c->next)
        if (c->kind == tfw::Kind::Text) out += c->text;
    return out;
}

// 99 is the last count shown in full and 100 becomes "99+". Negative counts show "0", down to the
// smallest 64-bit value, which has no positive counterpart to negate to.
TEST(Badges, CountBadgeShortensAndClampsTileChipNever) {
    tfw::testing::ensure_app();
    const std::pair<std::int64_t, const char*> counts[] = {
        {0, "0"},     {7, "7"},  {99, "99"},
        {100, "99+"}, {-3, "0"}, {std::numeric_limits<std::int64_t>::min(), "0"}};
    for (const auto& [n, want] : counts) EXPECT_EQ(badge_text(ui::count_badge(n, false)), want) << n;
    EXPECT_EQ(badge_text(ui::tile_chip(12345)), "12345");
    // The largest unsigned value would come out as -1 if it passed through a signed type on the
    // way.
    EXPECT_EQ(badge_text(ui::tile_chip(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
}

// A stale red count still reads as a count badge, and the flag changes only the background.
TEST(Badges, AlternateChangesTheBackgroundOnly) {
    tfw::testing::ensure_app();
    Node* plain = tfw::testing::lay_out(div().child(ui::count_badge(5, false)), 400, 60)->first;
    Node* alt = tfw::testing::lay_out(div().child(ui::count_badge(5, true)), 400, 60)->first;
    EXPECT_EQ(tfw::to_argb(plain->cs->bg.a), 0xFFE02941u);
    EXPECT_EQ(tfw::to_argb(alt->cs->bg.a), 0xFFD92D3Fu);
    EXPECT_EQ(plain->cs->shadows, alt->cs->shadows);
    // One digit is narrower than this, so the badge keeps a minimum width.
    EXPECT_GE(plain->w, 18);
}

TEST(Badges, LiveDotBreathesOverTheScaledPeriod) {
    ScopedTheme theme;
    struct Case {
        float speed;
        double t;
        float want;
    };
    // One breath lasts a second times the speed factor, with its low point of 0.2 at the half. At
    // speed 2, t = 1 is the half and t = 2 the end; at 0.5 the half comes at 0.25. Negative time
    // wraps.
    const Case cases[] = {
        {1, 0, 1},    {1, 0.5, 0.2f}, {1, 1, 1},          {1, 1.5, 0.2f}, {1, -0.5, 0.2f},
        {2, 1, 0.2f}, {2, 2, 1},      {0.5f, 0.25, 0.2f}, {0.5f, 0.5, 1},
    };
    for (const Case& c : cases) {
        theme_state().animation_speed = c.speed;
        EXPECT_NEAR(ui::live_dot_opacity(c.t), c.want, 1e-3) << "speed " << c.speed << " t " << c.t;
    }
    // The last case left the speed at 0.5, while the checks below count on a period of one second:
    // at 0.5 the dot would already be rising again at 0.3.
    theme_state().animation_speed = 1;
    for (double t = 0; t < 2; t += 0.037) {
        const float o = ui::live_dot_opacity(t);
        EXPECT_GE(o, 0.2f - 1e-4f) << t;
        EXPECT_LE(o, 1.f + 1e-4f) << t;
    }
    // Falling in the first half, rising in the second.
    EXPECT_GT(ui::live_dot_opacity(0.1), ui::live_dot_opacity(0.3));
    EXPECT_LT(ui::live_dot_opacity(0.6), ui::live_dot_opacity(0.8));
}

TEST(Badges, LiveBadgeAsksForPulseFramesAndStaysOpaqueWhileTheyAreOff) {
    tfw::testing::ensure_app();
    // Both flags outlive a test, so they are set here and not taken as found.
    ui::pulse_flags().allowed = false;
    ui::pulse_flags().redraw_requested = false;
    for (bool small : {true, false}) {
        Node* n = tfw::testing::lay_out(div().child(ui::live_badge(small)), 400, 60)->first;
        // exchange() reads and clears the flag, so the second size has to raise it again by
        // itself. The request is made even while pulsing is not allowed.
        EXPECT_TRUE(ui::pulse_flags().redraw_requested.exchange(false));
        EXPECT_EQ(n->cs->height.v, small ? 14 : 16);
        // The dot is the badge's first child and the label follows it; dot() below relies on the
        // same order.
        EXPECT_EQ(n->first->cs->opacity, 1.f);
        EXPECT_EQ(n->first->next->text, "LIVE");
    }
}

// Every badge of the process breathes from one start, on the window's clock.
class PulsingBadges : public ViewFixture {
  protected:
    void SetUp() override {
        ViewFixture::SetUp();
        // Set before show(), so that the very first frame already pulses and takes the start.
        ui::pulse_flags().allowed = true;
        show(
            [](AppView&, tfw::Window&) {
                return div("badges")
                    .row()
                    .gap(10)
                    .child(ui::live_badge(true).id("live-a"))
                    .child(ui::live_badge(false).id("live-b"));
            },
            {400, 100}, &window_clock);
    }
    void TearDown() override {
        // The flag belongs to the process, so it is switched off for the tests that follow.
        ui::pulse_flags().allowed = false;
        ViewFixture::TearDown();
    }
    // Looks the badge up afresh on each call, so the opacity is that of the latest frame.
    float dot(std::string_view id) { return find(id)->first->cs->opacity; }
    // The clock moves first and the redraw follows, because the opacity is worked out from the
    // time at which the frame is drawn.
    void advance(double ms) {
        window_clock.advance(ms);
        window->notify();
        settle();
    }

    ScopedTheme theme;
};

TEST_F(PulsingBadges, AllBadgesBreatheInStep) {
    // The start is taken by the first pulsing badge of the process, on this clock's first frame.
    EXPECT_EQ(dot("live-a"), 1.f);
    EXPECT_EQ(dot("live-b"), 1.f);
    // A quarter of the one-second breath, so the dot is somewhere between full and low. The two
    // badges are compared exactly: same start and same frame time must give the same number.
    advance(250);
    EXPECT_LT(dot("live-a"), 1.f);
    EXPECT_GT(dot("live-a"), 0.2f);
    EXPECT_EQ(dot("live-b"), dot("live-a"));
    // 500 ms in all, the low point of the breath.
    advance(250);
    EXPECT_NEAR(dot("live-a"), 0.2f, 1e-3);
    EXPECT_EQ(dot("live-b"), dot("live-a"));
    EXPECT_TRUE(ui::pulse_flags().redraw_requested.exchange(false));
}

}  // namespace
}  // namespace tamvex::testing
