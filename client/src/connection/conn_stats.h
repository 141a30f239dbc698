#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>

namespace tamvex {

enum class TrafficClass { Voice = 0, Video = 1, StreamAudio = 2, Control = 3 };

// Framing and transport overhead counted on top of every message's length.
inline constexpr uint64_t kMessageOverhead = 78;

struct ConnStatsSnapshot {
    std::optional<uint64_t> jitter_ms;
    std::optional<uint64_t> last_rtt_ms;
    std::array<double, 4> tx_rate{};
    std::array<double, 4> rx_rate{};
    uint64_t tx_total = 0;
    uint64_t rx_total = 0;
    uint64_t voice_tx = 0;
    uint64_t voice_rx = 0;
    uint64_t voice_secs = 0;
};

// Traffic and round-trip figures of one connection; always used under its mutex.
struct ConnStats {
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMaxRttSamples = 12;

    std::optional<uint64_t> last_rtt_ms;
    std::deque<uint64_t> rtt_samples;
    Clock::time_point rates_at = Clock::now();
    std::optional<Clock::time_point> voice_since;
    std::array<uint64_t, 4> tx_bytes_by_class{};
    std::array<uint64_t, 4> rx_bytes_by_class{};
    std::array<double, 4> tx_rate{};
    std::array<double, 4> rx_rate{};
    uint64_t tx_total = 0;
    uint64_t rx_total = 0;
    uint64_t voice_tx = 0;
    uint64_t voice_rx = 0;

    void push_rtt(uint64_t ms);
    // A received binary message, classed by its first byte.
    void count_bytes(std::span<const uint8_t> message);
    void count_received(TrafficClass cls, size_t length);
    void count_sent(TrafficClass cls, size_t length);
    void update_rates(Clock::time_point now = Clock::now());
    ConnStatsSnapshot snapshot(Clock::time_point now = Clock::now()) const;
};

TrafficClass traffic_class_of(std::span<const uint8_t> message);

}  // namespace tamvex
