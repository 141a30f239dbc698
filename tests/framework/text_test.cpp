#include <gtest/gtest.h>

#include "tfw/text.h"

using namespace tfw;

TEST(TextOffsets, Utf8ToUtf16AndBack) {
    // "a", "é" (2 bytes), "😀" (4 bytes, a surrogate pair), "б" (2 bytes)
    const std::string s = "a\xC3\xA9\xF0\x9F\x98\x80\xD0\xB1";
    struct Row {
        std::size_t byte;
        int utf16;
    };
    for (Row r : {Row{0, 0}, Row{1, 1}, Row{3, 2}, Row{7, 4}, Row{9, 5}, Row{100, 5}})
        EXPECT_EQ(utf16_from_utf8(s, r.byte), r.utf16) << r.byte;
    // An offset inside a character goes to its start.
    EXPECT_EQ(utf16_from_utf8(s, 2), 1);
    EXPECT_EQ(utf16_from_utf8(s, 5), 2);
    for (Row r : {Row{0, 0}, Row{1, 1}, Row{3, 2}, Row{7, 4}, Row{9, 5}})
        EXPECT_EQ(utf8_from_utf16(s, r.utf16), r.byte);
    EXPECT_EQ(code_point_count(s), 4u);
    EXPECT_EQ(truncate_code_points(s, 3), "a\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(truncate_code_points(s, 0), "");
    EXPECT_EQ(truncate_code_points(s, 9), s);
}

TEST(TextOffsets, BrokenUtf8DoesNotRunPastTheEnd) {
    const std::string s = "ab\xF0\x9F";  // a cut four-byte character
    EXPECT_EQ(utf16_from_utf8(s, 4), 2);
    EXPECT_LE(utf8_from_utf16(s, 10), s.size());
}

TEST(Fonts, PlatformStandIns) {
    EXPECT_EQ(resolve_family("Segoe UI"), "Noto Sans");
    EXPECT_EQ(resolve_family("Consolas"), "DejaVu Sans Mono");
    EXPECT_EQ(resolve_family(""), "Noto Sans");
    EXPECT_EQ(resolve_family("Noto Serif"), "Noto Serif");
}
