/*
 * Checks the command-line parser both in-process and through the real helper program. The small
 * parsers for numbers and sources are tested first, then whole lines, which check_command_line
 * turns into either Refused or a set of options. Refused lines are run a second time as child
 * processes, so the parser's verdict and the program's visible behaviour are compared on the same
 * input. The last test takes accepted options on into effective_settings, where the low stream and
 * the timing values are derived.
 */
#include <gtest/gtest.h>

#include "capture_helper/helper_process.h"
#include "cmdline.h"

using namespace tcap;
using tcap_test::HelperProcess;

namespace {

// Extras go after the required pair, and since the last occurrence of an option counts, a case
// such as {"--source", "S:0"} overrides the good source and tests the bad one.
std::vector<std::string> capture_args(std::vector<std::string> extra) {
    std::vector<std::string> a{"--source", "s:0", "--parent", "1234"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

// Anything other than Refused counts as accepted, so capture lines and watch lines can share this
// check.
bool accepted(const std::vector<std::string>& a) {
    return !std::holds_alternative<Refused>(check_command_line(a));
}

}  // namespace

TEST(CommandLine, NumbersAndSources) {
    EXPECT_EQ(parse_unsigned("+1280"), 1280u);
    EXPECT_EQ(parse_unsigned("4294967295"), 4294967295u);
    // Covers missing digits, a minus sign, spaces on either side, trailing letters and a hex
    // prefix; 4294967296 is one past the largest 32-bit value accepted above.
    for (const char* bad : {"", "+", "-", "-1", " 1", "1 ", "4294967296", "12a", "0x10"})
        EXPECT_FALSE(parse_unsigned(bad)) << bad;
    EXPECT_EQ(parse_source("w:+123")->window, 123);
    EXPECT_EQ(parse_source("w:-5")->window, -5);
    // The magnitude here is one more than INT64_MAX, so it fits only with the minus sign; the same
    // digits without it are refused below.
    EXPECT_EQ(parse_source("w:-9223372036854775808")->window, INT64_MIN);
    for (const char* bad : {"S:0", "s:1", "w:0", "w:", "w:abc", "w:9223372036854775808", "w:+-1"})
        EXPECT_FALSE(parse_source(bad)) << bad;
}

TEST(CommandLine, AcceptedLines) {
    // Watch mode takes even 1 and 99999 as its first pair, whereas the refused list shows that the
    // second pair is limited: 641 and 1922 fail there.
    const std::vector<std::vector<std::string>> ok = {
        capture_args({}),
        capture_args({"--width", "1920", "--height", "1080"}),
        capture_args({"--low", "854x480", "--low-fps", "15", "--low-bitrate", "200000"}),
        capture_args({"--low", "3840x2160"}),
        capture_args({"--audio", "1", "--fps", "60", "--bitrate", "8000000"}),
        {"--parent", "1", "--source", "w:-5"},
        {"--watch", "1280", "720"},
        {"--watch", "+1280", "720"},
        {"--watch", "1", "99999", "640", "360"},
    };
    for (auto& a : ok) EXPECT_TRUE(accepted(a)) << ::testing::PrintToString(a);

    // std::get throws if the line was refused, so the checks below run only on real options. Width
    // and bitrate were not given and show the defaults.
    auto o = std::get<CaptureOptions>(check_command_line(capture_args({"--fps", "10", "--fps", "20"})));
    EXPECT_EQ(o.fps, 20u);  // the last occurrence counts
    EXPECT_EQ(o.width, 1280u);
    EXPECT_EQ(o.bitrate, 2500000u);
    EXPECT_FALSE(o.low);
}

// Every refused line ends the real program with 64 and writes nothing at all.
TEST(CommandLine, RefusedLinesExit64Silently) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--watch"},
        {"--watch", "1280"},
        {"--watch", "1280", "720", "640"},
        {"--watch", "1280", "720", "640", "360", "1"},
        {"--watch", "1280", "720", "641", "360"},
        {"--watch", "1280", "720", "1922", "360"},
        {"--watch", "-1280", "720"},
        capture_args({"--source", "S:0"}),
        capture_args({"--source", "w:0"}),
        capture_args({"--source", "w:abc"}),
        capture_args({"--width", "1921"}),
        capture_args({"--width", "159"}),
        capture_args({"--width", "641"}),
        capture_args({"--height", "1082"}),
        capture_args({"--fps", "0"}),
        capture_args({"--fps", "61"}),
        capture_args({"--bitrate", "199999"}),
        capture_args({"--low", "854X480"}),
        capture_args({"--low", "854"}),
        capture_args({"--low", "3842x2160"}),
        capture_args({"--low", "855x480"}),
        capture_args({"--audio", "0"}),
        capture_args({"--audio", "true"}),
        capture_args({"--audio-mode", "1"}),
        capture_args({"--test", "1"}),
        capture_args({"--audio-test", "1"}),
        {"--source", "s:0", "--parent"},
        {"--source", "s:0", "--parent", "0"},
        {"--source", "s:0", "--parent", "4294967296"},
        {"--source", "s:0"},
        {"--parent", "1234"},
    };
    // A few at a time: each start loads the media libraries.
    for (size_t from = 0; from < bad.size(); from += 8) {
        // Lives for one batch only: its destructors reap the eight helpers before the next batch
        // starts. The 32 lines make four batches.
        std::vector<std::unique_ptr<HelperProcess>> runs;
        const size_t to = std::min(bad.size(), from + 8);
        for (size_t i = from; i < to; ++i) {
            // The parser is asked directly as well, so a failure shows whether the parser or the
            // program around it is wrong.
            EXPECT_FALSE(accepted(bad[i])) << ::testing::PrintToString(bad[i]);
            runs.push_back(std::make_unique<HelperProcess>(bad[i]));
        }
        for (size_t i = from; i < to; ++i) {
            auto& run = *runs[i - from];
            // at_eof also fails if a single byte arrives, so this proves that stdout stayed empty,
            // not merely that it closed.
            EXPECT_TRUE(run.at_eof(60000)) << ::testing::PrintToString(bad[i]);
            EXPECT_EQ(run.wait_exit(60000), 64) << ::testing::PrintToString(bad[i]);
            // Read only after the exit, when the helper can add nothing more to its stderr file.
            EXPECT_EQ(run.stderr_text(), "");
        }
    }
}

TEST(CommandLine, EffectiveLowStream) {
    struct Case {
        std::vector<std::string> extra;
        bool low;
        uint32_t low_fps;
    } cases[] = {
        {{"--low", "1280x720"}, false, 0},  // not strictly smaller
        {{"--low", "1280x480"}, false, 0},  // equal widths
        {{"--low", "854x480"}, true, 30},
        {{"--low", "854x480", "--low-fps", "60", "--fps", "30"}, true, 30},
        {{"--low", "640x360", "--low-fps", "15"}, true, 15},
        {{"--low", "3840x2160"}, false, 0},
    };
    for (auto& c : cases) {
        auto o = std::get<CaptureOptions>(check_command_line(capture_args(c.extra)));
        auto e = effective_settings(o);
        // Must be an ASSERT: the line below dereferences e.low, which is valid only when the
        // optional holds a value.
        ASSERT_EQ(e.low.has_value(), c.low) << ::testing::PrintToString(c.extra);
        if (c.low) {
            EXPECT_EQ(e.low->fps, c.low_fps);
        }
    }
    CaptureOptions o;
    o.fps = 30;
    // 1000000000 / 30 is 33333333.3, and the fraction is dropped. The grab timeout is the same
    // interval in whole milliseconds: 1000 / 30 gives 33.
    EXPECT_EQ(effective_settings(o).interval_ns, 33333333);
    EXPECT_EQ(effective_settings(o).grab_timeout_ms, 33u);
    o.fps = 1;
    EXPECT_EQ(effective_settings(o).grab_timeout_ms, 1000u);
    o.fps = 60;
    // The exact interval is 16666666.67, so this case tells truncation from rounding, which would
    // give 16666667.
    EXPECT_EQ(effective_settings(o).interval_ns, 16666666);
}
