#include <gtest/gtest.h>

#include "capture_helper/test_pattern.h"
#include "h264_encoder.h"
#include "platform/usable_cores/usable_cores.h"

#include <sched.h>

using namespace tcap;

namespace {

bool has_start_code_nal(const std::vector<uint8_t>& u, int type) {
    for (size_t i = 0; i + 4 < u.size(); ++i)
        if (u[i] == 0 && u[i + 1] == 0 && u[i + 2] == 1 && (u[i + 3] & 31) == type) return true;
    return false;
}

}  // namespace

TEST(H264Encoder, GopForcedKeyframesAndParameterSets) {
    EXPECT_EQ(gop_size(30), 60u);
    EXPECT_EQ(gop_size(10), 30u);
    EXPECT_EQ(gop_size(15), 30u);
    EXPECT_EQ(gop_size(16), 32u);
    auto enc = create_h264_encoder(320, 180, 30, 1000000);
    ASSERT_TRUE(enc) << enc.error();
    EXPECT_TRUE((*enc)->force_keyframe_supported);
    std::vector<int> keys;
    for (int i = 0; i < 130; ++i) {
        auto pic = tcap_test::pattern_bgra(320, 180, uint32_t(i));
        auto units = (*enc)->encode_bgra(pic, 320, 180, i == 70);
        ASSERT_TRUE(units) << units.error();
        ASSERT_EQ(units->size(), 1u) << "zero latency: one unit per picture";
        if ((*units)[0].keyframe) {
            keys.push_back(i);
            EXPECT_TRUE(has_start_code_nal((*units)[0].bytes, 7)) << "SPS in keyframe " << i;
            EXPECT_TRUE(has_start_code_nal((*units)[0].bytes, 8)) << "PPS in keyframe " << i;
        } else {
            EXPECT_FALSE(has_start_code_nal((*units)[0].bytes, 5));
        }
    }
    // The forced keyframe restarts the interval.
    EXPECT_EQ(keys, (std::vector<int>{0, 60, 70}));
}

// The client drops units over 512 KiB and asks for a keyframe: noise at the top rate must stay below.
TEST(H264Encoder, UnitsStayBelowTheClientLimit) {
    auto enc = create_h264_encoder(1920, 1080, 30, 8000000);
    ASSERT_TRUE(enc);
    size_t largest = 0;
    for (int i = 0; i < 8; ++i) {
        auto nv12 = tcap_test::noise_bytes((*enc)->frame.size(), uint32_t(i + 1));
        auto units = (*enc)->encode_nv12(nv12, i % 3 == 0);
        ASSERT_TRUE(units);
        for (auto& u : *units) largest = std::max(largest, u.bytes.size());
    }
    EXPECT_LT(largest, kClientUnitLimit);
    EXPECT_GT(largest, 50000u);  // noise really was expensive
}

// The stream is what the start message names: High profile, level 4.2, at every size the helper makes;
// and however many threads the encoder splits its work over, each picture comes back from its own call.
TEST(H264Encoder, StreamProfileMatchesTheAnnouncedCodec) {
    EXPECT_EQ(h264_codec_string(), "avc1.64002a");
    for (auto [w, h] : {std::pair{320u, 180u}, {1280u, 720u}, {1920u, 1080u}}) {
        auto enc = create_h264_encoder(w, h, 30, 2500000);
        ASSERT_TRUE(enc) << enc.error();
        for (uint32_t i = 0; i < 4; ++i) {
            auto pic = tcap_test::pattern_bgra(w, h, 1 + 5 * i);
            auto units = (*enc)->encode_bgra(pic, w, h, false);
            ASSERT_TRUE(units) << units.error();
            ASSERT_EQ(units->size(), 1u) << w << "x" << h << " picture " << i;
            EXPECT_EQ((*units)[0].keyframe, i == 0);
            if (i == 0) {
                EXPECT_EQ(tcap_test::sps_codec_string((*units)[0].bytes), h264_codec_string())
                    << w << "x" << h;
            }
        }
    }
}

// The slices and the rate control's look share the cores by picture size: a 1080p picture's look
// is split four ways on eight cores, never over more than half the cores, never below one thread;
// its slices are two, four in the real-time class (both of two cores, where the look takes both too).
TEST(H264Encoder, ThreadsFollowThePictureSizeTheCoresAndTheClass) {
    struct Case {
        uint32_t w, h;
        unsigned cores;
        int slices, realtime_slices, lookahead, realtime_lookahead;
    };
    const Case cases[] = {
        {1920, 1080, 8, 2, 4, 4, 4}, {1920, 1080, 32, 2, 4, 9, 9}, {1920, 1080, 6, 2, 3, 3, 3},
        {1920, 1080, 2, 1, 2, 1, 2}, {1920, 1080, 1, 1, 1, 1, 1},  {2560, 1440, 8, 2, 4, 4, 4},
        {1280, 720, 8, 2, 2, 4, 4},  {854, 480, 8, 2, 2, 2, 2},    {640, 360, 8, 1, 1, 1, 1},
        {640, 360, 2, 1, 1, 1, 1},   {1920, 1080, 3, 1, 3, 1, 3},  {320, 180, 16, 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encoder_threads(c.w, c.h, c.cores, false), c.slices)
            << c.w << "x" << c.h << " on " << c.cores;
        EXPECT_EQ(encoder_threads(c.w, c.h, c.cores, true), c.realtime_slices)
            << c.w << "x" << c.h << " on " << c.cores << ", real-time";
        EXPECT_EQ(lookahead_threads(c.w, c.h, c.cores, false), c.lookahead)
            << c.w << "x" << c.h << " on " << c.cores;
        EXPECT_EQ(lookahead_threads(c.w, c.h, c.cores, true), c.realtime_lookahead)
            << c.w << "x" << c.h << " on " << c.cores << ", real-time";
    }
}

// Pinned to two cores of a larger machine, the encoder sizes its threads from the two it may use,
// not from the machine's count: one slice thread and one look-ahead thread for 1080p.
TEST(H264Encoder, ThreadsCountTheCoresTheProcessMayUse) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    if (CPU_COUNT(&before) < 3) GTEST_SKIP() << "needs three cores or more to pin to two";
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu)
        if (CPU_ISSET(cpu, &before)) CPU_SET(cpu, &two), ++kept;
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    const unsigned cores = tamvex::usable_cores();
    auto enc = create_h264_encoder(1920, 1080, 30, 2500000);
    sched_setaffinity(0, sizeof before, &before);
    EXPECT_EQ(cores, 2u);
    ASSERT_TRUE(enc) << enc.error();
    EXPECT_EQ((*enc)->slice_threads, 1);
    EXPECT_EQ((*enc)->look_threads, 1);
}

TEST(H264Encoder, WrongSizesAreErrors) {
    auto enc = create_h264_encoder(320, 180, 30, 500000);
    ASSERT_TRUE(enc);
    std::vector<uint8_t> short_pic((*enc)->frame.size() - 1);
    EXPECT_EQ((*enc)->encode_nv12(short_pic, false).error(), "NV12: 86399 байт вместо 86400");
    EXPECT_FALSE(create_h264_encoder(321, 180, 30, 500000));
}
