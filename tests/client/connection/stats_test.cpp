/*
 * Checks ConnStats alone, with no connection behind it. Bytes gather per class until update_rates
 * turns them into bit rates and clears them, while snapshot derives jitter and voice time from the
 * stored samples and start time.
 */
#include "connection/conn_stats.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace tamvex {
namespace {

using namespace std::chrono_literals;

TEST(ConnStats, RatesSmoothAndFloor) {
    ConnStats s;
    const auto t0 = s.rates_at;
    s.count_sent(TrafficClass::Voice, 1000 - kMessageOverhead);
    s.update_rates(t0 + 500ms);  // too soon: nothing changes
    EXPECT_EQ(s.tx_rate[0], 0.0);
    EXPECT_EQ(s.tx_bytes_by_class[0], 1000u);
    s.update_rates(t0 + 1s);
    // 1000 bytes over one second are 8000 bit/s; averaged with the previous rate of 0 that gives
    // 4000.
    EXPECT_DOUBLE_EQ(s.tx_rate[0], 4000.0);
    EXPECT_EQ(s.tx_bytes_by_class[0], 0u);
    // Next second without traffic halves it.
    s.update_rates(t0 + 2s);
    EXPECT_DOUBLE_EQ(s.tx_rate[0], 2000.0);

    ConnStats small;
    small.rx_bytes_by_class[3] = 10;
    small.update_rates(small.rates_at + 1s);  // 40 bit/s shows as 0
    EXPECT_EQ(small.rx_rate[3], 0.0);
}

TEST(ConnStats, RttRingAndJitter) {
    ConnStats s;
    s.push_rtt(40);
    s.push_rtt(55);
    EXPECT_FALSE(s.snapshot().jitter_ms);
    s.push_rtt(47);
    // Two samples gave no jitter; with the third it is 55 - 40 = 15, the widest gap among them.
    EXPECT_EQ(s.snapshot().jitter_ms, 15u);
    EXPECT_EQ(s.snapshot().last_rtt_ms, 47u);
    for (uint64_t v = 100; v < 110; ++v) s.push_rtt(v);  // 13 samples: the 40 goes
    ASSERT_EQ(s.rtt_samples.size(), 12u);
    EXPECT_EQ(s.rtt_samples.front(), 55u);
}

TEST(ConnStats, CountingByClassVoiceAndSaturation) {
    ConnStats s;
    struct Case {
        std::vector<uint8_t> msg;
        TrafficClass cls;
    } cases[] = {{{1, 0, 0}, TrafficClass::Voice}, {{2}, TrafficClass::Video},   {{3}, TrafficClass::Video},
                 {{4}, TrafficClass::StreamAudio}, {{9}, TrafficClass::Control}, {{}, TrafficClass::Control}};
    for (const auto& c : cases) {
        ConnStats one;
        one.count_bytes(c.msg);
        // The first byte picks the class, with 9 and the empty message falling to Control; 78 is
        // the overhead added per message.
        EXPECT_EQ(one.rx_bytes_by_class[size_t(c.cls)], c.msg.size() + 78);
        EXPECT_EQ(one.rx_total, c.msg.size() + 78);
        EXPECT_EQ(one.voice_rx, 0u);
    }
    s.voice_since = ConnStats::Clock::now() - 3s;
    s.count_sent(TrafficClass::Control, 12);
    // 12 + 78 = 90: once voice_since is set, even Control traffic counts towards the voice total.
    EXPECT_EQ(s.voice_tx, 90u);
    EXPECT_EQ(s.snapshot().voice_secs, 3u);
    s.tx_total = std::numeric_limits<uint64_t>::max() - 5;
    // Adding 100 + 78 here would wrap the counter round to 172.
    s.count_sent(TrafficClass::Control, 100);
    EXPECT_EQ(s.tx_total, std::numeric_limits<uint64_t>::max());
}

}  // namespace
}  // namespace tamvex
