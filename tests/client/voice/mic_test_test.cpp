// The microphone test on the loopback back end: what the gate lets through is heard, silence is silence.
#include "client/voice/voice_scene.h"
#include "voice/mic_test.h"
#include "voice/opus_lib.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace tamvex::testing {
namespace {

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until && !pred()) std::this_thread::sleep_for(10ms);
    return pred();
}

TEST(MicTestRun, PlaysTheGatedVoiceAndGoesOnWithoutTheSuppressor) {
    const auto clock = steady_sample_clock();
    auto backend = make_loopback_backend(clock, 0.f, 0, speech_like(size_t(clock()), 20 * 48000), true);
    MicTestOptions opts;
    opts.backend = backend;
    opts.suppressor_files = VoiceScene::no_suppressor;
    auto t = start_mic_test(true, -50, "", opts);
    ASSERT_TRUE(t);
    ASSERT_TRUE(eventually([&] { return t->status().open; }, 3s));
    const auto s = t->status();
    EXPECT_EQ(s.text, "Проверка работает — говори в микрофон");
    EXPECT_EQ(s.notice.rfind("Шумодав: Нет модели шумодава: ", 0), 0u) << s.notice;
    // The level follows the speech frame by frame, pauses included: it shows within a few frames.
    EXPECT_TRUE(eventually([&] { return t->status().level > 0.01f; }, 3s)) << t->status().level;
    ASSERT_TRUE(eventually(
        [&] {
            auto played = backend->room()->played();
            return played.size() > 9600 && rms_of(played, played.size() - 9600, 9600) > 0.02;
        },
        3s));
    // A threshold above the signal closes the gate: the output gets silence frame by frame.
    t->set_threshold_db(0);
    ASSERT_TRUE(eventually([&] { return !t->status().open; }, 3s));
    EXPECT_TRUE(eventually(
        [&] {
            auto played = backend->room()->played();
            return rms_of(played, played.size() - 4800, 4800) == 0.0;
        },
        3s));
    EXPECT_TRUE(t->running());
}

TEST(MicTestRun, AMissingMicrophoneEndsTheTestWithItsText) {
    MicTestOptions opts;
    opts.backend = make_null_backend();
    auto t = start_mic_test(false, -42, "endpoint:gone", opts);
    ASSERT_TRUE(t);
    ASSERT_TRUE(eventually([&] { return !t->running(); }, 3s));
    EXPECT_EQ(t->status().text, "Не удалось открыть микрофон: Выбранный микрофон недоступен — выбери другой в настройках");
    EXPECT_EQ(t->status().level, 0.f);
}

// Without a microphone there is nothing to test, and the status says so; without an output the test
// runs and shows the level.
TEST(MicTestRun, WithoutASoundDeviceTheStatusSaysWhatIsMissing) {
    struct Case {
        const char* name;
        bool no_inputs, no_outputs;
        std::string status;
        bool keeps_running;
    };
    const std::vector<Case> cases = {
        {"no microphone", true, false, kMicTestNoMicrophone, false},
        {"no device at all", true, true, kMicTestNoSoundDevice, false},
        {"no output", false, true, kMicTestWithoutOutput, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MicTestOptions opts;
        const auto clock = steady_sample_clock();
        auto backend = make_loopback_backend(clock, 0.f, 0, speech_like(size_t(clock()), 30 * 48000));
        backend->no_inputs = c.no_inputs;
        backend->no_outputs = c.no_outputs;
        opts.backend = backend;
        auto t = start_mic_test(false, -42, "", opts);
        ASSERT_TRUE(t);
        ASSERT_TRUE(eventually([&] { return t->status().text == c.status; }, 3s)) << t->status().text;
        if (c.keeps_running) {
            EXPECT_TRUE(eventually([&] { return t->status().level > 0.01f; }, 3s));
            EXPECT_TRUE(t->running());
        } else {
            EXPECT_TRUE(eventually([&] { return !t->running(); }, 3s));
        }
    }
}

// The codec's library is loaded by the first encoder made, not by the program's start: a machine
// without it still starts, and a test of the microphone ends with a text that says what is missing.
TEST(MicTestRun, WithoutTheCodecsLibraryTheTestEndsSayingWhatIsMissing) {
    // A new process, whose loader finds first an empty file of the library's name, which it refuses.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr const char* kDirVar = "TAMVEX_TEST_NO_OPUS_DIR";
    std::string dir;
    std::optional<std::string> old_path;
    if (const char* given = std::getenv(kDirVar)) {
        dir = given;
    } else {
        dir = ::testing::TempDir() + "tamvex-no-opus-XXXXXX";
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        std::ofstream(dir + "/" + kOpusSoname).flush();
        if (const char* p = std::getenv("LD_LIBRARY_PATH")) old_path = p;
        setenv(kDirVar, dir.c_str(), 1);
        setenv("LD_LIBRARY_PATH", dir.c_str(), 1);
    }
    EXPECT_EXIT(
        {
            MicTestOptions opts;
            opts.backend = make_null_backend();
            auto t = start_mic_test(false, -42, "", opts);
            const bool ended = t && eventually([&] { return !t->running(); }, 3s);
            const std::string text = t ? t->status().text : "";
            std::fprintf(stderr, "status: %s\n", text.c_str());
            std::_Exit(ended && text == "Opus: нет библиотеки libopus.so.0" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "libopus.so.0 could not be loaded");
    unsetenv(kDirVar);
    if (old_path)
        setenv("LD_LIBRARY_PATH", old_path->c_str(), 1);
    else
        unsetenv("LD_LIBRARY_PATH");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace tamvex::testing
