#pragma once

// One small interface over the sound system: capture and playback streams of 48 kHz mono 16-bit
// audio, polled by the thread that owns them, and the list of devices.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tamvex {

inline constexpr uint32_t kAudioRate = 48000;

// Error codes of the streams, written into texts as decimal numbers.
enum AudioError : uint32_t {
    kAudioErrorGeneric = 1,
    kAudioErrorBadDevice = 2,
    kAudioErrorNotConnected = 3,
    kAudioErrorStreamBroken = 4,
};

struct AudioEndpoint {
    std::string name;         // the sound system's own name of the device, unique while it is present
    std::string description;  // what the user sees
    uint32_t index = 0;       // position in the list, what open_* takes
};

// Where a stream stood at one instant: `samples` played (or captured) by `at_ns`, nanoseconds on a
// steady clock that all streams of a back end share. Two readings taken a moment apart compare
// through their instants, however late the reading thread was.
struct StreamPosition {
    uint64_t samples = 0;
    int64_t at_ns = 0;
};

// How long `samples` take to play, in nanoseconds.
inline int64_t audio_samples_ns(uint64_t samples) {
    constexpr uint64_t kNs = 1'000'000'000;
    return int64_t(samples / kAudioRate * kNs + samples % kAudioRate * kNs / kAudioRate);
}

class CaptureStream {
  public:
    virtual ~CaptureStream() = default;
    // Samples captured and not yet read.
    virtual std::expected<size_t, uint32_t> available() = 0;
    // Copies out.size() samples when that many are available; never blocks.
    virtual std::expected<bool, uint32_t> read(std::span<int16_t> out) = 0;
    // Samples the device has captured since the stream opened, read or not; none when unknown.
    virtual std::optional<StreamPosition> position() = 0;
    // `wake` is called, on the sound system's own thread, whenever a delivery leaves `samples` or
    // more ready to read; streams that cannot tell never call it, and their reader polls.
    virtual void set_waker(std::function<void()> wake, size_t samples) {
        (void)wake;
        (void)samples;
    }
};

class PlaybackStream {
  public:
    virtual ~PlaybackStream() = default;
    virtual std::expected<void, uint32_t> write(std::span<const int16_t> samples) = 0;
    // Written samples not yet played.
    virtual std::expected<size_t, uint32_t> queued() = 0;
    // Samples of the written stream that have been played; none when unknown, as while the sound
    // system has not said where the stream stands since it ran dry.
    virtual std::optional<StreamPosition> position() = 0;
    // Times the sound system found the stream empty when it came to play it; none when it cannot tell.
    virtual std::optional<uint64_t> underflows() { return std::nullopt; }
    // Of the queued samples, how many the sound system may already have taken into its device's own
    // buffer: they play in turn, but no longer keep the stream from running dry. None when it cannot tell.
    virtual std::optional<size_t> taken_ahead() { return std::nullopt; }
    // Whether write_over may be used.
    virtual bool writes_over() const { return false; }
    // Writes `samples` in place of the last `back` samples written, which the stream must still hold
    // (not yet taken into its device's buffer): those `back` are dropped, and the stream goes on from
    // the end of `samples`.
    virtual std::expected<void, uint32_t> write_over(size_t back, std::span<const int16_t> samples) {
        if (back) return std::unexpected(kAudioErrorGeneric);
        return write(samples);
    }
    // `wake` is called from the sound system's own thread each time it asks for more: a clock of its
    // own beside the writer's timer, which a busy machine now and then fires tens of milliseconds
    // late. A stream that never asks calls nothing.
    virtual void set_waker(std::function<void()> wake) { (void)wake; }
};

class AudioBackend {
  public:
    virtual ~AudioBackend() = default;
    virtual std::vector<AudioEndpoint> inputs() = 0;
    virtual std::vector<AudioEndpoint> outputs() = 0;
    // An empty name opens the system's default device.
    virtual std::expected<std::unique_ptr<CaptureStream>, uint32_t> open_capture(
        const std::string& device) = 0;
    virtual std::expected<std::unique_ptr<PlaybackStream>, uint32_t> open_playback(
        const std::string& device) = 0;
    // Grows whenever a device appears or goes.
    virtual uint64_t device_changes() { return 0; }
    // Which connection to the sound server stands: 0 while the server is away, a new number each
    // time it is reached again (the streams opened before are then broken: open them again).
    virtual uint64_t server_session() { return 1; }
    // While the server is away: the next attempt to reach it goes at once, without waiting for it,
    // in place of the back-off's next turn. For a caller that keeps waiting for the server's return.
    virtual void reach_soon() {}
    // From now on nothing waits for the sound server: a thread inside an opening or a device list
    // comes back at once, with a failure or an empty list, and so does every later call. A stalled
    // server answers those only after half a minute.
    virtual void end_waits() {}
};

// The back end the client uses (process_backend.cpp): PulseAudio, which waits for a sound server that is not there yet,
// or one without any device when libpulse cannot be loaded. VDRM_AUDIO=null switches to the silent simulated
// devices, for tests and benchmarks only; the tests also set their own with set_audio_backend.
std::shared_ptr<AudioBackend> audio_backend();
void set_audio_backend(std::shared_ptr<AudioBackend> backend);
// `chosen`, else the process's back end. The process's is made at its first use, which loads
// libpulse and waits for the sound server's first answer (a stalled server's for half a minute):
// never on the UI thread, which hands `chosen` on as it is.
std::shared_ptr<AudioBackend> audio_backend_or(std::shared_ptr<AudioBackend> chosen);
// The process ends: the threads that wait for the sound server (sounds, voice, device lists) come
// back at once, so that they can be joined, and no back end is made any more.
void end_audio();

}  // namespace tamvex
