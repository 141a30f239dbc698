/*
 * Builds small element trees, lays them out in a box of a given size, and compares the resulting
 * nodes with numbers worked out by hand or with a second layout of the same tree. The layout tests
 * call ensure_app first, then lay_out turns a tree into nodes and find_in picks one of them by id.
 * Positions are in the root's coordinates, so a nested box's offset includes those of its
 * ancestors. Some tests drive a Window through several frames, where something kept from one frame
 * could wrongly show in the next. Others cover the hash of byte strings, the builder's conditional
 * children, and the warnings for repeated ids, which are caught by swapping Qt's message handler.
 */
#include <gtest/gtest.h>

#include <QTextLine>
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "tfw/element.h"
#include "tfw/layout.h"
#include "tfw/state.h"
#include "tfw/testing/harness.h"
#include "tfw/testing/test_windows.h"
#include "tfw/text.h"
#include "tfw/virtual_list.h"
#include "tfw/window.h"

using namespace tfw;
using tfw::testing::find_in;
using tfw::testing::lay_out;
namespace tt = tfw::testing;

namespace {

// The x and y are measured from the root, not from the parent: a first child of a second 20 px row
// is expected at y 20.
struct Expect {
    const char* id;
    float x, y, w, h;
};

// The tree is held as a function, so its elements are not created until check has made sure the
// application exists.
struct Case {
    const char* name;
    float w, h;
    std::function<Element()> build;
    std::vector<Expect> want;
};

// Lays out one case and looks at the ids listed in want and no others, so a case can leave out
// boxes that do not matter to it. The tolerance of 0.01 px absorbs float rounding in shares and
// sums.
void check(const Case& c) {
    tfw::testing::ensure_app();
    Node* root = lay_out(c.build(), c.w, c.h);
    for (const Expect& e : c.want) {
        Node* n = find_in(root, e.id);
        // A missing id ends this call, since the lines below dereference the node. It returns from
        // check alone, so the caller's loop still goes on to the next case.
        ASSERT_NE(n, nullptr) << c.name << ": no " << e.id;
        EXPECT_NEAR(n->x, e.x, 0.01) << c.name << " " << e.id << " x";
        EXPECT_NEAR(n->y, e.y, 0.01) << c.name << " " << e.id << " y";
        EXPECT_NEAR(n->w, e.w, 0.01) << c.name << " " << e.id << " w";
        EXPECT_NEAR(n->h, e.h, 0.01) << c.name << " " << e.id << " h";
    }
}

// Sets both dimensions, which leaves nothing for a parent's stretch alignment to fill in.
Element box(const char* id, float w, float h) {
    return div(id).w(w).h(h);
}

}  // namespace

// Runs the flexbox rules as a table. Sizes set on an item are starting points along the main axis:
// 300 and 100 in a row of 300 are 100 too wide, and the excess is split 3 to 1, giving 225 and 75.
TEST(FlexLayout, Table) {
    // A limit that is hit freezes its item, and the others share again what is left. Two growing
    // items in 400 would get 200 each, but a cap of 100 leaves 300 for the second. Shrinking two
    // items of 200 into 300 would give 150 each, but a minimum of 180 leaves 120.
    const std::vector<Case> cases = {
        {"grow by factors after basis",
         400,
         50,
         [] {
             // The gap and both bases come off first: 400 - 20 - 200 leaves 180. One quarter, 45,
             // makes a 145 wide; three quarters, 135, make b 235 wide, starting at 145 + 20 = 165.
             return div("r")
                 .row()
                 .gap(20)
                 .child(div("a").basis(100).grow(1))
                 .child(div("b").basis(100).grow(3));
         },
         {{"a", 0, 0, 145, 50}, {"b", 165, 0, 235, 50}}},
        {"shrink weighted by basis",
         300,
         50,
         [] { return div("r").row().child(div("a").w(300)).child(div("b").w(100)); },
         {{"a", 0, 0, 225, 50}, {"b", 225, 0, 75, 50}}},
        {"shrink 0 keeps its width",
         300,
         50,
         [] { return div("r").row().child(div("a").w(200).no_shrink()).child(div("b").w(200)); },
         {{"a", 0, 0, 200, 50}, {"b", 200, 0, 100, 50}}},
        {"basis 0 ignores width, auto basis keeps it",
         400,
         50,
         [] {
             // In the top row flex1 starts both items from 0, so 400 splits evenly into 200 and
             // 200 whatever their widths. In the bottom row grow starts from the widths 50 and
             // 150, and the 200 left over adds 100 to each.
             return div("r")
                 .col()
                 .child(div("top").row().h(20).child(div("a").w(50).flex1()).child(div("b").w(150).flex1()))
                 .child(div("bot").row().h(20).child(div("c").w(50).grow()).child(div("d").w(150).grow()));
         },
         {{"a", 0, 0, 200, 20}, {"b", 200, 0, 200, 20}, {"c", 0, 20, 150, 20}, {"d", 150, 20, 250, 20}}},
        {"max width freezes and the rest takes the space",
         400,
         10,
         [] { return div("r").row().child(div("a").grow().max_w(100)).child(div("b").grow()); },
         {{"a", 0, 0, 100, 10}, {"b", 100, 0, 300, 10}}},
        {"min width stops the shrink",
         300,
         10,
         [] { return div("r").row().child(div("a").w(200).min_w(180)).child(div("b").w(200)); },
         {{"a", 0, 0, 180, 10}, {"b", 180, 0, 120, 10}}},
        {"column with padding and gap sizes to content",
         200,
         300,
         [] {
             // The column's width is the wider child plus padding, 60 + 20 = 80, and its height is
             // 20 + 5 + 30 + 20 = 75. Without items_start on the root, the column would be
             // stretched across it instead of keeping its content's size.
             return div("root").items_start().child(
                 div("c").col().padding(10).gap(5).child(box("a", 40, 20)).child(box("b", 60, 30)));
         },
         {{"c", 0, 0, 80, 75}, {"a", 10, 10, 40, 20}, {"b", 10, 35, 60, 30}}},
        {"justify center",
         300,
         10,
         [] {
             // The items take 150 of 300, and half of the remaining 150 goes before the first, so
             // a starts at 75.
             return div("r")
                 .row()
                 .justify_center()
                 .child(box("a", 50, 10))
                 .child(box("b", 50, 10))
                 .child(box("c", 50, 10));
         },
         {{"a", 75, 0, 50, 10}, {"b", 125, 0, 50, 10}, {"c", 175, 0, 50, 10}}},
        {"justify end",
         300,
         10,
         [] { return div("r").row().justify_end().child(box("a", 50, 10)).child(box("b", 50, 10)); },
         {{"a", 200, 0, 50, 10}, {"b", 250, 0, 50, 10}}},
        {"justify space-between",
         300,
         10,
         [] {
             // The free 150 is split over the two spaces between three items, 75 each, which puts
             // b at 50 + 75 = 125 and c at 250.
             return div("r")
                 .row()
                 .justify_between()
                 .child(box("a", 50, 10))
                 .child(box("b", 50, 10))
                 .child(box("c", 50, 10));
         },
         {{"a", 0, 0, 50, 10}, {"b", 125, 0, 50, 10}, {"c", 250, 0, 50, 10}}},
        {"align center, end, stretch and self",
         300,
         100,
         [] {
             // Centring puts a at (100 - 20) / 2 = 40, and the end puts c at 100 - 20 = 80. Only b
             // has no height of its own, so it can be stretched to the full 100.
             return div("r")
                 .row()
                 .items_center()
                 .child(box("a", 10, 20))
                 .child(div("b").w(10).self_align(Align::Stretch))
                 .child(box("c", 10, 20).self_align(Align::End))
                 .child(box("d", 10, 20).self_align(Align::Start));
         },
         {{"a", 0, 40, 10, 20}, {"b", 10, 0, 10, 100}, {"c", 20, 80, 10, 20}, {"d", 30, 0, 10, 20}}},
        {"wrap into lines with both gaps",
         250,
         200,
         [] {
             // Two boxes and a gap take 210 of 250; a third would need 320, so it starts a new
             // line. That line begins at 30 + 10 = 40: the lines stay packed at the top although
             // the row is 200 tall.
             return div("r")
                 .row()
                 .wrap()
                 .gap(10)
                 .items_start()
                 .child(box("a", 100, 30))
                 .child(box("b", 100, 30))
                 .child(box("c", 100, 30))
                 .child(box("d", 100, 30));
         },
         {{"a", 0, 0, 100, 30}, {"b", 110, 0, 100, 30}, {"c", 0, 40, 100, 30}, {"d", 110, 40, 100, 30}}},
        // Each item of a wrapping row stretches to its own line's height, its box laid out at the
        // lines' height as a column arranges it.
        {"wrapped items stretch to their line",
         250,
         200,
         [] {
             // The first line is as tall as its tallest item, 30, so b becomes 30 high although
             // its content is 20. The row's own height is two lines and a gap, 30 + 10 + 30 = 70.
             return div("c").col().items_start().child(div("r")
                                                          .row()
                                                          .wrap()
                                                          .gap(10)
                                                          .w(250)
                                                          .child(div("a").child(box("a1", 100, 30)))
                                                          .child(div("b").child(box("b1", 100, 20)))
                                                          .child(div("c2").child(box("c1", 100, 30))));
         },
         {{"r", 0, 0, 250, 70}, {"a", 0, 0, 100, 30}, {"b", 110, 0, 100, 30}, {"c2", 0, 40, 100, 30}}},
        {"one wrapped line takes the box's set height",
         250,
         200,
         [] {
             return div("c").col().items_start().child(
                 div("r").row().wrap().w(250).h(80).child(box("a", 100, 30)).child(div("b").w(100)));
         },
         {{"a", 0, 0, 100, 30}, {"b", 100, 0, 100, 80}}},
        {"negative margins pull outside",
         200,
         50,
         [] {
             // Margins go top, right, bottom, left. With 10 of padding, a lands at x 10 - 10 = 0
             // and y 10 - 15 = -5. The next item would follow at 30, and its own left margin of -5
             // pulls it to 25.
             return div("r")
                 .row()
                 .padding(10)
                 .child(box("a", 30, 10).margin(-15, 0, 0, -10))
                 .child(box("b", 30, 10).ml(-5));
         },
         {{"a", 0, -5, 30, 10}, {"b", 25, 10, 30, 10}}},
        {"absolute insets overhang the parent",
         400,
         400,
         [] {
             // Insets count from the parent's edge and ignore its padding of 7. A right of -8 puts
             // br at 200 + 8 - 16 = 192, and left 20 with right 30 leaves a width of 150. An
             // absolute box with no inset at all falls back to the corner of the padded content,
             // 7, 7.
             return div("root").items_start().child(
                 div("p")
                     .relative()
                     .w(200)
                     .h(100)
                     .padding(7)
                     .child(box("tl", 20, 20).absolute().left(10).top(-5))
                     .child(box("br", 16, 16).absolute().right(-8).bottom(-8))
                     .child(div("cover").absolute().inset(0))
                     .child(div("stretch").absolute().left(20).right(30).top(0).h(4))
                     .child(box("static", 5, 5).absolute()));
         },
         {{"tl", 10, -5, 20, 20},
          {"br", 192, 92, 16, 16},
          {"cover", 0, 0, 200, 100},
          {"stretch", 20, 0, 150, 4},
          {"static", 7, 7, 5, 5}}},
        {"percentages of the parent's content box",
         300,
         200,
         [] { return div("r").items_start().padding(0).child(div("a").w(pct(50)).h(pct(25))); },
         {{"a", 0, 0, 150, 50}}},
        {"relative offsets move without affecting siblings",
         300,
         50,
         [] {
             // The offset is applied after the row is arranged, so b sits at 10, where a's
             // unshifted box ends.
             return div("r").row().child(box("a", 10, 10).relative().top(5).left(3)).child(box("b", 10, 10));
         },
         {{"a", 3, 5, 10, 10}, {"b", 10, 0, 10, 10}}},
        {"hidden takes no space, invisible keeps its place",
         300,
         50,
         [] {
             // The first box drops out of the row, so b starts at 0. The invisible b still takes
             // its 10 px, so c starts at 10.
             return div("r")
                 .row()
                 .child(box("a", 10, 10).hidden())
                 .child(box("b", 10, 10).invisible())
                 .child(box("c", 10, 10));
         },
         {{"b", 0, 0, 10, 10}, {"c", 10, 0, 10, 10}}},
        {"borders count in the box",
         300,
         100,
         [] {
             // Border widths go top, right, bottom, left. The width is 5 + 3 of border, 2 of
             // padding and 10 of content, 20 in all; the height is 2 + 4 + 2 + 10 = 18. The child
             // starts inside both, at 5 + 1 = 6 and 2 + 1 = 3.
             return div("r").items_start().child(
                 div("a").border_w(2, 3, 4, 5).padding(1).child(box("k", 10, 10)));
         },
         {{"a", 0, 0, 20, 18}, {"k", 6, 3, 10, 10}}},
    };
    for (const Case& c : cases) check(c);
}

// Contrasts a text that may be cut with one that holds its width. The automatic minimum width of a
// flex item is that of its content, so a wrapper has to set min_w(0) before the row can squeeze
// it.
TEST(FlexLayout, EllipsisNeedsMinWidthZero) {
    tfw::testing::ensure_app();
    const char* long_text = "A rather long channel name that cannot fit";
    // A text that can shrink is cut with an ellipsis at the row's width.
    Node* root = lay_out(
        div().child(div("r").row().w(120).child(text(long_text).id("t").ellipsis().text_size(14))), 400, 40);
    Node* t = find_in(root, "t");
    // Stops the test here if the node or its text block is missing, since both are dereferenced
    // below.
    ASSERT_TRUE(t && t->block);
    EXPECT_NEAR(t->w, 120, 0.01);
    // The block's shown string is the text after cutting, so the ellipsis is looked for there.
    EXPECT_TRUE(t->block->shown.endsWith(QStringLiteral("…")));
    EXPECT_LE(t->block->width, 120.01);

    // Wrapped in a box without min-width 0, the box keeps the text's full width and overflows.
    root = lay_out(div().child(div("r").row().w(120).child(div("wrap").child(text(long_text).nowrap()))), 400,
                   40);
    // The full width depends on the font, so the test asks for clearly more than the row's 120,
    // not for an exact number.
    EXPECT_GT(find_in(root, "wrap")->w, 200);
    root = lay_out(
        div().child(div("r").row().w(120).child(div("wrap").min_w(0).child(text(long_text).nowrap()))), 400,
        40);
    // The same tree with min_w(0) on the wrapper comes down to the row's width.
    EXPECT_NEAR(find_in(root, "wrap")->w, 120, 0.01);
}

// A fixed line height makes a text's height a plain multiple of its line count, so the height can
// be checked without knowing the font.
TEST(FlexLayout, TextWrapsLineClampAndFixedLineHeight) {
    tfw::testing::ensure_app();
    std::string para = "one two three four five six seven eight nine ten eleven twelve thirteen";
    Node* root = lay_out(
        div().items_start().child(div("r").col().w(100).child(text(para).id("t").line_height(20))), 400, 400);
    Node* t = find_in(root, "t");
    // Where the text breaks depends on the font, so the count is read from the layout and the
    // height is derived from it.
    int lines = t->block->layout.lineCount();
    // More than two lines are needed here, or the clamp to two below would have nothing to cut.
    EXPECT_GT(lines, 2);
    EXPECT_NEAR(t->h, 20 * lines, 0.01);

    // The same paragraph clamped to two lines is 2 * 20 = 40 high, and an ellipsis marks the cut.
    root = lay_out(div().items_start().child(
                       div("r").col().w(100).child(text(para).id("t").line_height(20).line_clamp(2))),
                   400, 400);
    t = find_in(root, "t");
    EXPECT_EQ(t->block->layout.lineCount(), 2);
    EXPECT_NEAR(t->h, 40, 0.01);
    EXPECT_TRUE(t->block->shown.endsWith(QStringLiteral("…")));

    // Hard breaks start new lines even when the width would hold both.
    root = lay_out(div("r").col().w(300).child(text("a\nb").id("t").line_height(16)), 400, 400);
    // Two lines of 16 px, though 300 px would easily hold both letters on one.
    EXPECT_NEAR(find_in(root, "t")->h, 32, 0.01);
}

// The factor itself is passed down, not the pixels it gives at the root. At the root's 15 px a
// factor of 1.4 means 21 px, but a text of 13 px under it gets 13 * 1.4 = 18.2. A line height in
// pixels is passed down unchanged.
TEST(FlexLayout, ALineFactorIsInheritedAndResolvedAgainstEachTextsOwnSize) {
    tfw::testing::ensure_app();
    const std::string para = "one two three four five six seven eight nine ten eleven twelve thirteen";
    // Here line is the expected height of one line in pixels, and lines is the least number of
    // lines the text must come to.
    struct Line {
        const char* name;
        std::function<Element()> text;  // a text with the id "t", under a root of 15 px at a factor of 1.4
        float line;
        int lines = 1;
    };
    // Whichever of the two kinds is set nearest to the text wins, so there are cases with pixels
    // under a factor and with a factor under pixels.
    const Line lines[] = {
        {"the root's own size", [] { return text("a").id("t"); }, 21},
        {"smaller", [] { return text("a").id("t").text_size(13); }, 13 * 1.4f},
        {"larger", [] { return text("a").id("t").text_size(26); }, 26 * 1.4f},
        {"a size from a box above", [] { return div().text_size(11).child(text("a").id("t")); }, 11 * 1.4f},
        {"pixels of its own", [] { return text("a").id("t").text_size(13).line_height(20); }, 20},
        {"pixels from a box above stay pixels",
         [] { return div().line_height(19).child(text("a").id("t").text_size(11)); }, 19},
        {"a nearer factor", [] { return div().line_factor(1.25f).child(text("a").id("t").text_size(11.5f)); },
         11.5f * 1.25f},
        {"a factor under a box of pixels",
         [] {
             // The inner factor replaces the 30 px from the outer box and is applied to the text's
             // own size: 1.5 * 10 = 15.
             return div().line_height(30).child(
                 div().line_factor(1.5f).child(text("a").id("t").text_size(10)));
         },
         15},
        {"pixels under a box of another factor",
         [] { return div().line_factor(2).child(text("a").id("t").text_size(10).line_height(12)); }, 12},
        {"wrapped lines", [&] { return text(para).id("t").text_size(13); }, 13 * 1.4f, 3},
        {"clamped lines", [&] { return text(para).id("t").text_size(13).line_clamp(2); }, 13 * 1.4f, 2},
        {"grid text", [] { return text("x = 1;\ny = 2;").id("t").font("Consolas").text_size(12).cells(); },
         12 * 1.4f, 2},
    };
    // Each text goes under the same root of 15 px and factor 1.4, in a column of 100 px that is
    // narrow enough to wrap the long paragraph.
    for (const Line& c : lines) {
        Node* root = lay_out(
            div().items_start().text_size(15).line_factor(1.4f).child(div("r").col().w(100).child(c.text())),
            400, 400);
        Node* t = find_in(root, "t");
        ASSERT_TRUE(t && t->block) << c.name;
        const int n = t->block->line_count();
        // Only a lower bound, as the font decides the breaks. It still makes sure that the cases
        // about several lines really have several.
        EXPECT_GE(n, c.lines) << c.name;
        // The whole height must be a multiple of the resolved line: three lines of 18.2 come to
        // 54.6.
        EXPECT_NEAR(t->h, c.line * n, 0.01) << c.name << ", " << n << " lines";
        EXPECT_NEAR(t->block->line_h, c.line, 0.01) << c.name;
    }
}

// The box stays at its set height while the extent of its content is kept beside it: five rows of
// 50 make 250, and 250 - 100 leaves 150 to scroll.
TEST(FlexLayout, ScrollContainerKeepsContentExtent) {
    tfw::testing::ensure_app();
    Element list = div("s").col().h(100).scroll_y();
    // Calling child on a named element adds to it in place, so a loop can fill the list. With
    // no_shrink each row holds its 50 px in a box that is too short for them all.
    for (int i = 0; i < 5; ++i) list.child(div().h(50).no_shrink());
    Node* root = lay_out(div("r").col().child(list), 200, 300);
    Node* s = find_in(root, "s");
    EXPECT_NEAR(s->h, 100, 0.01);
    EXPECT_NEAR(s->content_h, 250, 0.01);
    EXPECT_NEAR(s->max_scroll_y, 150, 0.01);
}

// A set width keeps to the box's own limits across a column as it does along a row: 800 wide at
// most 100 % of a 600 px column is 600 wide, and a min width wins over both.
TEST(FlexLayout, ASetCrossSizeKeepsToItsLimits) {
    // The limits in this test apply to the cross axis, where no growing or shrinking takes place,
    // so the clamp has to come from sizing the item itself.
    tfw::testing::ensure_app();
    struct Case {
        const char* name;
        Element item;
        float w, h;
    };
    // The three cases are a cap that applies, a cap that is too high to matter, and a minimum
    // above the set width.
    std::vector<Case> cases;
    cases.push_back({"width capped by max width", div("c").w(800).h(10).max_w(pct(100)), 600, 10});
    cases.push_back({"width under the cap", div("c").w(300).h(10).max_w(pct(100)), 300, 10});
    cases.push_back({"min width over the set width", div("c").w(100).h(10).min_w(200), 200, 10});
    // The loop takes each case by non-const reference because its element is moved into the tree;
    // the item cannot be used again afterwards.
    for (Case& c : cases) {
        Node* col = lay_out(div().items_start().child(div("r").col().w(600).h(400).child(std::move(c.item))),
                            1280, 800);
        Node* n = find_in(col, "c");
        EXPECT_NEAR(n->w, c.w, 0.01) << c.name << " (column)";
        EXPECT_NEAR(n->h, c.h, 0.01) << c.name << " (column)";
    }
    // Across a row: a set height at most 100 % of a 50 px row.
    Node* row = lay_out(
        div().items_start().child(div("r").row().w(600).h(50).child(div("c").w(10).h(80).max_h(pct(100)))),
        1280, 800);
    // The 80 px item is held to 100 % of the row's set height of 50.
    EXPECT_NEAR(find_in(row, "c")->h, 50, 0.01);
}

// A list that fits its content has nothing to scroll, whatever fractions its rows come to: the
// panel around it takes the list's own height, and the sums round differently on the way back.
TEST(FlexLayout, AScrollContainerSizedByItsContentHasNothingToScroll) {
    tfw::testing::ensure_app();
    // The heights have fractions that binary floats cannot hold exactly, so adding them up and
    // taking the padding off again is likely to round. Using one to four rows varies the number of
    // additions.
    for (float row : {54.76f, 33.3f, 17.1f, 21.37f, 48.05f, 99.99f, 12.34f}) {
        for (int rows = 1; rows <= 4; ++rows) {
            // With shrink(1) and min_h(0) the list may become shorter than its content, so a
            // rounding shortfall in the panel could reach it and turn into a scroll range.
            Element list = div("s").col().padding(6).gap(4).shrink(1).min_h(0).scroll_y();
            for (int i = 0; i < rows; ++i) list.child(div().h(row).no_shrink());
            // The panel's limit of 560 is never reached, so it is always sized by its content. The
            // largest case is four rows of 99.99 with 12 of padding, 12 of gaps and the 46.999
            // header, about 471.
            Node* root = lay_out(div("r").col().items_start().child(
                                     div("p").col().w(380).max_h(560).child(div().h(46.999f)).child(list)),
                                 1280, 800);
            Node* s = find_in(root, "s");
            // The comparison is exact on purpose: a scroll range of a millionth of a pixel would
            // still count as something to scroll.
            EXPECT_EQ(s->max_scroll_y, 0.f) << rows << " rows of " << row;
        }
    }
}

// The family, size, weight and color are set on the root and pass through "mid", which sets none
// of them. Italic is set on the text itself, so the test also shows that a text's own setting
// joins the inherited ones.
TEST(FlexLayout, InheritedTextStyle) {
    tfw::testing::ensure_app();
    Node* root = lay_out(div("r")
                             .font("Consolas")
                             .text_size(12)
                             .weight(700)
                             .color(Hsla{0, 0, 0.5f, 1})
                             .child(div("mid").child(text("x").id("t").italic())),
                         200, 100);
    const Style& s = *find_in(root, "t")->cs;
    EXPECT_EQ(s.font_family, "Consolas");
    EXPECT_EQ(s.font_size, 12);
    EXPECT_EQ(s.font_weight, 700);
    EXPECT_TRUE(s.italic);
    EXPECT_FLOAT_EQ(s.color.l, 0.5f);
}

namespace {

// The first baseline of a laid-out text element, in window coordinates.
float text_baseline(Node* t) {
    // The element must have a laid-out text block with at least one line.
    QTextLine l = t->block->layout.lineAt(0);
    // The line's position is relative to the text's layout, which starts inside the border and
    // padding, so both are added to the element's top before the line's own offset and ascent.
    return t->y + t->cs->border_w.t + t->cs->padding.t + static_cast<float>(l.position().y() + l.ascent());
}

}  // namespace

// Uses texts of different sizes, fonts and line heights, for which equal tops, centers or bottoms
// would not give equal baselines.
TEST(FlexLayout, BaselineAlignment) {
    tfw::testing::ensure_app();
    // A name, a smaller time with its own line height, and a padded box around a caption.
    auto name_line = [](Align items) {
        return div("root").col().child(
            div("line")
                .items(items)
                .gap(8)
                .child(text("Name").id("name").text_size(20).weight(700))
                .child(text("12:30").id("time").font("Consolas").text_size(10).line_height(20))
                .child(div("box").padding(6, 4).child(text("(edited)").id("mark").text_size(12))));
    };
    Node* root = lay_out(name_line(Align::Baseline), 600, 400);
    Node* name = find_in(root, "name");
    Node* time = find_in(root, "time");
    Node* mark = find_in(root, "mark");
    // The name's baseline is the reference for the other two texts and for measuring the line
    // below.
    const float base = text_baseline(name);
    EXPECT_NEAR(text_baseline(time), base, 0.01);
    EXPECT_NEAR(text_baseline(mark), base, 0.01) << "a box's baseline is its first text's";
    // The line is as tall as the deepest ascent plus the deepest descent, not the tallest item.
    Node* line = find_in(root, "line");
    float top = line->y, bottom = line->y + line->h;
    // Finds how far the items reach above and below the shared baseline. The highest and the
    // lowest reach may belong to different items, so their sum can exceed the height of the
    // tallest one.
    float above = 0, below = 0;
    // The padded box is measured here rather than the text in it, because it is the box that takes
    // part in the line.
    for (Node* n : {name, time, find_in(root, "box")}) {
        above = std::max(above, base - n->y);
        below = std::max(below, n->y + n->h - base);
        EXPECT_GE(n->y, top - 0.01);
        EXPECT_LE(n->y + n->h, bottom + 0.01);
    }
    EXPECT_NEAR(line->h, above + below, 0.01);
    // The lower bound on the same height: no item may be taller than the line.
    EXPECT_GT(line->h, std::max({name->h, time->h, find_in(root, "box")->h}) - 0.01);
    // Start alignment puts every top at the line's top instead, so the baselines differ.
    Node* r2 = lay_out(name_line(Align::Start), 600, 400);
    // Shows that the equal baselines above came from the alignment, since the same texts differ by
    // more than a pixel without it.
    EXPECT_GT(std::fabs(text_baseline(find_in(r2, "name")) - text_baseline(find_in(r2, "time"))), 1);

    // One item on the baseline of the others through align-self, with a top margin; in a column
    // baseline acts as start.
    Node* r3 = lay_out(div("root").col().child(
                           div("row")
                               .items_end()
                               .child(text("A").id("a").text_size(24))
                               .child(text("b").id("b").text_size(12).self_align(Align::Baseline).mt(5))),
                       600, 400);
    // With no other item on the baseline, nothing pushes b down, so its top margin of 5 is its
    // whole offset from the row.
    EXPECT_NEAR(find_in(r3, "b")->y, find_in(r3, "row")->y + 5, 0.01)
        << "the only baseline item sits at the top";
    Node* r4 =
        lay_out(div("root").col().items_baseline().child(text("x").id("x").text_size(12).ml(3)), 600, 400);
    // In a column the cross axis is horizontal, so acting as start leaves x at the left margin of
    // 3.
    EXPECT_NEAR(find_in(r4, "x")->x, 3, 0.01);

    // A wrapping row aligns each line on its own.
    Node* r5 = lay_out(div("root").col().child(div("wrapped")
                                                   .w(120)
                                                   .wrap()
                                                   .items_baseline()
                                                   .child(text("Big").id("w1").text_size(30).nowrap())
                                                   .child(text("small").id("w2").text_size(10).nowrap())
                                                   .child(text("Second").id("w3").text_size(24).nowrap())
                                                   .child(text("tiny").id("w4").text_size(9).nowrap())),
                       600, 400);
    // The third text must have wrapped onto a lower line, or the two pairs compared below would
    // not be on separate lines.
    ASSERT_GT(find_in(r5, "w3")->y, find_in(r5, "w1")->y);
    EXPECT_NEAR(text_baseline(find_in(r5, "w1")), text_baseline(find_in(r5, "w2")), 0.01);
    EXPECT_NEAR(text_baseline(find_in(r5, "w3")), text_baseline(find_in(r5, "w4")), 0.01);
}

// An empty id (a null view included) hashes without handing memcpy a null pointer; the sanitizer
// build catches the old fault. Tails of every length still tell texts apart.
TEST(HashBytes, EmptyAndShortTexts) {
    // A default string_view has a null data pointer, while the other has a valid pointer and
    // length 0. Both must hash alike, with the default seed and with a given one.
    EXPECT_EQ(hash_bytes(std::string_view{}), hash_bytes(std::string_view("", 0)));
    EXPECT_EQ(hash_bytes(std::string_view{}, 7), hash_bytes("", 7));
    // The second argument counts even when there are no bytes to hash, so 7 and 8 give different
    // results.
    EXPECT_NE(hash_bytes(std::string_view{}, 7), hash_bytes("", 8));
    // Seventeen characters, so the loop compares neighbouring prefixes from 0 against 1 up to 16
    // against 17.
    const std::string text = "abcdefghijklmnopq";
    for (std::size_t n = 1; n <= text.size(); ++n)
        EXPECT_NE(hash_bytes(std::string_view(text).substr(0, n - 1)),
                  hash_bytes(std::string_view(text).substr(0, n)))
            << n;
}

// The conditional calls sit in the middle of a chain. The order of the children shows that a call
// adds its child at its own place, and that the chain carries on after a call that adds nothing.
TEST(ElementBuilder, WhenAndWhenSomeKeepTheChain) {
    // The ids in want are in child order.
    struct Row {
        bool flag;
        std::optional<std::string> error;
        std::vector<std::string> want;
    };
    // The last row holds an empty string: when_some asks whether the optional has a value, not
    // whether the text is empty, so an "error:" child still appears.
    const Row rows[] = {
        {false, std::nullopt, {"first", "last"}},
        {true, std::nullopt, {"first", "flagged", "last"}},
        {false, "нет связи", {"first", "error:нет связи", "last"}},
        {true, "", {"first", "flagged", "error:", "last"}},
    };
    for (const Row& r : rows) {
        // The callbacks get the element under construction by reference and add to it directly;
        // the one for when_some also gets the unwrapped value.
        Element root =
            div("root")
                .child(div("first"))
                .when(r.flag, [](Element& e) { e.child(div("flagged")); })
                .when_some(r.error,
                           [](Element& e, const std::string& err) { e.child(div(idf("error:", err))); })
                .child(div("last"));
        std::vector<std::string> got;
        // Walks the built tree through its sibling links, with no layout needed. The ids are
        // copied into strings for the comparison.
        for (Node* n = root.node()->first; n; n = n->next) got.emplace_back(n->id);
        EXPECT_EQ(got, r.want) << "flag " << r.flag << ", error " << r.error.value_or("none");
    }
}

// Layout keeps a text element's layouts for the pass. The frames of a window reuse their arenas'
// addresses, so each frame must lay its own texts out: a text that changes from frame to frame,
// alone and wrapped in a narrow column, has the size it has when laid out on its own.
TEST(FlexLayout, TextsThatChangeEveryFrameAreLaidOutAnew) {
    tfw::testing::ensure_app();
    // The lengths differ enough that a size left over from another text would show, and the last
    // text needs several lines in the narrow column.
    const std::vector<std::string> texts = {"a", "a much longer text than the first",
                                            "a text of a middling length",
                                            "wraps onto lines in a column of 90 px"};
    // The tree builder captures this index by reference, so changing it changes the text of the
    // next frame.
    std::size_t shown = 0;
    WindowOptions o;
    o.bounds = QRect(0, 0, 400, 200);
    o.show = false;
    // The window and the separate layout both build from this function, so a difference between
    // them cannot come from the trees.
    auto tree = [&] {
        return div("root")
            .col()
            .child(div().row().child(text(texts[shown]).id("line")))
            .child(div().w(90).child(text(texts[shown]).id("wrapped")));
    };
    Window w(o, [&](Window&) { return tree(); });
    // A second round goes from the last text back to the first and meets each text again after
    // others have been laid out.
    for (int round = 0; round < 2; ++round)
        for (shown = 0; shown < texts.size(); ++shown) {
            SCOPED_TRACE(texts[shown]);
            // The index is already changed here. The window is told to rebuild and brought to rest
            // before its boxes are read.
            w.notify();
            tfw::testing::settle(w);
            Node* alone = lay_out(tree(), 400, 200);
            // Each box is compared in the dimension its text decides: the width in the row, and
            // the height in the column, whose width is fixed at 90.
            EXPECT_FLOAT_EQ(float(tfw::testing::bounds(w, "line").width()), find_in(alone, "line")->w);
            EXPECT_FLOAT_EQ(float(tfw::testing::bounds(w, "wrapped").height()), find_in(alone, "wrapped")->h);
        }
}

// A frame takes over the last frame's layout of a subtree built alike and asked for the same box at
// the same place. Each step changes one thing; every box comes out where a fresh layout of the same
// tree places it, and the bounds cell of a box taken over follows it.
TEST(FlexLayout, AFrameTakesOverTheLastOnesLayoutOnlyWhereItWouldComeOutTheSame) {
    tfw::testing::ensure_app();
    // The inputs of the tree, which the builder reads through a reference. The steps below change
    // them one at a time.
    struct State {
        std::string text = "short";
        float pad = 2, parent_w = 200, top_h = 10;
        bool extra = false;
    } st;
    // Shared with the "still-box" element, which keeps its bounds up to date in it, so the test
    // can read them without looking into the tree.
    auto cell = std::make_shared<Bounds>();
    // "still" never changes and holds a text, a fixed box, an absolute box and a hidden one, so
    // several kinds of child are taken over. "changing" depends on the state in its text, padding
    // and hidden child. "share" is built alike every time, but its width follows the parent's.
    auto tree = [&] {
        return div("root")
            .col()
            .child(div("top").h(st.top_h))
            .child(div("still")
                       .row()
                       .gap(4)
                       .padding(3)
                       .child(text("a text that stays").id("still-text"))
                       .child(div("still-box").size(12).bounds(cell))
                       .child(div("still-abs").absolute().right(2).top(1).size(5))
                       .child(div("still-gone").hidden().size(30)))
            .child(div("changing")
                       .col()
                       .padding(st.pad)
                       .child(text(st.text).id("changing-text"))
                       .child(div("extra").hidden(!st.extra).h(15)))
            .child(
                div("parent").w(st.parent_w).child(div("share").w(pct(50)).child(text("half").id("half"))));
    };
    WindowOptions o;
    o.bounds = QRect(0, 0, 400, 300);
    o.show = false;
    Window w(o, [&](Window&) { return tree(); });
    // The first frame has no earlier one to take from; it provides the layout the first step can
    // take over.
    tfw::testing::settle(w);
    // The changes add up: the longer text, the padding and the shown child stay for the later
    // steps. The flag changing_alike tells whether the "changing" subtree is built as in the frame
    // before.
    const struct {
        const char* what;
        std::function<void()> change;
        bool changing_alike;
    } steps[] = {
        {"nothing", [] {}, true},
        {"a longer text", [&] { st.text = "a text long enough to widen its column"; }, false},
        {"more padding", [&] { st.pad = 9; }, false},
        {"a hidden child shown", [&] { st.extra = true; }, false},
        {"the parent of a share narrower", [&] { st.parent_w = 120; }, true},
        {"moved down", [&] { st.top_h = 40; }, true},
        {"nothing at the new place", [] {}, true},
    };
    // Narrowing the parent from 200 to 120 takes the half-width share from 100 to 60 although its
    // own description is the same, so reusing its layout by description alone would fail here.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        w.notify();
        tfw::testing::settle(w);
        Node* fresh = lay_out(tree(), 400, 300);
        // The lambda receives itself as an argument in order to recurse, and its return type is
        // spelled out as void because the fatal assertion returns from it. The counts are compared
        // first, so that the walk below pairs up all the children.
        auto same = [&](auto&& self, const Node* a, const Node* b) -> void {
            ASSERT_EQ(a->child_count, b->child_count);
            EXPECT_EQ(a->rect(), b->rect()) << a->id;
            EXPECT_EQ(a->ink, b->ink) << a->id;
            for (const Node *x = a->first, *y = b->first; x && y; x = x->next, y = y->next) self(self, x, y);
        };
        same(same, w.root(), fresh);
        // "still" must be taken over in every step, including the one that moves it down.
        EXPECT_TRUE(tfw::testing::find(w, "still")->prev);
        // The link to the earlier node is expected exactly where the subtree was built alike,
        // which shows that the equal boxes came from reuse and not from laying everything out
        // again.
        EXPECT_EQ(tfw::testing::find(w, "changing")->prev != nullptr, step.changing_alike);
        // When the top box grows from 10 to 40, everything below moves by 30, and the cell must
        // follow even though its box was taken over.
        EXPECT_EQ(cell->rect, tfw::testing::bounds(w, "still-box"));
    }
}

// Tests the search itself, apart from any warning. Ids count across the whole tree, whatever the
// depth, the kind of element or the layer.
TEST(DuplicateIds, EachIdCarriedTwiceIsReportedOnce) {
    tfw::testing::ensure_app();
    struct IdCase {
        const char* name;
        std::function<Element()> build;
        std::vector<std::string_view> want;
    };
    // The sibling case carries "a" three times and still expects a single entry, while elements
    // without an id may repeat freely.
    const IdCase cases[] = {
        {"unique, and unnamed elements never count",
         [] { return div("root").child(div("a")).child(div()).child(div()).child(div("b").child(div("c"))); },
         {}},
        {"siblings", [] { return div("root").child(div("a")).child(div("a")).child(div("a")); }, {"a"}},
        {"a child with its parent's id, and a text's id",
         [] { return div("root").child(div("x").child(div("x"))).child(text("t").id("y")).child(div("y")); },
         {"x", "y"}},
        {"in different layers",
         [] {
             // Being on another layer does not give an element a separate set of ids.
             return div("root").child(div("tab").layer(3).absolute()).child(div("panel").child(div("tab")));
         },
         {"tab"}},
    };
    for (const IdCase& c : cases) {
        Node* root = lay_out(c.build(), 200, 200);
        // The vectors are compared whole, so the order of the reported ids matters too.
        EXPECT_EQ(duplicate_ids(root), c.want) << c.name;
    }
}

// The check each frame runs: a repeated id warns once, whatever else the tree holds; a tree of
// unique ids warns nothing.
TEST(DuplicateIds, TheFramesCheckWarnsOnceForEachRepeatedId) {
    tfw::testing::ensure_app();
    // Static because Qt takes the handler as a plain function pointer: the lambda cannot capture
    // and can reach only static variables. It is cleared at the start, as it outlives a single run
    // of the test.
    static std::vector<std::string> warned;
    warned.clear();
    const QtMessageHandler before = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& m) { warned.push_back(m.toStdString()); });
    // Each id is named once a process: a run of this test again in the same program repeats another.
    static int run = 0;
    const std::string twice = "dup-twice-" + std::to_string(++run);
    // Builds 300 rows with different ids and an unnamed child each, then adds the repeated id
    // twice, at different depths. With an empty argument all the ids are unique.
    const auto many = [](std::string_view repeated) {
        Element root = div("dup-root");
        for (std::uint64_t i = 0; i < 300; ++i) root.child(div(idf("dup-row-", i)).child(div()));
        if (!repeated.empty()) root.child(div(repeated)).child(div().child(div(repeated)));
        return root;
    };
    check_unique_ids(lay_out(many(""), 200, 200));
    EXPECT_TRUE(warned.empty());
    // Two rounds stand for two frames; the second must not warn about the same id again.
    for (int frame = 0; frame < 2; ++frame) check_unique_ids(lay_out(many(twice), 200, 200));
    // The old handler is put back before the fatal assertion, which would otherwise leave the
    // test's handler installed when it returns early.
    qInstallMessageHandler(before);
    ASSERT_EQ(warned.size(), 1u);
    // Searching with the quotes included keeps an id that ends in 1 from matching one that ends in
    // 10.
    EXPECT_NE(warned[0].find("\"" + twice + "\""), std::string::npos) << warned[0];
}

// The window looks for the id only once its frame's boxes show two of one key: an id that comes
// twice in a later frame, or again in a list's row, is named once, and frames without one say
// nothing.
TEST(DuplicateIds, AWindowWarnsOnceForAnIdItsFrameRepeats) {
    // Static for the handler, and so are the variables read by the window's callbacks, which
    // capture nothing.
    static std::vector<std::string> warned;
    warned.clear();
    const QtMessageHandler before =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
            // Keeps only messages about repeated ids, so other output from a real window does not
            // change the count.
            if (m.contains("used twice")) warned.push_back(m.toStdString());
        });
    static int repeat = 0;  // 0: none, 1: a second "dup-cell", 2: a list's row named "dup-pick"
    static VirtualList list;
    // Each id is named once a process: a run of this test again in the same program repeats others.
    static int run = 0;
    static std::string cell, pick;
    ++run;
    cell = "dup-cell-" + std::to_string(run);
    pick = "dup-pick-" + std::to_string(run);
    tt::TestWindows windows;
    auto w = windows.open(
        [](Window&) {
            // Each frame has both ids once. A repeat comes from a second cell below or from the
            // list row that takes over the name of the pick box.
            Element root = div("dup-win").col().size_full().child(div(cell).h(10)).child(div(pick).h(10));
            if (repeat == 1) root.child(div().child(div(cell).h(10)));
            root.child(virtual_list(
                           "dup-list", list, 4, [](std::size_t i) { return uint64_t(i + 1); },
                           [](std::size_t i) {
                               // Only row 1 takes the repeated name, so the second use of the id
                               // sits among the rows the list builds itself.
                               return div(repeat == 2 && i == 1 ? std::string_view(pick) : idf("dup-row-", i))
                                   .h(20);
                           })
                           .grow());
            return root;
        },
        {.bounds = QRect(0, 0, 300, 200)});
    // Starts with a clean frame, then shows each repeat in two frames running with a clean one
    // after it. The second frame of a pair must stay silent, and so must the return to unique ids.
    for (int step : {0, 1, 1, 0, 2, 2, 0}) {
        repeat = step;
        w->notify();
        // Flushing in every step lets this value of repeat reach a frame before the next one
        // replaces it.
        w->flush();
    }
    qInstallMessageHandler(before);
    // Seven frames give two warnings, in the order of the steps: the cell's first, then the
    // pick's.
    ASSERT_EQ(warned.size(), 2u);
    EXPECT_NE(warned[0].find("\"" + cell + "\""), std::string::npos) << warned[0];
    EXPECT_NE(warned[1].find("\"" + pick + "\""), std::string::npos) << warned[1];
}

// A scroll box as tall as its content and padding: adding the padding and taking it off again left
// some of these a few millionths of a pixel short, a scrollbar over content that fits.
TEST(FlexLayout, AScrollBoxSizedByItsContentHasNothingToScroll) {
    tfw::testing::ensure_app();
    // Here scroll is the expected scroll range: content plus padding on both sides, less the
    // height of the box.
    struct Case {
        float pad, content;
        std::optional<float> box;  // a set height, else the content's
        float scroll;
    };
    // The set heights show that a real overflow is kept, even below one pixel: 54.76 + 12 is
    // 66.76, which leaves 0.76 in a box of 66. The first five cases set no height and must come to
    // nothing.
    const Case cases[] = {
        {4, 10.37f, {}, 0}, {4, 56.62f, {}, 0},       {6, 54.76f, {}, 0},     {8, 121.37f, {}, 0},
        {0, 54.76f, {}, 0}, {6, 54.76f, 66.f, 0.76f}, {6, 54.5f, 66.f, 0.5f}, {0, 100, 40.f, 60},
    };
    for (const Case& c : cases) {
        Element box = div("s").col().padding(c.pad).scroll_y().child(div().h(c.content).no_shrink());
        // Without a set height the box is sized by its content and padding, which is where the
        // rounding matters.
        if (c.box) box.h(*c.box);
        Node* root = lay_out(div().child(div().col().w(300).child(box)), 900, 560);
        Node* s = find_in(root, "s");
        const std::string what =
            "padding " + std::to_string(c.pad) + ", content " + std::to_string(c.content);
        // Zero is checked exactly, because a tiny remainder would be enough to make the box
        // scroll. A real range gets a small tolerance for float subtraction.
        if (c.scroll == 0)
            EXPECT_EQ(s->max_scroll_y, 0) << what;
        else
            EXPECT_NEAR(s->max_scroll_y, c.scroll, 1e-4) << what;
    }
}
