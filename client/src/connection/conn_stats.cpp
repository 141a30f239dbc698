/*
 * Keeps the byte counts, bit rates and round-trip samples of one connection. Each message counted
 * goes into a per-class window, a running total and, while voice_since is set, a voice counter.
 * update_rates turns the windows into smoothed rates and empties them; snapshot only copies, so
 * its rates are as old as the last update that ran.
 */
#include "connection/conn_stats.h"

#include <algorithm>
#include <limits>

namespace tamvex {

namespace {

void add_sat(uint64_t& counter, uint64_t n) {
    // Tests the room left instead of the sum, which would already have wrapped; a full counter
    // stays at its maximum.
    counter = n > std::numeric_limits<uint64_t>::max() - counter ? std::numeric_limits<uint64_t>::max()
                                                                 : counter + n;
}

}  // namespace

TrafficClass traffic_class_of(std::span<const uint8_t> message) {
    if (message.empty()) return TrafficClass::Control;
    switch (message[0]) {
        case 1:
            return TrafficClass::Voice;
        case 2:
        case 3:
            return TrafficClass::Video;
        case 4:
            return TrafficClass::StreamAudio;
        default:
            return TrafficClass::Control;
    }
}

void ConnStats::push_rtt(uint64_t ms) {
    rtt_samples.push_back(ms);
    while (rtt_samples.size() > kMaxRttSamples) rtt_samples.pop_front();
    last_rtt_ms = ms;
}

void ConnStats::count_bytes(std::span<const uint8_t> message) {
    count_received(traffic_class_of(message), message.size());
}

void ConnStats::count_received(TrafficClass cls, size_t length) {
    const uint64_t n = uint64_t(length) + kMessageOverhead;
    // The enum value is the array index, so a new class needs the four-element arrays and the loop
    // bound in update_rates enlarged.
    add_sat(rx_bytes_by_class[size_t(cls)], n);
    add_sat(rx_total, n);
    if (voice_since) add_sat(voice_rx, n);
}

void ConnStats::count_sent(TrafficClass cls, size_t length) {
    const uint64_t n = uint64_t(length) + kMessageOverhead;
    add_sat(tx_bytes_by_class[size_t(cls)], n);
    add_sat(tx_total, n);
    if (voice_since) add_sat(voice_tx, n);
}

void ConnStats::update_rates(Clock::time_point now) {
    const double secs = std::chrono::duration<double>(now - rates_at).count();
    // An early call changes nothing: the bytes stay in the window and rates_at stays put, so the
    // next call divides by the whole time.
    if (secs < 0.8) return;
    auto smooth = [secs](double prev, uint64_t bytes) {
        // Half new rate, half old: 10000 bytes in 1 s give 40000 bit/s after a rate of 0, then
        // 60000 if repeated. The cut at 50 lets an idle class reach exactly zero.
        double r = double(bytes) * 8.0 / secs * 0.5 + prev * 0.5;
        return r < 50.0 ? 0.0 : r;
    };
    for (size_t i = 0; i < 4; ++i) {
        tx_rate[i] = smooth(tx_rate[i], tx_bytes_by_class[i]);
        rx_rate[i] = smooth(rx_rate[i], rx_bytes_by_class[i]);
        tx_bytes_by_class[i] = 0;
        rx_bytes_by_class[i] = 0;
    }
    rates_at = now;
}

ConnStatsSnapshot ConnStats::snapshot(Clock::time_point now) const {
    ConnStatsSnapshot s;
    // Jitter is the spread of the kept samples: 40, 55 and 47 give 15. With fewer than three it
    // stays empty.
    if (rtt_samples.size() >= 3) {
        auto [lo, hi] = std::minmax_element(rtt_samples.begin(), rtt_samples.end());
        s.jitter_ms = *hi - *lo;
    }
    s.last_rtt_ms = last_rtt_ms;
    s.tx_rate = tx_rate;
    s.rx_rate = rx_rate;
    s.tx_total = tx_total;
    s.rx_total = rx_total;
    s.voice_tx = voice_tx;
    s.voice_rx = voice_rx;
    // A start later than `now` would give a negative count, huge once cast to unsigned; voice_secs
    // stays 0 instead.
    if (voice_since && now > *voice_since) {
        s.voice_secs = uint64_t(std::chrono::duration_cast<std::chrono::seconds>(now - *voice_since).count());
    }
    return s;
}

}  // namespace tamvex
