#include "voice_hotkeys/voice_hotkeys.h"

#include "diagnostics/diagnostics.h"
#include "diagnostics/tester.h"
#include "platform/global_hotkeys/hotkey.h"
#include "platform/global_hotkeys/key_capture.h"
#include "platform/global_hotkeys/own_keys.h"
#include "platform/global_hotkeys/x11_hotkey_grabber.h"

#include <gtest/gtest.h>

#include "testing/x_display.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tamvex {
namespace {

using namespace std::chrono_literals;
using Action = SessionEvent::HotkeyAction;

// Ctrl+Shift+F7/F8/F9: keys no other test of the run grabs.
const Hotkey kMute{0x76, kModCtrl | kModShift, "F7"};
const Hotkey kDeafen{0x77, kModCtrl | kModShift, "F8"};
const Hotkey kPtt{0x78, kModCtrl | kModShift, "F9"};

class VoiceHotkeys : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server";
        d_ = testing_x::held_display();
        ASSERT_NE(d_, nullptr);
        thread_ = std::thread([this] { run_global_hotkeys(config_, channel_.sender); });
    }
    void TearDown() override {
        set_key_capture_running(false);  // also after a test that failed with a capture running
        release_own_keys(KeyHolder::StopKey);
        if (thread_.joinable()) {
            config_->close();
            thread_.join();
        }
    }

    // Sends a configuration and waits until the thread has registered it.
    void apply(VoiceHotkeyConfig c) {
        const uint64_t before = config_->handled.load();
        config_->send(c);
        while (config_->handled.load() == before) std::this_thread::sleep_for(2ms);
    }
    void key(unsigned long sym, bool down) {
        XTestFakeKeyEvent(d_, XKeysymToKeycode(d_, sym), down, 0);
        XSync(d_, False);
    }
    void chord(unsigned long sym, bool down) {
        if (down) {
            key(XK_Control_L, true);
            key(XK_Shift_L, true);
            key(sym, true);
        } else {
            key(sym, false);
            key(XK_Shift_L, false);
            key(XK_Control_L, false);
        }
    }
    // The actions posted within `wait`; the texts of refused keys go to refused_.
    std::vector<Action> actions(std::chrono::milliseconds wait = 300ms) {
        std::vector<Action> out;
        const auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until)
            if (auto e = channel_.receiver.recv_for(20ms)) {
                if (auto* h = e->get<SessionEvent::Hotkey>()) out.push_back(h->action);
                if (auto* r = e->get<SessionEvent::HotkeyRefused>()) refused_.push_back(r->text);
            }
        return out;
    }
    std::vector<Action> press(unsigned long sym) {
        chord(sym, true);
        chord(sym, false);
        return actions();
    }

    Display* d_ = nullptr;
    std::shared_ptr<VoiceHotkeyChannel> config_ = std::make_shared<VoiceHotkeyChannel>();
    SessionChannel channel_ = SessionChannel::create();
    std::thread thread_;
    std::vector<std::string> refused_;
};

TEST_F(VoiceHotkeys, TogglesAndAHeldPushToTalk) {
    apply({kMute, kDeafen, kPtt});
    chord(XK_F7, true);
    chord(XK_F7, false);
    chord(XK_F8, true);
    chord(XK_F8, false);
    EXPECT_EQ(actions(), (std::vector<Action>{Action::ToggleMute, Action::ToggleDeafen}));

    chord(XK_F9, true);
    EXPECT_EQ(actions(400ms), (std::vector<Action>{Action::PushToTalkDown})) << "one press while held";
    key(XK_Shift_L, false);  // letting go of a modifier alone keeps talking
    EXPECT_EQ(actions(200ms), (std::vector<Action>{}));
    key(XK_F9, false);
    key(XK_Control_L, false);
    EXPECT_EQ(actions(), (std::vector<Action>{Action::PushToTalkUp}));
}

TEST_F(VoiceHotkeys, RemovingPushToTalkWhileHeldReleasesItOnce) {
    apply({std::nullopt, std::nullopt, kPtt});
    chord(XK_F9, true);
    EXPECT_EQ(actions(), (std::vector<Action>{Action::PushToTalkDown}));
    apply({kMute, std::nullopt, std::nullopt});
    EXPECT_EQ(actions(), (std::vector<Action>{Action::PushToTalkUp}));
    chord(XK_F9, false);
    EXPECT_EQ(actions(), (std::vector<Action>{}));
}

TEST_F(VoiceHotkeys, AKeyTakenElsewhereLeavesTheSetInertUntilItChanges) {
    X11HotkeyGrabber other;
    ASSERT_EQ(other.grab(1, kMute), std::nullopt);
    apply({kMute, kDeafen, std::nullopt});
    testing_x::RootKeys root;
    chord(XK_F8, true);
    chord(XK_F8, false);
    EXPECT_EQ(actions(), (std::vector<Action>{}));
    EXPECT_TRUE(root.pressed(XK_F8)) << "the inert set kept the key from the focused window";
    // Named with its modifiers: the bare F7 is no key of the set.
    EXPECT_EQ(refused_, (std::vector<std::string>{"Клавиша Ctrl+Shift+F7 занята другой программой"}));
    apply({std::nullopt, kDeafen, std::nullopt});
    chord(XK_F8, true);
    chord(XK_F8, false);
    EXPECT_EQ(actions(), (std::vector<Action>{Action::ToggleDeafen}));
}

// Two actions on one combination: like a key another program holds, the set goes inert (a press
// would otherwise mute and deafen at once) and says so, until a set without the clash comes.
TEST_F(VoiceHotkeys, OneCombinationForTwoActionsLeavesTheSetInertAndSaysSo) {
    const VoiceHotkeyConfig clashes[] = {{kMute, kMute, std::nullopt}, {kMute, std::nullopt, kMute}};
    for (const VoiceHotkeyConfig& clash : clashes) {
        refused_.clear();
        apply(clash);
        testing_x::RootKeys root;
        chord(XK_F7, true);
        chord(XK_F7, false);
        EXPECT_EQ(actions(), (std::vector<Action>{}));
        // A bare letter set twice would otherwise vanish from the typing, and do nothing.
        EXPECT_TRUE(root.pressed(XK_F7)) << "the inert set kept the key from the focused window";
        EXPECT_EQ(
            refused_,
            (std::vector<std::string>{"Клавиша Ctrl+Shift+F7 не назначена: она уже у другого действия"}));
        apply({kMute, kDeafen, std::nullopt});
        EXPECT_EQ(press(XK_F7), (std::vector<Action>{Action::ToggleMute}));
        EXPECT_EQ(press(XK_F8), (std::vector<Action>{Action::ToggleDeafen}));
    }
}

TEST_F(VoiceHotkeys, AChangeOfTheOtherKeysWhilePushToTalkIsHeldKeepsTheTalk) {
    apply({std::nullopt, std::nullopt, kPtt});
    chord(XK_F9, true);
    EXPECT_EQ(actions(), (std::vector<Action>{Action::PushToTalkDown}));
    apply({kMute, kDeafen, kPtt});
    EXPECT_EQ(actions(), (std::vector<Action>{})) << "the talk ended with the key still held";
    chord(XK_F9, false);
    EXPECT_EQ(actions(), (std::vector<Action>{Action::PushToTalkUp}));
    // Taken again once let go of: the next press talks as the first did.
    chord(XK_F9, true);
    EXPECT_EQ(actions(), (std::vector<Action>{Action::PushToTalkDown}));
    chord(XK_F9, false);
    EXPECT_EQ(actions(), (std::vector<Action>{Action::PushToTalkUp}));
}

// A set that goes inert no longer watches the held key, so its release would never be seen: the
// talk ends when the set changes, not at some later change.
TEST_F(VoiceHotkeys, ASetGoingInertWhilePushToTalkIsHeldReleasesIt) {
    X11HotkeyGrabber other;
    ASSERT_EQ(other.grab(1, kMute), std::nullopt);
    apply({std::nullopt, std::nullopt, kPtt});
    chord(XK_F9, true);
    EXPECT_EQ(actions(), (std::vector<Action>{Action::PushToTalkDown}));
    apply({kMute, std::nullopt, kPtt});
    EXPECT_EQ(actions(), (std::vector<Action>{Action::PushToTalkUp}));
    chord(XK_F9, false);
    EXPECT_EQ(actions(), (std::vector<Action>{}));
}

// A key capture gets the keys of the set: pressed to be chosen, they would fire their action and
// the capture would see nothing. A talk held as the capture begins ends, its release unseen.
TEST_F(VoiceHotkeys, AKeyCaptureGetsTheKeysOfTheSet) {
    const VoiceHotkeyConfig set{kMute, kDeafen, kPtt};
    apply(set);
    chord(XK_F9, true);
    EXPECT_EQ(actions(), (std::vector<Action>{Action::PushToTalkDown}));
    testing_x::RootKeys root;
    set_key_capture_running(true);
    apply(set);  // a turn of the thread: it has seen the capture
    EXPECT_EQ(actions(), (std::vector<Action>{Action::PushToTalkUp}));
    chord(XK_F9, false);
    for (unsigned long sym : {XK_F7, XK_F8, XK_F9}) {
        chord(sym, true);
        chord(sym, false);
        EXPECT_TRUE(root.pressed(sym)) << sym;
    }
    EXPECT_EQ(actions(), (std::vector<Action>{}));
    set_key_capture_running(false);
    apply(set);
    EXPECT_EQ(press(XK_F7), (std::vector<Action>{Action::ToggleMute}));
    EXPECT_FALSE(root.pressed(XK_F7, 100ms));
}

// A key of the set pressed as a capture begins, before the thread's next turn lets go of the set,
// is the capture's: it reaches the focused window and fires nothing.
TEST_F(VoiceHotkeys, AKeyOfTheSetPressedAsACaptureBeginsIsTheCaptures) {
    const VoiceHotkeyConfig set{kMute, kDeafen, kPtt};
    apply(set);
    testing_x::RootKeys root;
    for (unsigned long sym : {XK_F7, XK_F8, XK_F9}) {
        SCOPED_TRACE(sym);
        set_key_capture_running(true);
        chord(sym, true);
        chord(sym, false);
        EXPECT_TRUE(root.pressed(sym));
        EXPECT_EQ(actions(), (std::vector<Action>{}));
        set_key_capture_running(false);
        apply(set);  // a turn of the thread: the set is taken again
    }
    EXPECT_EQ(press(XK_F7), (std::vector<Action>{Action::ToggleMute}));
}

// A key of the set that the running share has as its stop key: the share keeps it, the user is told
// so (not that another program has it), the rest of the set works meanwhile, and the key is the
// set's once the share lets go of it. The share's claim stands in for the share.
TEST_F(VoiceHotkeys, TheShareKeepsItsStopKeyAndTheSetTakesItAfter) {
    ASSERT_EQ(claim_own_key(KeyHolder::StopKey, kMute), std::nullopt);
    apply({kMute, kDeafen, std::nullopt});
    EXPECT_EQ(press(XK_F8), (std::vector<Action>{Action::ToggleDeafen}));
    EXPECT_EQ(press(XK_F7), (std::vector<Action>{}));
    EXPECT_EQ(refused_, (std::vector<std::string>{"Клавиша Ctrl+Shift+F7 сейчас — аварийная остановка демонстрации; "
                                                 "горячей клавишей голоса она станет, когда показ закончится"}));
    // Said once: a change of the other keys does not say it again.
    apply({kMute, std::nullopt, kPtt});
    EXPECT_EQ(actions(), (std::vector<Action>{}));
    EXPECT_EQ(refused_.size(), 1u);
    release_own_keys(KeyHolder::StopKey);
    apply({kMute, std::nullopt, kPtt});  // a turn of the thread: it has seen the share let go
    EXPECT_EQ(press(XK_F7), (std::vector<Action>{Action::ToggleMute}));
    EXPECT_EQ(refused_.size(), 1u);
    // The set has the key now: a share that starts after gets none.
    EXPECT_EQ(claim_own_key(KeyHolder::StopKey, kMute), KeyHolder::VoiceHotkeys);
}

// The tester's lag marker on the key of a voice hotkey: the voice hotkey has it, whichever took it
// first (the marker at the program's start, or the marker again as a key capture for the voice
// hotkey ends), and the marker says why it has none; it takes the key back once no voice hotkey
// uses it. The program's journal, as the voice thread asks it.
TEST_F(VoiceHotkeys, TheLagMarkerGivesItsKeyToAVoiceHotkey) {
    char tmpl[] = "/tmp/tamvex-marker-voice-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(tmpl);
    std::filesystem::create_directories(dir / "native-diagnostics");
    std::ofstream(dir / "native-diagnostics" / "settings.json")
        << R"({"enabled":true,"key":{"vk":118,"modifiers":6,"name":"F7"}})";
    start_diagnostics_journal(dir);
    const auto snapshot = [] { return *hotkey_config_snapshot(); };
    const auto settled = [](const std::function<bool()>& done) {
        for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(10ms);
        return done();
    };
    const auto journal = [](JournalCommand c) { ASSERT_TRUE(post_journal_command(std::move(c))); };
    ASSERT_TRUE(settled([&] { return snapshot().hotkey_registered; })) << snapshot().error_text.value_or("");
    const std::string yielded =
        "Ctrl+Shift+F7 недоступна: занята горячей клавишей голоса. Выбери другую клавишу";
    const auto press_mute = [&] { return press(XK_F7); };

    // The marker took the key at the start; the voice hotkeys come later.
    apply({kMute, std::nullopt, std::nullopt});
    EXPECT_EQ(press_mute(), (std::vector<Action>{Action::ToggleMute}));
    EXPECT_EQ(refused_, (std::vector<std::string>{}));
    EXPECT_FALSE(snapshot().hotkey_registered);
    EXPECT_EQ(snapshot().error_text, yielded);
    EXPECT_EQ(snapshot().marker_count, 0u);

    // The voice hotkey goes elsewhere: the marker has its key again, and its error is gone.
    apply({kDeafen, std::nullopt, std::nullopt});
    ASSERT_TRUE(settled([&] { return snapshot().hotkey_registered; }));
    EXPECT_EQ(snapshot().error_text, std::nullopt);
    EXPECT_EQ(press_mute(), (std::vector<Action>{}));
    EXPECT_TRUE(settled([&] { return snapshot().marker_count == 1; }));

    // A capture for the voice hotkey takes the marker's key: the capture's end (the marker taking
    // its key again) and the new set reach the two threads in either order.
    for (const bool capture_ends_first : {true, false}) {
        journal(JournalCommand::capture(true));
        ASSERT_TRUE(settled([&] { return !snapshot().hotkey_registered; }));
        if (capture_ends_first) journal(JournalCommand::capture(false));
        apply({kMute, std::nullopt, std::nullopt});
        if (!capture_ends_first) journal(JournalCommand::capture(false));
        EXPECT_TRUE(settled([&] { return snapshot().error_text == yielded; })) << capture_ends_first;
        EXPECT_EQ(press_mute(), (std::vector<Action>{Action::ToggleMute})) << capture_ends_first;
        EXPECT_FALSE(snapshot().hotkey_registered);
        EXPECT_EQ(snapshot().marker_count, 1u);
        apply({});
        ASSERT_TRUE(settled([&] { return snapshot().hotkey_registered; }));
    }
    EXPECT_EQ(refused_, (std::vector<std::string>{}));
    stop_diagnostics_journal();
    std::filesystem::remove_all(dir);
}

// Whether the key of `sym` repeats while held, as the keyboard's per-key controls say.
bool repeats(Display* d, unsigned long sym) {
    XkbDescPtr xkb = XkbAllocKeyboard();
    bool on = true;
    if (xkb && XkbGetControls(d, XkbPerKeyRepeatMask, xkb) == Success && xkb->ctrls) {
        const KeyCode code = XKeysymToKeycode(d, sym);
        on = xkb->ctrls->per_key_repeat[code / 8] & (1u << (code % 8));
    }
    if (xkb) XkbFreeKeyboard(xkb, 0, True);
    return on;
}

// The program's own thread, as the program starts it: a push-to-talk key held as the program ends
// is let go of, its repeats on again, rather than left off for the rest of the desktop session.
TEST(GlobalHotkeys, TheProgramsEndPutsBackAHeldPushToTalkKey) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server";
    Display* d = testing_x::held_display();
    ASSERT_NE(d, nullptr);
    SessionChannel channel = SessionChannel::create();
    start_global_hotkeys(channel.sender);
    const auto applied = [](uint64_t before) {
        for (int i = 0; i < 1000 && voice_hotkeys_handled() == before; ++i) std::this_thread::sleep_for(2ms);
        return voice_hotkeys_handled() != before;
    };
    const uint64_t before = voice_hotkeys_handled();
    ASSERT_TRUE(send_voice_hotkeys({std::nullopt, std::nullopt, kPtt}));
    ASSERT_TRUE(applied(before));
    ASSERT_TRUE(repeats(d, XK_F9));
    const auto key = [d](unsigned long sym, bool down) {
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down, 0);
        XSync(d, False);
    };
    key(XK_Control_L, true);
    key(XK_Shift_L, true);
    key(XK_F9, true);
    bool down = false;
    for (int i = 0; i < 100 && !down; ++i)
        if (auto e = channel.receiver.recv_for(20ms))
            if (auto* h = e->get<SessionEvent::Hotkey>()) down = h->action == Action::PushToTalkDown;
    ASSERT_TRUE(down);
    EXPECT_FALSE(repeats(d, XK_F9)) << "held, the key's repeats are off";
    release_global_hotkeys(1000ms);
    EXPECT_TRUE(repeats(d, XK_F9)) << "the key's repeats stayed off after the end";
    key(XK_F9, false);
    key(XK_Shift_L, false);
    key(XK_Control_L, false);
}

TEST(VoiceHotkeyPrefs, ReadsWholeHotkeysOnly) {
    using J = nlohmann::ordered_json;
    const J prefs = J::parse(
        R"({"nativeHotkeys":{"mute":{"vk":118,"modifiers":6,"name":"F7"},"deafen":{"vk":1},"ptt":7}})");
    EXPECT_EQ(read_pref_hotkey(prefs, "mute"), kMute);
    EXPECT_EQ(read_pref_hotkey(prefs, "deafen"), std::nullopt);
    EXPECT_EQ(read_pref_hotkey(prefs, "ptt"), std::nullopt);
    EXPECT_EQ(read_pref_hotkey(J{{"nativeHotkeys", J::array()}}, "mute"), std::nullopt);
    EXPECT_EQ(read_pref_hotkey(J::array(), "mute"), std::nullopt);
}

}  // namespace
}  // namespace tamvex
