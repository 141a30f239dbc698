#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tfw/paint.h"
#include "tfw/testing/harness.h"

namespace tfw {
namespace {

struct Icon {
    const char* path;
    QSize dev;
};

// Kit icons at the sizes a frame asks for, odd and even, square and not.
const Icon kIcons[] = {
    {"kit/check.svg", QSize(14, 14)},
    {"kit/check.svg", QSize(21, 21)},
    {"kit/caret-down.svg", QSize(14, 14)},
    {"kit/caret-down.svg", QSize(28, 20)},
};
const uint32_t kColours[] = {0xFFFFFFFFu, 0xFF9AD0FFu, 0x80FF0000u, 0x00000000u};

// What the painting thread makes on its own, with nothing prepared: the reference.
std::vector<QImage> made_on_this_thread() {
    testing::ensure_app();
    clear_paint_caches();
    std::vector<QImage> out;
    for (const Icon& i : kIcons)
        for (uint32_t c : kColours) out.push_back(tinted_svg(i.path, i.dev, c).copy());
    clear_paint_caches();
    return out;
}

TEST(SvgShapes, OnesMadeOnAnotherThreadTintAsTheOnesMadeHereAndLeaveNothingToParse) {
    const std::vector<QImage> want = made_on_this_thread();
    ASSERT_FALSE(want.front().isNull());
    std::thread worker([] {
        for (const Icon& i : kIcons) prepare_svg(i.path, i.dev);
    });
    worker.join();
    const uint64_t parsed = svg_documents_parsed();
    std::size_t n = 0;
    for (const Icon& i : kIcons)
        for (uint32_t c : kColours) {
            const QImage got = tinted_svg(i.path, i.dev, c);
            EXPECT_EQ(got, want[n]) << i.path << " " << i.dev.width() << "x" << i.dev.height() << " "
                                    << std::hex << c;
            ++n;
        }
    // Every colour came from the prepared shapes: the painting thread parsed no document.
    EXPECT_EQ(svg_documents_parsed(), parsed);
    // A shape made already is not made again.
    prepare_svg(kIcons[0].path, kIcons[0].dev);
    EXPECT_EQ(svg_documents_parsed(), parsed);
    clear_paint_caches();
}

TEST(SvgShapes, TintsAskedForWhileTheirShapesAreBeingMadeComeRight) {
    const std::vector<QImage> want = made_on_this_thread();
    // The painting thread asks for each tint, whether the worker has made its shape yet or not,
    // over and over while the worker prepares the same shapes; the caches are cleared between
    // rounds so that both sides keep meeting shapes not made yet.
    for (int round = 0; round < 20; ++round) {
        std::atomic<bool> go{false};
        std::thread worker([&go] {
            while (!go.load()) std::this_thread::yield();
            for (const Icon& i : kIcons) prepare_svg(i.path, i.dev);
        });
        go.store(true);
        std::size_t n = 0;
        for (const Icon& i : kIcons)
            for (uint32_t c : kColours) {
                ASSERT_EQ(tinted_svg(i.path, i.dev, c), want[n]) << "round " << round << " " << i.path;
                ++n;
            }
        worker.join();
        // And once the worker is done, whatever it kept tints the same.
        n = 0;
        for (const Icon& i : kIcons)
            for (uint32_t c : kColours) ASSERT_EQ(tinted_svg(i.path, i.dev, c), want[n++]);
        clear_paint_caches();
    }
}

TEST(SvgShapes, AMissingOrEmptyIconPreparesNothingAndTintsToNothing) {
    clear_paint_caches();
    prepare_svg("kit/no-such-icon.svg", QSize(14, 14));
    prepare_svg("kit/check.svg", QSize(0, 14));
    EXPECT_TRUE(tinted_svg("kit/no-such-icon.svg", QSize(14, 14), 0xFFFFFFFFu).isNull());
    clear_paint_caches();
}

}  // namespace
}  // namespace tfw
