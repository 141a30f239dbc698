#pragma once

// Turns the other members' voice packets into one stream of 20 ms frames for the loudspeaker.

#include "voice/opus_codec.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace tamvex {

// A member's decoded samples, oldest first, in memory taken once: the voice loop keeps and plays
// them without allocating.
class SampleRing {
  public:
    explicit SampleRing(size_t capacity = 0) : ring_(capacity) {}
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() { head_ = size_ = 0; }
    float& operator[](size_t i) { return ring_[(head_ + i) % ring_.size()]; }
    float operator[](size_t i) const { return ring_[(head_ + i) % ring_.size()]; }
    // What does not fit is left out: callers trim to well below the capacity.
    void append(std::span<const float> in);
    void push_back(float v) { append(std::span<const float>(&v, 1)); }
    void drop_front(size_t n);
    // Removes `n` samples after the first `keep`.
    void erase_after(size_t keep, size_t n);
    void copy_front(std::span<float> out) const;

  private:
    std::vector<float> ring_;
    size_t head_ = 0, size_ = 0;
};

// Room for a member's deepest buffer (5760 samples and three late frames) and one more packet of
// the longest kind (5760).
inline constexpr size_t kMemberRingSamples = 5760 + 3 * 960 + 5760;

struct ParticipantBuffer {
    SampleRing samples = SampleRing(kMemberRingSamples);
    OpusDecoderPtr decoder;
    uint64_t lowest_level = UINT64_MAX;
    std::optional<float> limiter;
    float limiter_gain = 1.f;
    bool has_sequence = false;
    uint16_t last_sequence = 0;
    uint64_t last_packet_ms = 0;
    float gain_target = 1.f, gain_current = 1.f;
    float fade = 0.f;
    uint16_t trim_frames = 0;
    bool started = false;
    uint8_t wait_turns = 0;
    uint8_t concealed = 0;
    // Frames buffered beyond the usual, learnt from packets that came in late bursts (a busy
    // machine or network); one is given back after each calm spell.
    uint8_t late_frames = 0;
    uint16_t calm_frames = 0;
    // The last packet found its member played dry soon after the one before it: it came late if the
    // next one follows it closely (they were held up together).
    bool after_dry = false;
    // The decoder as the last packet left it, saved when concealment starts running it on: a
    // packet that then follows directly was only late or came after a pause, nothing was lost,
    // and it is decoded from this state, the one the sender's encoder has.
    std::vector<unsigned char> before_concealment;
    bool concealing = false;

    void drop_front(size_t n);
};

class VoiceMixer {
  public:
    static constexpr size_t kMaxMembers = 64;
    // A member whose sequence jumps back this far, or who was quiet this long, started a new stream.
    static constexpr int kRestartBackward = 100;
    static constexpr uint64_t kRestartGapMs = 1000;
    static constexpr uint8_t kMostLateFrames = 3;
    static constexpr uint16_t kCalmFrames = 500;  // 10 s of the call without a late packet

    std::expected<bool, int> add_participant(uint32_t id);
    void remove_participant(uint32_t id);
    bool contains(uint32_t id) const { return members_.contains(id); }
    size_t size() const { return members_.size(); }
    void set_volume(uint32_t id, float v);
    void set_limiter(uint32_t id, std::optional<float> ceiling);
    // now_ms: a steady clock in milliseconds, for telling a restarted sender from a late packet.
    std::expected<bool, int> push_packet(std::span<const uint8_t> packet, uint64_t now_ms);
    // One 960-sample frame of every member's sound; valid until the next call.
    const std::vector<float>& mix_frame();
    // No member is playing or has anything buffered: the next frame is silence.
    bool idle() const;
    // Every playing member has a whole frame buffered, every buffering one would start, and some
    // member has something: the next frame plays what came and needs no concealment.
    bool frame_ready() const;

    // Since the mixer was made: frames completed by concealment, and members that ran dry.
    uint64_t concealed_frames() const { return concealed_frames_; }
    uint64_t restarts() const { return restarts_; }
    // Samples that were already waiting in a member's buffer when a packet came, summed over the
    // packets taken: how long the buffer held them back.
    uint64_t ahead_samples() const { return ahead_samples_; }
    uint64_t ahead_packets() const { return ahead_packets_; }

    const ParticipantBuffer* find(uint32_t id) const {
        auto it = members_.find(id);
        return it == members_.end() ? nullptr : &it->second;
    }
    ParticipantBuffer* find(uint32_t id) {
        auto it = members_.find(id);
        return it == members_.end() ? nullptr : &it->second;
    }

  private:
    std::unordered_map<uint32_t, ParticipantBuffer> members_;
    std::vector<float> work_ = std::vector<float>(960);
    std::vector<float> sum_ = std::vector<float>(960);
    std::vector<float> decoded_;  // one packet's samples, at most 120 ms
    std::vector<float> concealed_;
    uint64_t concealed_frames_ = 0, restarts_ = 0;
    uint64_t ahead_samples_ = 0, ahead_packets_ = 0;
};

// Up to `missing` samples of the codec's concealment, or its error code.
std::expected<std::vector<float>, int> conceal_lost_audio(OpusDecoder* decoder, size_t missing);
// The same into `out` (room for 5760 samples): how many were made.
std::expected<size_t, int> conceal_lost_audio(OpusDecoder* decoder, size_t missing, std::span<float> out);

}  // namespace tamvex
