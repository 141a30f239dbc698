#include "program_paths.h"
#include "screen_sender/capture_start.h"

#include "media_packet/media_packet.h"
#include "platform/global_hotkeys/key_capture.h"
#include "platform/global_hotkeys/x11_hotkey_grabber.h"
#include "platform/window_list/window_list.h"
#include "share_fixture.h"
#include "voice_hotkeys/voice_hotkeys.h"

#include <gtest/gtest.h>

#include "testing/x_display.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace tamvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Ctrl+Shift+F11: a key no other test of the run grabs.
const Hotkey kStopKey{0x7A, kModCtrl | kModShift, "F11"};

// Without low, the low layer's fields keep their defaults, and the command line built from them
// then has no --low part.
StreamSettings settings(bool low) {
    StreamSettings s;
    s.width = 1280;
    s.height = 720;
    s.fps = 30;
    s.bitrate = 1800000;
    if (low) {
        s.low_layer = 1;
        s.low_width = 854;
        s.low_height = 480;
        s.low_fps = 30;
        s.low_bitrate = 900000;
    }
    return s;
}

// A program folder with the stand-in beside a client that need not exist, and the stand-in's record.
class CaptureStart : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip leaves SetUp here with dir_ still empty. TearDown runs all the same, which is why
        // it checks dir_ before removing anything.
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the emergency key needs an X server";
        share_test::incident_dir();
        char tmpl[] = "/tmp/tamvex-start-XXXXXX";
        dir_ = fs::path(::mkdtemp(tmpl));
        // The start looks for the helper under this name in the folder of own_executable, so the
        // copy has to carry it.
        fs::copy_file(STANDIN_HELPER, dir_ / kCaptureHelperName);
        record_ = dir_ / "record.txt";
        ::setenv("TAMVEX_STANDIN_OUT", record_.c_str(), 1);
        display_ = testing_x::held_display();
        ASSERT_NE(display_, nullptr);
    }
    void TearDown() override {
        set_key_capture_running(false);  // also after a test that failed with a capture running
        ::unsetenv("TAMVEX_STANDIN");
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // The script travels in the environment and not in the request: building a second request
    // changes what a helper started later will do, also one started from an earlier request. Build
    // it right before the start.
    CaptureStartRequest request(const char* script, bool low = false) {
        ::setenv("TAMVEX_STANDIN", script, 1);
        CaptureStartRequest r;
        r.voice_channel_id = 9;
        r.stop_key = kStopKey;
        r.events = channel_.sender;
        r.settings = settings(low);
        r.source = "w:4242";
        r.memory_limit_mib = 300;
        r.own_executable = dir_ / "tamvex-vendrimoor-native";
        return r;
    }

    // The record stays until TearDown, so an empty result proves that no helper ran just as long
    // as the test has not started one before.
    std::string record() const { return testing_files::slurp(record_); }

    // Events of other types that arrive meanwhile are thrown away, so a test must wait for events
    // in the order in which they come; one that was skipped over cannot be waited for later.
    // Returns nullopt once the limit has passed, give or take one 50 ms turn.
    template <class T>
    std::optional<T> wait_event(std::chrono::milliseconds limit = 5s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            auto e = channel_.receiver.recv_for(50ms);
            if (e)
                if (auto* v = e->get<T>()) return *v;
        }
        return std::nullopt;
    }

    // XTest takes keycodes, so the keys are looked up in the display's current layout. The
    // modifiers go down before F11, or the press would not match a grab of Ctrl+Shift+F11. XSync
    // returns after the server has handled all six events.
    void press_stop_key() {
        KeyCode ctrl = XKeysymToKeycode(display_, XK_Control_L);
        KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
        KeyCode f11 = XKeysymToKeycode(display_, XK_F11);
        for (KeyCode k : {ctrl, shift, f11}) XTestFakeKeyEvent(display_, k, True, 0);
        for (KeyCode k : {f11, shift, ctrl}) XTestFakeKeyEvent(display_, k, False, 0);
        XSync(display_, False);
    }

    fs::path dir_;
    fs::path record_;
    Display* display_ = nullptr;
    SessionChannel channel_ = SessionChannel::create();
};

// Grabs the key for another client once the share before has let go of it (within its thread's turn).
std::optional<std::string> grab_when_free(X11HotkeyGrabber& g, const Hotkey& key) {
    // The initial text gets the loop into its first try. A hundred tries 10 ms apart give the
    // former holder about a second; after that the last error is returned, and nullopt means the
    // key is held by g.
    std::optional<std::string> err = "held";
    for (int i = 0; i < 100 && err; ++i) {
        err = g.grab(1, key);
        if (err) std::this_thread::sleep_for(10ms);
    }
    return err;
}

TEST(CaptureHelperArgs, OrderAndOptionalParts) {
    using V = std::vector<std::string>;
    // Comparing whole lists fixes the order as well as the values. The main layer's width and
    // height are two options, while the low layer's size is one, 854x480.
    const V base{"--source", "s:0", "--parent", "77", "--width", "1280", "--height", "720",
                 "--fps", "30", "--bitrate", "1800000"};
    EXPECT_EQ(capture_helper_args(settings(false), "s:0", 77, false), base);
    V full = base;
    full.insert(full.end(), {"--low", "854x480", "--low-fps", "30", "--low-bitrate", "900000", "--audio", "1"});
    EXPECT_EQ(capture_helper_args(settings(true), "s:0", 77, true), full);
}

TEST(SharePrefs, MemoryLimit) {
    using J = nlohmann::ordered_json;
    // A whole number from 0 to 4294967295 under "media" is taken as it stands; a value that is
    // absent, negative, fractional, too large or of another type gives 2048. The two rows around
    // 2^32 show that the range has to be checked before the number is narrowed to 32 bits.
    const std::pair<J, uint32_t> limits[] = {
        {J::object(), 2048},
        {J{{"media", 3}}, 2048},
        {J{{"helperMemLimitMb", 512}}, 2048},  // only under "media"
        {J{{"media", {{"helperMemLimitMb", 0}}}}, 0},
        {J{{"media", {{"helperMemLimitMb", 512}}}}, 512},
        {J{{"media", {{"helperMemLimitMb", 4294967295ull}}}}, 4294967295u},
        {J{{"media", {{"helperMemLimitMb", 4294967296ull}}}}, 2048},  // would wrap to 0, no limit
        {J{{"media", {{"helperMemLimitMb", UINT64_MAX}}}}, 2048},
        {J{{"media", {{"helperMemLimitMb", -1}}}}, 2048},
        {J{{"media", {{"helperMemLimitMb", 1.5}}}}, 2048},
        {J{{"media", {{"helperMemLimitMb", "512"}}}}, 2048},
    };
    for (const auto& [prefs, want] : limits) EXPECT_EQ(helper_memory_limit_pref(prefs), want) << prefs.dump();
}

// The first call has all that the fallback needs. Each call after it changes a single argument, so
// a failure points to the condition that was lost.
TEST(LowLayerFallback, OnlyForAHelperThatRefusedTheLowLayer) {
    EXPECT_TRUE(low_layer_fallback_applies("Процесс захвата завершился", 64, true, false));
    EXPECT_FALSE(low_layer_fallback_applies("Процесс захвата завершился", 4, true, false))
        << "a capture failure (a closed window) is no reason to restart";
    EXPECT_FALSE(low_layer_fallback_applies("Процесс захвата завершился", std::nullopt, true, false));
    EXPECT_FALSE(low_layer_fallback_applies("Процесс захвата завершился", 64, false, false));
    EXPECT_FALSE(low_layer_fallback_applies("Процесс захвата завершился", 64, true, true));
    EXPECT_FALSE(low_layer_fallback_applies("Ошибка захвата: x", 64, true, false));
}

TEST_F(CaptureStart, HelperMustBeAFileBesideTheClient) {
    fs::remove(dir_ / kCaptureHelperName);
    auto r = start_capture_helper(request("exit:0"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Модуль захвата не найден рядом с программой");
    // A directory of that name exists but cannot be run, so a mere check for existence would let
    // it through.
    fs::create_directory(dir_ / kCaptureHelperName);
    r = start_capture_helper(request("exit:0"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Модуль захвата не найден рядом с программой");
}

TEST_F(CaptureStart, RunsTheHelperWithItsCommandLineAndMemoryLimit) {
    auto r = start_capture_helper(request("args", true));
    ASSERT_TRUE(r) << r.error();
    auto session = *r;
    // The helper writes its record in its own time. The start event is the sign that it has got
    // that far; reading earlier could find the record empty or half written.
    ASSERT_TRUE(wait_event<SessionEvent::CaptureStarted>());
    const std::string rec = record();
    // The parent passed to the helper is the process id of the client itself, here the test
    // program.
    EXPECT_NE(rec.find("--source\nw:4242\n--parent\n" + std::to_string(::getpid()) + "\n"), std::string::npos) << rec;
    EXPECT_NE(rec.find("--low\n854x480\n"), std::string::npos) << rec;
    EXPECT_EQ(rec.find("--audio"), std::string::npos) << rec;
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_NE(rec.find("limit 300\n"), std::string::npos) << rec;
#else
    std::printf("memory limit not checked: the address checker's helper cannot run under one\n");
#endif
    stop_screen_session(*session, "Демонстрация остановлена");
    auto ended = wait_event<SessionEvent::CaptureEnded>();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->reason, "Демонстрация остановлена");
}

// Killed by a signal, the helper's code is that signal's number, negative.
TEST_F(CaptureStart, TheHelpersOwnEndCarriesItsExitCode) {
    for (const auto& [script, code] : {std::pair{"exit:0", 0}, {"exit:4", 4}, {"signal:9", -9}}) {
        const size_t mark = share_test::incidents().size();
        auto r = start_capture_helper(request(script));
        ASSERT_TRUE(r) << r.error();
        auto ended = wait_event<SessionEvent::CaptureEnded>();
        ASSERT_TRUE(ended) << code;
        EXPECT_EQ(ended->reason, "Процесс захвата завершился");
        EXPECT_EQ(ended->exit_code, code);
        // All three shares post to the same channel, so the number shows that this end belongs to
        // the current share and is not left over from the one before.
        EXPECT_EQ(ended->screen, (*r)->session_number);
        auto exits = share_test::incidents_since(mark, "capture_helper_exit");
        ASSERT_EQ(exits.size(), 1u);
        EXPECT_EQ(exits[0]["exit_code"], code);
        // A helper that ends by itself leaves two kinds of record, its exit and the stop of the
        // share, one of each.
        EXPECT_EQ(share_test::incidents_since(mark, "screen_stop_capture").size(), 1u);
    }
}

TEST_F(CaptureStart, HelperErrorStopsWithItsTextAndNoExitRecord) {
    const size_t mark = share_test::incidents().size();
    auto r = start_capture_helper(request("error"));
    ASSERT_TRUE(r) << r.error();
    auto ended = wait_event<SessionEvent::CaptureEnded>();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->reason, "Ошибка захвата: нет экрана");
    // The share was stopped by the helper's message and not by its exit, so there is no code to
    // report.
    EXPECT_EQ(ended->exit_code, std::nullopt);
    EXPECT_TRUE(share_test::incidents_since(mark, "capture_helper_exit").empty());
}

TEST_F(CaptureStart, KeyframeCommandBringsUnitsThatOverflowTheQueue) {
    auto r = start_capture_helper(request("frames"));
    ASSERT_TRUE(r) << r.error();
    auto s = *r;
    ASSERT_TRUE(wait_event<SessionEvent::CaptureStarted>());
    s->set_stream_ids(300, 0);  // asks the helper for a keyframe: it answers with a key and four deltas
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (s->main_queue.overflows() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    // The queue holds three units: the key and two deltas fit, and the third delta empties it. The
    // fourth delta then finds the queue waiting for a keyframe and is dropped without a second
    // overflow.
    EXPECT_EQ(s->main_queue.overflows(), 1u) << "the fourth unit empties the queue";
    EXPECT_TRUE(s->main_queue.waiting_for_keyframe());
    // The overflow asks for a keyframe as well, but so soon after the first request that the
    // throttle can swallow it. Without this pause the explicit request below could be refused too.
    std::this_thread::sleep_for(300ms);  // past the throttle: the next request reaches the helper
    EXPECT_TRUE(s->request_keyframe());
    while (s->main_queue.size() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    auto key = s->next_main_video_packet();
    auto delta = s->next_main_video_packet();
    ASSERT_TRUE(key && delta);
    // Kind 2, then the id 300 as 0 0 1 44, since 300 is 1 * 256 + 44. The sequence number is still
    // 0 although units were queued before: numbers are given when a packet is built, and the
    // emptied units never became packets.
    EXPECT_EQ(std::vector<uint8_t>(key->begin(), key->begin() + 9), (std::vector<uint8_t>{2, 0, 0, 1, 44, 0, 0, 0, 0}));
    EXPECT_EQ(std::string(key->begin() + 9, key->end()), "K1");
    EXPECT_EQ((*delta)[0], 3);
    EXPECT_EQ(read_media_header(*delta)->seq, 1);
    EXPECT_EQ(std::string(delta->begin() + 9, delta->end()), "D0");
    stop_screen_session(*s, "Демонстрация остановлена");
}

TEST_F(CaptureStart, AKeyHeldByAnotherClientFailsTheStart) {
    // Also once the stream picker has listed the windows and drawn their pictures, which raises
    // errors of its own (on a window that is gone).
    for (const bool picker_opened : {false, true}) {
        SCOPED_TRACE(picker_opened ? "after the picker" : "first");
        if (picker_opened) {
            (void)list_capture_windows();
            EXPECT_FALSE(window_thumbnail(0x7ffffff0, 160, 90)) << "no such window";
        }
        // Made anew in each round, so the grab of the first round ends with it and the second can
        // take the key again.
        X11HotkeyGrabber other;
        ASSERT_EQ(grab_when_free(other, kStopKey), std::nullopt);
        const size_t mark = share_test::incidents().size();
        auto r = start_capture_helper(request("args"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Аварийная клавиша Ctrl+Shift+F11 недоступна");
        EXPECT_EQ(record(), "") << "no helper was started";
        // The start fails before a helper exists, yet the session is stopped like any other and
        // leaves its one record.
        EXPECT_EQ(share_test::incidents_since(mark, "screen_stop_other").size(), 1u);
    }
}

// The program's voice hotkeys, on a thread of their own as the program runs them.
class VoiceKeys {
  public:
    // The thread uses config_ and events_ from its first moment, so both have to be constructed
    // before it.
    VoiceKeys() : thread_([this] { run_global_hotkeys(config_, events_.sender); }) {}
    ~VoiceKeys() {
        // Closing the channel is what ends the hotkey loop; a join without it would never return.
        config_->close();
        thread_.join();
    }
    // Sends a set and waits until the thread has taken it.
    void apply(VoiceHotkeyConfig c) {
        // The counter is read before sending. Read afterwards, it could already include this set,
        // and the loop below, which has no time limit, would wait for a change that never comes.
        const uint64_t before = config_->handled.load();
        config_->send(std::move(c));
        while (config_->handled.load() == before) std::this_thread::sleep_for(2ms);
    }
    // The texts of refused keys and the actions posted within `wait`.
    std::pair<std::vector<std::string>, std::vector<SessionEvent::HotkeyAction>> events(
        std::chrono::milliseconds wait = 300ms) {
        std::pair<std::vector<std::string>, std::vector<SessionEvent::HotkeyAction>> out;
        // The whole time is waited out even when something arrives early, so an empty list means
        // that nothing came within it. What is returned here has left the channel and will not
        // show up in a later call.
        const auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until)
            if (auto e = events_.receiver.recv_for(20ms)) {
                if (auto* r = e->get<SessionEvent::HotkeyRefused>()) out.first.push_back(r->text);
                if (auto* h = e->get<SessionEvent::Hotkey>()) out.second.push_back(h->action);
            }
        return out;
    }

  private:
    std::shared_ptr<VoiceHotkeyChannel> config_ = std::make_shared<VoiceHotkeyChannel>();
    SessionChannel events_ = SessionChannel::create();
    // Declared last on purpose: members are constructed in this order, and the thread must not
    // start before the two channels above it exist.
    std::thread thread_;
};

// A voice hotkey on the stop key keeps it: a share then does not start, and says why; bound while
// a share runs, the share keeps it to its end, the user is told so, and the voice hotkey has it after.
TEST_F(CaptureStart, AVoiceHotkeyOnTheStopKey) {
    using Action = SessionEvent::HotkeyAction;
    VoiceKeys voice;
    // The key goes into the first of the three places, the one whose press arrives as ToggleMute
    // at the end of the test.
    voice.apply({kStopKey, std::nullopt, std::nullopt});
    auto refused = start_capture_helper(request("args"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Аварийная клавиша Ctrl+Shift+F11 недоступна: занята горячей клавишей голоса. Выбери другую клавишу");
    EXPECT_EQ(record(), "") << "no helper was started";

    // An empty set lets go of the key. apply returns after the hotkey thread has taken the set, so
    // the start below does not race with it.
    voice.apply({});
    auto r = start_capture_helper(request("args"));
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(wait_event<SessionEvent::CaptureStarted>());
    voice.apply({kStopKey, std::nullopt, std::nullopt});
    EXPECT_EQ(voice.events().first,
              (std::vector<std::string>{"Клавиша Ctrl+Shift+F11 сейчас — аварийная остановка демонстрации; "
                                        "горячей клавишей голоса она станет, когда показ закончится"}));
    press_stop_key();
    auto ended = wait_event<SessionEvent::CaptureEnded>();
    ASSERT_TRUE(ended);
    EXPECT_NE(ended->reason.find("аварийно"), std::string::npos) << ended->reason;
    EXPECT_EQ(voice.events().second, (std::vector<Action>{})) << "the press was the share's";
    // Once the share's thread has let go of the key (within its turn), the press is the voice hotkey's.
    std::vector<Action> actions;
    // Presses are repeated because the first ones may come before the voice hotkey holds the key.
    // The loop ends at the first answer, so a single ToggleMute is expected.
    for (int i = 0; i < 50 && actions.empty(); ++i) {
        press_stop_key();
        actions = voice.events(50ms).second;
    }
    EXPECT_EQ(actions, (std::vector<Action>{Action::ToggleMute}));
    // The refusal was reported once, while the share ran; getting the key later brings no further
    // text.
    EXPECT_EQ(voice.events().first, (std::vector<std::string>{}));
}

// A key capture gets the stop key: pressed to be chosen, it would end the share and the call. Also
// the press that comes as the capture begins, before the share's thread lets go of the key.
TEST_F(CaptureStart, AKeyCaptureGetsTheStopKey) {
    auto r = start_capture_helper(request("args"));
    ASSERT_TRUE(r) << r.error();
    auto s = *r;
    ASSERT_TRUE(wait_event<SessionEvent::CaptureStarted>());
    testing_x::RootKeys root;
    set_key_capture_running(true);
    // Pressed before the share's next turn lets go of it: the capture's all the same.
    press_stop_key();
    EXPECT_TRUE(root.pressed(XK_F11));
    {
        // A successful grab by another client is the proof that the share no longer holds the key.
        // The inner scope ends that grab, otherwise the next press would go to this client and not
        // to the root window.
        X11HotkeyGrabber other;
        ASSERT_EQ(grab_when_free(other, kStopKey), std::nullopt) << "the share let go of its key";
    }
    press_stop_key();
    EXPECT_TRUE(root.pressed(XK_F11));
    // Neither of the two presses has stopped the share.
    EXPECT_TRUE(s->active.load());
    set_key_capture_running(false);
    // Taken again within the share's turn, the key stops the share.
    std::optional<SessionEvent::CaptureEnded> ended;
    // The share takes the key back at its next turn and not at once, so a press may come too
    // early; up to fifty rounds of press and wait allow for that.
    for (int i = 0; i < 50 && !ended; ++i) {
        press_stop_key();
        ended = wait_event<SessionEvent::CaptureEnded>(50ms);
    }
    ASSERT_TRUE(ended);
    EXPECT_NE(ended->reason.find("аварийно"), std::string::npos) << ended->reason;
}

TEST_F(CaptureStart, TheHelperGetsNoDescriptorBeyondItsStandardStreams) {
    // As the sound server's shared memory arrives: a descriptor without close-on-exec.
    const int leaked = ::memfd_create("leak", 0);
    ASSERT_GE(leaked, 0);
    // dup2 also leaves close-on-exec off, so both descriptors would be inherited by default. The
    // high number catches a cleanup that covers just the lowest descriptors.
    const int high = ::dup2(leaked, 200);
    ASSERT_EQ(high, 200);
    auto r = start_capture_helper(request("args"));
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(wait_event<SessionEvent::CaptureStarted>());
    const std::string rec = record();
    const auto at = rec.find("\nfds");
    ASSERT_NE(at, std::string::npos) << rec;
    // Cuts out what follows "fds" on its line, for example " 0 1 2", and adds a space. With a
    // space on both sides of each number, a search for " 5 " does not match 15.
    const std::string fds = rec.substr(at + 4, rec.find('\n', at + 1) - at - 4) + " ";
    for (int fd : {leaked, high})
        EXPECT_EQ(fds.find(" " + std::to_string(fd) + " "), std::string::npos) << fds;
    stop_screen_session(**r, "Демонстрация остановлена");
    ASSERT_TRUE(wait_event<SessionEvent::CaptureEnded>());
    ::close(leaked);
    ::close(high);
}

TEST_F(CaptureStart, TheEmergencyKeyStopsTheShareAndCutsTheSocket) {
    auto r = start_capture_helper(request("args"));
    ASSERT_TRUE(r) << r.error();
    auto s = *r;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // The session gets a duplicate, so the test still owns both of its descriptors and closes them
    // itself.
    ASSERT_TRUE(s->attach_socket_clone(::dup(fds[0])));
    ASSERT_TRUE(wait_event<SessionEvent::CaptureStarted>());
    press_stop_key();
    auto ended = wait_event<SessionEvent::CaptureEnded>();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->reason, "Демонстрация аварийно остановлена; голосовое соединение отключено");
    char c;
    // 0 means the end of the stream. fds[0] is still open here, so closing the duplicate would not
    // be enough: the connection itself has to be shut down. If it were not, MSG_DONTWAIT would
    // make recv return -1 at once.
    EXPECT_EQ(::recv(fds[1], &c, 1, MSG_DONTWAIT), 0);
    ::close(fds[0]);
    ::close(fds[1]);
    // The key is let go within a turn of the stop thread: another client may take it again.
    X11HotkeyGrabber other;
    EXPECT_EQ(grab_when_free(other, kStopKey), std::nullopt);
}

TEST_F(CaptureStart, AStopDuringTheStartCancelsItAndLeavesNoHelper) {
    pid_t helper = -1;
    const size_t mark = share_test::incidents().size();
    auto req = request("sleep");
    // The hook is called with the helper's process id while the start is still under way, which
    // places the stop exactly between the spawn and the return of the start.
    req.on_spawned = [&](ScreenSession& s, pid_t pid) {
        helper = pid;
        s.emergency_stop();
    };
    auto r = start_capture_helper(std::move(req));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Демонстрация отменена");
    ASSERT_GT(helper, 0);
    // Signal 0 sends nothing and just asks whether the process exists. A killed child that nobody
    // has waited for still exists, so -1 shows that it was reaped as well.
    EXPECT_EQ(::kill(helper, 0), -1) << "the helper was killed and reaped";
    EXPECT_EQ(share_test::incidents_since(mark, "screen_stop_hotkey").size(), 1u) << "one stop, not two";
    auto ended = wait_event<SessionEvent::CaptureEnded>();
    ASSERT_TRUE(ended);
    // Both the stop and the cancelled start could report an end; the user must see one.
    EXPECT_FALSE(wait_event<SessionEvent::CaptureEnded>(300ms));
}

TEST_F(CaptureStart, TheAsynchronousStartHandsTheResultOver) {
    std::promise<CaptureStartResult> got;
    start_capture_helper_async(request("args"), [&](CaptureStartResult r) { got.set_value(std::move(r)); });
    // Blocks until the callback has delivered the result. The callback holds the promise by
    // reference, so the test must not return before that.
    auto r = got.get_future().get();
    ASSERT_TRUE(r) << r.error();
    stop_screen_session(**r, "Демонстрация остановлена");
}

}  // namespace
}  // namespace tamvex
