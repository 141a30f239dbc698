/*
 * Checks the path from encoded video packets to decoded pictures, first in parts and then through
 * the helper process. The direct tests cover the rewriting of length-prefixed units into
 * start-code form and the mapping of decoded sizes to the requested ones. The process tests encode
 * generated pictures, send the packets to a helper started with --watch, and read back RGBA frames
 * until there are no more. A frame of width 0 is a notice that a packet was dropped. The larger
 * streams are written from a second thread while the test reads, and closing stdin is what ends a
 * healthy watch, after which the exit code is checked.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "capture_helper/helper_process.h"
#include "capture_helper/test_pattern.h"
#include "h264_encoder.h"
#include "watch_wire.h"

using namespace tcap;
using tcap_test::HelperProcess;
using tcap_test::read_watch_frame;
using tcap_test::watch_packet;

namespace {

// High byte first, so 10 becomes 0 10; values above 65535 lose their upper bits.
std::vector<uint8_t> be16(size_t v) {
    return {uint8_t(v >> 8), uint8_t(v)};
}
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Needs n of at least 1, as the first byte is overwritten. The 0x42 filler has no zeros and so
// cannot look like a start code.
std::vector<uint8_t> bytes(size_t n, uint8_t first) {
    std::vector<uint8_t> v(n, 0x42);
    v[0] = first;
    return v;
}

// avcC with one SPS of 10 bytes and one PPS of 4 bytes, NAL length size 4.
std::vector<uint8_t> avcc_record() {
    // The low two bits of 0xFF give the length size minus one, here 3, and the low five bits of
    // 0xE1 give the SPS count, here 1. The record is 6 + 2 + 10 + 1 + 2 + 4 = 25 bytes long.
    auto sps = bytes(10, 0x67), pps = bytes(4, 0x68);
    return cat({{1, 0x64, 0, 0x2a, 0xFF, 0xE1}, be16(10), sps, {1}, be16(4), pps});
}

// Every call uses a new encoder, so its list starts with a keyframe and can follow any other
// stream. When sources is given it receives one picture per encoded frame, which lets a caller
// compare by index as long as each frame yields one unit.
std::vector<std::vector<uint8_t>> encode_stream(uint32_t w, uint32_t h, int frames, bool moving,
                                                uint32_t bitrate,
                                                std::vector<std::vector<uint8_t>>* sources = nullptr) {
    auto enc = create_h264_encoder(w, h, 30, bitrate);
    EXPECT_TRUE(enc);
    std::vector<std::vector<uint8_t>> units;
    for (int i = 0; i < frames; ++i) {
        // A constant step of 0 repeats the same picture, which makes the still case.
        auto pic = tcap_test::pattern_bgra(w, h, moving ? uint32_t(i) : 0);
        auto u = (*enc)->encode_bgra(pic, w, h, false);
        for (auto& unit : *u) units.push_back(watch_packet(unit.keyframe, unit.bytes));
        if (sources) sources->push_back(pic);
    }
    return units;
}

}  // namespace

TEST(AvccToAnnexb, RecordAndUnitRules) {
    // The steps below share this state and depend on their order: the first two need it without a
    // record, the later ones use the length size stored by the record.
    AvcState st;
    // Annex B keyframe before any record: passed unchanged.
    auto annexb = cat({{0, 0, 0, 1, 0x65}, bytes(20, 0x11)});
    EXPECT_EQ(*avcc_to_annexb(st, cat({be16(0), annexb}), true), annexb);
    // Length-prefixed unit before any record.
    EXPECT_EQ(avcc_to_annexb(st, cat({be16(0), {0, 0, 0, 5, 0x65, 1, 2, 3, 4}}), true).error(),
              "missing AVC config");

    // Record, then a keyframe of one 100-byte NAL: 4+10 + 4+4 + 4+100 = 126 bytes.
    auto rec = avcc_record();
    auto nal = bytes(100, 0x65);
    auto out = avcc_to_annexb(st, cat({be16(rec.size()), rec, {0, 0, 0, 100}, nal}), true);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->size(), 126u);
    // Type byte 0x67 right after the first start code shows that the parameter sets go ahead of
    // the keyframe.
    EXPECT_EQ(std::vector<uint8_t>(out->begin(), out->begin() + 5), (std::vector<uint8_t>{0, 0, 0, 1, 0x67}));
    // Delta without a record: stored length size, no parameter sets.
    auto delta = avcc_to_annexb(st, cat({be16(0), {0, 0, 0, 3, 0x41, 9, 9}}), false);
    EXPECT_EQ(*delta, (std::vector<uint8_t>{0, 0, 0, 1, 0x41, 9, 9}));
    // After a record a start code reads as a NAL length of 1.
    EXPECT_EQ(*avcc_to_annexb(st, cat({be16(0), {0, 0, 0, 1, 0x41}}), false),
              (std::vector<uint8_t>{0, 0, 0, 1, 0x41}));

    // Each payload breaks off or goes wrong one step later than the checks before it. A record of
    // 6 bytes is too short, while 7 bytes with both counts zero get as far as the empty config
    // error. In the NAL size case the prefix claims 9 bytes and only 1 follows.
    struct Bad {
        std::vector<uint8_t> payload;
        const char* error;
    } bad[] = {
        {{0}, "missing AVC description length"},
        {cat({be16(9), {1, 2}}), "truncated AVC description"},
        {cat({be16(6), {1, 0, 0, 0, 3, 0}}), "invalid AVC config"},
        {cat({be16(7), {2, 0, 0, 0, 3, 0, 0}}), "invalid AVC config"},
        {cat({be16(8), {1, 0, 0, 0, 3, 0xE1, 0, 1}}), "invalid parameter set"},
        {cat({be16(9), {1, 0, 0, 0, 3, 0xE1, 0, 1, 0x67}}), "missing PPS count"},
        {cat({be16(7), {1, 0, 0, 0, 3, 0xE0, 0}}), "empty AVC config"},
        {cat({be16(0)}), "empty video frame"},
        {cat({be16(0), {0, 0, 0, 9, 1}}), "invalid NAL size"},
        {cat({be16(0), {0, 0}}), "truncated NAL length"},
    };
    for (auto& b : bad) {
        // A fresh copy for every case, already holding a valid record, so that one refused config
        // cannot influence the next case and the unit errors are not hidden by a missing config.
        AvcState s2 = st;
        auto r = avcc_to_annexb(s2, b.payload, false);
        ASSERT_FALSE(r) << b.error;
        EXPECT_EQ(r.error(), b.error);
    }
}

TEST(WatchSizes, DecodedSizesMapBack) {
    std::vector<Size2> two{{1920, 1080}, {640, 360}};
    // Coded heights are multiples of 16, so 1080 may come out as 1088 (68 * 16) and 360 as 368 (23
    // * 16); both map back to the listed size. A size near no listed one is kept, as 1280x720
    // shows, unless it is too large.
    struct Case {
        uint32_t w, h;
        const char* want;
    } cases[] = {{1920, 1088, "1920x1080"},
                 {1920, 1080, "1920x1080"},
                 {640, 368, "640x360"},
                 {1280, 720, "1280x720"},
                 {2560, 1440, "indecent output size 2560x1440"}};
    for (auto& c : cases) {
        auto r = map_output_size(c.w, c.h, two);
        // Success and failure are folded into one string, so a single column of expected texts
        // covers both.
        EXPECT_EQ(r ? std::to_string(r->width) + "x" + std::to_string(r->height) : r.error(), c.want);
    }
}

TEST(WatchMode, ExitCodesOfTheInput) {
    auto units = encode_stream(320, 180, 3, true, 500000);
    // Input may end only between packets: after two whole ones the code is 0, but after a kind
    // byte, inside the length or inside the packet it is 1. The length is big-endian, so 0 0x10 0
    // 1 is 1048577.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<uint8_t> input;
        int code;
    } cases[] = {
        {"closed at once", {"--watch", "1280", "720"}, {}, 0},
        {"boundary", {"--watch", "320", "180"}, cat({units[0], units[1]}), 0},
        {"width 1921", {"--watch", "1921", "720"}, {}, 1},
        {"height 1", {"--watch", "1280", "1"}, {}, 1},
        {"odd width", {"--watch", "1279", "720"}, {}, 1},
        {"kind 4", {"--watch", "320", "180"}, {4, 0, 0, 0, 3, 0, 0, 1}, 1},
        {"L = 2", {"--watch", "320", "180"}, {2, 0, 0, 0, 2, 0, 0}, 1},
        {"L = 1048577", {"--watch", "320", "180"}, {2, 0, 0x10, 0, 1}, 1},
        {"end after kind", {"--watch", "320", "180"}, {2}, 1},
        {"end inside length", {"--watch", "320", "180"}, {2, 0, 0}, 1},
        {"end inside packet", {"--watch", "320", "180"}, cat({units[0], {3, 0, 0, 0, 50, 0}}), 1},
        {"AVCC without config: dropped, not fatal",
         {"--watch", "320", "180"},
         watch_packet(true, {0, 0, 0, 2, 0x65, 1}),
         0},
    };
    for (auto& c : cases) {
        HelperProcess p(c.args);
        p.write(c.input);
        p.close_stdin();
        // Output is drained before waiting for the exit: one 320x180 picture is 230400 bytes, and
        // a helper blocked on a full pipe would never end.
        while (read_watch_frame(p, 30000)) {
        }
        EXPECT_EQ(p.wait_exit(30000), c.code) << c.what;
        // Stays empty for the refused inputs too; the exit code alone tells them apart.
        EXPECT_EQ(p.stderr_text(), "") << c.what;
    }
}

TEST(WatchMode, RoundTripQuality) {
    for (bool moving : {false, true}) {
        std::vector<std::vector<uint8_t>> sources;
        auto units = encode_stream(640, 360, 40, moving, 2500000, &sources);
        HelperProcess p({"--watch", "640", "360"});
        // Writing everything before reading could lock up both sides: the helper would block on
        // its output, at 921600 bytes a picture, and stop taking input.
        std::thread feed([&] {
            for (auto& u : units) p.write(u);
            p.close_stdin();
        });
        // Starts at the value psnr gives for identical pictures, so any real loss lowers it.
        double worst = 99;
        size_t n = 0;
        while (auto f = read_watch_frame(p, 30000)) {
            ASSERT_EQ(f->w, 640u);
            ASSERT_EQ(f->h, 360u);
            EXPECT_EQ(f->rgba[3], 255);
            // Extra pictures must not index past the sources; the count check after the loop
            // reports them.
            if (n < sources.size()) {
                const double q = tcap_test::psnr(sources[n], f->rgba, true);
                worst = std::min(worst, q);
            }
            ++n;
        }
        feed.join();
        EXPECT_EQ(p.wait_exit(30000), 0);
        EXPECT_EQ(n, sources.size()) << "zero latency: one picture out per unit in";
        EXPECT_GE(worst, moving ? 32.0 : 38.0) << (moving ? "moving" : "still");
    }
}

// A layer switch mid-stream changes the picture size: every picture leaves at its own size.
TEST(WatchMode, SizeChangeKeepsTheWatch) {
    auto big = encode_stream(640, 360, 5, true, 1500000);
    auto small = encode_stream(320, 180, 5, true, 500000);
    // Both layer sizes are named up front, as width and height pairs.
    HelperProcess p({"--watch", "640", "360", "320", "180"});
    std::thread feed([&] {
        for (auto& u : big) p.write(u);
        for (auto& u : small) p.write(u);
        for (auto& u : big) p.write(u);
        p.close_stdin();
    });
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    while (auto f = read_watch_frame(p, 30000)) sizes.emplace_back(f->w, f->h);
    feed.join();
    EXPECT_EQ(p.wait_exit(30000), 0);
    ASSERT_EQ(sizes.size(), 15u);
    // Pictures 0 to 4 are large, 5 to 9 small and 10 to 14 large again, so these indexes sit at
    // the two switches.
    EXPECT_EQ(sizes[4], std::make_pair(640u, 360u));
    EXPECT_EQ(sizes[5], std::make_pair(320u, 180u));
    EXPECT_EQ(sizes[10], std::make_pair(640u, 360u));
}

// Another user's stream may not make the decoder allocate beyond 1920x1080. The first refused
// keyframe could be a damaged one and is only dropped; the next one, refused too, ends the watch.
TEST(WatchMode, OversizedStreamIsRefused) {
    auto huge = encode_stream(2560, 1440, 1, false, 2000000);
    HelperProcess p({"--watch", "1920", "1080"});
    p.write(huge[0]);
    p.write(huge[0]);
    p.close_stdin();
    auto notice = read_watch_frame(p, 30000);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->w, 0u) << "a lost-sync notice";
    // The second refusal ends the watch without another notice.
    EXPECT_FALSE(read_watch_frame(p, 30000));
    EXPECT_EQ(p.wait_exit(30000), 5) << "told apart from a broken stream: the size is not supported";
}

// The IDR slice of a keyframe made to name a picture parameter set that was never sent.
std::vector<uint8_t> with_missing_parameter_set(std::vector<uint8_t> packet) {
    // Starts at 7 to pass the kind byte, the four length bytes and the two bytes of config length.
    // The upper bound leaves room for the four header bytes written at i + 4.
    for (size_t i = 7; i + 8 < packet.size(); ++i)
        if (packet[i] == 0 && packet[i + 1] == 0 && packet[i + 2] == 1 && (packet[i + 3] & 0x1F) == 5) {
            // first_mb_in_slice 0, slice_type 7 (I), pic_parameter_set_id 255, as Exp-Golomb codes.
            const uint8_t header[] = {0x88, 0x00, 0x80, 0x7F};
            // In bits, 0x88 is 1 then 0001000, for 0 and 7. The next 17 bits are eight zeros, a
            // one and eight zeros, for 255, and the last seven ones are filler. Overwriting in
            // place keeps the packet length valid.
            std::copy(std::begin(header), std::end(header), packet.begin() + std::ptrdiff_t(i + 4));
            return packet;
        }
    ADD_FAILURE() << "no IDR slice in the keyframe";
    return packet;
}

// One damaged keyframe on the low layer is dropped with a lost-sync notice and the next keyframe
// shows pictures again: the watch does not end as if the stream could not be shown here.
TEST(WatchMode, ADamagedKeyframeIsDroppedAndTheNextOneDecodes) {
    auto big = encode_stream(640, 360, 3, true, 1500000);
    auto small = encode_stream(320, 180, 3, true, 500000);
    auto huge = encode_stream(2560, 1440, 1, false, 2000000);
    // Each damaged packet is sent twice with decodable keyframes in between, and the watch
    // survives both. That differs from two refusals in a row, which end it.
    struct Case {
        const char* what;
        std::vector<uint8_t> damaged;
    } cases[] = {
        {"slice naming a missing parameter set", with_missing_parameter_set(small[0])},
        {"parameter sets beyond the picture bound", huge[0]},
    };
    for (const Case& c : cases) {
        HelperProcess p({"--watch", "640", "360", "320", "180"});
        std::thread feed([&] {
            for (auto& u : big) p.write(u);
            p.write(c.damaged);
            for (auto& u : small) p.write(u);
            p.write(c.damaged);
            for (auto& u : small) p.write(u);
            p.close_stdin();
        });
        std::vector<std::string> seen;
        while (auto f = read_watch_frame(p, 30000))
            seen.push_back(f->w == 0 ? "notice" : std::to_string(f->w));
        feed.join();
        EXPECT_EQ(p.wait_exit(30000), 0) << c.what;
        // Three large pictures, then twice a notice followed by three small ones, 11 entries in
        // all. No small picture is lost, so decoding resumes with the very next keyframe.
        EXPECT_EQ(seen, (std::vector<std::string>{"640", "640", "640", "notice", "320", "320", "320",
                                                  "notice", "320", "320", "320"}))
            << c.what;
    }
}

// A packet that does not decode is dropped with a lost-sync notice (a header of zeros); the watch goes
// on and shows pictures again from the next keyframe.
TEST(WatchMode, BadPacketIsDroppedWithANotice) {
    auto first = encode_stream(320, 180, 3, true, 500000);
    // Encoded separately so that it opens with a keyframe; a continuation of the first stream
    // would give the decoder no point to resume from.
    auto second = encode_stream(320, 180, 3, true, 500000);
    HelperProcess p({"--watch", "320", "180"});
    std::thread feed([&] {
        for (auto& u : first) p.write(u);
        p.write(watch_packet(false, {0, 0, 0, 40, 0x41, 1, 2, 3}));  // a length beyond the unit
        for (auto& u : second) p.write(u);
        p.close_stdin();
    });
    std::vector<std::string> seen;
    while (auto f = read_watch_frame(p, 30000)) seen.push_back(f->w == 0 ? "notice" : "frame");
    feed.join();
    EXPECT_EQ(p.wait_exit(30000), 0);
    EXPECT_EQ(seen,
              (std::vector<std::string>{"frame", "frame", "frame", "notice", "frame", "frame", "frame"}));
}
