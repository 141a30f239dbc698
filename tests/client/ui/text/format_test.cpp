/*
 * Pins the short texts and small parsing rules of the interface: sizes, rates, badges, initials,
 * colours, and the choice and title of a stream tile. Nearly every test walks a table of inputs
 * and wanted results and prints the failing input. The cases cluster at the limits where a unit, a
 * rounding or a fallback changes, so a new rule belongs in the table as a pair of values on both
 * sides of its limit.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "ui/text/format.h"
#include "ui/text/stream_tiles.h"

namespace tamvex::ui {
namespace {

TEST(FileSize, Table) {
    // The unit is chosen from the exact byte count before rounding, so one byte below a limit
    // still shows the smaller unit: 1048575 / 1024 = 1023.999 prints as 1024 КБ. КБ has no
    // decimals, МБ and ГБ have one. ГБ is the largest unit, so 2^64 - 1 bytes come out as 2^34 ГБ.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 Б"},
        {1023, "1023 Б"},
        {1024, "1 КБ"},
        {1536, "2 КБ"},          // 1.5 rounds to the even 2
        {2560, "2 КБ"},          // 2.5 rounds to the even 2
        {1048575, "1024 КБ"},
        {1048576, "1.0 МБ"},
        {1572864, "1.5 МБ"},
        {1073741823, "1024.0 МБ"},
        {1073741824, "1.0 ГБ"},
        {5368709120, "5.0 ГБ"},
        {std::numeric_limits<std::uint64_t>::max(), "17179869184.0 ГБ"},
    };
    for (const auto& [n, want] : cases) EXPECT_EQ(format_file_size(n), want) << n;
}

TEST(TrimmedDecimal, Table) {
    // Two decimals at most, then trailing zeros and a bare point go: 1.50 becomes 1.5 and 2.00
    // becomes 2. The zero of 10 is not a decimal and must stay.
    const std::pair<float, const char*> cases[] = {
        {1.0f, "1×"}, {1.25f, "1.25×"}, {0.5f, "0.5×"}, {10.0f, "10×"},
        {0.0f, "0×"}, {2.0f, "2×"},     {1.5f, "1.5×"}, {1.333333f, "1.33×"},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(format_trimmed_decimal(v), want) << v;
}

// A process locale with a decimal comma changes none of the point-separated texts.
TEST(TrimmedDecimal, IgnoresTheProcessLocale) {
    const char* set = std::setlocale(LC_NUMERIC, "ru_RU.UTF-8");
    // setlocale returns null when a locale is not installed. If both are absent the checks still
    // run, only without a decimal comma in force. The locale is global to the process, so "C" is
    // set again at the end for the tests that follow.
    if (!set) set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(format_trimmed_decimal(1.5f), "1.5×");
    EXPECT_EQ(format_file_size(1572864), "1.5 МБ");
    std::setlocale(LC_NUMERIC, "C");
}

TEST(Initials, Table) {
    // The name is trimmed, cut to its first two code points, and only then put in upper case. That
    // order is why "ßa" gives three letters (SS + A) and why "straße" never reaches its ß.
    const std::pair<const char*, const char*> cases[] = {
        {"  анна  ", "АН"},
        {"я", "Я"},
        {"", "?"},
        {"   ", "?"},
        {"\u3000\u00a0", "?"},  // other Unicode spaces trim too
        {"42 club", "42"},
        {"straße", "ST"},
        {"ßa", "SSA"},  // the full mapping may give more letters
        {"😀x", "😀X"},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(initials(name), want) << name;
}

TEST(HexColours, Table) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> rgb, color;  // parse_hex_rgb, parse_color
    };
    // Both parsers drop outer ASCII white space and leading # signs, and both give no value on
    // failure, which keeps black (0) apart from an error. They differ on three digits: parse_color
    // doubles each one, abc to AABBCC, while parse_hex_rgb insists on six. "0x1234" has six
    // characters, but x is no hex digit.
    const Case cases[] = {
        {"#d62839", 0xD62839, 0xD62839},
        {"##D62839", 0xD62839, 0xD62839},
        {"  d62839 ", 0xD62839, 0xD62839},
        {"\t#abc\n", {}, 0xAABBCC},
        // The stored accent's rule: only ASCII white space is trimmed.
        {"\u00A0#d62839", {}, {}},
        {"#d6283", {}, {}},
        {"#d62839ff", {}, {}},
        {"#fff", {}, 0xFFFFFF},
        {"#abc", {}, 0xAABBCC},
        {"#12345", {}, {}},
        {"#ggg", {}, {}},
        {"#gg0000", {}, {}},
        {"", {}, {}},
        {"#", {}, {}},
        {"# fff", {}, {}},
        {"0x1234", {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_hex_rgb(c.text), c.rgb) << c.text;
        EXPECT_EQ(parse_color(c.text), c.color) << c.text;
    }
}

// A negative count (a stale unread figure) shows as 0, never with a minus sign.
TEST(CountBadge, TextClampsNegativeCounts) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0"},   {1, "1"},     {99, "99"},   {100, "99+"},
        {-1, "0"},  {-500, "0"},  {std::numeric_limits<std::int64_t>::min(), "0"},
        {std::numeric_limits<std::int64_t>::max(), "99+"},
    };
    for (const auto& [n, want] : cases) EXPECT_EQ(count_badge_text(n), want) << n;
}

TEST(Bitrate, Table) {
    // Steps are 1000 here, and the unit is again fixed before rounding: 999'999 gives 1000 кбит/с
    // and 9'999'999 gives 10,0 Мбит/с. One decimal is shown below 10 Мбит/с and none from there
    // on. Zero, negative and NaN rates share the text "0", while a positive rate under 1000 shows
    // as "<1".
    const std::pair<double, const char*> cases[] = {
        {2'500'000, "2,5 Мбит/с"},  {12'400'000, "12 Мбит/с"}, {640'000, "640 кбит/с"},
        {500, "<1 кбит/с"},         {1'000'000, "1,0 Мбит/с"}, {9'999'999, "10,0 Мбит/с"},
        {10'000'000, "10 Мбит/с"},  {999, "<1 кбит/с"},        {1000, "1 кбит/с"},
        {999'999, "1000 кбит/с"},   {0.001, "<1 кбит/с"},      {0, "0"},
        {-5, "0"},                  {std::nan(""), "0"},
    };
    for (const auto& [x, want] : cases) EXPECT_EQ(format_bitrate(x), want) << x;
    // Absurd rates still give a text.
    EXPECT_FALSE(format_bitrate(1e300).empty());
}

TEST(TrafficBytes, Table) {
    // Steps of 1024 as for file sizes, but with a decimal comma and two decimals for ГБ:
    // 3'221'225'472 / 2^30 = 3,00.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {512, "512 Б"},         {2048, "2 КБ"},          {5'767'168, "5,5 МБ"},
        {3'221'225'472, "3,00 ГБ"}, {1023, "1023 Б"},    {1024, "1 КБ"},
        {1'048'575, "1024 КБ"}, {1'048'576, "1,0 МБ"},   {1'073'741'824, "1,00 ГБ"},
        {0, "0 Б"},
    };
    for (const auto& [n, want] : cases) EXPECT_EQ(format_traffic_bytes(n), want) << n;
}

TEST(StreamTileKey, Table) {
    using V = std::vector<std::string>;
    using O = std::optional<std::string>;
    struct Case {
        const char* what;
        V members;
        bool own_share;
        O focused;
        O want;
    };
    // The choice falls through in order: a focused key that still names a member or the running
    // own share, then the own share, then the other person in a call of up to two, or the user
    // when there is nobody else. No value means no single tile. For example, with the own share
    // ended, "screen:self" is skipped and the two-person rule gives user:bob.
    const Case cases[] = {
        {"only the user, no share", {"me"}, false, {}, "user:me"},
        {"one-to-one focuses the other", {"me", "bob"}, false, {}, "user:bob"},
        {"the other listed first", {"bob", "me"}, false, {}, "user:bob"},
        {"two copies of the user", {"me", "me"}, false, {}, "user:me"},
        {"a larger call shows the grid", {"me", "bob", "eve"}, false, {}, {}},
        {"an empty stage", {}, false, {}, {}},
        {"the own share takes the stage", {"me", "bob", "eve"}, true, {}, "screen:self"},
        {"a focused member wins", {"me", "bob", "eve"}, true, "user:eve", "user:eve"},
        {"a member who left is ignored", {"me", "bob", "eve"}, false, "user:zed", {}},
        {"a left member falls back to the share", {"me", "bob", "eve"}, true, "user:zed", "screen:self"},
        {"the own share chosen", {"me", "bob"}, true, "screen:self", "screen:self"},
        {"an ended own share is ignored", {"me", "bob"}, false, "screen:self", "user:bob"},
        {"a bare id is no key", {"me", "bob", "eve"}, false, "eve", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_stream_tile_key(c.members, "me", c.own_share, c.focused), c.want) << c.what;
}

TEST(StreamWindowTitle, Table) {
    // A display that is a string is used as it stands. A number, a missing field, an array, null
    // and an unknown id such as 99 all end in the same fallback title.
    const std::map<std::uint32_t, Json> streams = {
        {1, Json{{"display", "Игра"}}}, {2, Json{{"display", ""}}}, {3, Json{{"display", 42}}},
        {4, Json{{"other", "x"}}},      {5, Json::array({"display"})}, {6, Json(nullptr)},
    };
    const std::pair<std::uint32_t, const char*> cases[] = {
        {1, "Игра"}, {2, ""}, {3, "Стрим"}, {4, "Стрим"}, {5, "Стрим"}, {6, "Стрим"}, {99, "Стрим"},
    };
    for (const auto& [id, want] : cases) EXPECT_EQ(stream_window_title(streams, id), want) << id;
}

}  // namespace
}  // namespace tamvex::ui
