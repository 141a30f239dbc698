#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamvex {
namespace {

// Every code point of `s` with its length, as utf8_decode steps through it.
std::vector<Utf8Char> decode_all(std::string_view s) {
    std::vector<Utf8Char> out;
    for (std::size_t i = 0; i < s.size();) {
        out.push_back(utf8_decode(s, i));
        i += out.back().len;
    }
    return out;
}

TEST(Utf8, DecodeTable) {
    struct Case {
        std::string in;
        std::vector<std::pair<char32_t, std::size_t>> want;
        bool valid;
    };
    const Case cases[] = {
        {"", {}, true},
        {"a", {{'a', 1}}, true},
        {"\x7F", {{0x7F, 1}}, true},
        {"я", {{0x44F, 2}}, true},
        {"\xC2\x80", {{0x80, 2}}, true},
        {"\xDF\xBF", {{0x7FF, 2}}, true},
        {"\xE0\xA0\x80", {{0x800, 3}}, true},
        {"€", {{0x20AC, 3}}, true},
        {"\xEF\xBF\xBD", {{0xFFFD, 3}}, true},  // a real U+FFFD keeps its three bytes
        {"\xF0\x90\x80\x80", {{0x10000, 4}}, true},
        {"😀", {{0x1F600, 4}}, true},
        {"\xF4\x8F\xBF\xBF", {{0x10FFFF, 4}}, true},
        // stray continuation bytes and bytes that start nothing
        {"\x80", {{0xFFFD, 1}}, false},
        {"\xBF" "a", {{0xFFFD, 1}, {'a', 1}}, false},
        {"\xF8\x80\x80\x80", {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}, false},
        {"\xFF", {{0xFFFD, 1}}, false},
        // cut sequences
        {"\xD1", {{0xFFFD, 1}}, false},
        {"\xE2\x82", {{0xFFFD, 1}, {0xFFFD, 1}}, false},
        {"\xF0\x9F\x98", {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}, false},
        {"\xE2" "a", {{0xFFFD, 1}, {'a', 1}}, false},
        // overlong forms, surrogates, beyond U+10FFFF
        {"\xC0\xA0", {{0xFFFD, 1}, {0xFFFD, 1}}, false},
        {"\xC1\xBF", {{0xFFFD, 1}, {0xFFFD, 1}}, false},
        {"\xE0\x80\xA0", {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}, false},
        {"\xF0\x80\x80\xA0", {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}, false},
        {"\xED\xA0\x80", {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}, false},
        {"\xED\xBF\xBF", {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}, false},
        {"\xED\x9F\xBF", {{0xD7FF, 3}}, true},
        {"\xF4\x90\x80\x80", {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}, false},
        {"\xF5\x80\x80\x80", {{0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}, {0xFFFD, 1}}, false},
        // a broken sequence does not swallow the good one after it
        {"\xE2\x82я", {{0xFFFD, 1}, {0xFFFD, 1}, {0x44F, 2}}, false},
        {std::string("a\0b", 3), {{'a', 1}, {0, 1}, {'b', 1}}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<char32_t, std::size_t>> got;
        for (const Utf8Char& d : decode_all(c.in)) got.emplace_back(d.cp, d.len);
        EXPECT_EQ(got, c.want) << testing::PrintToString(c.in);
        EXPECT_EQ(valid_utf8(c.in), c.valid) << testing::PrintToString(c.in);
        // The sanitized text is well-formed and decodes to the same code points.
        const std::string clean = utf8_sanitize(c.in);
        EXPECT_TRUE(valid_utf8(clean));
        std::vector<std::pair<char32_t, std::size_t>> again;
        for (const Utf8Char& d : decode_all(clean)) again.emplace_back(d.cp, 0);
        ASSERT_EQ(again.size(), got.size()) << testing::PrintToString(c.in);
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(again[i].first, got[i].first);
        if (c.valid) {
            EXPECT_EQ(clean, c.in);
        }
    }
}

TEST(Utf8, AppendIsTheInverseOfDecode) {
    for (char32_t cp : {U'\0', U'a', U'\x7F', U'\x80', U'я', U'\x7FF', U'\x800', U'€', U'\xFFFD', U'\x10000',
                        U'\x1F600', U'\x10FFFF'}) {
        std::string s;
        utf8_append(s, cp);
        EXPECT_TRUE(valid_utf8(s)) << static_cast<std::uint32_t>(cp);
        const Utf8Char d = utf8_decode(s, 0);
        EXPECT_EQ(d.cp, cp);
        EXPECT_EQ(d.len, s.size());
    }
}

TEST(Utf8, SequenceLengthsByLeadByte) {
    const std::pair<unsigned char, std::size_t> cases[] = {
        {0x00, 1}, {0x7F, 1}, {0x80, 1}, {0xBF, 1}, {0xC0, 2}, {0xDF, 2}, {0xE0, 3},
        {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 1}, {0xFF, 1},
    };
    for (const auto& [b, want] : cases) {
        EXPECT_EQ(utf8_sequence_length(b), want) << int(b);
        EXPECT_EQ(utf8_is_continuation(b), b >= 0x80 && b <= 0xBF) << int(b);
    }
}

TEST(Utf8, CountAndCutByLeadBytes) {
    struct Case {
        std::string in;
        std::size_t count;
        std::vector<std::size_t> offsets;  // utf8_offset_of for n = 0, 1, 2, ...
    };
    const Case cases[] = {
        {"", 0, {0, 0}},
        {"abc", 3, {0, 1, 2, 3, 3}},
        {"яa", 2, {0, 2, 3, 3}},
        {"😀€", 2, {0, 4, 7}},
        // continuation bytes belong to the code point before them, even stray ones
        {"a\x80\x80" "b", 2, {0, 3, 4}},
        {"\x80" "a", 1, {1, 2}},
        // a lead byte counts even when its sequence is cut
        {"\xE2\x82", 1, {0, 2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_count(c.in), c.count) << testing::PrintToString(c.in);
        for (std::size_t n = 0; n < c.offsets.size(); ++n)
            EXPECT_EQ(utf8_offset_of(c.in, n), c.offsets[n]) << testing::PrintToString(c.in) << " n=" << n;
    }
}

TEST(Utf8, BackToLead) {
    struct Case {
        std::string in;
        std::size_t end;
        std::size_t want;
    };
    const Case cases[] = {
        {"abc", 3, 2},
        {"aя", 3, 1},
        {"a€", 4, 1},
        {"a😀", 5, 1},
        {"😀", 4, 0},
        // a cut sequence ends at its lead
        {"a\xE2\x82", 3, 1},
        // at most three continuation bytes back
        {"a\x80\x80\x80\x80", 5, 1},
        // never before the start, even when the text opens with continuation bytes
        {"\x80\x80", 2, 0},
        {"\x80", 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8_back_to_lead(c.in, c.end), c.want) << testing::PrintToString(c.in) << " end=" << c.end;
}

// A cut at a byte limit moves back to a whole code point; a cut by count keeps whole code points.
TEST(Utf8, CutsSplitNoSequence) {
    struct Case {
        std::string in;
        std::size_t pos;
        std::size_t floor;
    };
    const Case cases[] = {
        {"abc", 1, 1},
        {"aя", 2, 1},          // inside "я"
        {"a😀", 4, 1},         // on the last byte of the emoji
        {"a😀b", 5, 5},        // right after it
        {"ab", 2, 2},          // the end
        {"ab", 9, 2},          // past the end
        {"\x80\x80", 1, 0},    // never before the start
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf8_floor(c.in, c.pos), c.floor) << testing::PrintToString(c.in) << " pos=" << c.pos;
    EXPECT_EQ(utf8_first("яблоко", 3), "ябл");
    EXPECT_EQ(utf8_first("a😀b", 2), "a😀");
    EXPECT_EQ(utf8_first("ab", 5), "ab");
    EXPECT_EQ(utf8_first("", 1), "");
}

// Words run between any Unicode white space; a broken byte is part of a word, never a gap.
TEST(Utf8, SplitsWordsAtUnicodeSpace) {
    struct Case {
        std::string in;
        std::vector<std::string_view> words;
    };
    const Case cases[] = {
        {"", {}},
        {" \t\n ", {}},
        {"one", {"one"}},
        {"  a  b  ", {"a", "b"}},
        {"a\u00A0b\u3000c\u2028d", {"a", "b", "c", "d"}},  // no-break, ideographic, line separator
        {"я😀 ок", {"я😀", "ок"}},
        {"x\xC2 y", {"x\xC2", "y"}},      // the lead byte of a no-break space, cut
        {"x\xE2\x80", {"x\xE2\x80"}},     // a cut sequence at the end
        {"x\u00A0", {"x"}},               // a space as the last code point
    };
    for (const Case& c : cases)
        EXPECT_EQ(split_unicode_words(c.in), c.words) << testing::PrintToString(c.in);
}

}  // namespace
}  // namespace tamvex
