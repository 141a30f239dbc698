/*
 * Adapts a voice engine handle to the VoicePort interface: outgoing packets are pulled from one
 * queue, incoming ones pushed into another. A sending turn starts with begin_turn, which renews
 * the allowance that next_packet uses up. Queues, flags and counters belong to the handle, so the
 * port itself keeps only the count for the turn.
 */
#include "voice/voice_engine_handle.h"
#include "voice/voice_messages.h"

#include <bit>

namespace tamvex {

namespace {

class EnginePort final : public VoicePort {
  public:
    explicit EnginePort(VoiceEngineHandle handle) : h_(std::move(handle)) {}

    bool sending() const override { return h_.is_running(); }
    void set_waker(std::function<void()> wake) override { h_.packets_out.set_waker(std::move(wake)); }
    void begin_turn() override { taken_ = 0; }
    // At most four packets a turn; packets made before a mute toggle, or while muted, never leave.
    std::optional<MediaBytes> next_packet() override {
        while (taken_ < kPerTurn) {
            auto out = h_.packets_out.try_recv();
            if (!out) {
                // An empty queue ends the turn: a packet queued later waits for the next
                // begin_turn.
                taken_ = kPerTurn;
                break;
            }
            // Counted before the checks below, so dropped packets use up the turn too: after four
            // stale ones the caller gets nothing, though more_waiting may still be true.
            ++taken_;
            // The generation catches what the muted flag cannot: a packet made before a mute that
            // has since been lifted.
            if (!h_.is_running() || h_.muted->load() || out->generation != h_.generation->load()) continue;
            const auto bytes = out->packet();
            h_.counters->packets_taken.fetch_add(1, std::memory_order_relaxed);
            note_taken(bytes);
            return MediaBytes(bytes.begin(), bytes.end());
        }
        return std::nullopt;
    }
    bool more_waiting() const override { return h_.packets_out.size() > 0; }
    std::optional<std::string> pending_message() override {
        // Clearing the flag before reading the value lets a change that comes later raise it
        // again; changes between two calls merge into one message with the latest value.
        if (!h_.speaking_unsent->exchange(false)) return std::nullopt;
        return speaking_message(std::bit_cast<float>(h_.speaking_sent_bits->load())).dump();
    }
    void end_sending(MediaEnd) override {
        if (h_.running) h_.running->store(false);
    }

    bool receiving() const override { return h_.is_running(); }
    void deliver(std::span<const std::uint8_t> packet) override {
        // The header serves only the spurt trace; the packet is queued even when it cannot be
        // read.
        if (auto h = read_media_header(packet))
            h_.counters->spurts.arrived(SpurtTrace::tag_of(h->id, h->seq));
        h_.packets_in.send(MediaBytes(packet.begin(), packet.end()));
    }

  private:
    // The latest spurt's first packet leaving.
    void note_taken(std::span<const uint8_t> bytes) {
        auto& t = h_.counters->spurts;
        const uint64_t n = t.count.load(std::memory_order_acquire);
        const auto h = read_media_header(bytes);
        if (n == 0 || !h) return;
        // The entries form a ring and n counts those ever begun, so the latest is at n - 1; the
        // check for zero above keeps that from wrapping.
        auto& s = t.kept[(n - 1) % SpurtTrace::kKept];
        if (s.tag.load(std::memory_order_relaxed) == SpurtTrace::tag_of(h->id, h->seq))
            s.taken_ns.store(SpurtTrace::now_ns(), std::memory_order_relaxed);
    }

    static constexpr int kPerTurn = 4;
    VoiceEngineHandle h_;
    int taken_ = 0;
};

}  // namespace

std::shared_ptr<VoicePort> voice_port(VoiceEngineHandle handle) {
    return std::make_shared<EnginePort>(std::move(handle));
}

}  // namespace tamvex
