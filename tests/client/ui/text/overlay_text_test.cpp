/*
 * Exercises the helpers behind overlays and previews: composite keys, GIF ids taken from links or
 * whole messages, one-line cuts and sizes written in a link's fragment. A message is split into
 * words outside code spans, and ids are then collected from the links among them. Bad input gives
 * no value, an empty list or a zero, depending on the helper, and the tables fix which.
 */
#include <gtest/gtest.h>

#include "links/gif_links.h"
#include "ui/text/overlay_text.h"

namespace tamvex::ui {
namespace {

TEST(PipeKey, Table) {
    // A missing number leaves nothing after the bar, which keeps it distinct from 0. The smallest
    // 64-bit value is included because negating it to print the digits would overflow.
    EXPECT_EQ(pipe_key("42", 7), "42|7");
    EXPECT_EQ(pipe_key("42", -7), "42|-7");
    EXPECT_EQ(pipe_key("42", std::nullopt), "42|");
    EXPECT_EQ(pipe_key("", 0), "|0");
    EXPECT_EQ(pipe_key("u", std::numeric_limits<std::int64_t>::min()), "u|-9223372036854775808");
}

TEST(GifIdFromLink, Table) {
    using O = std::optional<std::string>;
    const std::pair<const char*, O> cases[] = {
        {"https://giphy.com/gifs/funny-cat-AbC123", "AbC123"},
        {"https://giphy.com/gifs/AbC123", "AbC123"},
        {"https://giphy.com/gifs/x-abc", {}},
        {"https://giphy.com/gifs/x-ab_cd", {}},
        {"http://giphy.com/gifs/funny-cat-AbC123", {}},
        {"https://giphy.com/gifs/x-AbC123?x=1#top", "AbC123"},
        {"  https://giphy.com/gifs/x-AbC123  ", "AbC123"},
        {"https://giphy.com/gifs", {}},
        {"https://giphy.com/stickers/x-AbC123", {}},
        {"https://giphy.com", {}},
        {"https://media.giphy.com/media/v1.abc/AbC123/a.gif", "AbC123"},
        {"https://media.giphy.com/media/AbC123/a.gif", "AbC123"},
        {"https://media2.giphy.com/media/AbC123/giphy.gif", "AbC123"},
        {"https://media.giphy.com/media", {}},
        {"https://media.giphy.com/media/v1.abc", {}},
        {"https://media.giphy.com/AbC123.gif", {}},  // the one-segment form is the image host's alone
        {"https://i.giphy.com/AbC123.webp", "AbC123"},
        {"https://i.giphy.com/AbC123.gif", "AbC123"},
        {"https://i.giphy.com/AbC123.mp4", "AbC123"},
        {"https://i.giphy.com/AbC123.png", {}},
        {"https://i.giphy.com/a/AbC123.gif", {}},
        {"https://i.giphy.com/media/AbC123/giphy.gif", "AbC123"},
        // Hosts are whole names, compared exactly.
        {"https://GIPHY.com/gifs/AbC123", {}},
        {"https://giphy.com.evil.example/gifs/AbC123", {}},
        {"https://evilgiphy.com/gifs/AbC123", {}},
        {"https://mediagiphy.com/media/AbC123", {}},
        {"https://media.evil.example/media/AbC123", {}},
        {"https://giphy.com@evil.example/gifs/AbC123", {}},
        {"", {}},
        {"AbC123", {}},
    };
    for (const auto& [link, want] : cases) EXPECT_EQ(links::gif_id_from_link(link), want) << link;
}

TEST(GifId, Lengths) {
    // Ids have 4 to 64 characters, both ends included, and letters outside ASCII are refused.
    EXPECT_FALSE(links::is_gif_id("abc"));
    EXPECT_TRUE(links::is_gif_id("abcd"));
    EXPECT_TRUE(links::is_gif_id(std::string(64, 'z')));
    EXPECT_FALSE(links::is_gif_id(std::string(65, 'z')));
    EXPECT_FALSE(links::is_gif_id("abcд"));
}

// Puts a word and a dash before the id, so callers also exercise the cut at the last dash.
std::string gif(std::string_view id) {
    return "https://giphy.com/gifs/cat-" + std::string(id);
}

TEST(MessageGifIds, Table) {
    using V = std::vector<std::string>;
    const std::string a = gif("AAAA1"), b = gif("BBBB2"), c = gif("CCCC3"), d = gif("DDDD4"), e = gif("EEEE5");
    struct Case {
        const char* what;
        std::string text;
        V want;
    };
    // Code is blanked line by line: an unclosed backtick hides the rest of its own line and
    // nothing below it, so a link on a line inside a fence still counts. Repeats are dropped
    // before the limit of four applies; otherwise "a a b c d e" would stop at CCCC3.
    const Case cases[] = {
        {"a plain link", "смотри " + a + " !", {"AAAA1"}},
        {"inside a code span", "x `" + a + "` y", {}},
        {"after an unclosed backtick, on the next line", "x `y\n" + a, {"AAAA1"}},
        {"an unclosed span on the same line", "x `y " + a, {}},
        {"a fenced block blanks only the fence's line", "```\n" + a + "\n```", {"AAAA1"}},
        {"a fence with text on its line", "```" + b + "\n" + a + "\n```", {"AAAA1"}},
        {"five links give four", a + " " + b + " " + c + " " + d + " " + e, {"AAAA1", "BBBB2", "CCCC3", "DDDD4"}},
        {"repeats count once", a + " " + a + " " + b + " " + c + " " + d + " " + e,
         {"AAAA1", "BBBB2", "CCCC3", "DDDD4"}},
        {"Unicode spaces split words", a + "\u00a0" + b + "\u3000" + c + "\u2028" + d,
         {"AAAA1", "BBBB2", "CCCC3", "DDDD4"}},
        {"a link glued to a word is no link", "x" + a, {}},
        {"a span with multi-byte text", "`ёжик` " + a, {"AAAA1"}},
        {"empty", "", {}},
        {"broken UTF-8 around a link", "\xff\xfe " + a + " \xc3", {"AAAA1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(message_gif_ids(c.text), c.want) << c.what;
}

TEST(TruncateOneLine, Table) {
    struct Case {
        const char* text;
        std::size_t max;
        const char* want;
    };
    // Line feeds turn into spaces first, then the text is cut to max code points and the ellipsis
    // is added on top. "ab\ncd" at 3 therefore keeps "ab " and ends up four characters long.
    const Case cases[] = {
        {"ab\ncd", 140, "ab cd"},
        {"ab\ncd", 3, "ab …"},
        {"ab\ncd", 0, "…"},
        {"", 0, ""},
        {"abc", 3, "abc"},  // exactly max: no ellipsis
        {"abcd", 3, "abc…"},
        {"привет", 4, "прив…"},
        {"a\r\nb", 10, "a\r b"},  // carriage returns stay
        {"😀😀😀", 2, "😀😀…"},
    };
    for (const auto& c : cases) EXPECT_EQ(truncate_one_line(c.text, c.max), c.want) << c.text << " / " << c.max;
}

TEST(LinkFragmentSize, Table) {
    using P = std::pair<std::int64_t, std::int64_t>;
    // The part after the last # is split at its first lowercase x, and each side is parsed alone
    // after trimming. A side that fails or overflows becomes 0 without spoiling the other:
    // "10x20x30" splits into "10" and "20x30", giving 10 and 0.
    const std::pair<const char*, P> cases[] = {
        {"https://x/a.gif#480x270", {480, 270}},
        {"https://x/a.gif#480X270", {0, 0}},
        {"https://x/a.gif#x270", {0, 270}},
        {"https://x/a.gif#480x", {480, 0}},
        {"https://x/a.gif# 480 x 270", {480, 270}},
        {"https://x/a.gif#a#640x360", {640, 360}},
        {"https://x/a.gif", {0, 0}},
        {"https://x/a.gif#+5x-7", {5, -7}},
        {"https://x/a.gif#4 8x270", {0, 270}},
        {"https://x/a.gif#99999999999999999999x10", {0, 10}},
        {"https://x/a.gif#10x20x30", {10, 0}},
        {"#", {0, 0}},
    };
    for (const auto& [link, want] : cases) EXPECT_EQ(link_fragment_size(link), want) << link;
}

}  // namespace
}  // namespace tamvex::ui
