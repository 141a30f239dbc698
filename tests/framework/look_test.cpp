#include <gtest/gtest.h>

#include <QImage>

#include "tfw/clock.h"
#include "tfw/paint.h"
#include "tfw/testing/harness.h"
#include "tfw/window.h"

using namespace tfw;
namespace tt = tfw::testing;

namespace {

const Hsla kRed = hsla_from_packed(0xFF0000), kGreen = hsla_from_packed(0x00FF00),
           kBlue = hsla_from_packed(0x0000FF), kWhite = hsla_from_packed(0xFFFFFF),
           kBlack = hsla_from_packed(0x000000);

struct Look : ::testing::Test {
    void SetUp() override { tt::ensure_app(); }
    VirtualClock clock;
    std::unique_ptr<Window> open(Window::Build b, QSize size = {200, 200}) {
        WindowOptions o;
        o.bounds = QRect(10, 10, size.width(), size.height());
        o.clock = &clock;
        auto w = std::make_unique<Window>(o, std::move(b));
        tt::settle(*w);
        return w;
    }
};

QRgb at(const QImage& img, int x, int y) {
    return img.pixelColor(x, y).rgb() & 0xFFFFFF;
}

}  // namespace

TEST_F(Look, BordersWithAColourPerSideAndDashedSides) {
    // A 60x60 box at (20, 20) with 4 px borders on a black window.
    struct Case {
        const char* name;
        std::function<void(Element&)> style;
        // colour in the middle of the top, right, bottom and left sides; 1: background (a gap)
        QRgb top, right, bottom, left;
        bool top_has_gaps, left_has_gaps;
    };
    std::vector<Case> cases = {
        {"colours", [](Element& e) { e.border_w(4).border_colors(kRed, kGreen, kBlue, kWhite); }, 0xFF0000,
         0x00FF00, 0x0000FF, 0xFFFFFF, false, false},
        {"one colour, top and bottom dashed",
         [](Element& e) { e.border(4, kRed).dashed_sides(true, false, true, false); }, 0xFF0000, 0xFF0000,
         0xFF0000, 0xFF0000, true, false},
        {"only the left side",
         [](Element& e) { e.border_w(0, 0, 0, 4).border_colors(kRed, kGreen, kBlue, kWhite).dashed_sides(false, false, false, true); },
         0x000000, 0x000000, 0x000000, 0xFFFFFF, false, true},
    };
    for (const Case& c : cases) {
        auto w = open([&](Window&) {
            Element box = div("box").absolute().left(20).top(20).size(60);
            c.style(box);
            return div("root").size_full().bg(kBlack).child(box);
        });
        QImage img = tt::render(*w);
        EXPECT_EQ(at(img, 50, 21), c.top) << c.name;
        EXPECT_EQ(at(img, 78, 50), c.right) << c.name;
        EXPECT_EQ(at(img, 50, 78), c.bottom) << c.name;
        auto gaps = [&](bool horizontal) {
            int background = 0;
            for (int i = 26; i < 74; ++i)
                background += at(img, horizontal ? i : 21, horizontal ? 21 : i) == 0 ? 1 : 0;
            return background > 8;
        };
        if (c.left_has_gaps)
            EXPECT_TRUE(gaps(false)) << c.name;
        else
            EXPECT_EQ(at(img, 21, 50), c.left) << c.name;
        if (c.top != 0) EXPECT_EQ(gaps(true), c.top_has_gaps) << c.name;
    }
}

TEST_F(Look, ALargePictureIsScaledOncePerSize) {
    QImage big(2400, 1600, QImage::Format_ARGB32_Premultiplied);
    big.fill(QColor(200, 10, 10));
    float side = 100;
    uint64_t before = image_scales();
    auto w = open([&](Window&) { return div("root").size_full().child(img(big).id("pic").w(side).h(side * 2 / 3)); });
    QImage a = tt::render(*w);
    tt::render(*w);
    tt::render(*w);
    EXPECT_EQ(image_scales() - before, 1u);
    EXPECT_EQ(at(a, 50, 30), 0xC80A0A);
    side = 150;
    w->run_frame();
    tt::render(*w);
    tt::render(*w);
    EXPECT_EQ(image_scales() - before, 2u);
}
