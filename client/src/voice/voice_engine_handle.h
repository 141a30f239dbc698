#pragma once

#include "media_packet/media_packet.h"
#include "media_packet/media_port.h"
#include "voice/media_settings.h"

#include <nlohmann/json_fwd.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tamvex {

// A multi-producer queue split into a sending and a receiving side, as the voice engine and the
// connection hand media packets to each other. Sends fail once the receiving side is gone or when a
// bounded queue is full (the newest item is the one dropped). A bounded queue keeps its items in
// room taken when it is made: sending and taking allocate nothing.
template <class T>
class PacketQueue {
    struct State {
        std::mutex mutex;
        std::vector<T> ring;
        size_t head = 0, count = 0;
        size_t capacity = SIZE_MAX;
        bool receiver_gone = false;
        std::shared_ptr<const std::function<void()>> on_send;  // the receiver's wake-up, if it wants one

        void push(T item) {
            if (count == ring.size()) {
                // Only an unbounded queue grows; its items keep their order.
                std::vector<T> grown(std::max<size_t>(8, ring.size() * 2));
                for (size_t i = 0; i < count; ++i) grown[i] = std::move(ring[(head + i) % ring.size()]);
                ring = std::move(grown);
                head = 0;
            }
            ring[(head + count) % ring.size()] = std::move(item);
            ++count;
        }
        T pop() {
            T item = std::move(ring[head]);
            head = (head + 1) % ring.size();
            --count;
            return item;
        }
        void clear() {
            while (count > 0) pop();
        }
    };

  public:
    class Receiver;

    class Sender {
      public:
        Sender() = default;
        bool closed() const {
            if (!state_) return true;
            std::lock_guard lock(state_->mutex);
            return state_->receiver_gone;
        }
        bool send(T item) const {
            if (!state_) return false;
            std::shared_ptr<const std::function<void()>> wake;
            {
                std::lock_guard lock(state_->mutex);
                if (state_->receiver_gone || state_->count >= state_->capacity) return false;
                state_->push(std::move(item));
                wake = state_->on_send;
            }
            if (wake) (*wake)();
            return true;
        }
        // Calls the receiver's wake-up without an item: something else it reads is waiting.
        void wake() const {
            if (!state_) return;
            std::shared_ptr<const std::function<void()>> wake;
            {
                std::lock_guard lock(state_->mutex);
                wake = state_->on_send;
            }
            if (wake) (*wake)();
        }

      private:
        friend class PacketQueue;
        explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {}
        std::shared_ptr<State> state_;
    };

    // Shared by copies; the queue closes when the last copy goes.
    class Receiver {
      public:
        Receiver() = default;
        std::optional<T> try_recv() const {
            if (!guard_) return std::nullopt;
            std::lock_guard lock(guard_->state->mutex);
            if (guard_->state->count == 0) return std::nullopt;
            return guard_->state->pop();
        }
        // Called on the sending thread after each send, outside the queue's lock.
        void set_waker(std::function<void()> wake) const {
            if (!guard_) return;
            auto fn = wake ? std::make_shared<const std::function<void()>>(std::move(wake)) : nullptr;
            std::lock_guard lock(guard_->state->mutex);
            guard_->state->on_send = std::move(fn);
        }
        size_t size() const {
            if (!guard_) return 0;
            std::lock_guard lock(guard_->state->mutex);
            return guard_->state->count;
        }

      private:
        friend class PacketQueue;
        struct Guard {
            std::shared_ptr<State> state;
            ~Guard() {
                if (!state) return;
                std::lock_guard lock(state->mutex);
                state->receiver_gone = true;
                state->clear();
            }
        };
        explicit Receiver(std::shared_ptr<State> s) : guard_(std::make_shared<Guard>()) {
            guard_->state = std::move(s);
        }
        std::shared_ptr<Guard> guard_;
    };

    static std::pair<Sender, Receiver> create(size_t capacity = SIZE_MAX) {
        auto s = std::make_shared<State>();
        s->capacity = capacity;
        if (capacity != SIZE_MAX) s->ring.resize(capacity);
        return {Sender(s), Receiver(s)};
    }
};

using MediaBytes = std::vector<uint8_t>;

// One outgoing voice packet (a whole media packet of kind 1) with the mute generation it was made
// under, held in place so that the voice loop makes one without allocating. There is room beyond
// the longest packet a voice frame makes (kMaxAudioPacket): a longer one is the receivers' to refuse.
struct OutgoingVoicePacket {
    static constexpr size_t kRoom = 8192;
    std::array<uint8_t, kRoom> bytes{};
    uint16_t size = 0;
    uint64_t generation = 0;
    std::span<const uint8_t> packet() const { return {bytes.data(), size}; }
    // A copy of `packet` (cut at kRoom).
    static OutgoingVoicePacket of(std::span<const uint8_t> packet, uint64_t generation) {
        OutgoingVoicePacket p;
        p.size = uint16_t(std::min(packet.size(), kRoom));
        std::copy_n(packet.begin(), p.size, p.bytes.begin());
        p.generation = generation;
        return p;
    }
};

// One member the engine mixes: its voice id, playback gain 0..2 and optional peak ceiling (0, 1].
struct ParticipantSetting {
    uint32_t id = 0;
    float gain = 1.f;
    std::optional<float> limit;
    friend bool operator==(const ParticipantSetting&, const ParticipantSetting&) = default;
};
using ParticipantList = std::vector<ParticipantSetting>;

// The microphone choice the engine opens; the key is copied under the lock.
struct InputChoice {
    std::mutex mutex;
    std::string id;
};

// The first packet of each talk spurt on its way, stamped on the steady clock (ns): what a listener
// waits for when someone starts to speak, step by step, where the means over all packets hide it.
// The sender stamps the frame's reading (and how far the device had captured past it), the queueing
// and the connection's taking it; the receiver its connection's handing it over, the loop's taking it
// in and the write of its first frame to the loudspeaker (with what was queued ahead of it). The
// last kKept of each side are kept; `count` grows when a sender's spurt begins and when a
// receiver's first frame is written.
struct SpurtTrace {
    static constexpr size_t kKept = 8;
    struct Stamps {
        std::atomic<uint64_t> tag{0};  // the sender's voice id << 16 | sequence
        std::atomic<int64_t> read_ns{0}, queued_ns{0}, taken_ns{0};
        std::atomic<int64_t> arrived_ns{0}, pushed_ns{0}, written_ns{0};
        std::atomic<uint32_t> backlog_samples{0}, ahead_samples{0};
        std::atomic<uint32_t> depth_samples{0}, late_frames{0};  // the refill level, the member's late frames
    };
    std::array<Stamps, kKept> kept;
    std::atomic<uint64_t> count{0};
    // Arrivals of the latest packets, by tag, until the loop takes them in.
    static constexpr size_t kArrivals = 16;
    std::array<std::atomic<uint64_t>, kArrivals> arrival_tag{};
    std::array<std::atomic<int64_t>, kArrivals> arrival_ns{};

    static uint64_t tag_of(uint32_t id, uint16_t seq) { return uint64_t(id) << 16 | seq; }
    static int64_t now_ns() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void arrived(uint64_t tag) {
        const size_t slot = tag % kArrivals;
        arrival_ns[slot].store(now_ns(), std::memory_order_relaxed);
        arrival_tag[slot].store(tag, std::memory_order_release);
    }
    int64_t arrival_of(uint64_t tag) const {
        const size_t slot = tag % kArrivals;
        if (arrival_tag[slot].load(std::memory_order_acquire) != tag) return 0;
        return arrival_ns[slot].load(std::memory_order_relaxed);
    }
};

// Running counts of the voice path, written by the engine thread: where sound went missing on the
// way (the microphone side, the mixer, the loudspeaker) when a busy machine makes it stutter.
struct VoiceCounters {
    std::atomic<uint64_t> frames_captured{0};
    std::atomic<uint64_t> packets_sent{0};
    std::atomic<uint64_t> packets_dropped{0};  // encoded frames the full outgoing queue refused
    std::atomic<uint64_t> packets_taken{0};    // packets the connection took to send
    std::atomic<uint64_t> frames_played{0};
    std::atomic<uint64_t> speaker_underruns{0};  // refills that found the loudspeaker run dry
    std::atomic<uint64_t> device_underflows{0};  // as the sound system counted them
    std::atomic<uint64_t> concealed_frames{0};   // members' frames completed by concealment
    std::atomic<uint64_t> member_restarts{0};    // members that ran dry and buffered again
    std::atomic<uint64_t> longest_turn_gap_us{0};
    std::atomic<uint64_t> full_scale_frames{0};  // played frames that reached full scale
    // Frames through the echo canceller, the canceller's resets, and the energy of those frames going
    // in and coming out (what it removed, over any stretch, is the ratio of the two sums' growth).
    std::atomic<uint64_t> echo_frames{0};
    std::atomic<uint64_t> echo_resets{0};
    std::atomic<double> echo_energy_in{0};
    std::atomic<double> echo_energy_out{0};
    // The same, only for frames two seconds or more after the canceller's last reset.
    std::atomic<double> echo_settled_in{0};
    std::atomic<double> echo_settled_out{0};
    // Of those, the frame that came out loudest, going in and coming out: whether one frame (a burst,
    // a reference that no longer lined up) or the whole stretch left the residual.
    std::atomic<double> echo_worst_in{0};
    std::atomic<double> echo_worst_out{0};
    // Where the delay goes, as sums over frames (divide by the count beside each): samples the
    // device had captured past each frame when it was read, nanoseconds spent encoding, samples
    // waiting ahead of each packet in its member's buffer, nanoseconds mixing, and samples still
    // queued at the loudspeaker before each written frame of someone's voice.
    std::atomic<uint64_t> capture_backlog_samples{0}, capture_backlog_frames{0};
    std::atomic<uint64_t> encode_ns{0}, encoded_frames{0};
    std::atomic<uint64_t> jitter_ahead_samples{0}, jitter_packets{0};
    std::atomic<uint64_t> mix_ns{0}, mixed_frames{0};
    std::atomic<uint64_t> playback_ahead_samples{0}, playback_frames{0};
    SpurtTrace spurts;
};

inline constexpr size_t kVoiceIncomingLimit = 64;
inline constexpr size_t kVoiceOutgoingLimit = 4;

// The handle of a running voice engine. The view's copy and the connection's copy share every member;
// the connection's copy has no participant queue.
struct VoiceEngineHandle {
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<std::atomic<bool>> muted = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<uint64_t>> generation = std::make_shared<std::atomic<uint64_t>>(0);
    PacketQueue<MediaBytes>::Sender packets_in;
    PacketQueue<OutgoingVoicePacket>::Receiver packets_out;

    std::shared_ptr<VoiceControls> controls = std::make_shared<VoiceControls>();
    std::shared_ptr<InputChoice> input_device = std::make_shared<InputChoice>();
    // The last captured frame's RMS, stored as its bit pattern.
    std::shared_ptr<std::atomic<uint32_t>> level_bits = std::make_shared<std::atomic<uint32_t>>(0);
    std::shared_ptr<std::atomic<bool>> speaking = std::make_shared<std::atomic<bool>>(false);
    // The speaking level the engine last reported for the server, as its bit pattern, and whether
    // the connection has yet to send it: the message is made on the connection's thread.
    std::shared_ptr<std::atomic<uint32_t>> speaking_sent_bits = std::make_shared<std::atomic<uint32_t>>(0);
    std::shared_ptr<std::atomic<bool>> speaking_unsent = std::make_shared<std::atomic<bool>>(false);
    PacketQueue<ParticipantList>::Sender participants;
    std::shared_ptr<VoiceCounters> counters = std::make_shared<VoiceCounters>();

    bool is_running() const { return running && running->load(); }
    float level() const { return std::bit_cast<float>(level_bits->load()); }
    void set_level(float v) const { level_bits->store(std::bit_cast<uint32_t>(v)); }

    // Restarts the capture side and leaves it muted or not: raise muted first, so no packet of the old
    // generation leaves while the queue is emptied.
    void flush(bool mute) const {
        muted->store(true);
        set_level(0.f);
        speaking->store(false);
        generation->fetch_add(1);
        while (packets_out.try_recv()) {
        }
        if (!mute) muted->store(false);
    }
    // The view's copy going away: the engine ends at its next turn.
    void stop() const {
        running->store(false);
        while (packets_out.try_recv()) {
        }
    }
    // The connection's copy: everything but the participant queue.
    VoiceEngineHandle for_connection() const {
        VoiceEngineHandle h = *this;
        h.participants = {};
        return h;
    }
};

// The connection's side of a running engine (what `VoiceLink::set_voice` takes): the engine's
// packets out, the members' packets in. Give it the connection's copy of the handle.
std::shared_ptr<VoicePort> voice_port(VoiceEngineHandle handle);

// Hands the engine the complete list of members to mix; dropped when the engine is gone.
inline void send_voice_participants(const VoiceEngineHandle& handle, ParticipantList list) {
    handle.participants.send(std::move(list));
}

}  // namespace tamvex
