#include <gtest/gtest.h>

#include "capture_helper/test_pattern.h"

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
#include <tuple>

#include "bands.h"
#include "capture_session.h"
#include "low_stream.h"
#include "picture.h"

using namespace tcap;

namespace {

std::vector<uint8_t> solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    std::vector<uint8_t> v(size_t(w) * h * 4);
    for (size_t i = 0; i < v.size(); i += 4) {
        v[i] = b;
        v[i + 1] = g;
        v[i + 2] = r;
        v[i + 3] = a;
    }
    return v;
}

}  // namespace

TEST(Nv12Conversion, ColourTable) {
    struct Case {
        uint8_t r, g, b, y, u, v;
    } cases[] = {{0, 0, 0, 16, 128, 128},  {255, 255, 255, 235, 128, 128}, {255, 0, 0, 82, 90, 240},
                 {0, 255, 0, 144, 54, 34}, {0, 0, 255, 41, 240, 110},      {128, 128, 128, 126, 128, 128}};
    for (auto& c : cases) {
        auto src = solid(2, 2, c.r, c.g, c.b);
        std::vector<uint8_t> dst(6);
        bgra_to_nv12_rows(src, 2, 2, dst);
        EXPECT_EQ(dst[0], c.y);
        EXPECT_EQ(dst[3], c.y);
        EXPECT_EQ(dst[4], c.u) << int(c.r) << "," << int(c.g) << "," << int(c.b);
        EXPECT_EQ(dst[5], c.v);
    }
}

TEST(Nv12Conversion, OddSizesAndShortBuffers) {
    // 5 wide: UV stride 6, 3 pairs; the third pair takes column 4 with itself. 3 high: 2 chroma rows.
    std::vector<uint8_t> src(5 * 3 * 4, 0);
    auto px = [&](int x, int y) { return &src[(size_t(y) * 5 + x) * 4]; };
    px(4, 0)[0] = 255;  // blue at column 4, row 0
    px(4, 2)[2] = 255;  // red at column 4, row 2
    std::vector<uint8_t> dst(nv12_size(5, 3), 0xEE);
    ASSERT_EQ(dst.size(), 15u + 2 * 6);
    bgra_to_nv12_rows(src, 5, 3, dst);
    // Row pair 0: column 4 with itself, rows 0 and 1 -> blue mean 127.
    const int B = 127;
    EXPECT_EQ(dst[15 + 4], uint8_t(((112 * B + 128) >> 8) + 128));
    EXPECT_EQ(dst[15 + 5], uint8_t(((-18 * B + 128) >> 8) + 128));
    EXPECT_EQ(dst[15 + 6 + 5], 240);  // row 2 with itself, pure red -> V 240
    EXPECT_EQ(dst[15 + 1 * 6 + 4], 90);

    // 1x1: one Y and one pair.
    auto one = solid(1, 1, 255, 0, 0);
    std::vector<uint8_t> d1(3);
    bgra_to_nv12_rows(one, 1, 1, d1);
    EXPECT_EQ(d1, (std::vector<uint8_t>{82, 90, 240}));

    std::vector<uint8_t> four = solid(4, 4, 1, 2, 3), shortdst(23, 7), fulldst(24, 7);
    bgra_to_nv12_rows(four, 4, 4, shortdst);
    EXPECT_EQ(shortdst, std::vector<uint8_t>(23, 7));
    four.resize(four.size() - 4);
    bgra_to_nv12_rows(four, 4, 4, fulldst);
    EXPECT_EQ(fulldst, std::vector<uint8_t>(24, 7));
}

// The conversions, whatever path a width takes, match the per-pixel formulas on noise: sizes
// around the 16-pixel blocks, odd widths and heights, and padded strides.
TEST(Nv12Conversion, EveryPixelMatchesTheFormula) {
    auto clamp = [](int32_t v) { return uint8_t(std::clamp(v, 0, 255)); };
    for (auto [w, h] :
         {std::pair{1u, 1u}, {15u, 3u}, {16u, 2u}, {17u, 5u}, {31u, 4u}, {33u, 7u}, {64u, 6u}, {1920u, 4u}}) {
        const auto src = tcap_test::noise_picture(w, h, w * 7 + h);
        std::vector<uint8_t> dst(nv12_size(w, h));
        bgra_to_nv12_rows(src, w, h, dst);
        auto p = [&](size_t x, size_t y, int c) { return int32_t(src[(y * w + x) * 4 + c]); };
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x)
                ASSERT_EQ(dst[y * w + x],
                          uint8_t(((66 * p(x, y, 2) + 129 * p(x, y, 1) + 25 * p(x, y, 0) + 128) >> 8) + 16))
                    << w << "x" << h << " Y at " << x << "," << y;
        const size_t stride = (w + 1) & ~1u;
        for (size_t cy = 0; cy < (h + 1) / 2; ++cy)
            for (size_t cx = 0; cx < (w + 1) / 2; ++cx) {
                const size_t x0 = 2 * cx, x1 = std::min<size_t>(w - 1, x0 + 1), y0 = 2 * cy,
                             y1 = std::min<size_t>(h - 1, y0 + 1);
                int32_t m[3];
                for (int c = 0; c < 3; ++c)
                    m[c] = (p(x0, y0, c) + p(x1, y0, c) + p(x0, y1, c) + p(x1, y1, c)) >> 2;
                const size_t at = size_t(w) * h + cy * stride + 2 * cx;
                ASSERT_EQ(dst[at], uint8_t(((-38 * m[2] - 74 * m[1] + 112 * m[0] + 128) >> 8) + 128))
                    << w << "x" << h << " U at " << cx << "," << cy;
                ASSERT_EQ(dst[at + 1], uint8_t(((112 * m[2] - 94 * m[1] - 18 * m[0] + 128) >> 8) + 128))
                    << w << "x" << h << " V at " << cx << "," << cy;
            }

        // Watch direction, luma rows padded to a wider stride and padding rows below.
        const uint32_t nstride = ((w + 1) & ~1u) + 32, rows = ((h + 1) & ~1u) + 16;
        auto planes = tcap_test::noise_bytes(size_t(nstride) * rows * 3 / 2, w + h);
        auto rgba = nv12_to_rgba(planes, w, h, nstride);
        ASSERT_TRUE(rgba) << rgba.error();
        const size_t ylen = size_t(nstride) * rows;
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) {
                const int32_t C = std::max<int32_t>(planes[y * nstride + x], 16) - 16;
                const size_t c = ylen + (y / 2) * nstride + (x & ~size_t(1));
                const int32_t D = planes[c] - 128, E = planes[c + 1] - 128;
                const uint8_t* o = &(*rgba)[(y * w + x) * 4];
                const uint8_t want[4] = {clamp((298 * C + 409 * E + 128) >> 8),
                                         clamp((298 * C - 100 * D - 208 * E + 128) >> 8),
                                         clamp((298 * C + 516 * D + 128) >> 8), 255};
                ASSERT_EQ(std::vector<uint8_t>(o, o + 4), std::vector<uint8_t>(want, want + 4))
                    << w << "x" << h << " RGBA at " << x << "," << y;
            }
    }
}

// Bands over helper threads give the single pass's bytes: odd widths and heights, fewer rows than
// bands, a band edge at every even row, the same pool reused picture after picture, and buffers
// that do not fit left alone.
TEST(Nv12Conversion, BandsEqualTheSinglePass) {
    for (unsigned helpers : {0u, 1u, 2u, 3u}) {
        BandPool pool(helpers);
        for (int round = 0; round < 20; ++round)
            for (auto [w, h] : {std::pair{1u, 1u},
                                {2u, 1u},
                                {3u, 2u},
                                {5u, 3u},
                                {17u, 5u},
                                {33u, 7u},
                                {31u, 8u},
                                {1921u, 13u},
                                {64u, 66u}}) {
                const auto src = tcap_test::noise_picture(w, h, w * 131 + h + uint32_t(round));
                std::vector<uint8_t> want(nv12_size(w, h) + 8, 0xA5), got(want.size(), 0xA5);
                bgra_to_nv12_rows(src, w, h, want);
                bgra_to_nv12_bands(src, w, h, got, pool);
                ASSERT_EQ(got, want) << helpers << " helpers, " << w << "x" << h;
            }
        auto src = tcap_test::noise_picture(6, 6, 1);
        std::vector<uint8_t> short_dst(nv12_size(6, 6) - 1, 7);
        bgra_to_nv12_bands(src, 6, 6, short_dst, pool);
        EXPECT_EQ(short_dst, std::vector<uint8_t>(short_dst.size(), 7));
        src.resize(src.size() - 4);
        std::vector<uint8_t> dst(nv12_size(6, 6), 7);
        bgra_to_nv12_bands(src, 6, 6, dst, pool);
        EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), 7));
    }
    // 1080p takes three threads on eight cores; small pictures and two ordinary cores convert on
    // one, two real-time cores on both.
    struct Case {
        uint32_t w, h;
        unsigned cores;
        unsigned helpers, realtime_helpers;
    };
    const Case cases[] = {{1920, 1080, 8, 2, 2}, {1280, 720, 8, 1, 1}, {640, 360, 8, 0, 0},
                          {1920, 1080, 2, 0, 1}, {1280, 720, 2, 0, 1}, {640, 360, 2, 0, 0},
                          {1920, 1080, 1, 0, 0}, {1920, 1080, 3, 0, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(conversion_helpers(c.w, c.h, c.cores, false), c.helpers)
            << c.w << "x" << c.h << " on " << c.cores;
        EXPECT_EQ(conversion_helpers(c.w, c.h, c.cores, true), c.realtime_helpers)
            << c.w << "x" << c.h << " on " << c.cores << ", real-time";
    }
}

// More jobs than threads, each run once, the pool reused; a helper held in its job leaves the
// jobs it has not taken to the others, the calling thread among them.
TEST(BandPool, EveryJobRunsOnceAndAHeldHelperLeavesTheRestToTheOthers) {
    for (unsigned helpers : {0u, 1u, 3u}) {
        BandPool pool(helpers);
        for (unsigned n : {0u, 1u, 2u, 5u, 12u, 40u}) {
            std::vector<std::atomic<int>> runs(n);
            pool.run(n, [&](unsigned i) { runs[i].fetch_add(1); });
            for (unsigned i = 0; i < n; ++i)
                ASSERT_EQ(runs[i].load(), 1) << helpers << " helpers, job " << i << " of " << n;
        }
    }
    BandPool pool(2);
    const auto caller = std::this_thread::get_id();
    std::atomic<unsigned> by_caller{0}, by_helpers{0};
    std::vector<std::atomic<int>> runs(12);
    pool.run(12, [&](unsigned i) {
        runs[i].fetch_add(1);
        if (std::this_thread::get_id() == caller) {
            by_caller.fetch_add(1);
            return;
        }
        // A helper held until the caller has run out of jobs: it takes no second one meanwhile.
        by_helpers.fetch_add(1);
        while (by_caller.load() + by_helpers.load() < 12 && by_caller.load() < 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    for (auto& r : runs) EXPECT_EQ(r.load(), 1);
    EXPECT_EQ(by_caller.load() + by_helpers.load(), 12u);
    EXPECT_GE(by_caller.load(), 10u);
}

TEST(ScaleImage, WeightsCopiesAndRepeats) {
    // 3:2 down: target (0,0) takes source (0,0),(1,0),(0,1),(1,1) with weights 4,2,2,1 of 9.
    std::vector<uint8_t> src(6 * 6 * 4, 0);
    const uint8_t vals[4] = {90, 18, 9, 0};
    int k = 0;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) src[(size_t(y) * 6 + x) * 4] = vals[k++];
    std::vector<uint8_t> dst(4 * 4 * 4);
    scale_image(src, 6, 6, 4, 4, dst);
    EXPECT_EQ(dst[0], (90 * 4 + 18 * 2 + 9 * 2 + 0 + 4) / 9);
    EXPECT_EQ(dst[3], 255);

    // 2x up repeats pixels.
    auto n = tcap_test::noise_picture(3, 2, 7);
    std::vector<uint8_t> up(6 * 4 * 4);
    scale_image(n, 3, 2, 6, 4, up);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(up[(size_t(y) * 6 + x) * 4 + c], n[(size_t(y / 2) * 3 + x / 2) * 4 + c]);

    // Same size copies alpha; real scaling sets it to 255.
    auto a = solid(4, 4, 10, 20, 30, 77);
    std::vector<uint8_t> same(a.size());
    scale_image(a, 4, 4, 4, 4, same);
    EXPECT_EQ(same, a);
    std::vector<uint8_t> other(2 * 2 * 4);
    scale_image(a, 4, 4, 2, 2, other);
    EXPECT_EQ(other, solid(2, 2, 10, 20, 30, 255));

    // 1x1 target: rounded mean of the whole source (halves up).
    std::vector<uint8_t> two{0, 0, 0, 0, 1, 0, 0, 0};
    std::vector<uint8_t> mean(4);
    scale_image(two, 2, 1, 1, 1, mean);
    EXPECT_EQ(mean[0], 1);
}

TEST(ScaleImage, FullHdToHdMatchesReference) {
    auto src = tcap_test::noise_picture(192, 108, 3);
    std::vector<uint8_t> dst(128 * 72 * 4);
    scale_image(src, 192, 108, 128, 72, dst);
    // Brute-force reference of the coverage rule.
    for (uint32_t ty = 0; ty < 72; ty += 7)
        for (uint32_t tx = 0; tx < 128; tx += 5) {
            uint64_t sum = 0;
            for (uint32_t sy = 0; sy < 108; ++sy)
                for (uint32_t sx = 0; sx < 192; ++sx) {
                    int64_t wx = std::min<int64_t>((sx + 1) * 128, (tx + 1) * 192) -
                                 std::max<int64_t>(sx * 128, tx * 192);
                    int64_t wy = std::min<int64_t>((sy + 1) * 72, (ty + 1) * 108) -
                                 std::max<int64_t>(sy * 72, ty * 108);
                    if (wx > 0 && wy > 0) sum += uint64_t(wx * wy) * src[(size_t(sy) * 192 + sx) * 4 + 1];
                }
            const uint64_t total = 192 * 108;
            ASSERT_EQ(dst[(size_t(ty) * 128 + tx) * 4 + 1], (sum + total / 2) / total) << tx << "," << ty;
        }
}

TEST(ScaleImage, FastFormsMatchThePlainRule) {
    // Screen and stream sizes, odd and prime sizes, single rows and columns, upscales, and
    // totals just inside and past what 16-bit lanes hold.
    struct Case {
        int32_t sw, sh, tw, th;
    } cases[] = {
        {1920, 1080, 1280, 720},
        {1920, 1080, 854, 480},
        {2560, 1440, 1920, 1080},
        {2560, 1440, 1280, 720},
        {3840, 2160, 1920, 1080},
        {3840, 2160, 1280, 720},
        {640, 360, 1280, 720},
        {1280, 720, 1920, 1080},
        {1366, 768, 1280, 720},
        {1917, 1033, 1280, 720},
        {97, 89, 61, 53},
        {61, 53, 97, 89},
        {1, 1, 7, 5},
        {7, 5, 1, 1},
        {1, 37, 1, 11},
        {37, 1, 11, 1},
        {1, 31, 3, 7},
        {33, 1, 1, 1},
        {16, 16, 1, 1},
        {256, 1, 1, 1},
        {257, 1, 1, 1},
        {186, 1, 1, 1},
        {185, 1, 1, 1},
        {255, 3, 1, 1},
        {300, 2, 7, 1},
        {4, 3, 6, 5},
        {5, 3, 4, 3},
        {9, 9, 8, 8},
        {130, 2, 1, 1},
        {1, 200, 1, 1},
        {3, 2, 2, 3},
        {2, 257, 3, 1},
        {1, 128, 1, 1},
        {3, 80, 1, 1},
        {3, 80, 2, 7},
        {1, 65537, 1, 32769},
    };
    for (const auto& c : cases) {
        const auto src = tcap_test::noise_picture(uint32_t(c.sw), uint32_t(c.sh), uint32_t(c.sw * 31 + c.th));
        std::vector<uint8_t> fast(size_t(c.tw) * size_t(c.th) * 4, 0xAB), plain(fast.size(), 0xCD);
        scale_image(src, c.sw, c.sh, c.tw, c.th, fast);
        detail::scale_image_reference(src, c.sw, c.sh, c.tw, c.th, plain);
        // Twice in a row: the second call runs on what the first one left behind.
        std::vector<uint8_t> again(fast.size(), 0x11);
        scale_image(src, c.sw, c.sh, c.tw, c.th, again);
        ASSERT_EQ(fast, plain) << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th;
        ASSERT_EQ(again, plain) << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th << " (second call)";
    }
}

TEST(ScaleImage, ExtremeBytesRoundAsTheRuleSays) {
    // All 255 hits the top of each sum; alternating 0 and 255 columns and rows puts the weighted
    // means on halves and near-halves, where a loose division would round the other way.
    for (auto [sw, sh, tw, th] : {std::tuple{1920, 1080, 1280, 720},
                                  {15, 17, 2, 1},
                                  {16, 16, 1, 1},
                                  {12, 14, 8, 8},
                                  {1366, 768, 1280, 720}}) {
        std::vector<uint8_t> white(size_t(sw) * size_t(sh) * 4, 255), checker(white.size());
        for (int32_t y = 0; y < sh; ++y)
            for (int32_t x = 0; x < sw; ++x)
                for (int c = 0; c < 4; ++c)
                    checker[(size_t(y) * size_t(sw) + size_t(x)) * 4 + size_t(c)] =
                        ((x + y + c) & 1) ? 255 : 0;
        for (const auto* src : {&white, &checker}) {
            std::vector<uint8_t> fast(size_t(tw) * size_t(th) * 4), plain(fast.size());
            scale_image(*src, sw, sh, tw, th, fast);
            detail::scale_image_reference(*src, sw, sh, tw, th, plain);
            ASSERT_EQ(fast, plain) << sw << "x" << sh << " -> " << tw << "x" << th;
        }
        std::vector<uint8_t> out(size_t(tw) * size_t(th) * 4);
        scale_image(white, sw, sh, tw, th, out);
        EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 255));
    }
}

TEST(Previews, FromBgraAndNv12) {
    // 1920x1080: output (639, 359) samples source (1917, 1077).
    std::vector<uint8_t> big(size_t(1920) * 1080 * 4, 0);
    uint8_t* p = &big[(size_t(1077) * 1920 + 1917) * 4];
    p[0] = 11, p[1] = 22, p[2] = 33;
    auto prev = preview_from_bgra(big, 1920, 1080);
    ASSERT_EQ(prev.size(), kPreviewBytes);
    const uint8_t* q = &prev[(size_t(359) * 640 + 639) * 4];
    EXPECT_EQ(q[0], 11);
    EXPECT_EQ(q[1], 22);
    EXPECT_EQ(q[2], 33);
    EXPECT_EQ(q[3], 255);

    auto same = tcap_test::noise_picture(640, 360, 5);
    auto ps = preview_from_bgra(same, 640, 360);
    for (size_t i = 0; i < same.size(); ++i) ASSERT_EQ(ps[i], i % 4 == 3 ? 255 : same[i]);

    std::vector<uint8_t> nv(640 * 360 * 3 / 2, 128);
    std::fill(nv.begin(), nv.begin() + 640 * 360, 16);
    auto black = preview_from_nv12(nv, 640, 360);
    EXPECT_EQ(black[0], 0);
    EXPECT_EQ(black[1], 0);
    EXPECT_EQ(black[2], 0);
    EXPECT_EQ(black[3], 255);
    std::fill(nv.begin(), nv.begin() + 640 * 360, 235);
    auto white = preview_from_nv12(nv, 640, 360);
    EXPECT_EQ(white[0], 255);
    EXPECT_EQ(white[2], 255);
    nv.pop_back();
    EXPECT_EQ(preview_from_nv12(nv, 640, 360), std::vector<uint8_t>(kPreviewBytes, 0));
}

TEST(WatchNv12, ToRgbaLayouts) {
    auto make = [](uint32_t w, uint32_t rows, uint8_t y, uint8_t u, uint8_t v) {
        std::vector<uint8_t> b(size_t(w) * rows * 3 / 2, y);
        std::fill(b.begin() + long(size_t(w) * rows), b.end(), u);
        for (size_t i = size_t(w) * rows + 1; i < b.size(); i += 2) b[i] = v;
        return b;
    };
    auto padded = make(1920, 1088, 235, 128, 128);
    auto rgba = nv12_to_rgba(padded, 1920, 1080, 1920);
    ASSERT_TRUE(rgba);
    EXPECT_EQ(rgba->size(), size_t(1920) * 1080 * 4);
    EXPECT_EQ((*rgba)[0], 255);
    EXPECT_EQ((*rgba)[3], 255);
    EXPECT_TRUE(nv12_to_rgba(make(1920, 1080, 0, 128, 128), 1920, 1080, 1920));
    auto zero = nv12_to_rgba(make(4, 2, 0, 128, 128), 4, 2, 4);
    auto sixteen = nv12_to_rgba(make(4, 2, 16, 128, 128), 4, 2, 4);
    EXPECT_EQ(*zero, *sixteen);
    EXPECT_EQ((*zero)[0], 0);

    std::vector<uint8_t> odd(100);
    EXPECT_EQ(nv12_to_rgba(odd, 4, 2, 4).error(), "invalid stride or size");
    EXPECT_EQ(nv12_to_rgba(make(4, 2, 0, 0, 0), 4, 2, 3).error(), "invalid stride or size");
    EXPECT_EQ(nv12_to_rgba(make(16, 300, 0, 0, 0), 16, 100, 16).error(),
              "invalid NV12 layout 7200 stride 16");
}

// When pictures go, from when each came: a source at the stream's own rate that started at any
// moment goes as it comes, also after one picture came late or early or was held up by a stall;
// a source twice as fast
// gives the stream's rate; a source that comes back after a pause gets no catch-up burst.
TEST(FramePacer, PicturesAtTheStreamsRateGoAsTheyComeAndNoFasterOnesThanTheRate) {
    using namespace std::chrono;
    constexpr auto I = nanoseconds(33'333'333);
    const Clock::time_point t0 = Clock::time_point{} + 100s;
    const auto gone = [&](const std::vector<Clock::time_point>& came) {
        FramePacer pacer(I);
        std::vector<Clock::time_point> out;
        for (const auto c : came) {
            out.push_back(std::max(c, pacer.go_at()));
            pacer.went(out.back());
        }
        return out;
    };
    for (const auto phase : {0ms, 8ms, 25ms}) {
        std::vector<Clock::time_point> steady;
        for (int k = 0; k < 90; ++k)
            steady.push_back(t0 + phase + k * I + (k == 10 ? 12ms : k == 20 ? -4ms : 0ms));
        EXPECT_EQ(gone(steady), steady) << "phase " << phase.count() << " ms";
    }

    // A stall holds the read up: the picture that goes then is the newest, those it covered are
    // never read. At most the next picture waits, for less than half an interval, and every later
    // one goes as it comes.
    for (const auto stall : {20ms, 30ms, 45ms, 60ms, 75ms}) {
        std::vector<Clock::time_point> came;
        const auto held = t0 + 10 * I + stall;
        for (int k = 0; k < 90; ++k) {
            const auto slot = t0 + k * I;
            if (slot <= t0 + 10 * I || slot > held) came.push_back(slot);
            if (slot <= held && slot + I > held) came.back() = held;
        }
        const auto out = gone(came);
        const size_t next = size_t(std::find(came.begin(), came.end(), held) - came.begin()) + 1;
        EXPECT_LT(out[next] - came[next], I / 2) << "stall " << stall.count() << " ms";
        for (size_t k = next + 1; k < came.size(); ++k)
            EXPECT_EQ(out[k], came[k]) << "stall " << stall.count() << " ms, picture " << k;
    }

    std::vector<Clock::time_point> fast;
    for (int k = 0; k < 180; ++k) fast.push_back(t0 + k * I / 2);
    const auto paced = gone(fast);
    for (size_t k = 1; k < paced.size(); ++k) EXPECT_GE(paced[k] - paced[k - 1], I / 2) << k;
    for (size_t k = 30; k < paced.size(); ++k) EXPECT_GE(paced[k] - paced[k - 30], 29 * I) << k;

    std::vector<Clock::time_point> after_pause{t0, t0 + 1s};
    for (int k = 1; k <= 40; ++k) after_pause.push_back(t0 + 1s + k * 1ms);
    const auto resumed = gone(after_pause);
    EXPECT_EQ(std::count_if(resumed.begin(), resumed.end(),
                            [&](auto t) { return t >= t0 + 1s && t < t0 + 1s + I; }),
              2);
}

// The share's first read and encode take most of an interval and the source's next picture comes
// during them: it goes when that work is over, and every later picture of a source at the stream's
// rate, whose phase now lies late in the schedule's interval, still goes as it comes. A faster
// source, of which the newest picture goes, gives exactly the stream's rate and never two pictures
// within half an interval.
TEST(FramePacer, AFirstSlowPictureLeavesNoLastingWaitAndFasterSourcesKeepTheRate) {
    using namespace std::chrono;
    constexpr auto I = nanoseconds(33'333'333);
    const Clock::time_point t0 = Clock::time_point{} + 100s;
    struct Start {
        nanoseconds first_work, next_came;
    };
    for (const auto [work, next] : {Start{25ms, 5ms}, Start{30ms, 1ms}, Start{20ms, 12ms}, Start{33ms, 0ms},
                                    Start{17ms, 16ms}}) {
        FramePacer pacer(I);
        pacer.went(t0);
        nanoseconds worst{0};
        for (int k = 1; k < 300; ++k) {
            const auto came = k == 1 ? t0 + work : t0 + next + (k - 1) * I;
            const auto went = std::max(came, pacer.go_at());
            pacer.went(went);
            if (k == 2)
                EXPECT_LT(went - came, I / 2) << work.count() << "/" << next.count();
            else
                worst = std::max(worst, nanoseconds(went - came));
        }
        EXPECT_EQ(worst, 0ns) << "first work " << duration_cast<milliseconds>(work).count()
                              << " ms, next picture at " << duration_cast<milliseconds>(next).count() << " ms";
    }

    struct Source {
        nanoseconds period, phase;
    };
    for (const auto [period, phase] : {Source{I / 2, 0ns}, Source{I / 2, 9ms}, Source{22'222'222ns, 3ms},
                                       Source{32ms, 0ns}, Source{32ms, 20ms}, Source{nanoseconds(1ms), 0ns}}) {
        FramePacer pacer(I);
        std::vector<Clock::time_point> out;
        Clock::time_point last = t0 - 1ns;
        while (last < t0 + 6s) {
            // The first change after the last picture; what changes while it waits goes with it.
            const auto k = (last - t0 - phase) / period + 1;
            const auto came = t0 + phase + std::max<int64_t>(k, 0) * period;
            last = std::max(came, pacer.go_at());
            pacer.went(last);
            out.push_back(last);
        }
        const auto label = std::to_string(period.count()) + " ns, phase " + std::to_string(phase.count());
        for (size_t k = 1; k < out.size(); ++k) ASSERT_GE(out[k] - out[k - 1], I / 2) << label;
        const auto in_4s = std::count_if(out.begin(), out.end(), [&](auto t) { return t >= t0 + 1s && t < t0 + 5s; });
        EXPECT_GE(in_4s, 119) << label;
        EXPECT_LE(in_4s, 121) << label;
    }
}

TEST(SessionMaths, HashDeadlineSplitAndDue) {
    EXPECT_EQ(picture_hash({}), 0u);
    std::vector<uint8_t> b(129, 0);
    b[0] = 1, b[64] = 2, b[128] = 3, b[1] = 99;
    EXPECT_EQ(picture_hash(b), (1u * 31 + 2) * 31 + 3);

    using namespace std::chrono;
    const Clock::time_point t0{};
    EXPECT_EQ(next_frame_deadline(t0, t0 + 10ms, 33ms), t0 + 33ms);
    EXPECT_EQ(next_frame_deadline(t0, t0 + 50ms, 33ms), t0 + 83ms);  // late: no catch-up burst

    auto spans = split_proportional(1280, 854, 0, 854);
    uint32_t next = 0;
    for (auto [a, e] : spans) {
        EXPECT_EQ(a, next);
        EXPECT_GE(e - a, 1u);
        EXPECT_LE(e - a, 2u);
        next = e;
    }
    EXPECT_EQ(next, 1280u);
    auto up = split_proportional(3, 5, 0, 5);
    for (auto [a, e] : up) EXPECT_EQ(e - a, 1u);

    const auto interval = nanoseconds(1000000000 / 15);
    EXPECT_TRUE(low_frame_due(std::nullopt, interval, t0));
    EXPECT_FALSE(low_frame_due(t0, interval, t0 + 33ms));
    EXPECT_TRUE(low_frame_due(t0, interval, t0 + 64ms));  // 3 ms allowance
    EXPECT_FALSE(low_frame_due(t0, interval, t0 + 63ms));
}

TEST(BoxFilter, AveragesTilesOfTheSource) {
    auto src = tcap_test::noise_picture(1280, 720, 9);
    std::vector<uint8_t> dst(854 * 480 * 4);
    box_scale_bgra(src, 1280, 720, dst, 854, 480);
    auto cols = split_proportional(1280, 854, 0, 854);
    for (uint32_t y = 0; y < 480; y += 37)
        for (uint32_t x = 0; x < 854; x += 41) {
            uint32_t y0 = y * 720 / 480, y1 = std::min(std::max((y + 1) * 720 / 480, y0 + 1), 720u);
            uint32_t sum = 0;
            for (uint32_t sy = y0; sy < y1; ++sy)
                for (uint32_t sx = cols[x].first; sx < cols[x].second; ++sx)
                    sum += src[(size_t(sy) * 1280 + sx) * 4 + 2];
            EXPECT_EQ(dst[(size_t(y) * 854 + x) * 4 + 2],
                      sum / ((cols[x].second - cols[x].first) * (y1 - y0)));
            EXPECT_EQ(dst[(size_t(y) * 854 + x) * 4 + 3], 255);
        }
}
