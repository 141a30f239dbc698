// One frame that uses every part of the layer, checked as data (bounds, styles) and as pictures.
#include "program_paths.h"
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QTextLine>
#include <QUrl>
#include <cmath>

#include "tfw/clock.h"
#include "tfw/input.h"
#include "tfw/kit_theme.h"
#include "tfw/testing/harness.h"
#include "tfw/testing/test_windows.h"
#include "tfw/text.h"
#include "tfw/virtual_list.h"
#include "tfw/window.h"

using namespace tfw;
namespace tt = tfw::testing;

namespace {

// Alpha is a separate argument, not part of the packed number, and defaults to opaque:
// rgb(0x000000, 0.5f) is black at half strength.
Hsla rgb(uint32_t c, float a = 1) {
    return hsla_from_packed(c, a);
}

// Holds what must outlast a frame. build() makes a new element tree on each call, while the text
// field, the list, the picture and the dropped paths stay here and are used again. The drop
// handler captures this, so a Gallery must stay at one address for as long as a window can call
// it.
struct Gallery {
    TextInput field;
    VirtualList list{false};
    std::vector<std::string> log;
    // Replaced, not appended to, by each drop that g-main takes.
    std::vector<QString> dropped;
    QImage picture;

    Gallery() {
        field.set_value("persistent input");
        field.set_font("Segoe UI", 13);
        // The picture is 3:2 and is shown in square 60 px boxes, so the two fits must differ:
        // Cover keeps the full 60 px height and cuts 30 px of the width, Contain scales by 2/3 to
        // 60 x 40 and leaves 20 px of height to the background.
        picture = QImage(90, 60, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&picture);
        // A new QImage holds undefined pixels, so the rows must cover all of it. The channels stay
        // in range down to the last row: y = 59 gives 217, 80, 82.
        for (int y = 0; y < 60; ++y) p.fillRect(0, y, 90, 1, QColor(40 + y * 3, 80, 200 - y * 2));
        // Centred, with 30 px free left and right and 15 px above and below, so a crop of the
        // sides leaves the square whole.
        p.fillRect(30, 15, 30, 30, QColor(250, 220, 90));
    }

    // The hover colour hangs on the group name "chips", which build() gives to the row around the
    // chips. The two strings must match, or pointing at one chip would no longer recolour the
    // others.
    Element chip(int i) {
        return div(idf("g-chip", i))
            .w(50)
            .h(20)
            .radius(10)
            .center()
            .bg(rgb(0x3A2A4A))
            .group_hover("chips", StyleRef().bg(rgb(0x6A3A7A)))
            .child(text(idf("c", i)).text_size(11));
    }

    // The ids given here are what the tests look up, and BoundsTable holds pixel positions worked
    // out from these sizes, gaps and paddings. A change to either has to be carried over to the
    // table and to the golden pictures.
    Element build() {
        const Shadow soft{rgb(0x000000, 0.5f), 0, 6, 14, 0, false};
        // Only g-drag grows, so it takes what the three 32 px buttons leave: 480 - 96 = 384.
        Element title =
            div("g-title")
                .row()
                .h(32)
                .items_center()
                .bg(rgb(0x181018))
                .child(div("g-drag")
                           .grow()
                           .h(32)
                           .window_control(WindowControl::Drag)
                           .padding(0, 10)
                           .items_center()
                           .child(div("g-name")
                                      .row()
                                      .items_baseline()
                                      .gap(6)
                                      .child(text("Gallery").id("g-name-big").weight(700).text_size(13))
                                      .child(text("12:30").id("g-name-time").font("Consolas").text_size(9))))
                .child(div("g-min")
                           .size(32)
                           .center()
                           .hover(StyleRef().bg(rgb(0xFFFFFF, 0.1f)))
                           .child(svg("kit/caret-down.svg").size(14).color(rgb(0xFFFFFF))))
                .child(div("g-max").size(32).center().child(
                    svg("kit/check.svg").size(14).rotate(45).color(rgb(0x9AD0FF))))
                .child(div("g-close")
                           .size(32)
                           .center()
                           .hover(StyleRef().bg(rgb(0xD92D3F)))
                           .tooltip_text("Закрыть")
                           .child(svg("kit/check.svg").size(14).color(rgb(0xFFFFFF))));

        // Chips 0 and 1 need 50 + 4 + 50 = 104 px of the 107 px line. A third would need 158, so
        // chips 2 and 3 wrap to a second line, 20 + 4 px lower.
        Element chips = div("g-chips").row().wrap().gap(4).group("chips");
        for (int i = 0; i < 4; ++i) chips.child(chip(i));
        // The 1.5 px gap acts as letter spacing because each letter is a text element of its own.
        // The font, size, weight and colour are set once here, and the letters set none.
        Element mono = div("g-mono")
                           .row()
                           .gap(1.5f)
                           .items_center()
                           .font("Consolas")
                           .text_size(10)
                           .weight(700)
                           .color(rgb(0xB79CC7));
        // Goes byte by byte, which is right only for ASCII: a letter of several bytes would be
        // split into broken pieces.
        for (char c : std::string("CAPS")) mono.child(text(std::string(1, c)));

        // The border widths run top, right, bottom, left, so the single 1 px line is on the right
        // and the content starts at 8 + 6 = 14. In g-code the start alignment keeps the box as
        // wide as its text instead of the column, which the size check in BoundsTable relies on.
        Element side =
            div("g-side")
                .col()
                .w(120)
                .gap(6)
                .padding(6)
                .gradient(160, rgb(0x2A1838), rgb(0x120A18))
                .border_w(0, 1, 0, 0)
                .border_color(rgb(0xFF9EC8, 0.4f))
                .child(chips)
                .child(div("g-ellrow")
                           .row()
                           .child(text("A very long channel name").id("g-ell").ellipsis().text_size(12)))
                .child(mono)
                .child(text("Two lines at most, the rest of this sentence is cut with an ellipsis")
                           .id("g-clamp")
                           .text_size(11)
                           .line_height(14)
                           .line_clamp(2))
                .child(text("ab\xF0\x9F\x98\x80\n12")
                           .id("g-code")
                           .self_align(Align::Start)
                           .font("Consolas")
                           .text_size(11)
                           .line_height(14)
                           .padding(2, 4)
                           .bg(rgb(0x000000, 0.25f))
                           .cells());

        // The badge hangs from the first card, which is its positioned parent: the card ends at x
        // = 266, so right(-6) with a 16 px size puts the badge at 266 + 6 - 16 = 256, and top(-6)
        // puts it at 40 - 6 = 34.
        Element cards = div("g-cards")
                            .row()
                            .gap(8)
                            .h(80)
                            .child(div("g-card1")
                                       .flex1()
                                       .radius(8)
                                       .bg(rgb(0x241536))
                                       .shadow(soft)
                                       .relative()
                                       .padding(8)
                                       .hover(StyleRef().border(1, rgb(0xFF7EB9)))
                                       .child(text("Card").weight(600))
                                       .child(div("g-badge")
                                                  .absolute()
                                                  .right(-6)
                                                  .top(-6)
                                                  .size(16)
                                                  .radius(8)
                                                  .bg(rgb(0xEF4444))
                                                  .border(2, rgb(0x0D080B))))
                            .child(div("g-card2")
                                       .flex1()
                                       .radius(8)
                                       .bg(rgb(0x1C1519))
                                       .shadow(Shadow{rgb(0xFF7EB9, 0.6f), 0, 0, 10, 1, true}))
                            .child(div("g-card3")
                                       .w(60)
                                       .no_shrink()
                                       .border(2, rgb(0x9B8D94))
                                       .dashed()
                                       .radius(4)
                                       .opacity(0.7f));

        // Spans are start and end offsets with the end left out: 6 to 12 is "accent", 14 to 24 is
        // "underlined". They are counted by hand, so an edit to the sentence moves them. All of
        // them end before the emoji, where bytes and characters still count alike.
        Element rich = text("Bold, accent, underlined, struck, marked 😀 emoji")
                           .id("g-text")
                           .text_size(13)
                           .span(0, 4, StyleRef().weight(800))
                           .span(6, 12, StyleRef().color(rgb(0xFF7EB9)), 7)
                           .span(14, 24, StyleRef().underline())
                           .span(26, 32, StyleRef().strike())
                           .span(34, 40, StyleRef().text_bg(rgb(0x33FF66, 0.35f)));

        Element row2 =
            div("g-row2")
                .row()
                .gap(8)
                .h(60)
                .items_center()
                .child(canvas([](QPainter& p, const QRectF& r) {
                           p.setPen(QPen(QColor(255, 126, 185), 2));
                           // Starts at half height on the left edge, where the sine is zero, so
                           // the first segment joins the curve without a jump.
                           QPointF last = r.topLeft() + QPointF(0, r.height() / 2);
                           // One short line per pixel of width. With the 80 x 60 canvas the wave
                           // swings 20 px about the middle and repeats about every 50 px, so it
                           // stays inside the box.
                           for (int x = 1; x <= static_cast<int>(r.width()); ++x) {
                               QPointF pt(r.left() + x, r.center().y() + std::sin(x / 8.0) * r.height() / 3);
                               p.drawLine(last, pt);
                               last = pt;
                           }
                       })
                           .id("g-canvas")
                           .w(80)
                           .h(60)
                           .bg(rgb(0x100A0D)))
                .child(img(picture).id("g-cover").size(60).fit(Fit::Cover).radius(6))
                .child(img(picture).id("g-contain").size(60).fit(Fit::Contain).bg(rgb(0x222222)))
                .child(div("g-faded").size(40).bg(rgb(0x33FF66)).opacity(0.4f));

        // Six rows of 20 px make 120 px of content in a 50 px box. Without no_shrink the rows
        // could be squeezed to fit and there would be nothing to scroll.
        Element scroll = div("g-scroll").col().h(50).scroll_y().bg(rgb(0x0E080B));
        for (int i = 0; i < 6; ++i)
            scroll.child(div(idf("g-sitem", i))
                             .h(20)
                             .no_shrink()
                             .padding(2, 6)
                             .child(text(idf("item ", i)).text_size(11)));

        // The member needs this-> because the local element has the same name and already hides it
        // inside its own initializer. The keys are the row index plus one, so each row has its own
        // and none is 0.
        Element list = virtual_list(
            "g-list", this->list, 1000, [](std::size_t i) { return uint64_t(i + 1); },
            [](std::size_t i) {
                return div().h(16).padding(0, 6).child(text(idf("row ", i)).text_size(10));
            });
        // Two 16 px rows fit in this height, which is why BoundsTable can demand that only a few
        // of the 1000 rows are built.
        list.h(32).bg(rgb(0x130C10));

        // min_w(0) lets the column be narrower than its content, so long text cannot push it past
        // its share: 480 - 16 padding - 120 side - 8 gap = 336. The drop handler sits on the whole
        // column, so files dropped on a child without a handler, such as g-text, arrive here.
        Element main = div("g-main")
                           .col()
                           .grow()
                           .gap(8)
                           .min_w(0)
                           .child(cards)
                           .child(rich)
                           .child(row2)
                           .child(div("g-split").row().gap(8).child(scroll.flex1()).child(list.flex1()))
                           .child(input(field).id("g-input").h(26).bg(rgb(0x231D20)).radius(4))
                           .on_file_drop([this](FileDropEvent& e) { dropped = e.paths; });

        // A child of the root and not of g-main, so left and top count from the window's corner
        // and the popup takes no room in the body's row.
        Element popup = div("g-popup")
                            .layer(2)
                            .absolute()
                            .left(300)
                            .top(170)
                            .w(150)
                            .h(70)
                            .radius(10)
                            .bg(rgb(0x150E12))
                            .border(1, rgb(0xFFFFFF, 0.16f))
                            .shadow(Shadow{rgb(0, 0.35f), 0, 4, 0, 0, false})
                            .shadow(Shadow{rgb(0, 0.45f), 0, 14, 34, 0, false})
                            .padding(10)
                            .child(text("Popup layer").text_size(12));

        return div("g-root")
            .col()
            .size_full()
            .bg(rgb(0x0D080B))
            .color(rgb(0xF3E9EC))
            .relative()
            .key_context("TamvexRoot")
            .child(title)
            .child(div("g-body").row().grow().padding(8).gap(8).child(side).child(main))
            .child(popup);
    }
};

struct GalleryTest : ::testing::Test, tt::TestWindows {
    // The order matters: the text field is a Qt widget and needs the application object, and the
    // window's build callback reads gp, so gp must be filled before open().
    void SetUp() override {
        tt::ensure_app();
        set_animations_suppressed(false);
        gp = std::make_unique<Gallery>();
        w = open([this](Window&) { return gp->build(); }, {.bounds = QRect(20, 20, 480, 320)});
    }
    // Built from the source directory, so the pictures do not depend on where the test is started.
    std::string golden(const char* name) {
        return std::string(TAMVEX_SOURCE_DIR) + "/tests/framework/golden/" + name;
    }
    std::unique_ptr<Gallery> gp;  // after the application object exists
    // Declared after gp so that it is destroyed first: its build callback and drop handler point
    // into the Gallery.
    std::unique_ptr<Window> w;
};

}  // namespace

TEST_F(GalleryTest, BoundsTable) {
    struct Row {
        const char* id;
        QRectF want;
    };
    // Positions are relative to the window's content, not the screen: the window opens at 20, 20,
    // yet the title starts at 0, 0.
    const Row rows[] = {
        {"g-title", {0, 0, 480, 32}},
        {"g-drag", {0, 0, 384, 32}},
        {"g-close", {448, 0, 32, 32}},
        {"g-body", {0, 32, 480, 288}},
        {"g-side", {8, 40, 120, 272}},
        {"g-chip0", {14, 46, 50, 20}},
        {"g-chip1", {68, 46, 50, 20}},
        {"g-chip2", {14, 70, 50, 20}},  // wrapped: two 50 px chips and a gap fill the 107 px line
        {"g-main", {136, 40, 336, 272}},
        {"g-card1", {136, 40, 130, 80}},  // basis 0: the two flexible cards split what the fixed one leaves
        {"g-card2", {274, 40, 130, 80}},
        {"g-card3", {412, 40, 60, 80}},
        {"g-badge", {256, 34, 16, 16}},  // overhangs the card's top-right corner by 6 px
        {"g-popup", {300, 170, 150, 70}},
    };
    for (const Row& r : rows) EXPECT_EQ(tt::bounds(*w, r.id), r.want) << r.id;
    // The ellipsis text stays inside its column: 120 - 2 x 6 padding - 1 border.
    QRectF ell = tt::bounds(*w, "g-ell");
    EXPECT_EQ(ell.width(), 107);
    EXPECT_TRUE(tt::find(*w, "g-ell")->block->shown.endsWith(QStringLiteral("…")));
    EXPECT_EQ(tt::find(*w, "g-clamp")->block->layout.lineCount(), 2);
    EXPECT_EQ(tt::bounds(*w, "g-clamp").height(), 28);
    // Grid text: "ab" and an emoji are four cells wide, two lines at the fixed line height, inside 2 x 4
    // padding.
    const TextBlock* code = tt::find(*w, "g-code")->block;
    // Stops the test here, since the next check reads through the pointer.
    ASSERT_TRUE(code && code->cells);
    // The text width is rounded up to the next 1/64 px, the step of Qt's text layout. A cell of
    // 6.05 px would give 24.2, then 1549 / 64 = 24.203125, plus 8 px of padding.
    EXPECT_EQ(tt::bounds(*w, "g-code").size(), QSizeF(std::ceil(4 * code->cell_w * 64) / 64 + 8, 2 * 14 + 4));
    // The title and its smaller time share one baseline.
    auto baseline = [&](const char* id) {
        // Takes the top of the node, the offset of its first line and that line's ascent. Both
        // texts are children of g-name and have no padding, so the sums can be compared directly
        // although the tops differ with the font sizes.
        Node* t = tt::find(*w, id);
        QTextLine l = t->block->layout.lineAt(0);
        return t->y + l.position().y() + l.ascent();
    };
    EXPECT_NEAR(baseline("g-name-big"), baseline("g-name-time"), 0.01);
    // The input widget sits where its element was laid out.
    EXPECT_EQ(gp->field.widget()->geometry(), tt::bounds(*w, "g-input").toAlignedRect());
    // Only the visible rows of the 1000-row list were built.
    EXPECT_LE(gp->list.rows_built(), 24u);
}

TEST_F(GalleryTest, InteractionsOnTheSameFrame) {
    // Hover and group hover.
    tt::hover(*w, "g-card1");
    EXPECT_EQ(tt::style(*w, "g-card1").border_w.t, 1);
    tt::hover(*w, "g-chip1");
    // The pointer is on chip 1 and the check reads chip 3, so a hover that lit only the chip under
    // the pointer would fail.
    EXPECT_EQ(to_argb(tt::style(*w, "g-chip3").bg.a), to_argb(rgb(0x6A3A7A))) << "the whole group lights up";
    // A tooltip on the close button after the delay.
    tt::hover(*w, "g-close");
    // Moves the test clock instead of waiting; settle() must follow so that the tooltip is there
    // to be read.
    clock.advance(500);
    tt::settle(*w);
    EXPECT_EQ(tt::text_of(*w, "tfw-tooltip"), "Закрыть");
    // The popup layer takes the press over the card below it.
    Node* hit = w->hit_test(tt::bounds(*w, "g-popup").center());
    while (hit && hit->id != "g-popup") hit = hit->parent;
    // The hit may be the text inside the popup, so the loop above climbs through the parents. It
    // ends with null if the popup is not among them, which means something else took the press.
    EXPECT_NE(hit, nullptr);
    // Files dropped from the system reach the element that takes them.
    QMimeData md;
    md.setUrls({QUrl::fromLocalFile("/tmp/a.png"), QUrl::fromLocalFile("/tmp/b.txt")});
    QPointF at = tt::bounds(*w, "g-text").center();
    // The enter goes first, as in a real drag, and must be accepted before a drop makes sense.
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &md, Qt::LeftButton, {});
    QApplication::sendEvent(w->widget(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &md, Qt::LeftButton, {});
    QApplication::sendEvent(w->widget(), &drop);
    // sendEvent delivers before it returns, so the paths can be read without settling. The extra
    // parentheses keep the comma in the braces from splitting the macro's arguments.
    EXPECT_EQ(gp->dropped, (std::vector<QString>{"/tmp/a.png", "/tmp/b.txt"}));
}

TEST_F(GalleryTest, GoldenPictures) {
    // Keep the caret out of the picture: it blinks.
    w->widget()->setFocus();
    for (qreal dpr : {1.0, 2.0}) {
        QImage img = tt::render(*w, dpr);
        // The picture is in device pixels: 480 x 320 at scale 1, 960 x 640 at scale 2. Each scale
        // has a golden file of its own.
        EXPECT_EQ(img.size(), QSize(480 * dpr, 320 * dpr));
        auto r = tt::compare_golden(img, golden(dpr == 1 ? "gallery@1x.png" : "gallery@2x.png"));
        EXPECT_TRUE(r.ok) << r.message;
    }
}

// Guards GoldenPictures: a comparison too tolerant to see this patch would let real changes
// through.
TEST_F(GalleryTest, GoldenComparisonCatchesASmallChange) {
    // Qt reads an unset or non-numeric variable as 0, so the test is skipped only when the value
    // is exactly 1.
    if (qEnvironmentVariableIntValue("TFW_UPDATE_GOLDEN") == 1) GTEST_SKIP();
    w->widget()->setFocus();
    QImage img = tt::render(*w, 1);
    // A badge-sized change of colour: 16 x 16 pixels of 480 x 320.
    QPainter p(&img);
    // Covers the place of g-badge: 256 of 153,600 pixels, about 0.17 percent of the picture.
    p.fillRect(QRectF(256, 34, 16, 16), QColor(0, 200, 255));
    // The painter lives until the end of the test, so it is ended by hand before the image is
    // read.
    p.end();
    EXPECT_FALSE(tt::compare_golden(img, golden("gallery@1x.png")).ok);
}
