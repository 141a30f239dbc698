/*
 * Runs screen shares end to end on a live X display and checks the pixels the watching side
 * decodes. The fixture holds one event channel for the sharing side and one for the watching side.
 * A test draws a flat colour in a window, starts a capture helper, waits for its start event and
 * sets the stream ids. Packets then reach the watch receiver either from the fixture's pump thread
 * or through two connections to a local test server. Shares end in three ways: the window closes,
 * the test stops the session, or a faked hotkey fires.
 */
#include "program_paths.h"
#include "capture_helper/x11_pattern.h"
#include "connection/connection.h"
#include "platform/global_hotkeys/hotkey.h"
#include "screen_sender/capture_start.h"
#include "server/test_server.h"
#include "share_fixture.h"
#include "watch_receiver/watch_receiver.h"

#include <gtest/gtest.h>

#include "testing/x_display.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdlib>
#include <thread>

namespace tamvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Ctrl+Shift+F10: apart from the keys of the other tests.
const Hotkey kStopKey{0x79, kModCtrl | kModShift, "F10"};

class ShareE2E : public ::testing::Test {
  protected:
    // GTEST_SKIP returns from SetUp, so without DISPLAY neither the log folder nor the X
    // connection is touched. TearDown still runs then and finds no thread to join.
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server";
        // Called for its side effect: the first call in the process creates the folder and points
        // the incident log at it.
        share_test::incident_dir();
        ASSERT_NE(testing_x::held_display(), nullptr);
    }
    // A failed ASSERT leaves the test body early, so the pump is ended here: destroying a joinable
    // std::thread terminates the process. The flag has to be cleared before the join, or the loop
    // would never return.
    void TearDown() override {
        if (pump_.joinable()) {
            pumping_ = false;
            pump_.join();
        }
    }

    // The source is "w:" and a decimal window id for one window, or "s:0" for the screen. Width
    // and height are the size asked of the stream, which need not be that of the source.
    CaptureStartRequest share(const std::string& source, uint32_t w, uint32_t h) {
        CaptureStartRequest r;
        r.stop_key = kStopKey;
        r.events = a_.sender;
        r.settings.width = w;
        r.settings.height = h;
        r.settings.fps = 30;
        r.settings.bitrate = 800000;
        r.source = source;
        r.memory_limit_mib = 2048;
        // Names "client" in the folder of REAL_HELPER: a helper at /b/bin/helper would give
        // /b/bin/client.
        r.own_executable = fs::path(REAL_HELPER).parent_path() / "client";
        return r;
    }

    // Returns null after recording a test failure, since a fatal ASSERT cannot be used in a
    // function that returns a value. Callers have to check the result before using it.
    std::shared_ptr<WatchReceiver> watch(uint32_t w, uint32_t h) {
        WatchStartRequest r;
        // The same id that the tests pass to set_stream_ids on the sharing session.
        r.stream_id = 300;
        r.width = w;
        r.height = h;
        r.events = b_.sender;
        r.own_executable = fs::path(REAL_HELPER).parent_path() / "client";
        auto rec = start_watch_receiver(r);
        EXPECT_TRUE(rec) << (rec ? "" : rec.error());
        if (!rec) return nullptr;
        (*rec)->resync();
        return *rec;
    }

    // What the connection does in between: A's packets, as they leave, reach B's receiver, and B's
    // keyframe requests reach A.
    void pump(std::shared_ptr<ScreenSession> s, std::shared_ptr<WatchReceiver> r) {
        // Set before the thread starts; otherwise the loop could see false on its first check and
        // end at once.
        pumping_ = true;
        // The shared pointers are captured by value, so session and receiver stay alive until
        // TearDown joins the thread, even after the test body has dropped its own copies.
        pump_ = std::thread([this, s, r] {
            while (pumping_) {
                while (auto p = s->next_main_video_packet()) r->accept_media_packet(*p);
                if (r->resync_request()) s->request_keyframe();
                // The inner loop has emptied the session's queue by now, so the pause keeps the
                // thread from spinning without holding back packets that were ready.
                std::this_thread::sleep_for(2ms);
            }
        });
    }

    // Events of other types met on the way are discarded, so waits have to follow the order of the
    // events: waiting for CaptureEnded first would lose a CaptureStarted. The 20 ms slices let the
    // deadline be checked again on a quiet channel.
    template <class T>
    std::optional<T> wait(SessionChannel& ch, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until)
            if (auto e = ch.receiver.recv_for(20ms))
                if (auto* v = e->get<T>()) return *v;
        return std::nullopt;
    }

    // A client of the local test server in its voice channel 5; its connection's own events apart.
    struct Member {
        // Declared before the connection that gets its sender, so it is destroyed after it.
        SessionChannel channel = SessionChannel::create();
        std::optional<Connection> conn;
        // One ten-second deadline covers both waits. If Connected never comes, the request is
        // still sent, but the second loop finds the deadline passed and the result is false.
        bool join(vdrm_test::TestServer& server, const std::string& token) {
            conn = Connection::start(server.base_url(), token, channel.sender);
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (std::chrono::steady_clock::now() < until)
                if (auto e = channel.receiver.recv_for(50ms); e && e->is<SessionEvent::Connected>()) break;
            conn->send_json({{"t", "join_voice"}, {"channel_id", 5}});
            while (std::chrono::steady_clock::now() < until)
                if (auto e = channel.receiver.recv_for(50ms))
                    if (auto* m = e->get<SessionEvent::ServerMessage>(); m && m->value.value("t", "") == "voice_joined")
                        return true;
            return false;
        }
    };

    // XTest takes keycodes, so the keysyms are translated first. The modifiers go down before F10
    // and come up after it, so that F10 is pressed while both are held, as kStopKey requires.
    static void press_stop_key() {
        Display* d = testing_x::held_display();
        const KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L), shift = XKeysymToKeycode(d, XK_Shift_L),
                      f10 = XKeysymToKeycode(d, XK_F10);
        for (KeyCode k : {ctrl, shift, f10}) XTestFakeKeyEvent(d, k, True, 0);
        for (KeyCode k : {f10, shift, ctrl}) XTestFakeKeyEvent(d, k, False, 0);
        // Flushes the faked events and waits until the X server has handled them; otherwise they
        // could sit in Xlib's output buffer.
        XSync(d, False);
    }

    SessionChannel a_ = SessionChannel::create();
    SessionChannel b_ = SessionChannel::create();
    // Atomic because TearDown writes it while the pump thread reads it.
    std::atomic<bool> pumping_{false};
    std::thread pump_;
};

TEST_F(ShareE2E, AWindowShareIsWatchedAndEndsWithTheWindow) {
    auto win = std::make_unique<tcap_test::TestWindow>(40, 40, 320, 240);
    ASSERT_TRUE(win->ok());
    win->draw(tcap_test::flat_picture(320, 240, 0x20, 0x40, 0xE0));
    auto started = start_capture_helper(share("w:" + std::to_string(long(win->id())), 320, 240));
    ASSERT_TRUE(started) << started.error();
    auto s = *started;
    auto start_msg = wait<SessionEvent::CaptureStarted>(a_, 10s);
    ASSERT_TRUE(start_msg);
    ASSERT_TRUE(start_msg->start["codec"].is_string());
    s->set_stream_ids(300, 0);

    auto r = watch(320, 240);
    ASSERT_TRUE(r);
    pump(s, r);
    ASSERT_TRUE(wait<SessionEvent::WatchFrame>(b_, 10s)) << "B decodes A's window";
    auto frame = r->current_frame();
    ASSERT_TRUE(frame);
    // Fatal on a mismatch, because the pixel offset below is computed for rows of 320 pixels.
    ASSERT_EQ(frame->width, 320u);
    // The centre pixel, row 120 and column 160, at four bytes a pixel: (120 * 320 + 160) * 4 =
    // 154240. The bytes there are blue, green, red.
    const uint8_t* mid = frame->bgra.data() + (size_t(120) * 320 + 160) * 4;
    // Video coding is lossy, so each channel may be off by 24: a drawn 0x20 (32) passes from 8 to
    // 56.
    EXPECT_NEAR(mid[0], 0x20, 24);
    EXPECT_NEAR(mid[1], 0x40, 24);
    EXPECT_NEAR(mid[2], 0xE0, 24);

    // Closing the shared window ends the share; its stop says why, and it is no reason to widen the
    // share to the whole screen.
    win->destroy();
    auto ended = wait<SessionEvent::CaptureEnded>(a_, 15s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->reason, "Процесс захвата завершился");
    EXPECT_EQ(ended->exit_code, 0) << "the window's end is the helper's normal end";
    EXPECT_FALSE(low_layer_fallback_applies(ended->reason, ended->exit_code, true, false));
    r->stop_with_reason("Просмотр остановлен");
}

TEST_F(ShareE2E, TheScreenShareIsWatched) {
    tcap_test::TestWindow win(0, 0, 640, 360);
    ASSERT_TRUE(win.ok());
    win.draw(tcap_test::flat_picture(640, 360, 0xD0, 0x30, 0x10));
    auto started = start_capture_helper(share("s:0", 640, 360));
    ASSERT_TRUE(started) << started.error();
    auto s = *started;
    ASSERT_TRUE(wait<SessionEvent::CaptureStarted>(a_, 10s));
    s->set_stream_ids(300, 0);
    auto r = watch(640, 360);
    ASSERT_TRUE(r);
    pump(s, r);
    ASSERT_TRUE(wait<SessionEvent::WatchFrame>(b_, 10s));
    auto frame = r->current_frame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 640u);
    stop_screen_session(*s, "Демонстрация остановлена");
    r->stop_with_reason("Просмотр остановлен");
}

// Two clients in one voice channel of the local test server: A's stream reaches B's receiver through
// the server, and the emergency key stops the share and cuts A's connection.
TEST_F(ShareE2E, AStreamThroughTheServerAndTheEmergencyKey) {
    // The whole screen goes out scaled: the window covers it.
    Display* d = testing_x::held_display();
    // Window, share and receiver all take the screen's size, so the sampled centre of the frame
    // lies inside the coloured window.
    const uint32_t sw = uint32_t(DisplayWidth(d, DefaultScreen(d))), sh = uint32_t(DisplayHeight(d, DefaultScreen(d)));
    tcap_test::TestWindow win(0, 0, sw, sh);
    ASSERT_TRUE(win.ok());
    vdrm_test::TestServer server;
    ASSERT_TRUE(server.start());
    // Each member has its own channel for connection events; capture and watch events still arrive
    // on the fixture's a_ and b_.
    Member a, b;
    ASSERT_TRUE(a.join(server, server.add_account("100000000000000001", "user1")));
    ASSERT_TRUE(b.join(server, server.add_account("100000000000000002", "user2")));
    auto r = watch(sw, sh);
    ASSERT_TRUE(r);
    // The connections do the pump's work in this test. The receiver is attached before the share
    // starts, so it is in place for the first packets.
    b.conn->add_watch(r);
    auto started = start_capture_helper(share("s:0", sw, sh));
    ASSERT_TRUE(started) << started.error();
    auto s = *started;
    ASSERT_TRUE(wait<SessionEvent::CaptureStarted>(a_, 10s));
    s->set_stream_ids(300, 0);
    a.conn->set_share(s);

    // Each colour drawn on A's screen shows in B's frame: the stream keeps flowing after its first
    // picture.
    auto shows = [&](uint8_t b, uint8_t g, uint8_t rd) {
        // In this lambda b is the blue value and hides the member of that name.
        win.draw(tcap_test::flat_picture(sw, sh, b, g, rd));
        // A frame still on its way may show the earlier picture, so a mismatch means another try
        // until the deadline, not a failure.
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
            if (!wait<SessionEvent::WatchFrame>(b_, 200ms)) continue;
            auto f = r->current_frame();
            if (!f || f->width != sw) continue;
            const uint8_t* mid = f->bgra.data() + (size_t(sh / 2) * sw + sw / 2) * 4;
            // Successive pictures differ by far more than the tolerance in some channel, for
            // example blue 0xD0 against 0x10, so an old frame cannot pass for the new one.
            if (std::abs(int(mid[0]) - b) < 24 && std::abs(int(mid[1]) - g) < 24 && std::abs(int(mid[2]) - rd) < 24)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(shows(0xD0, 0x30, 0x10)) << "B shows A's screen";
    EXPECT_TRUE(shows(0x10, 0xC0, 0x30)) << "B shows A's second picture";
    EXPECT_TRUE(shows(0x30, 0x10, 0xC0)) << "B shows A's third picture";

    press_stop_key();
    auto ended = wait<SessionEvent::CaptureEnded>(a_, 10s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->reason, "Демонстрация аварийно остановлена; голосовое соединение отключено");
    std::optional<SessionEvent::ConnectionLost> lost;
    // Reads A's connection channel, not a_, because the lost connection is reported apart from the
    // end of the share.
    for (auto until = std::chrono::steady_clock::now() + 10s; !lost && std::chrono::steady_clock::now() < until;)
        if (auto e = a.channel.receiver.recv_for(50ms))
            if (auto* l = e->get<SessionEvent::ConnectionLost>()) lost = *l;
    EXPECT_TRUE(lost) << "A's connection is cut";
    r->stop_with_reason("Просмотр остановлен");
    a.conn->stop_all_media();
    b.conn->stop_all_media();
}

}  // namespace
}  // namespace tamvex
