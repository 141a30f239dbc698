/*
 * Plays the microphone back through the voice path on a detached thread: optional suppression,
 * gate, Opus encode and decode, then the speaker. The thread and the MicTest handle share one
 * Shared block, which lives until both let go of it. The handle ends the test by clearing
 * `running`, which the loop polls; the thread reports level, gate state and errors through
 * `status` under the mutex. An error text is stored before the thread clears `running` itself.
 */
#include "voice/mic_test.h"

#include "diagnostics/diagnostics.h"
#include "voice/audio_devices.h"
#include "voice/gate.h"
#include "voice/opus_codec.h"
#include "voice/wave_devices.h"

#include "voice/opus_lib.h"
#include <pthread.h>

#include <chrono>
#include <thread>

namespace tamvex {

namespace {

using namespace std::chrono_literals;

// Returns an empty result when stopped and an error text when something failed. `running` is
// checked again between setup steps, so a test stopped early does not go on to open more devices.
std::expected<void, std::string> run_mic_test(MicTest::Shared& sh, bool noise_suppression,
                                              const std::string& device, const MicTestOptions& options) {
    std::unique_ptr<NoiseSuppressor> suppressor;
    if (noise_suppression) {
        auto files = options.suppressor_files ? options.suppressor_files() : default_noise_suppressor_files();
        auto loaded = files ? load_noise_suppressor(*files)
                            : std::expected<std::unique_ptr<NoiseSuppressor>, std::string>(
                                  std::unexpected(files.error()));
        if (loaded) {
            suppressor = std::move(*loaded);
        } else {
            journal_event("voice_error_denoise");
            std::lock_guard lock(sh.mutex);
            // A failed load is not fatal: `suppressor` stays null and the loop skips that stage.
            sh.status.notice = "Шумодав: " + loaded.error() + " — проверка идёт без шумоподавления";
        }
    }
    if (!sh.running) return {};
    auto enc = make_opus_encoder(1, kOpusVoip, 32000);
    if (!enc) return std::unexpected("Opus: " + opus_error_text(enc.error()));
    auto dec = make_opus_decoder();
    if (!dec) return std::unexpected("Opus: " + opus_error_text(dec.error()));
    auto backend = options.backend ? options.backend : audio_backend();
    // A machine without a microphone has nothing to test; without an output the meter still shows
    // the level.
    const bool no_outputs = backend->outputs().empty();
    if (backend->inputs().empty())
        return std::unexpected(no_outputs ? kMicTestNoSoundDevice : kMicTestNoMicrophone);
    std::optional<Speaker> speaker;
    if (auto opened = open_speaker(*backend, "")) {
        speaker = std::move(*opened);
    } else if (!no_outputs) {
        // A failed open is an error only if outputs exist; with none, `speaker` stays empty and
        // just the meter works.
        return std::unexpected("Не удалось открыть звук: " + audio_error_text(opened.error()));
    }
    if (!sh.running) return {};
    auto mic = open_microphone(*backend, device);
    if (!mic) return std::unexpected("Не удалось открыть микрофон: " + mic.error());
    {
        std::lock_guard lock(sh.mutex);
        sh.status.text = speaker ? kMicTestRunning : kMicTestWithoutOutput;
    }
    VoiceGate gate;
    // 5760 samples are 120 ms at 48 kHz, the longest Opus packet, so the decoder has room for
    // whatever it returns.
    std::vector<float> decoded(5760), frame(kVoiceFrame);
    while (sh.running) {
        auto next = mic->next_frame();
        if (auto* code = std::get_if<uint32_t>(&next))
            return std::unexpected("Ошибка микрофона: " + audio_error_text(*code));
        auto* captured = std::get_if<std::span<const float>>(&next);
        if (!captured || !sh.running) {
            // No frame is waiting yet. The short sleep keeps the loop from spinning, and 3 ms is
            // well under a 20 ms frame.
            std::this_thread::sleep_for(3ms);
            continue;
        }
        if (captured->size() != kVoiceFrame) continue;
        // Copied because the captured span is read-only and the suppressor works in place.
        frame.assign(captured->begin(), captured->end());
        if (suppressor)
            if (auto r = suppressor->process(frame); !r) return std::unexpected(r.error());
        // Measured after suppression, so the meter and the gate judge the same signal that would
        // be sent.
        const float rms = frame_rms(frame);
        // The threshold is loaded for each frame, so set_threshold_db acts on a running test.
        auto g = gate.process(frame, rms, sh.threshold_db.load(), false);
        // Stays silent while the gate gives no frame, and is still written, so the speaker keeps
        // getting a frame per captured one.
        std::vector<float> play(kVoiceFrame, 0.f);
        if (g.frame) {
            auto packet = encode_voice_frame(enc->get(), *g.frame);
            if (!packet) return std::unexpected("Ошибка кодирования: " + std::to_string(packet.error()));
            // Opus treats an empty packet as a lost one and would make up sound for it, so it is
            // refused before decoding.
            if (packet->empty()) return std::unexpected("Ошибка декодирования: -1");
            const int n =
                opus_decode_float(dec->get(), packet->data(), int(packet->size()), decoded.data(), 5760, 0);
            if (n < 0) return std::unexpected("Ошибка декодирования: " + std::to_string(n));
            if (!sh.running) {
                std::this_thread::sleep_for(3ms);
                continue;
            }
            if (n != int(kVoiceFrame)) return std::unexpected("Неожиданный размер аудиокадра");
            std::copy_n(decoded.begin(), kVoiceFrame, play.begin());
        } else if (!sh.running) {
            std::this_thread::sleep_for(3ms);
            continue;
        }
        if (speaker)
            if (auto w = speaker->write_frame(play); !w)
                return std::unexpected("Ошибка вывода: " + audio_error_text(w.error()));
        // Both fields change under one lock, so status() cannot pair one frame's level with
        // another's gate state.
        std::lock_guard lock(sh.mutex);
        sh.status.level = rms;
        sh.status.open = g.open;
    }
    return {};
}

}  // namespace

MicTest::~MicTest() {
    // A moved-from handle has no block. The thread is not joined; it stops at its next check of
    // `running`.
    if (shared_) shared_->running = false;
}

MicTestStatus MicTest::status() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->status;
}

// Returns as soon as the thread is launched. Device and codec failures therefore show up later, in
// status().text with running() false; the error returned here covers only the launch.
std::expected<MicTest, std::string> start_mic_test(bool noise_suppression, int32_t threshold_db,
                                                   std::string device, MicTestOptions options) {
    MicTest t;
    t.shared_ = std::make_shared<MicTest::Shared>();
    t.shared_->threshold_db = threshold_db;
    try {
        std::thread([sh = t.shared_, noise_suppression, device = std::move(device),
                     options = std::move(options)] {
            // Linux allows 15 characters here plus the terminator, and this name has exactly 15; a
            // longer one would be refused.
            pthread_setname_np(pthread_self(), "tamvex-mic-test");
            std::expected<void, std::string> r;
            try {
                r = run_mic_test(*sh, noise_suppression, device, options);
            } catch (...) {
                // An exception leaving a thread's function would end the whole process.
                r = std::unexpected(std::string("Проверка микрофона завершилась с ошибкой"));
            }
            // After a requested stop the error no longer matters and is dropped.
            if (!r && sh->running) {
                std::lock_guard lock(sh->mutex);
                sh->status.text = r.error();
                sh->status.level = 0.f;
            }
            sh->running = false;
        }).detach();
    } catch (const std::system_error& e) {
        return std::unexpected(std::string("Не удалось запустить проверку: ") + e.what());
    }
    return t;
}

}  // namespace tamvex
