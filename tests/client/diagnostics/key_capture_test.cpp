/*
 * Starts and ends a key capture and checks that it takes a key sent through the Qt event loop. The
 * process journal is started first, because the capture's failure text is read from that journal's
 * snapshot. The order matters: the failing start has to run before the QCoreApplication exists.
 */
#include "platform/global_hotkeys/key_capture.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/tester.h"
#include "diagnostics/tester_capture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>

#include <unistd.h>

#include <filesystem>
#include <thread>

namespace tamvex {
namespace {

namespace fs = std::filesystem;

// One process journal per test process; the capture posts to it and reports its failures there.
TEST(SetKeyCapture, StartsOnlyWithAnEventLoopAndEndsCleanly) {
    char tmpl[] = "/tmp/tamvex-capture-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    start_diagnostics_journal(dir);

    EXPECT_FALSE(set_key_capture(true)) << "no application on this thread yet";
    EXPECT_EQ(hotkey_config_snapshot()->error_text, "Не удалось начать выбор клавиши. Попробуй ещё раз");

    int argc = 1;
    char name[] = "t";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QObject target;
    ASSERT_TRUE(set_key_capture(true));
    EXPECT_TRUE(set_key_capture(true)) << "a second start reuses the one filter";
    QKeyEvent f9(QEvent::KeyPress, Qt::Key_F9, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &f9);
    // 0x78 is 120, the code for F9. Ending the capture resets it to 0 and removes the filter.
    EXPECT_EQ(captured_vk(), 0x78);
    EXPECT_TRUE(set_key_capture(false));
    EXPECT_EQ(captured_vk(), 0);
    EXPECT_FALSE(key_capture_filter_installed());
    stop_diagnostics_journal();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tamvex
