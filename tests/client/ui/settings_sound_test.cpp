// The sound, notifications and media pages in the real main window against the local test server;
// the hotkey rows against the X server the tests run under.
#include "client/ui/settings_fixture.h"
#include "server/user_ids.h"

#include "app/chat/commands.h"
#include "app/chat/state.h"
#include "app/clipboard_export.h"
#include "app/nav/commands.h"
#include "client/app/sfx_capture.h"
#include "platform/global_hotkeys/key_capture.h"
#include "platform/global_hotkeys/x11_hotkey_grabber.h"
#include "voice_hotkeys/voice_hotkeys.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>

namespace tamvex::testing {
namespace {

// ---- The voice page's preferences ----

TEST_F(SoundPagesTest, ThresholdVolumesAndQualityReadLenientlyAndWriteTheStep) {
    open_signed_in();
    open_section("set-nav-snd");
    struct Threshold {
        Json stored;
        const char* shown;
    };
    const Threshold thresholds[] = {{nullptr, "-42"}, {3.5, "-42"}, {"-30", "-42"},
                                    {-100, "-80"},    {12, "0"},    {-7, "-7"}};
    for (const Threshold& t : thresholds) {
        SCOPED_TRACE(t.stored.dump());
        Json doc = Json::object();
        if (!t.stored.is_null()) doc["nativeInputSensitivity"]["thresholdDb"] = t.stored;
        set_prefs(doc);
        EXPECT_EQ(text("input-threshold-label"), std::string("Порог: ") + t.shown + " дБFS");
    }
    set_prefs(Json::object());
    EXPECT_EQ(text("input-level-label"), "Включи микрофон в звонке или запусти проверку");
    click_on_page("input-sensitivity-0");
    EXPECT_EQ(*pref({"nativeInputSensitivity", "thresholdDb"}), -80);
    click_on_page("input-sensitivity-80");
    EXPECT_EQ(*pref({"nativeInputSensitivity", "thresholdDb"}), 0);
    EXPECT_EQ(text("input-threshold-label"), "Порог: 0 дБFS");

    // The volume bars: defaults, clamping and the single-precision step as stored.
    EXPECT_EQ(text("set-sfxv-19"), "35%");
    EXPECT_EQ(text("set-keyv-20"), "50%");
    EXPECT_EQ(text("set-uiv-20"), "45%");
    set_prefs(Json{{"sfx", {{"volume", 0.05}, {"keyVol", 1.7}, {"uiVol", 0.375}}}});
    EXPECT_EQ(text("set-sfxv-19"), "10%");
    EXPECT_EQ(text("set-keyv-20"), "100%");
    EXPECT_EQ(text("set-uiv-20"), "35%");
    click_on_page("set-uiv-8");
    EXPECT_EQ(pref({"sfx", "uiVol"})->dump(), "0.44999998807907104");
    EXPECT_EQ(text("set-uiv-20"), "45%");

    // Quality: an unknown rate selects 32, a click writes the plain number.
    set_prefs(Json{{"media", {{"micBitrate", 40}}}});
    EXPECT_TRUE(selected("voice-bitrate-1"));
    click_on_page("voice-bitrate-3");
    EXPECT_EQ(*pref({"media", "micBitrate"}), 64);
    EXPECT_TRUE(selected("voice-bitrate-3"));
    click_on_page("set-voice-echo");
    EXPECT_EQ(*pref({"media", "echo"}), false);
}

// A volume drag that leaves its bar down over the next bar and ends there moves only its own bar,
// to its step in the pointer's column (steps of 5% from 5%), and the bar it passed keeps its value.
TEST_F(SoundPagesTest, AVolumeDragThatLeavesItsBarKeepsToIt) {
    open_signed_in();
    open_section("set-nav-snd");
    set_prefs(Json{{"sfx", {{"keyVol", 0.5}, {"uiVol", 0.45}}}});
    click_on_page("set-uiv-20");
    click_on_page("set-keyv-10");
    ASSERT_LT(tt::bounds(*main->window, "set-uiv-3").bottom(), 790);
    const QPointF from = tt::bounds(*main->window, "set-keyv-10").center();
    const QPointF to = tt::bounds(*main->window, "set-uiv-3").center();
    tt::press_at(*main->window, from);
    tt::move_to(*main->window, QPointF(from.x(), to.y()), Qt::LeftButton);
    settle();
    tt::move_to(*main->window, to, Qt::LeftButton);
    settle();
    EXPECT_EQ(text("set-uiv-20"), "45%") << "the bar passed over does not move";
    tt::release_at(*main->window, to);
    settle();
    int column = -1;
    for (int i = 0; i < 20; ++i) {
        const QRectF cell = tt::bounds(*main->window, "set-keyv-" + std::to_string(i));
        if (cell.left() <= to.x() && to.x() < cell.right()) column = i;
    }
    ASSERT_GE(column, 0);
    ASSERT_NE(column, 10);
    EXPECT_EQ(text("set-keyv-20"), std::to_string((column + 1) * 5) + "%");
    EXPECT_EQ(text("set-uiv-20"), "45%");
    EXPECT_EQ(pref({"sfx", "uiVol"})->dump(), "0.45");
}

TEST_F(SoundPagesTest, PackCardsChooseAndPreviewAndThePlayButtonOnlyPreviews) {
    open_signed_in();
    open_section("set-nav-snd");
    EXPECT_TRUE(shown("pk-0") && shown("pk-13"));
    click_on_page("pk-play-1");
    EXPECT_EQ(pref({"sfx", "pack"}), nullptr) << "the play button chooses nothing";
    ASSERT_TRUE(view->sfx.preview);
    EXPECT_EQ(view->sfx.preview->first, "wood");
    click_on_page("pk-1");
    EXPECT_EQ(*pref({"sfx", "pack"}), "wood");
    click_on_page("pk-12");
    EXPECT_EQ(*pref({"sfx", "keyPack"}), "wood");
    EXPECT_EQ(view->sfx.preview->first, "wood");
    // Ids compare exactly: "SOFT" is no typing pack, so the first card shows as chosen.
    set_prefs(Json{{"sfx", {{"keyPack", "SOFT"}, {"keys", true}}}});
    EXPECT_EQ(current_key_pack(*view), "mech");
}

TEST_F(SoundPagesTest, SamplesSoundWhateverTheSwitchesSayAndOtherKeysInTheSettingsAreSilent) {
    auto capture = std::make_shared<SfxCapture>();
    AppEnvironment env = environment();
    capture_sounds(env, capture);
    open_signed_in(env);
    open_section("set-nav-snd");
    set_prefs(Json{{"sfx", {{"on", false}, {"ui", false}, {"keys", false}}}});
    auto names = [&] {
        std::vector<std::string> out;
        for (const SfxCapture::Seen& s : capture->drain(*view)) out.push_back(s.name);
        return out;
    };
    (void)names();
    click_on_page("set-uid-1");
    click_on_page("set-uid-1");
    EXPECT_EQ(names(), (std::vector<std::string>{"glass/ui_tab", "glass/ui_tab"}))
        << "forced: past both switches and the 40 ms spacing";
    click_on_page("set-uiv-3");
    const std::vector<std::string> after_release = names();
    ASSERT_EQ(after_release.size(), 1u);
    EXPECT_EQ(after_release[0], "glass/ui_click")
        << "the bar's release plays its own click, not the generic one";

    // With the settings open a key sounds only in the typing test field, which is not focused here.
    tt::key_focused(*main->window, Qt::Key_B, {}, "b");
    settle();
    EXPECT_TRUE(names().empty());
}

TEST_F(SoundPagesTest, TypingSoundsComeFromTheTestFieldAndTheComposerOnly) {
    auto capture = std::make_shared<SfxCapture>();
    AppEnvironment env = environment();
    capture_sounds(env, capture);
    open_signed_in(env, false);
    QApplication::setActiveWindow(main->window->widget());
    open_channel(*view, 100);
    open_section("set-nav-snd");
    set_prefs(Json{{"sfx", {{"keys", false}}}});
    (void)capture->drain(*view);
    auto heard = [&](tfw::TextInput& in) {
        in.focus();
        settle();
        clock.advance(100ms);
        tt::key_focused(*main->window, Qt::Key_B, {}, "b");
        settle();
        // Clicks and windows have their own sounds: only the typing clips count.
        std::vector<std::string> out;
        for (const SfxCapture::Seen& s : capture->drain(*view))
            if (s.name.starts_with("keys/")) out.push_back(s.name);
        return out.size() == 1 && out[0].starts_with("keys/mech/k");
    };
    ASSERT_TRUE(state().typing_test_input);
    // Scrolled into the page, where the field is placed and can take the focus.
    click_on_page("set-typing-test");
    state().typing_test_input->focus();
    settle();
    ASSERT_TRUE(state().typing_test_input->has_focus());
    EXPECT_TRUE(heard(*state().typing_test_input)) << "the test field sounds with the switch off";
    click("set-nav-prof");
    EXPECT_FALSE(heard(*state().display_name_input)) << "another field of the settings";
    click("set-close");
    set_prefs(Json{{"sfx", {{"keys", true}}}});
    EXPECT_TRUE(heard(composer_input(*view)));
    toggle_chat_search(*view);
    settle();
    ASSERT_TRUE(view->chat.chat_search);
    EXPECT_FALSE(heard(*view->chat.chat_search)) << "the chat search is no composer";
}

TEST_F(SoundPagesTest, ACaptureWaitsForTheKeyWithItsModifiersAndShowsTheWholeCombination) {
    open_signed_in();
    open_section("set-nav-snd");
    click_on_page("hk-set-0");
    // A modifier pressed and let go alone is no key yet.
    for (Qt::Key modifier : {Qt::Key_Control, Qt::Key_Shift, Qt::Key_Alt}) {
        tt::key(*main->window, modifier);
        settle();
    }
    EXPECT_EQ(state().hotkey_capture, HotkeyAction::Mute);
    EXPECT_EQ(pref({"nativeHotkeys", "mute"}), nullptr);
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers held;
        const char* stored;
        const char* shown;
    };
    // Each key is pressed as a keyboard does: the modifiers go down first, one event each.
    const Case cases[] = {
        {Qt::Key_F8, Qt::ControlModifier | Qt::ShiftModifier, R"({"vk":119,"modifiers":6,"name":"F8"})",
         "Ctrl+Shift+F8"},
        {Qt::Key_M, Qt::AltModifier, R"({"vk":77,"modifiers":1,"name":"M"})", "Alt+M"},
        {Qt::Key_Escape, Qt::ControlModifier, R"({"vk":27,"modifiers":2,"name":"ESCAPE"})", "Ctrl+ESCAPE"},
        {Qt::Key_Insert, Qt::ShiftModifier, R"({"vk":45,"modifiers":4,"name":"INSERT"})", "Shift+INSERT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        if (!state().hotkey_capture) click_on_page("hk-set-0");
        tt::key(*main->window, c.key, c.held);
        settle();
        ASSERT_NE(pref({"nativeHotkeys", "mute"}), nullptr);
        EXPECT_EQ(pref({"nativeHotkeys", "mute"})->dump(), c.stored);
        EXPECT_EQ(text("hk-set-key-0"), c.shown);
        EXPECT_FALSE(state().hotkey_capture);
        EXPECT_EQ(status(), "Горячая клавиша сохранена");
    }
    EXPECT_TRUE(shown("set-sound-page")) << "the captured Escape closed nothing";
}

// A capture begun from the keyboard takes the next key pressed, not the held key that began it:
// Enter on the row's button starts the capture, and its repeats while it is held store nothing,
// whether Qt marks each of the X server's release and press pairs as a repeat or only every other.
TEST_F(SoundPagesTest, AKeyHeldAsTheCaptureBeginsIsNotCaptured) {
    open_signed_in();
    open_section("set-nav-snd");
    tfw::Window& w = *main->window;
    for (int i = 0; i < 200; ++i) {
        const tfw::Node* ringed = w.find_key(w.focused_key());
        if (ringed && ringed->id == "hk-set-0") break;
        w.focus_next(true);
        settle();
    }
    const tfw::Node* ringed = w.find_key(w.focused_key());
    ASSERT_TRUE(ringed && ringed->id == "hk-set-0") << "Tab reaches the row's button";
    quint64 clock = 1000;
    const auto send = [&](QEvent::Type type, Qt::Key k, bool repeat) {
        w.flush();
        QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : w.widget();
        QKeyEvent e(type, k, Qt::NoModifier, k == Qt::Key_Return ? QString("\r") : QString(), repeat);
        e.setTimestamp(clock);
        QApplication::sendEvent(to, &e);
        settle();
    };
    // How the held Enter's repeats come: a release and a press at one time, each pair marked or
    // every other one, as Qt marks them on X.
    enum class Form { Marked, EveryOther };
    const struct Case {
        Form form;
        Qt::Key next;
        const char* stored;
    } cases[] = {{Form::Marked, Qt::Key_F8, R"({"vk":119,"modifiers":0,"name":"F8"})"},
                 {Form::EveryOther, Qt::Key_F9, R"({"vk":120,"modifiers":0,"name":"F9"})"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.form));
        const std::string before = pref({"nativeHotkeys", "mute"}) ? pref({"nativeHotkeys", "mute"})->dump() : "";
        clock += 500;
        send(QEvent::KeyPress, Qt::Key_Return, false);
        ASSERT_EQ(state().hotkey_capture, HotkeyAction::Mute) << "Enter on the button starts the capture";
        for (int i = 0; i < 3; ++i) {
            clock += 40;
            const bool marked = c.form == Form::Marked || i % 2 == 1;
            send(QEvent::KeyRelease, Qt::Key_Return, marked);
            send(QEvent::KeyPress, Qt::Key_Return, marked);
        }
        clock += 40;
        send(QEvent::KeyRelease, Qt::Key_Return, false);
        clock += 200;
        EXPECT_EQ(state().hotkey_capture, HotkeyAction::Mute) << "the held Enter ended the capture";
        EXPECT_EQ(pref({"nativeHotkeys", "mute"}) ? pref({"nativeHotkeys", "mute"})->dump() : "", before);
        send(QEvent::KeyPress, c.next, false);
        send(QEvent::KeyRelease, c.next, false);
        ASSERT_NE(pref({"nativeHotkeys", "mute"}), nullptr);
        EXPECT_EQ(pref({"nativeHotkeys", "mute"})->dump(), c.stored);
        EXPECT_FALSE(state().hotkey_capture);
        const tfw::Node* again = w.find_key(w.focused_key());
        ASSERT_TRUE(again && again->id == "hk-set-0") << "the keys stay on the row's button";
    }
}

// The toast that confirms a hotkey row's change keeps clear of that row: at its own place near the
// window's bottom it lay over the last row's key name for its five seconds.
TEST_F(SoundPagesTest, TheToastOfAHotkeyRowKeepsClearOfTheRow) {
    open_signed_in();
    open_section("set-nav-snd");
    for (int i = 0; i < 60; ++i) tt::wheel(*main->window, "set-content", -120);
    settle();
    struct Case {
        const char* name;
        std::function<void()> act;
        const char* status;
    };
    const Case cases[] = {
        {"a key set",
         [&] {
             click_on_page("hk-set-2");
             tt::key(*main->window, Qt::Key_F8);
         },
         "Горячая клавиша сохранена"},
        {"a key cleared", [&] { click_on_page("hk-clear-2"); }, "Привязка снята"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        settle();
        ASSERT_EQ(status(), c.status);
        ASSERT_TRUE(shown("toast"));
        const QRectF toast = tt::bounds(*main->window, "toast");
        for (const char* id : {"hk-set-key-2", "hk-set-2"})
            EXPECT_FALSE(toast.intersects(tt::bounds(*main->window, id))) << id;
        EXPECT_GT(toast.top(), 36) << "inside the window, under the title bar";
        EXPECT_LE(toast.bottom(), 800 - 8) << "inside the window";
    }
}

// ---- The hotkey rows against the X server ----

TEST_F(SoundPagesTest, AHotkeyIsCapturedFromARealKeyAndGrabbedAtOnce) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    AppEnvironment env = environment();
    env.global_hotkeys = true;
    open_signed_in(env);
    open_section("set-nav-snd");
    EXPECT_EQ(text("hk-set-key-0"), "Не задана");
    EXPECT_FALSE(shown("hk-clear-0"));

    click_on_page("hk-set-0");
    EXPECT_EQ(text("hk-set-key-0"), "Нажми клавишу…");
    EXPECT_EQ(text("hk-set-0"), "Отмена");
    click_on_page("hk-set-1");
    EXPECT_EQ(text("hk-set-key-0"), "Не задана") << "one row captures at a time";
    click_on_page("hk-set-0");
    const std::uint64_t handled = voice_hotkeys_handled();
    tt::key(*main->window, Qt::Key_F8);
    settle();
    EXPECT_EQ(status(), "Горячая клавиша сохранена");
    EXPECT_EQ(pref({"nativeHotkeys", "mute"})->dump(), R"({"vk":119,"modifiers":0,"name":"F8"})");
    EXPECT_EQ(text("hk-set-key-0"), "F8");
    EXPECT_EQ(text("hk-set-0"), "Задать");
    EXPECT_FALSE(state().hotkey_capture);
    // The hotkeys thread holds the key: another client is refused it.
    ASSERT_TRUE(run_until([&] { return voice_hotkeys_handled() > handled; }));
    {
        X11HotkeyGrabber other;
        EXPECT_EQ(other.grab(1, Hotkey{119, 0, "F8"}), std::optional<std::string>("ошибка X11 10"));
    }
    // While a capture runs the thread lets go of the set's keys: the capture gets the key pressed,
    // not the key's action. It takes them again once the capture ends.
    click_on_page("hk-set-1");
    EXPECT_TRUE(key_capture_running());
    {
        X11HotkeyGrabber other;
        EXPECT_TRUE(run_until([&] { return !other.grab(1, Hotkey{119, 0, "F8"}); })) << "the set let go";
    }
    click_on_page("hk-set-1");
    EXPECT_FALSE(key_capture_running()) << "the cancel ended the capture";
    const std::uint64_t after_cancel = voice_hotkeys_handled();
    reload_global_hotkeys(view->prefs.prefs);  // a turn of the thread
    ASSERT_TRUE(run_until([&] { return voice_hotkeys_handled() > after_cancel; }));
    {
        X11HotkeyGrabber other;
        EXPECT_EQ(other.grab(1, Hotkey{119, 0, "F8"}), std::optional<std::string>("ошибка X11 10"));
    }

    // A key another program holds is refused in words.
    X11HotkeyGrabber holder;
    ASSERT_EQ(holder.grab(1, Hotkey{120, 0, "F9"}), std::nullopt);
    click_on_page("hk-set-1");
    tt::key(*main->window, Qt::Key_F9);
    ASSERT_TRUE(wait([&] { return status() == "Клавиша F9 занята другой программой"; })) << status();

    // Clearing stores null, releases the grab and leaves a running capture alone.
    click_on_page("hk-set-2");
    const std::uint64_t before_clear = voice_hotkeys_handled();
    click_on_page("hk-clear-0");
    EXPECT_EQ(status(), "Привязка снята");
    settle();
    ASSERT_NE(pref({"nativeHotkeys", "mute"}), nullptr);
    EXPECT_TRUE(pref({"nativeHotkeys", "mute"})->is_null());
    EXPECT_EQ(text("hk-set-key-0"), "Не задана");
    EXPECT_EQ(state().hotkey_capture, HotkeyAction::PushToTalk);
    ASSERT_TRUE(run_until([&] { return voice_hotkeys_handled() > before_clear; }));
    {
        X11HotkeyGrabber other;
        EXPECT_EQ(other.grab(1, Hotkey{119, 0, "F8"}), std::nullopt) << "the old key is free again";
    }
    // Closing the window ends the capture; it opens again without one.
    click("set-close");
    settle();
    open_section("set-nav-snd");
    EXPECT_FALSE(state().hotkey_capture);
}

// ---- Notifications and media ----

TEST_F(SoundPagesTest, NotificationSwitchesAndTheDoNotDisturbExceptions) {
    open_signed_in();
    view->social.friends.clear();
    view->social.friends.push_back(UserBrief{"100000000000000002", "boris", "", "Борис", ""});
    view->social.friends.push_back(UserBrief{"100000000000000003", "vera", "", "   ", ""});
    open_section("set-nav-ntf");
    ASSERT_TRUE(shown("set-notify-page"));
    EXPECT_NE(element_texts("dndb-list").find("Пока никого"), std::string::npos);
    click_on_page("ntf-ev-0");
    EXPECT_EQ(*pref({"notify", "msg"}), false);
    click_on_page("ntf-master");
    EXPECT_EQ(*pref({"notify", "master"}), false);
    click_on_page("ntf-ev-7");
    EXPECT_EQ(pref({"notify", "ring"}), nullptr) << "event rows take no click while the master is off";
    EXPECT_FLOAT_EQ(tt::style(*main->window, "ntf-ev-7").opacity, 0.5f);

    // Stored entries: texts and whole numbers count, in order; everything else is dropped.
    set_prefs(Json{{"notify", {{"dndBypass", Json::array({"12", 34, 5.5, nullptr, "ab"})}}}});
    EXPECT_TRUE(shown("dndb-del-2"));
    EXPECT_FALSE(shown("dndb-del-3"));
    click_on_page("dndb-add");
    ASSERT_TRUE(shown("dndb-c-1"));
    EXPECT_EQ(text("dndb-c-1"), "vera") << "a blank display name shows the login";
    click_on_page("dndb-c-0");
    EXPECT_FALSE(shown("dndb-cand")) << "a pick closes the picker";
    EXPECT_EQ(pref({"notify", "dndBypass"})->dump(), R"(["12","34","ab","100000000000000002"])");
    EXPECT_EQ(status(), "\u2068Борис\u2069: уведомления придут и в «Не беспокоить»");
    click_on_page("dndb-del-0");
    EXPECT_EQ(pref({"notify", "dndBypass"})->dump(), R"(["34","ab","100000000000000002"])");
    EXPECT_EQ(status(), "\u206812\u2069: в «Не беспокоить» — без уведомлений");
    // With every friend listed there is nothing to add.
    click_on_page("dndb-add");
    click_on_page("dndb-c-0");
    EXPECT_EQ(status(), "\u2068vera\u2069: уведомления придут и в «Не беспокоить»");
    EXPECT_FALSE(shown("dndb-add"));
}

// A double click on an exception's x takes that one away only: the next one's row, which comes
// into its place and its id, is not taken with it. A click of its own later takes the next.
TEST_F(SoundPagesTest, ADoubleClickOnAnExceptionsCrossTakesThatOneOnly) {
    open_signed_in();
    open_section("set-nav-ntf");
    set_prefs(Json{{"notify", {{"dndBypass", Json::array({"12", "34", "56"})}}}});
    into_view_on_page("dndb-del-0");
    tt::double_click(*main->window, "dndb-del-0");
    settle();
    EXPECT_EQ(pref({"notify", "dndBypass"})->dump(), R"(["34","56"])");
    click_on_page("dndb-del-0");
    EXPECT_EQ(pref({"notify", "dndBypass"})->dump(), R"(["56"])");
}

// A press on an exception's cross or on a friend of the picker while the list above it changes (a
// sign-in's settings take an exception away, a friend goes): the next row slides under the pointer
// before the release, which takes away or adds neither.
TEST_F(SoundPagesTest, AnExceptionOrFriendPressedAsTheRowAboveGoesTakesNoClickOnItsRelease) {
    open_signed_in();
    const std::vector<UserBrief> friends{{"100000000000000002", "boris", "", "Борис", ""},
                                         {"100000000000000003", "vera", "", "Вера", ""},
                                         {"100000000000000004", "gleb", "", "Глеб", ""}};
    open_section("set-nav-ntf");
    const struct Case {
        const char* pressed;
        bool picker;
    } cases[] = {{"dndb-c-1", true}, {"dndb-del-1", false}};
    tfw::Window& w = *main->window;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pressed);
        view->social.friends = friends;
        set_prefs(Json{{"notify", {{"dndBypass", Json::array({"12", "34", "56"})}}}});
        // The picker open in both: a page cut short at its scroll's end would move the rows.
        if (!shown("dndb-cand")) click_on_page("dndb-add");
        EXPECT_GT(tt::bounds(w, "dndb-c-0").width(), tt::bounds(w, "dndb-cand").width() - 4)
            << "a friend's row is as wide as the list";
        into_view_on_page(c.pressed);
        const std::string before = pref({"notify", "dndBypass"})->dump();
        const QPointF at = tt::bounds(w, c.pressed).center();
        EXPECT_TRUE(tfw::tab_stop(tt::find(w, c.pressed))) << "Tab reaches it";
        tt::move_to(w, at);
        tt::press_at(w, at);
        if (c.picker) {
            view->social.friends.erase(view->social.friends.begin());
            view->notify();
            settle();
        } else {
            set_prefs(Json{{"notify", {{"dndBypass", Json::array({"34", "56"})}}}});
        }
        ASSERT_TRUE(shown(c.pressed) && tt::bounds(w, c.pressed).contains(at))
            << "the next row did not slide under the pointer";
        const std::string after = pref({"notify", "dndBypass"})->dump();
        tt::release_at(w, at);
        settle();
        EXPECT_EQ(pref({"notify", "dndBypass"})->dump(), after) << "was " << before;
    }
}

// A stored list of 100,000 exceptions reaches the page as the 50 latest, as the client writes it.
TEST_F(SoundPagesTest, AServersHugeExceptionListIsCutToTheLatestFifty) {
    server.with_model([](vdrm_test::Model& m) {
        Json list = Json::array();
        for (int i = 0; i < 100000; ++i) list.push_back(vdrm_test::user_id(100000 + i));
        m.accounts.at("100000000000000001").prefs = Json{{"notify", {{"dndBypass", std::move(list)}}}};
    });
    open_signed_in();
    ASSERT_NE(pref({"notify", "dndBypass"}), nullptr);
    const Json& kept = *pref({"notify", "dndBypass"});
    ASSERT_EQ(kept.size(), 50u);
    EXPECT_EQ(kept.front(), "100000000000199950");
    EXPECT_EQ(kept.back(), "100000000000199999");
    open_section("set-nav-ntf");
    EXPECT_TRUE(shown("dndb-row-49"));
    EXPECT_FALSE(shown("dndb-row-50"));
    // The cut list is not saved by itself; a change writes the 50 it keeps.
    click_on_page("dndb-del-0");
    EXPECT_EQ(pref({"notify", "dndBypass"})->size(), 49u);
    EXPECT_EQ(pref({"notify", "dndBypass"})->front(), "100000000000199951");
}

TEST_F(SoundPagesTest, MediaChipsShowTheStoredChoiceAndWriteTheirValue) {
    open_signed_in();
    open_section("set-nav-med");
    ASSERT_TRUE(shown("set-media-page"));
    for (const char* id : {"native-media-preset-1", "watch-q-src", "native-audio-on", "mem-2"})
        EXPECT_TRUE(selected(id)) << id;
    set_prefs(Json{{"media",
                    {{"nativeStreamPreset", "4k"},
                     {"watchQuality", "LOW"},
                     {"nativeStreamAudio", 1},
                     {"helperMemLimitMb", 3000},
                     {"lowData", "true"}}}});
    for (const char* id : {"native-media-preset-0", "native-media-preset-1", "native-media-preset-2",
                           "native-media-preset-3", "mem-off", "mem-1", "mem-2", "mem-4"})
        EXPECT_FALSE(selected(id)) << id;
    EXPECT_TRUE(selected("watch-q-src"));
    EXPECT_TRUE(selected("native-audio-on")) << "only a stored false turns sound off";
    set_prefs(Json{{"media", {{"nativeStreamAudio", false}}}});
    EXPECT_TRUE(selected("native-audio-off"));
    set_prefs(Json{{"media", {{"helperMemLimitMb", -1}}}});
    EXPECT_TRUE(selected("mem-2"));
    struct Click {
        const char* id;
        const char* key;
        Json value;
    };
    const Click clicks[] = {{"native-media-preset-0", "nativeStreamPreset", "low"},
                            {"watch-q-low", "watchQuality", "low"},
                            {"native-audio-on", "nativeStreamAudio", true},
                            {"native-audio-off", "nativeStreamAudio", false},
                            {"mem-off", "helperMemLimitMb", 0},
                            {"media-low-data", "lowData", true}};
    for (const Click& c : clicks) {
        SCOPED_TRACE(c.id);
        click_on_page(c.id);
        EXPECT_EQ(*pref({"media", c.key}), c.value);
    }
    EXPECT_TRUE(selected("native-media-preset-0"));
    // The low-data switch says which way it went, as the one in the connection popup does.
    EXPECT_EQ(status(), "Экономия трафика включена");
    click_on_page("media-low-data");
    EXPECT_EQ(*pref({"media", "lowData"}), false);
    EXPECT_EQ(status(), "Экономия трафика выключена");
}

// ---- The clipboard export ----

TEST(ClipboardExport, APictureGoesOpaqueAndWrongSizesLeaveTheClipboardAlone) {
    tt::ensure_app();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText("unchanged");
    const std::vector<std::uint8_t> one{10, 20, 30, 0};
    struct Refused {
        std::vector<std::uint8_t> pixels;
        int w, h;
    };
    const Refused refused[] = {
        {one, 0, 1}, {one, 1, 0}, {one, -1, -1}, {{10, 20, 30}, 1, 1}, {{1, 2, 3, 4, 5}, 1, 1}};
    for (const Refused& r : refused) EXPECT_FALSE(copy_image_to_clipboard(r.pixels, r.w, r.h));
    EXPECT_EQ(clipboard->text(), "unchanged");
    ASSERT_TRUE(copy_image_to_clipboard(one, 1, 1));
    const QImage got = clipboard->image().convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(got.size(), QSize(1, 1));
    EXPECT_EQ(got.pixel(0, 0), qRgba(10, 20, 30, 255));
}

}  // namespace
}  // namespace tamvex::testing
