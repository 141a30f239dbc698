// The microphone test on the loopback back end: what the gate lets through is heard, silence is silence.
#include "client/voice/voice_scene.h"
#include "voice/mic_test.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tamvex::testing
