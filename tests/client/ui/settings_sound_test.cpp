// The sound, notifications and media pages in the real main window against the local test server;
// the device lists and the microphone test against a private PulseAudio daemon with null sinks, the
// hotkey rows against the X server the tests run under.
#include "client/ui/kit_theme_scope.h"
#include "client/ui/main_window_fixture.h"
#include "client/voice/private_pulse.h"

#include "app/clipboard_export.h"
#include "app/prefs/state.h"
#include "app/settings/commands.h"
#include "app/settings/sound.h"
#include "app/sfx/commands.h"
#include "app/sfx/state.h"
#include "app/social/state.h"
#include "app/status/state.h"
#include "app/voice/state.h"
#include "net/data_dir.h"
#include "platform/audio_backend/pulse_audio.h"
#include "platform/global_hotkeys/x11_hotkey_grabber.h"
#include "prefs/prefs.h"
#include "theme/palette.h"
#include "voice/audio_devices.h"
#include "voice_hotkeys/voice_hotkeys.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <cmath>
#include <fstream>
#include <thread>

namespace tamvex::testing {
namespace {

namespace tt = tfw::testing;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

class SoundPagesTest : public MainWindowFixture {
  protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        ASSERT_TRUE(save_demo_session());
    }
    void open(AppEnvironment env) {
        open_main_window_with(std::move(env));
        ASSERT_TRUE(wait([&] { return signed_in() && shown("u-gear"); }));
    }
    void open() { open(environment()); }
    std::string text(std::string_view id) { return tt::text_of(*main->window, id); }
    std::string status() { return view->status.status_text.value_or(""); }
    SettingsState& state() { return *settings_state(*view); }
    const Json* pref(const PrefPath& path) { return pref_lookup(view->prefs.prefs, path); }
    // Scrolls the page until the element stands inside the window, then clicks it.
    // The status toast at the window's bottom would take the click: it is let go first.
    void click_on_page(std::string_view id) {
        view->status.status_text.reset();
        view->notify();
        settle();
        for (int i = 0; i < 60 && tt::bounds(*main->window, id).bottom() > 790; ++i) {
            tt::wheel(*main->window, "set-content", -120);
            settle();
        }
        for (int i = 0; i < 60 && tt::bounds(*main->window, id).top() < 40; ++i) {
            tt::wheel(*main->window, "set-content", 120);
            settle();
        }
        click(id);
    }
    void open_section(std::string_view nav) {
        if (!shown("settings")) click("u-gear");
        click(nav);
    }
    bool selected(std::string_view chip) {
        return tfw::to_argb(tt::style(*main->window, chip).border_color) == tfw::to_argb(palette().accent);
    }
    // Writes the document as the server would have sent it and redraws.
    void set_prefs(const Json& doc) {
        view->prefs.prefs = doc;
        view->notify();
        settle();
    }
    ScopedTheme theme_back;
};

// ---- The voice page against a private sound server ----

const std::vector<std::string> kTwoSinks = {
    "load-module module-null-sink sink_name=voice_out rate=48000 sink_properties=device.description=Наушники",
    "load-module module-null-sink sink_name=room rate=48000 sink_properties=device.description=Колонки",
    "load-module module-remap-source master=room.monitor source_name=voice_mic",
    "set-default-source voice_mic",
    "set-default-sink voice_out",
};

class SoundPulseTest : public SoundPagesTest {
  protected:
    void SetUp() override {
        SoundPagesTest::SetUp();
        if (!pulse.ok()) GTEST_SKIP() << "no private PulseAudio daemon: " << pulse.error();
        auto b = make_pulse_backend("settings-test", pulse.server());
        ASSERT_TRUE(b) << b.error();
        backend = *b;
        set_audio_backend(backend);
    }
    void TearDown() override {
        SoundPagesTest::TearDown();
        set_audio_backend(nullptr);
    }
    AppEnvironment pulse_environment() {
        AppEnvironment env = environment();
        env.voice_engine.backend = backend;
        return env;
    }
    Selection file_choice(const char* name) { return read_device_choice(data_dir / name); }
    PrivatePulse pulse{kTwoSinks};
    std::shared_ptr<AudioBackend> backend;
};

TEST_F(SoundPulseTest, AClickChoosesTheSecondOutputAndTheTestMeterMovesWithAPlayedTone) {
    open(pulse_environment());
    open_section("set-nav-snd");
    ASSERT_TRUE(shown("set-sound-page"));
    EXPECT_EQ(text("mic-test-status"), "Нажми «Начать проверку»");
    EXPECT_FALSE(shown("output-device-option-0")) << "the list starts folded and unlisted";

    click_on_page("output-device-select");
    ASSERT_TRUE(wait_framed([&] { return shown("output-device-option-1"); }));
    EXPECT_EQ(text("output-device-select"), "Скрыть");
    EXPECT_TRUE(selected("output-device-default"));
    EXPECT_EQ(text("output-device-option-1"), "Колонки");
    click_on_page("output-device-option-1");
    ASSERT_TRUE(wait_framed([&] { return !shown("output-device-option-1"); })) << status();
    EXPECT_EQ(file_choice(kOutputChoiceFile), (Selection{"endpoint:room", "Колонки"}));
    EXPECT_EQ(view->voice.output_device.label, "Колонки");
    EXPECT_NE(element_texts("set-sound-page").find("Колонки"), std::string::npos);
    // Choosing it again only folds the list: nothing is written.
    std::filesystem::remove(data_dir / kOutputChoiceFile);
    click_on_page("output-device-select");
    ASSERT_TRUE(wait_framed([&] { return shown("output-device-option-1"); }));
    click_on_page("output-device-option-1");
    EXPECT_FALSE(shown("output-device-option-1"));
    EXPECT_FALSE(std::filesystem::exists(data_dir / kOutputChoiceFile));

    // The test without noise suppression, through the default microphone: the room's sound.
    click_on_page("mic-test-raw");
    click_on_page("mic-test-toggle");
    ASSERT_TRUE(view->voice.mic_test.has_value()) << status();
    EXPECT_EQ(text("mic-test-toggle"), "Остановить");
    auto room = make_pulse_backend("settings-room", pulse.server());
    ASSERT_TRUE(room);
    auto speaker = (*room)->open_playback("room");
    ASSERT_TRUE(speaker);
    std::vector<int16_t> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = int16_t(12000 * std::sin(2 * M_PI * 440.0 * double(i) / 48000.0));
    std::atomic<bool> playing{true};
    std::thread feeder([&] {
        while (playing) {
            if ((*speaker)->queued().value_or(0) < 24000) (void)(*speaker)->write(tone);
            std::this_thread::sleep_for(20ms);
        }
    });
    // The refresh task redraws the meter while the test runs: no other event changes it here.
    const bool moved = wait_framed([&] {
        return tt::bounds(*main->window, "mic-test-fill").width() > 20 &&
               text("input-level-label").starts_with("Уровень: ") && text("input-level-label") != "Уровень: -80 дБFS · ниже порога";
    });
    playing = false;
    feeder.join();
    ASSERT_TRUE(moved) << text("mic-test-status") << " / " << text("input-level-label");
    EXPECT_EQ(text("mic-test-status"), "Проверка работает — говори в микрофон");

    click_on_page("mic-test-toggle");
    EXPECT_FALSE(view->voice.mic_test);
    EXPECT_EQ(text("mic-test-toggle"), "Начать проверку");
    EXPECT_EQ(text("input-level-label"), "Включи микрофон в звонке или запусти проверку");
    EXPECT_EQ(tt::bounds(*main->window, "mic-test-fill").width(), 0);
}

TEST_F(SoundPulseTest, AMicrophoneSwitchFollowsARunningCallAndAFailedWriteSetsItBack) {
    open(pulse_environment());
    open_section("set-nav-snd");
    // The engine's side of a call: its shared choice, its change counter and its outgoing queue.
    VoiceEngineHandle engine;
    auto [packets_in, packets_out] = PacketQueue<OutgoingVoicePacket>::create();
    engine.packets_out = packets_out;
    engine.input_device->id = "";
    view->voice.voice_engine = engine;

    click_on_page("mic-device-select");
    ASSERT_TRUE(wait_framed([&] { return shown("mic-device-option-0"); }));
    EXPECT_FALSE(text("mic-device-option-0").empty());
    ASSERT_TRUE(packets_in.send({{1, 2, 3}, 0}));
    const auto generation = engine.generation->load();
    click_on_page("mic-device-option-0");
    ASSERT_TRUE(wait_framed([&] { return !shown("mic-device-option-0"); })) << status();
    EXPECT_EQ(engine.input_device->id, "endpoint:voice_mic");
    EXPECT_EQ(engine.generation->load(), generation + 1) << "the engine reopens its microphone";
    EXPECT_EQ(packets_out.size(), 0u) << "packets of the old microphone are dropped unsent";
    EXPECT_EQ(file_choice(kInputChoiceFile).id, "endpoint:voice_mic");

    // The file cannot be written (a folder stands in its place): the engine goes back.
    std::filesystem::remove(data_dir / kInputChoiceFile);
    std::filesystem::create_directory(data_dir / kInputChoiceFile);
    click_on_page("mic-device-select");
    ASSERT_TRUE(wait_framed([&] { return shown("mic-device-default"); }));
    click_on_page("mic-device-default");
    ASSERT_TRUE(wait_framed([&] { return status().starts_with("Не удалось сохранить микрофон: "); })) << status();
    EXPECT_EQ(engine.input_device->id, "endpoint:voice_mic");
    EXPECT_EQ(view->voice.input_device.id, "endpoint:voice_mic");
    EXPECT_TRUE(shown("mic-device-default")) << "the list stays open after a failure";

    // A device that went away is refused with the resolver's words.
    select_input_device(*view, {"endpoint:gone", "Старый"});
    ASSERT_TRUE(wait_framed([&] { return status() == kMicUnavailable; })) << status();

    // The output switch in a call reopens the loudspeaker through the controls, not the call.
    const auto before = engine.controls->output_device().first;
    select_output_device(*view, {"endpoint:room", "Колонки"});
    ASSERT_TRUE(wait_framed([&] { return view->voice.output_device.id == "endpoint:room"; })) << status();
    EXPECT_EQ(engine.controls->output_device(), std::pair(before + 1, std::string("endpoint:room")));
    EXPECT_TRUE(view->voice.voice_engine.has_value());
    view->voice.voice_engine.reset();
}

// ---- The voice page's preferences ----

TEST_F(SoundPagesTest, ThresholdVolumesAndQualityReadLenientlyAndWriteTheStep) {
    open();
    open_section("set-nav-snd");
    struct Threshold {
        Json stored;
        const char* shown;
    };
    const Threshold thresholds[] = {{nullptr, "-42"}, {3.5, "-42"}, {"-30", "-42"}, {-100, "-80"}, {12, "0"}, {-7, "-7"}};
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

TEST_F(SoundPagesTest, PackCardsChooseAndPreviewAndThePlayButtonOnlyPreviews) {
    open();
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

// ---- The hotkey rows against the X server ----

TEST_F(SoundPagesTest, AHotkeyIsCapturedFromARealKeyAndGrabbedAtOnce) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
    AppEnvironment env = environment();
    env.global_hotkeys = true;
    open(env);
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
    tt::key(*main->window, Qt::Key_Escape);
    settle();
    open_section("set-nav-snd");
    EXPECT_FALSE(state().hotkey_capture);
}

// ---- Notifications and media ----

TEST_F(SoundPagesTest, NotificationSwitchesAndTheDoNotDisturbExceptions) {
    open();
    view->social.friends.clear();
    view->social.friends.push_back(UserBrief{"u2", "boris", "", "Борис", ""});
    view->social.friends.push_back(UserBrief{"u3", "vera", "", "   ", ""});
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
    EXPECT_EQ(pref({"notify", "dndBypass"})->dump(), R"(["12","34","ab","u2"])");
    EXPECT_EQ(status(), "Борис: уведомления придут и в «Не беспокоить»");
    click_on_page("dndb-del-0");
    EXPECT_EQ(pref({"notify", "dndBypass"})->dump(), R"(["34","ab","u2"])");
    EXPECT_EQ(status(), "12: в «Не беспокоить» — без уведомлений");
    // With every friend listed there is nothing to add.
    click_on_page("dndb-add");
    click_on_page("dndb-c-0");
    EXPECT_EQ(status(), "vera: уведомления придут и в «Не беспокоить»");
    EXPECT_FALSE(shown("dndb-add"));
}

TEST_F(SoundPagesTest, MediaChipsShowTheStoredChoiceAndWriteTheirValue) {
    open();
    open_section("set-nav-med");
    ASSERT_TRUE(shown("set-media-page"));
    for (const char* id : {"native-media-preset-1", "watch-q-src", "native-audio-off", "mem-2"})
        EXPECT_TRUE(selected(id)) << id;
    set_prefs(Json{{"media",
                    {{"nativeStreamPreset", "4k"}, {"watchQuality", "LOW"}, {"nativeStreamAudio", 1},
                     {"helperMemLimitMb", 3000}, {"lowData", "true"}}}});
    for (const char* id : {"native-media-preset-0", "native-media-preset-1", "native-media-preset-2",
                           "native-media-preset-3", "mem-off", "mem-1", "mem-2", "mem-4"})
        EXPECT_FALSE(selected(id)) << id;
    EXPECT_TRUE(selected("watch-q-src"));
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
                            {"mem-off", "helperMemLimitMb", 0},
                            {"media-low-data", "lowData", true}};
    for (const Click& c : clicks) {
        SCOPED_TRACE(c.id);
        click_on_page(c.id);
        EXPECT_EQ(*pref({"media", c.key}), c.value);
    }
    EXPECT_TRUE(selected("native-media-preset-0"));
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
    const Refused refused[] = {{one, 0, 1}, {one, 1, 0}, {one, -1, -1}, {{10, 20, 30}, 1, 1}, {{1, 2, 3, 4, 5}, 1, 1}};
    for (const Refused& r : refused) EXPECT_FALSE(copy_image_to_clipboard(r.pixels, r.w, r.h));
    EXPECT_EQ(clipboard->text(), "unchanged");
    ASSERT_TRUE(copy_image_to_clipboard(one, 1, 1));
    const QImage got = clipboard->image().convertToFormat(QImage::Format_RGBA8888);
    ASSERT_EQ(got.size(), QSize(1, 1));
    EXPECT_EQ(got.pixel(0, 0), qRgba(10, 20, 30, 255));
}

}  // namespace
}  // namespace tamvex::testing
