// What the client does once its main window has come to rest: the fonts of views not shown yet.
#include "main/settle.h"

#include "testing/font_matches.h"
#include "tfw/element.h"
#include "tfw/testing/harness.h"
#include "tfw/testing/test_windows.h"
#include "tfw/text.h"
#include "tfw/window.h"
#include "ui/layer_kinds.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace tamvex {
namespace {

// Runs the event loop for `ms`, or until `done`.
template <class Done>
bool run_for(int ms, Done done) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (done()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

// The looks are loaded neither while the window is still loading nor right after the main phase's
// first picture, but once the window has been still a spell after it; loading them builds no frame.
TEST(FontsWhenIdle, TheLooksLoadOnceTheMainPhaseHasBeenStillAndDrawNothing) {
    tfw::testing::ensure_app();
    tfw::testing::TestWindows windows;
    bool main_phase = false;
    auto w = windows.open(
        [&](tfw::Window&) {
            // Each body paints: a swap of boxes that paint nothing shows no new picture.
            const tfw::Hsla fill = tfw::hsla_from_packed(main_phase ? 0x3050A0 : 0x202020);
            return main_phase ? tfw::div("main-body").size(100).bg(fill)
                              : tfw::div("loading").size(100).bg(fill);
        },
        {.bounds = QRect(10, 10, 300, 200), .show = true});
    // A size this program has not loaded yet, so that it loads again when the tests are repeated.
    const auto px = static_cast<float>(testing_fonts::unmet_font_px());
    prepare_fonts_when_idle(*w, [&] { return w->find("main-body") != nullptr; }, {{"", px, 600, "Aa Бб ✓"}});
    const int before = testing_fonts::font_matches();
    const auto loaded = [&] { return testing_fonts::font_matches() > before; };
    EXPECT_FALSE(run_for(600, loaded)) << "loaded while the window was loading";

    main_phase = true;
    w->notify();
    ASSERT_TRUE(run_for(2000, [&] { return w->find("main-body") != nullptr; }));
    const std::uint64_t built = w->frames_built();
    EXPECT_FALSE(run_for(1000, loaded)) << "loaded before the window had been still";
    EXPECT_TRUE(run_for(8000, loaded));
    EXPECT_EQ(w->frames_built(), built);
    // The dialogs' looks follow in turns, one an event loop's pass: left queued, they would load
    // in the next run of this test (--gtest_repeat) while its window is still loading.
    for (std::size_t i = 0; i < ui::dialog_text_looks().size() + 2; ++i) QCoreApplication::processEvents();
}

}  // namespace
}  // namespace tamvex
