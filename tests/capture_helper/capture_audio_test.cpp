#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "capture_helper/helper_process.h"
#include "capture_helper/x11_pattern.h"
#include "testing/tied_child.h"

using namespace tcap_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env_extra) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    envs.insert(envs.end(), env_extra.begin(), env_extra.end());
    return testing_children::spawn_tied(args, {}, &envs);
}

void write_wav(const fs::path& p, double seconds, double freq) {
    const uint32_t frames = uint32_t(48000 * seconds), bytes = frames * 4;
    std::ofstream f(p, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(48000);
    u32(192000);
    u16(4);
    u16(16);
    f.write("data", 4);
    u32(bytes);
    for (uint32_t i = 0; i < frames; ++i) {
        const int16_t s = freq > 0 ? int16_t(12000 * std::sin(2 * M_PI * freq * i / 48000)) : 0;
        u16(uint16_t(s));
        u16(uint16_t(s));
    }
}

// A private sound server with a null sink, gone with the test.
class PrivatePulse {
  public:
    PrivatePulse() {
        dir_ = fs::temp_directory_path() / ("tcap-pulse-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        socket_ = (dir_ / "native").string();
        std::ofstream(dir_ / "default.pa") << "load-module module-null-sink sink_name=tsink\n"
                                              "set-default-sink tsink\n"
                                              "load-module module-native-protocol-unix socket="
                                           << socket_ << " auth-anonymous=1\n";
        start();
    }
    ~PrivatePulse() {
        stop();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Starts the server again after a stop, on the same socket.
    void start() {
        pid_ = spawn(
            {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--system=false", "--disallow-exit",
             "--use-pid-file=no", "--disable-shm=yes", "-F", (dir_ / "default.pa").string()},
            env());
        for (int i = 0; i < 100 && pid_ > 0 && !fs::exists(socket_); ++i) std::this_thread::sleep_for(50ms);
    }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        std::error_code ec;
        fs::remove(socket_, ec);
    }
    bool ok() const { return pid_ > 0 && fs::exists(socket_); }
    std::vector<std::string> env() const {
        return {"PULSE_RUNTIME_PATH=" + dir_.string(), "PULSE_STATE_PATH=" + dir_.string(),
                "HOME=" + dir_.string(), "PULSE_SERVER=unix:" + socket_};
    }
    std::map<std::string, std::string> env_map() const {
        std::map<std::string, std::string> m;
        for (auto& e : env()) m[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
        return m;
    }
    fs::path dir() const { return dir_; }

  private:
    fs::path dir_;
    std::string socket_;
    pid_t pid_ = -1;
};

// Counts kind-4 chunks within a time, checking each one.
int audio_chunks(HelperProcess& p, std::chrono::milliseconds within, std::vector<std::vector<uint8_t>>* keep,
                 int enough = 1 << 30) {
    int n = 0;
    const auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end && n < enough) {
        auto f = p.read_frame(30000);
        if (!f) break;
        if (f->kind != 4) continue;
        EXPECT_EQ(f->payload.size(), 3840u);
        ++n;
        if (keep) keep->push_back(f->payload);
    }
    return n;
}

// A share of a small screen with the applications' sound of the server's.
std::unique_ptr<HelperProcess> audio_share(const PrivatePulse& pulse) {
    return std::make_unique<HelperProcess>(std::vector<std::string>{"--source", "s:0", "--parent",
                                                                    std::to_string(::getpid()), "--width", "320",
                                                                    "--height", "180", "--fps", "10", "--audio", "1"},
                                           pulse.env_map());
}

// Reads until the helper says its application sound is captured; fails on its error.
void expect_audio_ok(HelperProcess& p) {
    bool ok = false;
    for (int i = 0; i < 50 && !ok; ++i) {
        auto f = p.read_frame(30000);
        ASSERT_TRUE(f) << p.stderr_text();
        if (f->kind == 1) {
            std::string j(f->payload.begin(), f->payload.end());
            ASSERT_EQ(j.find("audio_err"), std::string::npos) << j;
            ok = j == R"({"audio":"ok"})";
        }
    }
    ASSERT_TRUE(ok);
}

// The helper's first message about its application sound ({"audio":"ok"} or {"audio_err":...}).
std::string first_audio_message(HelperProcess& p) {
    for (int i = 0; i < 50; ++i) {
        auto f = p.read_frame(30000);
        if (!f) break;
        std::string j(f->payload.begin(), f->payload.end());
        if (f->kind == 1 && j.find("audio") != std::string::npos) return j;
    }
    return p.stderr_text();
}

// How many chunks of a tone the share sends while a player of the server plays it (20 at most).
int chunks_of_a_tone(HelperProcess& p, const PrivatePulse& pulse) {
    const pid_t tone = spawn({"paplay", (pulse.dir() / "tone.wav").string()}, pulse.env());
    if (tone <= 0) return 0;
    const int chunks = audio_chunks(p, 7000ms, nullptr, 20);
    ::kill(tone, SIGKILL);
    ::waitpid(tone, nullptr, 0);
    return chunks;
}

}  // namespace

TEST(ApplicationAudio, ToneArrivesAndSilenceSendsNothing) {
    if (!have_display()) GTEST_SKIP() << "no X display";
    PrivatePulse pulse;
    if (!pulse.ok()) GTEST_SKIP() << "no private sound server";
    write_wav(pulse.dir() / "silence.wav", 1.5, 0);
    write_wav(pulse.dir() / "tone.wav", 8.0, 1000);

    TestWindow win(0, 0, 320, 180);  // keeps video frames flowing, so reads never wait long
    win.animate(50);
    auto share = audio_share(pulse);
    HelperProcess& p = *share;
    expect_audio_ok(p);
    if (HasFatalFailure()) return;
    EXPECT_EQ(audio_chunks(p, 800ms, nullptr), 0) << "nobody plays: nothing sent";

    const pid_t quiet = spawn({"paplay", (pulse.dir() / "silence.wav").string()}, pulse.env());
    ASSERT_GT(quiet, 0);
    EXPECT_EQ(audio_chunks(p, 1500ms, nullptr), 0) << "a silent player sends nothing";
    ::waitpid(quiet, nullptr, 0);

    const pid_t tone = spawn({"paplay", (pulse.dir() / "tone.wav").string()}, pulse.env());
    ASSERT_GT(tone, 0);
    std::vector<std::vector<uint8_t>> chunks;
    audio_chunks(p, 7000ms, &chunks, 30);  // a loaded machine may be slow to start the player
    ::kill(tone, SIGKILL);
    ::waitpid(tone, nullptr, 0);
    ASSERT_GE(chunks.size(), 20u) << p.stderr_text();
    // 1 kHz in 20 ms: 20 periods, about 40 zero crossings per channel.
    const auto& c = chunks[chunks.size() / 2];
    int crossings = 0;
    int16_t prev = 0;
    for (size_t i = 0; i < 960; ++i) {
        const int16_t l = int16_t(c[4 * i] | c[4 * i + 1] << 8);
        if (i > 0 && ((prev < 0) != (l < 0))) ++crossings;
        prev = l;
    }
    EXPECT_NEAR(crossings, 40, 3);
    p.close_stdin();
    EXPECT_EQ(p.wait_exit(30000), 0);
}

TEST(ApplicationAudio, NoSoundServerGivesOneAudioError) {
    if (!have_display()) GTEST_SKIP() << "no X display";
    HelperProcess p({"--source", "s:0", "--parent", std::to_string(::getpid()), "--width", "320", "--height",
                     "180", "--audio", "1"},
                    {{"PULSE_SERVER", "unix:/nonexistent/tcap-socket"}});
    const std::string err = first_audio_message(p);
    EXPECT_TRUE(err.starts_with(R"({"audio_err":"Звук приложений недоступен: PulseAudio: )")) << err;
    p.close_stdin();
    EXPECT_EQ(p.wait_exit(30000), 0);
}

// A private sound server with a tone to play, and a moving window that keeps the share's video
// frames flowing, so reads never wait long.
class SoundServerLife : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "no X display";
        if (!pulse.ok()) GTEST_SKIP() << "no private sound server";
        write_wav(pulse.dir() / "tone.wav", 8.0, 1000);
        win.emplace(0, 0, 320, 180);
        win->animate(50);
    }
    PrivatePulse pulse;
    std::optional<TestWindow> win;
};

// The sound server restarts in the middle of the share: the applications' sound comes back with it,
// without a new share.
TEST_F(SoundServerLife, TheSoundComesBackWithASoundServerThatRestarted) {
    auto share = audio_share(pulse);
    HelperProcess& p = *share;
    expect_audio_ok(p);
    if (HasFatalFailure()) return;

    pulse.stop();
    pulse.start();
    ASSERT_TRUE(pulse.ok());
    EXPECT_GE(chunks_of_a_tone(p, pulse), 20) << "the share stayed silent after the sound server came back\n"
                                              << p.stderr_text();
    p.close_stdin();
    EXPECT_EQ(p.wait_exit(30000), 0);
}

// A share started before any sound server runs is told once that it is silent; the applications'
// sound joins it when the server comes, without a new share.
TEST_F(SoundServerLife, TheSoundStartsWithASoundServerThatCameAfterTheShare) {
    pulse.stop();
    auto share = audio_share(pulse);
    HelperProcess& p = *share;
    const std::string err = first_audio_message(p);
    EXPECT_TRUE(err.starts_with(R"({"audio_err":"Звук приложений недоступен: PulseAudio: )")) << err;

    pulse.start();
    ASSERT_TRUE(pulse.ok());
    expect_audio_ok(p);
    if (HasFatalFailure()) return;
    EXPECT_GE(chunks_of_a_tone(p, pulse), 20) << "the share stayed silent after the sound server came\n"
                                              << p.stderr_text();
    p.close_stdin();
    EXPECT_EQ(p.wait_exit(30000), 0);
}
