// The sound page's device lists, device switch and microphone test against a private PulseAudio
// daemon with two null sinks.
#include "client/ui/settings_fixture.h"
#include "client/voice/private_pulse.h"

#include "platform/audio_backend/pulse_audio.h"
#include "voice/audio_devices.h"
#include "voice/mic_test.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

namespace tamvex::testing {
namespace {

// ---- The voice page against a private sound server ----

const std::vector<std::string> kTwoSinks = {
    "load-module module-null-sink sink_name=voice_out rate=48000 sink_properties=device.description=Наушники",
    "load-module module-null-sink sink_name=room rate=48000 sink_properties=device.description=Колонки",
    "load-module module-remap-source master=room.monitor source_name=voice_mic",
    "set-default-source voice_mic",
    "set-default-sink voice_out",
};

// The sound pages against a private daemon run with the given script.
class PulseSoundPages : public SoundPagesTest {
  protected:
    explicit PulseSoundPages(const std::vector<std::string>& script) : pulse(script) {}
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
    PrivatePulse pulse;
    std::shared_ptr<AudioBackend> backend;
};

class SoundPulseTest : public PulseSoundPages {
  protected:
    SoundPulseTest() : PulseSoundPages(kTwoSinks) {}
};

// A sound server without any device: the lists and the microphone test say so.
class SoundWithoutDevicesTest : public PulseSoundPages {
  protected:
    SoundWithoutDevicesTest() : PulseSoundPages({}) {}
};

TEST_F(SoundWithoutDevicesTest, TheListsAndTheMicrophoneTestSayThereIsNoDevice) {
    open_signed_in(pulse_environment());
    open_section("set-nav-snd");
    ASSERT_TRUE(shown("set-sound-page"));
    EXPECT_FALSE(shown("mic-device-missing")) << "nothing is said before the list is asked for";
    for (const auto& [list, missing] :
         {std::pair{"mic-device", kNoMicrophones}, {"output-device", kNoOutputDevices}}) {
        click_on_page(std::string(list) + "-select");
        ASSERT_TRUE(wait_framed([&] { return shown(std::string(list) + "-missing"); })) << list;
        EXPECT_EQ(text(std::string(list) + "-missing"), missing);
        EXPECT_FALSE(shown(std::string(list) + "-option-0"));
        EXPECT_TRUE(shown(std::string(list) + "-default"));
    }
    click_on_page("mic-test-raw");
    click_on_page("mic-test-toggle");
    ASSERT_TRUE(wait_framed([&] { return text("mic-test-status") == kMicTestNoSoundDevice; }))
        << text("mic-test-status");
}

// The client's first use of sound comes before the session's sound server: its lists fill once the
// server is there and the user asks again, empty while it is away, and fill again once it is back.
class SoundBeforeTheServerTest : public SoundPagesTest {
  protected:
    void SetUp() override {
        SoundPagesTest::SetUp();
        ::setenv("PULSE_SERVER", pulse.server().c_str(), 1);
        set_audio_backend(nullptr);
    }
    void TearDown() override {
        SoundPagesTest::TearDown();
        set_audio_backend(nullptr);
        ::unsetenv("PULSE_SERVER");
    }
    PrivatePulse pulse{kTwoSinks, false};
};

TEST_F(SoundBeforeTheServerTest, TheListsFollowTheServerOnRefreshAsItStartsGoesAndComesBack) {
    open_signed_in();  // the client's own back end, not one the test made
    open_section("set-nav-snd");
    ASSERT_TRUE(shown("set-sound-page"));
    click_on_page("output-device-select");
    ASSERT_TRUE(wait_framed([&] { return shown("output-device-missing"); }));

    // The server is there (or gone, `up` false) when the back end says so; then the list asks again.
    const auto server_then_refresh = [&](bool up, const std::string& list, const std::string& shows) {
        ASSERT_TRUE(run_until([up] { return (audio_backend()->server_session() != 0) == up; }, 20s))
            << (up ? "never connected to the server" : "the server's end went unnoticed");
        click_on_page(list + "-refresh");
        ASSERT_TRUE(wait_framed([&] { return shown(shows); })) << list << " never shows " << shows;
    };
    ASSERT_TRUE(pulse.start()) << pulse.error();
    ASSERT_NO_FATAL_FAILURE(server_then_refresh(true, "output-device", "output-device-option-1"));
    EXPECT_FALSE(shown("output-device-missing"));
    EXPECT_EQ(text("output-device-option-1"), "Колонки");
    click_on_page("output-device-select");
    click_on_page("mic-device-select");
    ASSERT_TRUE(wait_framed([&] { return shown("mic-device-option-0"); }));

    pulse.stop_daemon();
    ASSERT_NO_FATAL_FAILURE(server_then_refresh(false, "mic-device", "mic-device-missing"));
    EXPECT_EQ(text("mic-device-missing"), kNoMicrophones);
    EXPECT_FALSE(shown("mic-device-option-0")) << "the gone server's devices stay";

    ASSERT_TRUE(pulse.start()) << pulse.error();
    ASSERT_NO_FATAL_FAILURE(server_then_refresh(true, "mic-device", "mic-device-option-0"));
    EXPECT_FALSE(shown("mic-device-missing"));
}

// The page stays open while the session's sound server starts: the microphone test that found no
// sound device runs from the same button once the server is there.
TEST_F(SoundBeforeTheServerTest, TheMicrophoneTestRunsOnceTheServerHasStarted) {
    open_signed_in();
    open_section("set-nav-snd");
    click_on_page("mic-test-raw");
    click_on_page("mic-test-toggle");
    ASSERT_TRUE(wait_framed([&] { return text("mic-test-status") == kMicTestNoSoundDevice; }))
        << text("mic-test-status");
    EXPECT_EQ(text("mic-test-toggle"), "Начать проверку");

    ASSERT_TRUE(pulse.start()) << pulse.error();
    ASSERT_TRUE(run_until([] { return audio_backend()->server_session() != 0; }, 20s))
        << "never connected to the server";
    click_on_page("mic-test-toggle");
    ASSERT_TRUE(wait_framed([&] { return text("mic-test-status") == kMicTestRunning; }))
        << text("mic-test-status");
    EXPECT_EQ(text("mic-test-toggle"), "Остановить");
    click_on_page("mic-test-toggle");
}

TEST_F(SoundPulseTest, AClickChoosesTheSecondOutputAndTheTestMeterMovesWithAPlayedTone) {
    open_signed_in(pulse_environment());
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
               text("input-level-label").starts_with("Уровень: ") &&
               text("input-level-label") != "Уровень: -80 дБFS · ниже порога";
    });
    playing = false;
    feeder.join();
    ASSERT_TRUE(moved) << text("mic-test-status") << " / " << text("input-level-label");
    EXPECT_EQ(text("mic-test-status"), "Проверка работает — говори в микрофон");
    // The sound page's own entry again leaves the test running.
    click("set-nav-snd");
    ASSERT_TRUE(view->voice.mic_test.has_value());
    EXPECT_EQ(text("mic-test-toggle"), "Остановить");

    click_on_page("mic-test-toggle");
    EXPECT_FALSE(view->voice.mic_test);
    EXPECT_EQ(text("mic-test-toggle"), "Начать проверку");
    EXPECT_EQ(text("input-level-label"), "Включи микрофон в звонке или запусти проверку");
    EXPECT_EQ(tt::bounds(*main->window, "mic-test-fill").width(), 0);
    // The refresh task ends with the test: an idle page keeps no timer.
    EXPECT_TRUE(wait([&] { return side_tasks_done(); }));
    // Another section stops a running test.
    click_on_page("mic-test-toggle");
    ASSERT_TRUE(view->voice.mic_test.has_value()) << status();
    click("set-nav-ntf");
    EXPECT_FALSE(view->voice.mic_test);
}

// The sound server restarts under the open page with other devices: the chosen output it no longer
// has stays chosen by its stored name, no entry of the new list counts as it, and the list shows
// the new server's devices once it is asked again.
TEST_F(SoundPulseTest, AChosenOutputTheRestartedServerLacksKeepsItsNameAndMarksNoEntry) {
    open_signed_in(pulse_environment());
    open_section("set-nav-snd");
    click_on_page("output-device-select");
    ASSERT_TRUE(wait_framed([&] { return shown("output-device-option-1"); }));
    click_on_page("output-device-option-1");
    ASSERT_TRUE(wait_framed([&] { return !shown("output-device-option-1"); })) << status();
    ASSERT_EQ(view->voice.output_device.id, "endpoint:room");

    const std::uint64_t first = backend->server_session();
    pulse.stop_daemon();
    ASSERT_TRUE(pulse.start(true)) << pulse.error();
    ASSERT_TRUE(pulse.pactl(kTwoSinks[0]));
    ASSERT_TRUE(run_until([&] {
        return backend->server_session() != 0 && backend->server_session() != first;
    })) << "never connected to the new server";
    // The list shown until the new one comes is the one listed before.
    click_on_page("output-device-select");
    ASSERT_TRUE(wait_framed([&] { return shown("output-device-option-0") && !shown("output-device-option-1"); }))
        << "the gone server's device is still listed";
    EXPECT_EQ(text("output-device-option-0"), "Наушники");
    EXPECT_FALSE(selected("output-device-option-0"));
    EXPECT_FALSE(selected("output-device-default"));
    EXPECT_NE(element_texts("set-sound-page").find("Колонки"), std::string::npos)
        << "the stored name is gone from the card";
    EXPECT_EQ(file_choice(kOutputChoiceFile), (Selection{"endpoint:room", "Колонки"}));
}

TEST_F(SoundPulseTest, AMicrophoneSwitchFollowsARunningCallAndAFailedWriteSetsItBack) {
    open_signed_in(pulse_environment());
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
    ASSERT_TRUE(packets_in.send(OutgoingVoicePacket::of(MediaBytes{1, 2, 3}, 0)));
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
    ASSERT_TRUE(wait_framed([&] { return status().starts_with("Не удалось сохранить микрофон: "); }))
        << status();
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

// The sound server goes while the microphone test runs: the test ends, says why and lets go of its
// meter; once the server is back, the same button runs it again at once.
TEST_F(SoundPulseTest, AMicrophoneTestEndsWithTheSoundServerAndRunsAgainOnceItIsBack) {
    open_signed_in(pulse_environment());
    open_section("set-nav-snd");
    click_on_page("mic-test-raw");
    const auto runs = [&] { return text("mic-test-status") == kMicTestRunning; };
    click_on_page("mic-test-toggle");
    ASSERT_TRUE(wait_framed(runs)) << text("mic-test-status");
    const std::uint64_t first = backend->server_session();

    pulse.stop_daemon();
    ASSERT_TRUE(wait_framed([&] {
        return text("mic-test-status") == "Ошибка микрофона: звуковой поток прервался";
    })) << text("mic-test-status");
    EXPECT_EQ(text("mic-test-toggle"), "Начать проверку");
    EXPECT_EQ(tt::bounds(*main->window, "mic-test-fill").width(), 0);
    EXPECT_TRUE(run_until([&] { return side_tasks_done(); })) << "the meter's refresh outlives the test";

    // Away long enough for the attempts to reach it to space out by seconds: the test started at
    // once after its return finds it all the same.
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(pulse.start()) << pulse.error();
    click_on_page("mic-test-toggle");
    ASSERT_TRUE(wait_framed(runs)) << text("mic-test-status");
    EXPECT_EQ(text("mic-test-toggle"), "Остановить");
    EXPECT_NE(backend->server_session(), first);
}

// ---- A sound server that takes connections and never answers ----

// As a stalled daemon: its socket takes connections and never answers them, until it is released,
// or after `limit` so that whatever it holds ends; it then goes, refusing what it took.
class StalledSoundServer {
  public:
    explicit StalledSoundServer(std::chrono::seconds limit) {
        char tmpl[] = "/tmp/stalled-pulse-XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        dir_ = tmpl;
        const std::string path = dir_ + "/native";
        server_ = "unix:" + path;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
              ::listen(fd_, 16) == 0;
        watchdog_ = std::thread([this, limit] {
            std::unique_lock lock(mutex_);
            if (!wake_.wait_for(lock, limit, [this] { return released_; })) timed_out_ = true;
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
        });
    }
    ~StalledSoundServer() {
        release();
        if (watchdog_.joinable()) watchdog_.join();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        wake_.notify_all();
    }
    bool timed_out() {
        std::lock_guard lock(mutex_);
        return timed_out_;
    }
    bool ok() const { return ok_; }
    const std::string& server() const { return server_; }

  private:
    std::string dir_, server_;
    int fd_ = -1;
    bool ok_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false, timed_out_ = false;
    std::thread watchdog_;
};

// The process's own back end is made at its first use, which waits for the sound server's answer:
// with the server stalled, the device list the user opens is asked for off the UI thread, and the
// window goes on drawing until the list comes.
TEST_F(SoundPagesTest, AStalledSoundServerNeverHoldsTheWindow) {
    StalledSoundServer stalled(std::chrono::seconds(10));
    ASSERT_TRUE(stalled.ok());
    const char* old_server = std::getenv("PULSE_SERVER");
    const std::string kept = old_server ? old_server : "";
    ::setenv("PULSE_SERVER", stalled.server().c_str(), 1);
    set_audio_backend(nullptr);
    open_signed_in(environment());
    open_section("set-nav-snd");
    click_on_page("mic-device-select");
    EXPECT_FALSE(stalled.timed_out()) << "the click waited for the sound server";
    stalled.release();
    EXPECT_TRUE(wait_framed([&] { return shown("mic-device-missing"); }));
    set_audio_backend(nullptr);
    if (old_server)
        ::setenv("PULSE_SERVER", kept.c_str(), 1);
    else
        ::unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace tamvex::testing
