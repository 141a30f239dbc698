/*
 * Lays out the level meter, the typing dots and the message divider one at a time and checks the
 * colours, widths and opacities of the nodes that come out. Each test that lays something out
 * calls ensure_app() first and then laid(), which returns the widget's own node. From there the
 * tests follow first, next and last, so the order of a widget's children is part of what they fix.
 * The meter's colour and the dots' wave are also checked as plain functions of their input.
 */
#include "kit_theme_scope.h"

#include "tfw/testing/harness.h"
#include "theme/palette.h"
#include "ui/kit/decorations.h"

#include <gtest/gtest.h>

namespace tamvex::testing {
namespace {

using tfw::div;
using tfw::Node;
using tfw::to_argb;

// The outer column sets the width the widget may fill, and first steps past it to the widget.
Node* laid(tfw::Element e, float w = 400) {
    return tfw::testing::lay_out(div().col().w(w).child(e), w, 60)->first;
}

TEST(LevelMeter, ClampsColoursAndAlwaysFillsASliver) {
    tfw::testing::ensure_app();
    struct Case {
        double level;
        std::uint32_t rgb;
        float fill_pct;
    };
    // Levels outside 0 to 1 are clamped, so 7 fills 100%. The fill never drops below 2%, so 0.01
    // still shows. The colour changes exactly at 0.6 and at 0.85.
    const Case cases[] = {
        {-1, 0x34D399, 2},    {0, 0x34D399, 2},    {0.01, 0x34D399, 2},
        {0.59, 0x34D399, 59}, {0.6, 0xF59E0B, 60}, {0.84, 0xF59E0B, 84},
        {0.85, 0xEF4444, 85}, {1, 0xEF4444, 100},  {7, 0xEF4444, 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tfw::to_argb(ui::level_meter_colour(c.level)) & 0xFFFFFF, c.rgb) << c.level;
        Node* meter = laid(ui::level_meter("ЦП", c.level, "42%"));
        Node* track = meter->first->next;
        Node* fill = track->first;
        EXPECT_NEAR(fill->cs->width.v, c.fill_pct, 1e-3) << c.level;
        // The percentage applies to the track less 2 px: at 60% of a 306 px track the fill is
        // 183.6 - 1.2 = 182.4 px.
        EXPECT_NEAR(fill->w, track->w * c.fill_pct / 100 - (c.fill_pct / 100) * 2, 0.6) << c.level;
        // One colour for every cell: a segmented bar, no gradient along it.
        int cells = 0;
        for (Node* cell = fill->first->first; cell; cell = cell->next, ++cells)
            EXPECT_EQ(to_argb(cell->cs->bg.a), 0xFF000000u | c.rgb) << c.level;
        // The number of cells stays the same at every level, even when the fill is 2% wide.
        EXPECT_EQ(cells, 48);
    }
}

TEST(LevelMeter, LabelAndValueKeepTheirWidths) {
    tfw::testing::ensure_app();
    Node* meter = laid(ui::level_meter("ОЗУ", 0.3, "1234 МБ"), 300);
    Node* label = meter->first;
    Node* value = meter->last;
    EXPECT_EQ(label->w, 26);
    EXPECT_EQ(value->w, 52);
    EXPECT_EQ(value->cs->justify, tfw::Justify::End);
    // The track takes what the label, the value and 16 px of gaps leave: 206 of 300.
    EXPECT_NEAR(meter->first->next->w, 300 - 26 - 52 - 16, 0.5);
}

TEST(TypingDots, WaveRunsLeftToRight) {
    struct Case {
        float t;
        int dot;
        float want;
    };
    // A dot rises from 0.25 to 1 over the first 0.35 of the cycle and falls back over the other
    // 0.65. Each dot runs 0.2 behind the one before it, so at 0 dot 1 stands at 0.8 of its cycle,
    // 0.45 into the fall.
    const Case cases[] = {
        {0, 0, 0.25f},
        {0.35f, 0, 1},
        {0.175f, 0, 0.625f},
        {1.0f, 0, 0.25f},
        {0.2f, 1, 0.25f},
        {0.55f, 1, 1},
        {0.4f, 2, 0.25f},
        {0, 1, 1 - 0.75f * (0.45f / 0.65f)},
        {0.999f, 0, 0.25f + 0.75f * 0.001f / 0.35f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ui::typing_dot_opacity(c.t, c.dot), c.want, 2e-3) << c.t << " " << c.dot;
}

TEST(TypingDots, SteadyWhileAnimationsAreOff) {
    tfw::testing::ensure_app();
    ScopedTheme theme;
    theme_state().animations_on = false;
    Node* row = laid(ui::typing_dots());
    int dots = 0;
    for (Node* d = row->first; d; d = d->next, ++dots) EXPECT_EQ(d->cs->opacity, 0.7f);
    EXPECT_EQ(dots, 3);
    EXPECT_EQ(row->cs->gap_x, 3);
}

TEST(MessageDivider, EmptyLabelStillDrawsBothHalves) {
    tfw::testing::ensure_app();
    Node* row = laid(ui::message_divider_row(""), 500);
    Node* left = row->first;
    Node* middle = left->next;
    Node* right = middle->next;
    // The middle node stays in the row without children, so the halves keep their places on either
    // side of it.
    EXPECT_EQ(middle->child_count, 0u);
    EXPECT_NEAR(left->w, right->w, 0.5);
    EXPECT_GT(left->w, 200);
    // The hairlines brighten towards the dots in the middle.
    const tfw::Background& l = left->first->cs->bg;
    const tfw::Background& r = right->last->cs->bg;
    EXPECT_EQ(l.a.a, 0);
    EXPECT_EQ(l.b, palette().border);
    EXPECT_EQ(r.a, palette().border);
    EXPECT_EQ(r.b.a, 0);
}

}  // namespace
}  // namespace tamvex::testing
