/*
 * Looks emoji up by shortcode, by character and by search words, finds them inside text and
 * applies skin tones. The lookups share one table, so hits can be compared by address and by table
 * index. Search also depends on a process-wide supported emoji version, which the fixture resets
 * after each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "emoji/emoji_lookup.h"

namespace tamvex {
namespace {

// Restores the font's emoji version after a test changes it.
class EmojiLookup : public ::testing::Test {
  protected:
    void TearDown() override { set_supported_emoji_version(12.1f); }
};

// The views borrow the entries' text and stay valid only as long as the entries do.
std::vector<std::string_view> emoji_of(const std::vector<const EmojiEntry*>& entries) {
    std::vector<std::string_view> out;
    for (const EmojiEntry* e : entries) out.push_back(e->emoji);
    return out;
}

bool has_code_with_prefix(const EmojiEntry& e, std::string_view prefix) {
    return std::ranges::any_of(e.shortcodes, [&](std::string_view c) { return c.starts_with(prefix); });
}

TEST_F(EmojiLookup, ShortCodeIsExactAndCaseSensitive) {
    ASSERT_NE(emoji_by_shortcode("smile"), nullptr);
    EXPECT_EQ(emoji_by_shortcode("smile")->emoji, "😄");
    EXPECT_EQ(emoji_by_shortcode("Smile"), nullptr);
    EXPECT_EQ(emoji_by_shortcode(":smile:"), nullptr);
    EXPECT_EQ(emoji_by_shortcode("smil"), nullptr);
}

TEST_F(EmojiLookup, ByCharToleratesTonesAndMissingVariationSelector) {
    struct Case {
        std::string_view text, found;
    };
    // A skin tone is dropped and a missing variation selector is tolerated; the result is the
    // table's own spelling, so a bare heart finds the entry that has the selector.
    const Case cases[] = {
        {"👍", "👍"},
        {"👍🏿", "👍"},
        {"👋🏽", "👋"},
        {"☂", "☂️"},
        {"❤", "❤️"},
        {"❤️", "❤️"},
        {"✌🏽", "✌️"},
        // variation selectors inside the sequence are ignored once nothing else matches
        {"🕵🏻‍♂️", "🕵️‍♂️"},
        {"🕵‍♂", "🕵️‍♂️"},
        {"🏌🏿‍♀️", "🏌️‍♀️"},
    };
    for (const Case& c : cases) {
        const auto hit = emoji_by_char(c.text);
        ASSERT_TRUE(hit) << c.text;
        EXPECT_EQ(hit->entry->emoji, c.found) << c.text;
        EXPECT_EQ(&emoji_table().entries[hit->index], hit->entry);
    }
    // An empty text, a lone skin tone, a lone regional indicator, broken UTF-8 and two emoji in a
    // row each name no single entry.
    for (std::string_view unknown : {"", "a", "🏻", "\U0001F1E6", "\xFF\xFE", "👍👍"})
        EXPECT_FALSE(emoji_by_char(unknown)) << unknown;
}

TEST_F(EmojiLookup, SearchPreparesTheQuery) {
    // Colons and white space around the query are stripped and case is ignored. What is left empty
    // by that, including a lone ideographic space (U+3000), finds nothing.
    const auto smile = search_emoji(":smile:");
    ASSERT_FALSE(smile.empty());
    EXPECT_EQ(smile[0]->emoji, "😄");
    EXPECT_EQ(emoji_of(search_emoji("  SMILE\t")), emoji_of(smile));
    EXPECT_EQ(emoji_of(search_emoji("::smile::")), emoji_of(smile));
    for (std::string_view empty : {"", ":", "::", "   ", "\u3000", " : "})
        EXPECT_TRUE(search_emoji(empty).empty()) << empty;
}

TEST_F(EmojiLookup, SearchRanksExactThenCodePrefixThenWordPrefix) {
    const auto hits = search_emoji("heart");
    ASSERT_GT(hits.size(), 5u);
    EXPECT_EQ(hits[0]->emoji, "❤️");
    // Code-prefix matches come next, in table order, before any entry matched otherwise.
    const EmojiTable& t = emoji_table();
    // Hit 0 is the exact match and stands outside table order, so the order check starts with the
    // pair 1 and 2. After the loop, i is the first hit without a code prefix match, and more than
    // 3 means at least three such matches.
    std::size_t i = 1;
    for (; i < hits.size() && has_code_with_prefix(*hits[i], "heart"); ++i) {
        if (i > 1) {
            EXPECT_LT(t.index_of(*hits[i - 1]), t.index_of(*hits[i]));
        }
    }
    EXPECT_GT(i, 3u);
    const std::vector<std::string_view> order = emoji_of(hits);
    // An emoji that is missing gets the list's size as its position, which the comparison with i
    // below then catches.
    const auto pos = [&](std::string_view emoji) { return std::ranges::find(order, emoji) - order.begin(); };
    EXPECT_LT(pos("😍"), pos("😻"));
    EXPECT_LT(pos("😻"), static_cast<long>(i));
    for (; i < hits.size(); ++i) EXPECT_FALSE(has_code_with_prefix(*hits[i], "heart")) << hits[i]->emoji;
}

TEST_F(EmojiLookup, SearchNeedsEveryWordAndMatchesRussian) {
    const auto hits = search_emoji("red heart");
    ASSERT_FALSE(hits.empty());
    for (const EmojiEntry* e : hits) {
        // The two words may match in different places, one in the search text and the other inside
        // a shortcode.
        const auto contains = [&](std::string_view w) {
            return e->search_text.find(w) != std::string_view::npos ||
                   std::ranges::any_of(e->shortcodes,
                                       [&](std::string_view c) { return c.find(w) != c.npos; });
        };
        EXPECT_TRUE(contains("red") && contains("heart")) << e->emoji;
    }
    // The query is in capitals, so case must be ignored for Cyrillic letters too.
    const auto ru = search_emoji("ЗОНТ");
    EXPECT_FALSE(ru.empty());
    EXPECT_EQ(ru[0]->emoji, "☂️");  // its name equals the query
    // The 400 cap holds for a query that matches almost everything.
    EXPECT_EQ(search_emoji("a").size(), kMaxEmojiSearchResults);
}

TEST_F(EmojiLookup, SearchHidesEmojiTheFontCannotDraw) {
    // Gives the highest version among the hits, or 0 without hits.
    const auto newest = [] {
        float v = 0;
        for (const EmojiEntry* e : search_emoji("e")) v = std::max(v, e->version);
        return v;
    };
    for (const EmojiEntry* e : search_emoji("face")) EXPECT_LE(e->version, 12.1f) << e->emoji;
    EXPECT_TRUE(search_emoji("fingerprint").empty());  // version 16
    set_supported_emoji_version(16.0f);
    EXPECT_FALSE(search_emoji("fingerprint").empty());
    EXPECT_GT(newest(), 12.1f);
    // The limit is inclusive: 13.1 itself is supported and 14.0 is not.
    set_supported_emoji_version(13.1f);
    EXPECT_TRUE(emoji_version_supported(13.1f));
    EXPECT_FALSE(emoji_version_supported(14.0f));
    EXPECT_TRUE(emoji_version_supported(0.6f));
}

TEST_F(EmojiLookup, EmojiInTextFindsClusters) {
    using V = std::vector<std::string>;
    struct Case {
        std::string_view text;
        V want;
    };
    // Clusters come back as written in the text, not in the table's spelling: the second heart
    // stays without its selector. Four regional indicators split into two flags, and a lone one
    // gives nothing. Keycaps and symbols such as the trademark sign are left out, and broken bytes
    // are skipped.
    const Case cases[] = {
        {"hi 👋🏽!", {"👋🏽"}},
        {"1️⃣", {}},
        {"👨‍👩‍👧 и 🇫🇷", {"👨‍👩‍👧", "🇫🇷"}},
        {"🇷🇺🇺🇸", {"🇷🇺", "🇺🇸"}},
        {"\U0001F1E6", {}},
        {"🏴\U000E0067\U000E0062\U000E0077\U000E006C\U000E0073\U000E007Fok",
         {"🏴\U000E0067\U000E0062\U000E0077\U000E006C\U000E0073\U000E007F"}},
        {"🧑‍🤝‍🧑", {"🧑‍🤝‍🧑"}},
        {"👍👍 👍", {"👍", "👍", "👍"}},
        {"™️ ▶️ 🅰️ 🈁 🀄", {}},
        {"❤️x❤", {"❤️", "❤"}},
        {"🕵🏻‍♂️", {"🕵🏻‍♂️"}},
        {"\xFF👍\xC3", {"👍"}},
        {"\u200D👍", {}},  // a leading joiner glues nothing known
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(emoji_in_text(c.text), c.want) << c.text;
}

TEST_F(EmojiLookup, EmojiInTextSurvivesRandomBytes) {
    // The fixed seed gives the same junk on each run, so a failure can be repeated. Whatever
    // cluster is reported must be one that emoji_by_char knows.
    std::mt19937 rng(11);
    std::string junk;
    const std::string_view pieces[] = {"👍", "\u200D", "\U0001F3FD", "\uFE0F", "\U0001F1EB",
                                       "a", " ",      "\xF0\x9F",   "\x80"};
    for (int i = 0; i < 100000; ++i) junk.append(pieces[rng() % std::size(pieces)]);
    for (const std::string& e : emoji_in_text(junk)) EXPECT_TRUE(emoji_by_char(e)) << e;
}

TEST_F(EmojiLookup, SkinTones) {
    // Dereferences the lookup unchecked, so the rows below may use only emoji that are in the
    // table.
    const auto entry = [](std::string_view emoji) { return *emoji_by_char(emoji)->entry; };
    struct Case {
        std::string_view emoji;
        unsigned tone;
        std::string_view want;
    };
    // Tone 0 is plain, 1 to 5 go from light to dark, and 9 counts as 5. A tone takes the place of
    // the variation selector, and a pair of people gets it on both.
    const Case cases[] = {
        {"😀", 3, "😀"},
        {"✌️", 3, "✌🏽"},
        {"✌️", 0, "✌️"},
        {"🙆‍♀️", 1, "🙆🏻‍♀️"},
        {"👋", 5, "👋🏿"},
        {"👋", 9, "👋🏿"},
        {"🧑‍🤝‍🧑", 5, "🧑🏿‍🤝‍🧑🏿"},
        {"🧑‍🤝‍🧑", 1, "🧑🏻‍🤝‍🧑🏻"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(emoji_with_skin_tone(entry(c.emoji), c.tone), c.want) << c.emoji << c.tone;

    // A list of fewer variants than the tone leaves the emoji plain.
    const auto t = parse_emoji_table("👫\tпара\tk\tc\t1\t0.6\t👫🏻 👫🏼\n");
    EXPECT_EQ(emoji_with_skin_tone(t->entries[0], 2), "👫🏼");
    EXPECT_EQ(emoji_with_skin_tone(t->entries[0], 4), "👫");
}

}  // namespace
}  // namespace tamvex
