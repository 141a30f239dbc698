#pragma once

// A call of two engines through a private daemon, an ear at a sound server's stream and a wait on a
// state: shared by the tests against a private daemon.

#include "client/voice/signals.h"
#include "client/voice/voice_scene.h"
#include "platform/audio_backend/audio_backend.h"
#include "platform/audio_backend/pulse_audio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tamvex::testing {

using namespace std::chrono_literals;

// What a capture stream hears, collected on a thread of its own.
class Ear {
  public:
    explicit Ear(std::unique_ptr<CaptureStream> stream)
        : stream_(std::move(stream)), thread_([this] { run(); }) {}
    ~Ear() {
        stop_ = true;
        thread_.join();
    }
    // RMS of the last `ms` milliseconds heard.
    double level(size_t ms) {
        std::lock_guard lock(mutex_);
        const size_t n = ms * 48;
        return heard_.size() > n ? rms_of(heard_, heard_.size() - n, n) : 0.0;
    }

  private:
    void run() {
        std::vector<int16_t> chunk(480);
        while (!stop_) {
            while (stream_->read(chunk).value_or(false)) {
                std::lock_guard lock(mutex_);
                for (int16_t v : chunk) heard_.push_back(float(v) / 32768.f);
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    std::unique_ptr<CaptureStream> stream_;
    std::mutex mutex_;
    std::vector<float> heard_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Samples in [-1, 1] as a stream's 16-bit ones.
inline std::vector<int16_t> pcm16(const std::vector<float>& said) {
    std::vector<int16_t> out(said.size());
    for (size_t i = 0; i < said.size(); ++i) out[i] = int16_t(said[i] * 32767);
    return out;
}

inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return pred();
}

// A mouth in the room, heard by A's default microphone, and an ear at B's loudspeaker (the voice_out
// sink's monitor): streams of the room's own connection.
struct RoomStreams {
    std::unique_ptr<PlaybackStream> mouth;
    std::unique_ptr<CaptureStream> ear;
};
inline std::optional<RoomStreams> open_room_streams(AudioBackend& room, const std::string& mouth_at = "room",
                                                    const std::string& ear_at = "voice_out.monitor") {
    auto mouth = room.open_playback(mouth_at);
    auto ear = room.open_capture(ear_at);
    if (!mouth || !ear) return std::nullopt;
    return RoomStreams{std::move(*mouth), std::move(*ear)};
}

// The room's streams made anew at each call, as after a restart.
inline bool b_is_heard(AudioBackend& room, std::chrono::milliseconds within, const std::string& mouth_at = "room",
                       const std::string& ear_at = "voice_out.monitor") {
    static const std::vector<int16_t> mouth_samples = pcm16(speech_like(0, 30 * 48000));
    auto streams = open_room_streams(room, mouth_at, ear_at);
    if (!streams || !streams->mouth->write(mouth_samples)) return false;
    Ear ear(std::move(streams->ear));
    return eventually([&] { return ear.level(200) > 0.02; }, within);
}

// Neither side was told of a failed device, nor did its call end.
inline void expect_no_failure(VoiceScene& scene) {
    for (auto* side : {&scene.a, &scene.b}) {
        while (auto e = side->client->channel.receiver.try_recv())
            side->client->seen.push_back(std::move(*e));
        for (const SessionEvent& e : side->client->seen) {
            if (const auto* f = e.get<SessionEvent::MicFailed>()) ADD_FAILURE() << "microphone: " << f->text;
            if (const auto* f = e.get<SessionEvent::VoiceFailed>())
                ADD_FAILURE() << "call ended: " << f->text;
            if (const auto* f = e.get<SessionEvent::OutputFallback>()) ADD_FAILURE() << "output: " << f->text;
        }
        EXPECT_TRUE(side->engine && side->engine->is_running());
    }
}

// A and B in channel 5, and the room, each with a connection of its own to the daemon at `server`.
struct PulseCall {
    std::shared_ptr<AudioBackend> a, b, room;
    VoiceScene scene;
    // Settings without the suppressor and the canceller: the sound goes through as it is.
    static MediaSettings plain() {
        MediaSettings s;
        s.krisp = false;
        s.echo = false;
        return s;
    }
    bool join(const std::string& server, const std::string& name) {
        auto made_a = make_pulse_backend(name + "-a", server);
        auto made_b = make_pulse_backend(name + "-b", server);
        auto made_room = make_pulse_backend(name + "-room", server);
        if (!made_a || !made_b || !made_room) return false;
        a = *made_a;
        b = *made_b;
        room = *made_room;
        scene.a.backend = a;
        scene.b.backend = b;
        return scene.join();
    }
};

}  // namespace tamvex::testing
