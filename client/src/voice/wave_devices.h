#pragma once

// The open microphone and loudspeaker of a voice run, polled by their thread, and the echo
// reference: the played samples that line up with each captured frame.

#include "platform/audio_backend/audio_backend.h"

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tamvex {

inline constexpr uint32_t kBadFrame = 4294967295u;
inline constexpr size_t kDeviceBuffers = 6;
inline constexpr size_t kEchoRing = 96000;

// Extends a device's position readings; a reading that goes back restarts the count and does not count.
struct DevicePosition {
    bool valid = false;
    uint64_t last = 0;
    // The reading when it counts.
    std::optional<StreamPosition> update(std::optional<StreamPosition> raw);
};

class Microphone {
  public:
    struct NothingReady {};
    // A frame is the microphone's own buffer, valid until the next call.
    using Next = std::variant<NothingReady, std::span<const float>, uint32_t>;
    Next next_frame();
    // Captured samples not yet read; none when the stream cannot tell.
    std::optional<size_t> available_samples() {
        auto a = stream_ ? stream_->available() : std::expected<size_t, uint32_t>(std::unexpected(0u));
        return a ? std::optional<size_t>(*a) : std::nullopt;
    }
    uint64_t total() const { return total_; }
    std::optional<StreamPosition> read_position() { return position_.update(stream_->position()); }
    // `wake` is called from the sound system's thread once a whole frame is ready to read.
    void wake_on_frame(std::function<void()> wake) { stream_->set_waker(std::move(wake), raw_.size()); }
    void close() { stream_.reset(); }

  private:
    friend std::expected<Microphone, std::string> open_microphone(AudioBackend&, const std::string&);
    std::unique_ptr<CaptureStream> stream_;
    DevicePosition position_;
    uint64_t total_ = 0;
    std::vector<int16_t> raw_ = std::vector<int16_t>(960);
    std::vector<float> frame_ = std::vector<float>(960);
};

struct EchoFrame {
    std::array<float, 960> samples{};
    bool continuous = false;
};

class Speaker;

// The read position follows the ideal one by its smoothed distance beyond a dead band, divided by
// kEchoDriftSamples, per sample: slowly, so that the jitter of the position readings does not shake
// the reference (a tenth of a sample already costs the canceller), fast enough for the drift between
// two devices' clocks.
inline constexpr double kEchoDeadBand = 48;
// The reference window starts this many samples after the output index that played when the frame's
// first sample was captured: a margin for position errors that would put the echo before its
// reference, small enough that the window rarely reaches past what the loudspeaker was given.
inline constexpr double kEchoLead = 480;
inline constexpr double kEchoDriftSamples = 5.0 * 48000;
// How far the smoothed distance may stay off (samples), and for how many frames in a row.
inline constexpr double kEchoOffLimit = 96;
inline constexpr uint32_t kEchoOffFrames = 5;
// Clocks drift apart slowly; a busy machine shifts the readings by a millisecond or two at once, and
// the echo stays where it was. Crept toward, such a shift slides the reference under the canceller
// for seconds: a smoothed distance beyond the dead band that ran more than kEchoStep ahead of its slow
// average (over kEchoSlowFrames) holds the read position's step until the distance comes back inside
// the band, or stays past the limit and realigns.
inline constexpr double kEchoSlowFrames = 50;
inline constexpr double kEchoStep = 32;

struct EchoReference {
    bool has_next = false;
    double next_start = 0;
    double off_smooth = 0;    // ideal start minus read position, smoothed
    double off_slow = 0;      // the same, smoothed over kEchoSlowFrames
    bool held = false;        // off_smooth jumped beyond the dead band: not crept toward
    uint32_t off_frames = 0;  // frames in a row with off_smooth beyond kEchoOffLimit
    std::vector<float> ring = std::vector<float>(kEchoRing, 0.f);
    uint64_t oldest = 0, end = 0;

    std::optional<EchoFrame> read_frame(Speaker& speaker, Microphone& mic);
    // p_out: the output position at the instant the microphone had captured p_in.
    std::optional<EchoFrame> resample(double p_out, uint64_t p_in, uint64_t total);
};

class Speaker {
  public:
    // true: queued; false: all buffers busy; an error code otherwise.
    std::expected<bool, uint32_t> write_frame(const std::vector<float>& samples);
    // `samples` of silence (up to two frames) in place of a frame, as write_frame.
    std::expected<bool, uint32_t> write_silence(size_t samples);
    // Whether queued silence can be written over (write_frame_over).
    bool writes_over() const { return stream_ && stream_->writes_over(); }
    // `wake` is called from the sound system's thread whenever it asks for more.
    void wake_on_request(std::function<void()> wake) {
        if (stream_) stream_->set_waker(std::move(wake));
    }
    // The frame in place of the last `back` samples queued, which are to be silence written by
    // write_silence and still held by the stream (no more than guarding_samples): at most the silence
    // written since the last frame is taken back.
    std::expected<bool, uint32_t> write_frame_over(size_t back, const std::vector<float>& samples);
    // Silence at the end of the queue that write_frame_over may take back.
    size_t silence_tail() const { return silence_tail_; }
    // Frames written and not yet played (rounded up), at most 6 counted.
    std::expected<size_t, uint32_t> queued_buffers();
    // Written samples not yet played; none when the stream cannot tell.
    std::optional<size_t> queued_samples() {
        auto q = stream_ ? stream_->queued() : std::expected<size_t, uint32_t>(std::unexpected(0u));
        return q ? std::optional<size_t>(*q) : std::nullopt;
    }
    // Queued samples that still keep the loudspeaker from running dry: those the sound system has not
    // yet taken into its device's buffer (all queued ones when it cannot tell).
    std::optional<size_t> guarding_samples() { return guarding_samples(queued_samples()); }
    // The same, from a count of queued samples the caller already asked for.
    std::optional<size_t> guarding_samples(std::optional<size_t> q) {
        if (!q) return std::nullopt;
        const auto taken = stream_->taken_ahead();
        return *q - std::min(*q, taken.value_or(0));
    }
    // Times the sound system found the loudspeaker empty; none when it cannot tell.
    std::optional<uint64_t> underflows() { return stream_ ? stream_->underflows() : std::nullopt; }
    // At a refill with `queued_buffers` still queued: whether the device ran dry since the last one.
    // The queue figures lag on a busy machine (the sound server reads in bursts when it was late),
    // so an underflow the sound system counted also counts, though the queue never showed empty.
    bool ran_dry(size_t queued_buffers);
    // Takes in the sound system's underflow count for whichever notices it first, the echo reference
    // or the refill: each underflow realigns the reference once and counts once at a refill.
    // Whether a new one came.
    bool note_underflows();
    EchoReference echo;
    uint64_t write_index() const { return write_index_; }
    std::optional<StreamPosition> read_position() { return position_.update(stream_->position()); }

  private:
    friend std::expected<Speaker, uint32_t> open_speaker(AudioBackend&, const std::string&);
    // Converts and queues what is in raw_[0, n), in place of the last `back` samples of silence.
    std::expected<bool, uint32_t> write_raw(size_t n, size_t back, bool silence);
    // Converts a frame into raw_; false when it is not a frame.
    bool take_frame(const std::vector<float>& samples);
    std::unique_ptr<PlaybackStream> stream_;
    DevicePosition position_;
    uint64_t write_index_ = 0;
    bool fed_ = false;  // written to: an empty queue means it ran dry
    uint64_t underflows_seen_ = 0;
    bool underflow_pending_ = false;  // noticed, not yet counted by a refill
    size_t silence_tail_ = 0;
    std::vector<int16_t> raw_ = std::vector<int16_t>(2 * 960);
};

// Where the packets come within the loudspeaker's cycle of refills. A talk spurt's first packet
// waits for the next refill, which comes at any point of a frame after it: a call would sit at a
// delay anywhere within those 20 ms, chosen by chance at its start, and with little margin for a
// late packet at its low end. From the packets of the last spurt it learns how long after an
// arrival the refill comes, and while nobody speaks the loop moves its refills (a frame of silence
// a little shorter or longer) to come kMarginNs after the packets, so each spurt waits about that.
// A loudspeaker that can take queued silence back needs none of it: each spurt's first frame is put
// that far ahead of the packet, over the silence.
class RefillPhase {
  public:
    static constexpr int64_t kFrameNs = 20'000'000;
    static constexpr int64_t kMarginNs = 8'000'000;
    static constexpr int64_t kToleranceNs = 1'500'000;
    static constexpr size_t kMostStep = 480;    // per frame of silence
    static constexpr uint32_t kKnownAfter = 3;  // refills of speech seen before the phase counts

    // A member's packet was taken at `at_ns` (steady clock).
    void arrived(int64_t at_ns);
    // A frame of someone's voice went to the loudspeaker at `at_ns`.
    void played(int64_t at_ns);
    // How many samples of silence the refill writes while nobody speaks: a frame, or less to bring
    // the next refills closer after the packets, or more to put them later.
    size_t silence_samples();
    // How long a refill came after the latest packet, smoothed; none before enough were seen.
    std::optional<int64_t> lag_ns() const {
        return seen_ >= kKnownAfter ? std::optional<int64_t>(lag_ns_) : std::nullopt;
    }

  private:
    int64_t last_arrival_ns_ = 0;
    bool fresh_ = false;  // a packet came since the last frame of voice was written
    int64_t lag_ns_ = 0;
    uint32_t seen_ = 0;
};

// How much the voice loop keeps queued at the loudspeaker. Little keeps the delay low; each time
// the device ran dry (the loop or the sound server came too late: a busy machine) 10 ms more are
// kept, and after a calm spell 10 ms less again. A machine that stalls now and then costs a deeper
// queue only for a few seconds after each stall; one where the shallower queue runs dry again soon
// after it was given back waits twice as long before the next try.
class PlaybackDepth {
  public:
    static constexpr size_t kFrame = 960;
    // The refill level: 10 ms at the least, in steps of 10 ms up to 70 ms (a dry run used to cost a
    // whole frame more).
    static constexpr size_t kLeast = 480, kStep = 480, kMost = kLeast + 6 * kStep;
    static constexpr uint32_t kCalmFrames = 250;     // 5 s played without running dry, at first
    static constexpr uint32_t kLongestCalm = 15000;  // 5 min
    static constexpr uint32_t kSoonFrames = 3000;    // within a minute of a step given back
    // Dry runs within this many frames played of a step taken are the same stall: a sound server
    // held up for 80 ms finds the queue empty at refill after refill, and had cost three steps.
    static constexpr uint32_t kOneStallFrames = 5;
    // The next frame is written once the stream holds no more than this of what it has not yet
    // handed to the device, so the queue swings between it and a frame more.
    size_t refill_level() const { return level_; }
    // Whole frames queued at the most, for a stream that counts only those.
    size_t frames() const { return (level_ + 2 * kFrame - 1) / kFrame; }
    // At a refill: whether the device had run dry since the last one.
    void refill(bool ran_dry);
    // Frames written at that refill.
    void played(size_t frames);

  private:
    size_t level_ = kLeast;
    uint32_t calm_ = 0;  // frames played since it last ran dry or gave a step back
    uint32_t calm_needed_ = kCalmFrames;
    uint32_t since_step_ = kOneStallFrames;  // frames played since the last step taken
    bool gave_back_ = false;                 // the last change was a step given back
};

// The microphone of a choice key ("" = default): an error text (the resolver's, or the code in decimal).
std::expected<Microphone, std::string> open_microphone(AudioBackend& backend, const std::string& choice);
// The output device of a sound-system name ("" = default).
std::expected<Speaker, uint32_t> open_speaker(AudioBackend& backend, const std::string& device);

}  // namespace tamvex
