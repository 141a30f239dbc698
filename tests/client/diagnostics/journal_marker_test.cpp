/*
 * Injects real key presses through XTest and watches a live diagnostics journal react to them. The
 * settings are written first, so the journal comes up enabled with its key grabbed; a press is
 * then expected to raise the marker count and reach current.jsonl. A key capture next takes the
 * key away and gives it back. Commands go through a local helper that waits for the journal
 * thread, so each check sees the command's result.
 */
#include "diagnostics/diagnostics.h"
#include "diagnostics/tester.h"
#include "platform/global_hotkeys/key_capture.h"
#include "testing/files.h"
#include "testing/x_display.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tamvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sends the chord over a connection of its own, modifiers down first and released last, so the key
// arrives with them held. XSync makes the server process the events before the connection closes.
void press_with(unsigned long keysym, std::initializer_list<unsigned long> mods) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    for (auto m : mods) XTestFakeKeyEvent(d, XKeysymToKeycode(d, m), True, 0);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, keysym), True, 0);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, keysym), False, 0);
    for (auto m : mods) XTestFakeKeyEvent(d, XKeysymToKeycode(d, m), False, 0);
    XSync(d, False);
    XCloseDisplay(d);
}

using testing_files::slurp;

// The marker key end to end on a real X server: the journal grabs it, a press writes "lag_marker"
// and a sample at once, and a key capture keeps it free.
TEST(JournalMarker, KeyPressWritesAMarkerUnlessACaptureRuns) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (scripts/test runs one)";
    char tmpl[] = "/tmp/tamvex-marker-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    // An ofstream does not create missing folders. Modifiers 6 is Ctrl (2) plus Shift (4), and vk
    // 122 is F11, matching the chord pressed below.
    fs::create_directories(dir / "native-diagnostics");
    // Ctrl+Shift+F11: no other test of the run grabs it.
    std::ofstream(dir / "native-diagnostics" / "settings.json")
        << R"({"enabled":true,"key":{"vk":122,"modifiers":6,"name":"F11"}})";
    JournalOptions o;
    o.poll = 10ms;
    auto j = DiagnosticsJournal::start(dir, o);
    auto run = [&](JournalCommand c) {
        // Read before posting, so that n + 1 can only be reached after a further command was
        // handled.
        auto n = j->handled();
        ASSERT_TRUE(j->post(std::move(c)));
        ASSERT_TRUE(j->wait_handled(n + 1, 5s));
    };
    run(JournalCommand::event("ws_closed"));
    ASSERT_TRUE(j->state()->snapshot()->hotkey_registered) << j->state()->snapshot()->error_text.value_or("");

    press_with(XK_F11, {XK_Control_L, XK_Shift_L});
    // Waits at most 300 * 10 ms = 3 s, and leaves early once the marker is counted.
    for (int i = 0; i < 300 && j->state()->snapshot()->marker_count == 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(j->state()->snapshot()->marker_count, 1u);
    const fs::path current = dir / "native-diagnostics" / "current.jsonl";
    const std::string after_marker = slurp(current);
    EXPECT_NE(after_marker.find("\"event\":\"lag_marker\""), std::string::npos);
    EXPECT_NE(after_marker.find("\"event\":\"sample\""), std::string::npos)
        << "a sample right after the marker";

    {
        // The key pressed as a capture begins, before the journal hears of it, is the capture's.
        testing_x::RootKeys root;
        // Sets the flag without telling the journal, so the press lands while the journal still
        // has its grab. The 50 ms pause gives it several 10 ms polls to see the press before the
        // command arrives.
        set_key_capture_running(true);
        press_with(XK_F11, {XK_Control_L, XK_Shift_L});
        std::this_thread::sleep_for(50ms);
        run(JournalCommand::capture(true));
        EXPECT_TRUE(root.pressed(XK_F11));
    }
    EXPECT_FALSE(j->state()->snapshot()->hotkey_registered);
    press_with(XK_F11, {XK_Control_L, XK_Shift_L});
    std::this_thread::sleep_for(100ms);
    set_key_capture_running(false);
    run(JournalCommand::capture(false));
    EXPECT_TRUE(j->state()->snapshot()->hotkey_registered);
    EXPECT_EQ(j->state()->snapshot()->marker_count, 1u) << "no marker while a capture runs";
    j->stop();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tamvex
