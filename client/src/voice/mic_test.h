#pragma once

// The microphone test: the chosen microphone through the same suppression, gate and codec as voice,
// played back at once on the default output, with a level meter and a status line.

#include "platform/audio_backend/audio_backend.h"
#include "voice/noise_suppressor.h"

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tamvex {

inline constexpr const char* kMicTestRunning = "Проверка работает — говори в микрофон";
inline constexpr const char* kMicTestWithoutOutput =
    "Проверка работает — говори в микрофон; устройство вывода не найдено, виден только уровень";
inline constexpr const char* kMicTestNoMicrophone =
    "Микрофон не найден — подключи его и запусти проверку ещё раз";
inline constexpr const char* kMicTestNoSoundDevice =
    "Звуковые устройства не найдены — проверить микрофон нельзя";

struct MicTestStatus {
    std::string text = "Подготовка…";
    float level = 0.f;
    bool open = false;
    // Said once when noise suppression was wanted but could not load; the test goes on without it.
    std::string notice;
};

struct MicTestOptions {
    std::shared_ptr<AudioBackend> backend;  // the process's back end when empty
    std::function<std::expected<NoiseSuppressorFiles, std::string>()> suppressor_files;
};

class MicTest {
  public:
    ~MicTest();
    MicTest(MicTest&&) = default;
    MicTest& operator=(MicTest&&) = default;

    MicTestStatus status() const;
    void set_threshold_db(int32_t db) { shared_->threshold_db.store(db); }
    bool running() const { return shared_->running.load(); }
    // Tells this test from a later one: the same cells, shared with whoever keeps it.
    std::shared_ptr<const void> identity() const { return shared_; }

    struct Shared {
        std::atomic<bool> running{true};
        std::atomic<int32_t> threshold_db{-42};
        mutable std::mutex mutex;
        MicTestStatus status;
    };

  private:
    friend std::expected<MicTest, std::string> start_mic_test(bool, int32_t, std::string, MicTestOptions);
    MicTest() = default;
    std::shared_ptr<Shared> shared_;
};

std::expected<MicTest, std::string> start_mic_test(bool noise_suppression, int32_t threshold_db, std::string device,
                                                   MicTestOptions options = {});

}  // namespace tamvex
