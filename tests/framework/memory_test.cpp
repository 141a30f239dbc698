// What a window keeps between frames: the frame before the last one is not looked at once frames
// stop, so its memory goes back to the system.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <fstream>
#include <string>

#include "tfw/element.h"
#include "tfw/testing/harness.h"
#include "tfw/window.h"

using namespace tfw;
namespace tt = tfw::testing;

namespace {

// The process's resident private memory, in bytes.
std::size_t resident_anon() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("RssAnon:")) return std::stoul(line.substr(8)) * 1024;
    return 0;
}

}  // namespace

TEST(WindowMemory, TheSpareFramesPagesGoBackOnceFramesStop) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address checker keeps freed and given-back pages in its own accounts";
#endif
    tt::ensure_app();
    int build = 0;
    // Many boxes, so one frame's arena is far above what the rest of the test moves.
    auto many = [&build](Window&) {
        ++build;
        Element root = div("root").col().size_full();
        for (int i = 0; i < 20000; ++i)
            root.child(div(idf("box-", uint64_t(i))).h(2).bg(hsla_from_packed(0x101010 + (build & 1))));
        return root;
    };
    const std::size_t before = resident_anon();
    WindowOptions o;
    o.bounds = QRect(10, 10, 400, 300);
    o.show = false;  // the real clock: the trim is not the window's own time
    Window w(o, many);
    w.notify();
    tt::settle(w);  // a second frame: both arenas hold a tree
    ASSERT_GE(build, 2);
    const std::size_t both = resident_anon();
    ASSERT_GT(both, before + 8u * 1024 * 1024) << "the frames are smaller than the test expects";
    // Half of what the two frames took is the spare one's.
    const std::size_t want_below = both - (both - before) / 4;
    QElapsedTimer t;
    t.start();
    while (resident_anon() > want_below && t.elapsed() < kSpareArenaKeepMs + 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_LE(resident_anon(), want_below) << "before " << before << ", with two frames " << both;
    // The window still builds and lays out its next frame in that memory.
    w.notify();
    tt::settle(w);
    EXPECT_GE(build, 3);
    EXPECT_TRUE(tt::find(w, "box-19999"));
}
