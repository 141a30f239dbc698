/*
 * Checks the reader that turns tab-separated text into an emoji table, then the built-in table and
 * the look-ups by emoji and by short code. The reader tests parse a small fixture or generated
 * text into a table of their own, so a row number there is a position in entries after the
 * malformed lines have dropped out. The built-in tests share the one table behind emoji_table()
 * and hold it against the raw text from builtin_emoji_text(). Look-ups lead to elements of
 * entries, so many checks compare addresses: equal content in another row would not pass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "emoji/emoji_lookup.h"
#include "emoji/emoji_table.h"

namespace tamvex {
namespace {

// Drops each U+FE0F, three bytes in UTF-8. The skin tone checks pass both sides through it, so a
// base emoji and its stripped toned form still match when they differ only in this selector.
std::string without_vs16(std::string_view s) {
    std::string out(s);
    for (std::size_t at; (at = out.find("\xEF\xB8\x8F")) != std::string::npos;) out.erase(at, 3);
    return out;
}

// Rows in the table's own format, including the malformed ones the reader must skip.
constexpr std::string_view kFixture =
    "#G\tsmileys\tСмайлы\t😀\n"
    "#G\tpeople\r\n"  // a short group line, carriage return dropped
    "#G\tnature\tПрирода\t🐻\textra\n"
    "😀\tШирОко Улыбается\tgrinning face лицо\tgrinning\t0\t1\t\n"
    "☂️\tзонт\tumbrella\tumbrella open_umbrella\t+3\t0.7\t\r\n"
    "☔\tзонт под дождём\tumbrella rain\tumbrella  umbrella_with_rain_drops \t-3\tx\t\n"
    "👋\tмашет рукой\twave\twave\t1\t0.6\t1\textra field\n"
    "🙂\tfive fields\tonly\tfive\t0\n"
    "\tempty first field\tk\tcode\t0\t1\t\n"
    "😀\tдубль\tdup\tdup\t99999999999\t\t\n"
    "🫩\tлицо\tbags\t\tx1\t16\n";

TEST(EmojiTableReader, ParsesGroupsRowsAndSkipsMalformedLines) {
    const auto t = parse_emoji_table(kFixture);
    // A group line needs no name or icon: "people" counts with both left empty, and the fourth
    // field of "nature" is ignored.
    ASSERT_EQ(t->groups.size(), 3u);
    EXPECT_EQ(t->groups[0].key, "smileys");
    EXPECT_EQ(t->groups[0].icon, "😀");
    EXPECT_EQ(t->groups[1].key, "people");
    EXPECT_EQ(t->groups[1].name, "");
    EXPECT_EQ(t->groups[1].icon, "");
    EXPECT_EQ(t->groups[2].icon, "🐻");

    // The five-field row and the row with an empty first field are gone.
    ASSERT_EQ(t->entries.size(), 6u);
    EXPECT_EQ(t->entries[0].emoji, "😀");
    EXPECT_EQ(t->entries[1].emoji, "☂️");
    EXPECT_EQ(t->entries[1].tones, "");  // CR before LF dropped
    EXPECT_EQ(t->entries[3].tones, "1");
    EXPECT_EQ(t->entries[5].emoji, "🫩");
    EXPECT_EQ(t->entries[5].tones, "");  // six fields
    EXPECT_FLOAT_EQ(t->entries[5].version, 16.0f);
    EXPECT_TRUE(t->entries[5].shortcodes.empty());
}

TEST(EmojiTableReader, NumbersReadLeniently) {
    const auto t = parse_emoji_table(kFixture);
    struct Case {
        std::size_t row;
        uint32_t group;
        float version;
    };
    // Row 1 reads "+3" as 3. Row 2 has "-3" and "x", which both become 0 without costing the row.
    // Row 4 has 99999999999, which would wrap to 1215752191 in 32 bits, so the expected 0 shows
    // that overflow is refused. In row 5 the bad group "x1" does not spoil the version beside it.
    for (const Case& c :
         {Case{0, 0, 1.0f}, Case{1, 3, 0.7f}, Case{2, 0, 0.0f}, Case{4, 0, 0.0f}, Case{5, 0, 16.0f}}) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(t->entries[c.row].group, c.group);
        EXPECT_FLOAT_EQ(t->entries[c.row].version, c.version);
    }
    // One leading plus and leading zeros are accepted. A sign alone, a doubled sign and
    // 4294967296, one past the largest uint32_t, give 0.
    for (std::string_view field : {"+3", "-3", "x", "", "+", "++3", "4294967296", "007"}) {
        const std::string text = std::string("😀\tn\tk\tc\t") + std::string(field) + "\t1\n";
        const uint32_t expect = field == "+3" ? 3 : field == "007" ? 7 : 0;
        // The row has six fields even when the group is empty, so it must survive; at(0) throws if
        // it was skipped.
        EXPECT_EQ(parse_emoji_table(text)->entries.at(0).group, expect) << field;
    }
}

TEST(EmojiTableReader, FirstRowKeepsARepeatedCodeOrEmoji) {
    const auto t = parse_emoji_table(kFixture);
    // Rows 1 and 2 both list "umbrella", and the earlier one keeps it. Row 2 is still reached
    // through its other code.
    EXPECT_EQ(emoji_by_shortcode(*t, "umbrella"), &t->entries[1]);
    EXPECT_EQ(emoji_by_shortcode(*t, "umbrella_with_rain_drops"), &t->entries[2]);
    // Doubled and trailing spaces name no empty code.
    EXPECT_EQ(t->entries[2].shortcodes.size(), 2u);
    EXPECT_EQ(emoji_by_shortcode(*t, ""), nullptr);
    EXPECT_EQ(t->by_char.at("😀"), 0u);
    // Six entries but five keys, because 😀 stands in rows 0 and 4.
    EXPECT_EQ(t->by_char.size(), 5u);
    // Losing the emoji key does not remove a row: row 4 stays in entries and its own code finds
    // it.
    EXPECT_EQ(emoji_by_shortcode(*t, "dup"), &t->entries[4]);
}

TEST(EmojiTableReader, SearchTextIsLowerCasedNameAndKeywords) {
    const auto t = parse_emoji_table(kFixture);
    // The text is the lower-cased name, one space, then the lower-cased keywords. Cyrillic must be
    // folded too, so an ASCII-only conversion would fail here.
    EXPECT_EQ(t->entries[0].search_text, "широко улыбается grinning face лицо");
    EXPECT_EQ(t->entries[0].name_lower(), "широко улыбается");
    EXPECT_EQ(t->entries[0].name, "ШирОко Улыбается");
    const auto latin = parse_emoji_table("💿\tCD\tOptical DISK\tcd\t6\t0.6\n");
    EXPECT_EQ(latin->entries.at(0).search_text, "cd optical disk");
}

TEST(EmojiTableReader, SurvivesHostileText) {
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::string junk;
    for (int i = 0; i < 200000; ++i) {
        const int r = rng() % 16;
        // Tabs and newlines are equally likely, so about one line in 32 collects five tabs before
        // it ends and gets past the field count. The other bytes are random and mostly break
        // UTF-8, which puts the lower-casing to the test as well.
        junk.push_back(r == 0 ? '\t' : r == 1 ? '\n' : r == 2 ? ' ' : static_cast<char>(rng()));
    }
    const auto t = parse_emoji_table(junk);
    for (const EmojiEntry& e : t->entries) {
        EXPECT_FALSE(e.emoji.empty());
        EXPECT_LE(e.name_lower_size, e.search_text.size());
    }
    EXPECT_TRUE(parse_emoji_table("")->entries.empty());
}

// The shipped table, checked on what callers rely on rather than on exact counts.
TEST(BuiltinEmojiTable, GroupsAreTheNineKnownOnes) {
    const EmojiTable& t = emoji_table();
    struct G {
        std::string_view key, name, icon;
    };
    const G expected[] = {
        {"smileys", "Смайлы и эмоции", "😀"},
        {"people", "Люди и тело", "👋"},
        {"nature", "Животные и природа", "🐻"},
        {"food", "Еда и напитки", "🍔"},
        {"travel", "Путешествия и места", "✈️"},
        {"activity", "Занятия", "⚽"},
        {"objects", "Предметы", "💡"},
        {"symbols", "Символы", "🔣"},
        {"flags", "Флаги", "🏁"},
    };
    // Must stop the test on a mismatch, since the loop indexes both lists by the same count. The
    // order matters too: an entry's group is an index into this list.
    ASSERT_EQ(t.groups.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(t.groups[i].key, expected[i].key);
        EXPECT_EQ(t.groups[i].name, expected[i].name);
        EXPECT_EQ(t.groups[i].icon, expected[i].icon);
    }
}

TEST(BuiltinEmojiTable, EveryRowParsesIntoAnEntryInGroupOrder) {
    const EmojiTable& t = emoji_table();
    std::size_t rows = 0;
    const std::string_view text = builtin_emoji_text();
    // The loop below relies on this. Without a final newline, find would return npos, nl + 1 would
    // wrap to 0 and the scan would start over forever.
    ASSERT_TRUE(text.ends_with('\n'));
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t nl = text.find('\n', pos);
        // Whatever is not a group line counts as a row, so the equality below means that the
        // reader skipped none as malformed.
        if (!text.substr(pos).starts_with("#G\t")) ++rows;
        pos = nl + 1;
    }
    EXPECT_EQ(t.entries.size(), rows);
    EXPECT_GE(t.entries.size(), 1900u);
    EXPECT_EQ(t.by_char.size(), t.entries.size());  // no emoji twice

    // The set compares floats exactly, so a parsed "12.1" has to be the same float as the literal
    // 12.1f.
    const std::set<float> versions = {0.6f, 0.7f, 1, 2, 3, 4, 5, 11, 12, 12.1f, 13, 13.1f, 14, 15, 15.1f, 16};
    std::vector<std::size_t> per_group(t.groups.size());
    uint32_t previous_group = 0;
    for (const EmojiEntry& e : t.entries) {
        // Has to be an ASSERT, as the group indexes per_group a few lines down.
        ASSERT_LT(e.group, t.groups.size()) << e.emoji;
        // Groups may repeat but never go back, which keeps the entries of one group next to each
        // other.
        EXPECT_GE(e.group, previous_group) << e.emoji;
        previous_group = e.group;
        ++per_group[e.group];
        EXPECT_TRUE(versions.contains(e.version)) << e.emoji << " " << e.version;
        EXPECT_FALSE(e.name.empty()) << e.emoji;
        // The extra 1 is the space between name and keywords.
        EXPECT_GT(e.search_text.size(), e.name_lower_size + 1) << e.emoji;  // has keywords
    }
    for (std::size_t n : per_group) EXPECT_GT(n, 50u);

    const EmojiEntry& last = t.entries.back();
    EXPECT_EQ(last.emoji, "🏴\U000E0067\U000E0062\U000E0077\U000E006C\U000E0073\U000E007F");
    EXPECT_EQ(last.name, "флаг: Уэльс");
    EXPECT_TRUE(last.tones.empty());
    // The search starts at size - 2 to step over the final newline, so it finds the one that ends
    // the row before; the last row begins right after it.
    const std::string_view last_line = text.substr(text.rfind('\n', text.size() - 2) + 1);
    EXPECT_EQ(std::ranges::count(last_line, '\t'), 5);  // six fields: no tones field
}

TEST(BuiltinEmojiTable, SkinToneDataIsConsistent) {
    const EmojiTable& t = emoji_table();
    std::size_t one = 0, lists = 0;
    for (const EmojiEntry& e : t.entries) {
        if (e.tones.empty()) continue;
        SCOPED_TRACE(std::string(e.emoji));
        // "1" stands for tones worked out from the emoji itself. Other non-empty values are lists
        // of ready-made sequences, handled below.
        if (e.tones == "1") {
            ++one;
            for (unsigned tone = 1; tone <= 5; ++tone) {
                const std::string toned = emoji_with_skin_tone(e, tone);
                EXPECT_EQ(without_vs16(strip_skin_tones(toned)), without_vs16(e.emoji));
                // by_char holds one key per entry, the untoned emoji, so the look-up has to see
                // through the tone to reach the same entry.
                EXPECT_EQ(emoji_by_char(toned)->entry, &e);
            }
            continue;
        }
        ++lists;
        std::vector<std::string> variants;
        for (unsigned tone = 1; tone <= 5; ++tone) variants.push_back(emoji_with_skin_tone(e, tone));
        EXPECT_EQ(std::set<std::string>(variants.begin(), variants.end()).size(), 5u);
        for (const std::string& v : variants) {
            EXPECT_EQ(without_vs16(strip_skin_tones(v)), without_vs16(e.emoji));
            // A variant that fell back to the plain emoji would pass the stripping check above;
            // this one catches it.
            EXPECT_NE(v, e.emoji);
        }
        // lightest first
        EXPECT_NE(variants[0].find("\U0001F3FB"), std::string::npos);
        EXPECT_NE(variants[4].find("\U0001F3FF"), std::string::npos);
    }
    EXPECT_GT(one, 300u);
    EXPECT_EQ(lists, 7u);  // people holding hands and the kissing and heart couples
}

TEST(BuiltinEmojiTable, ShortCodesAreWellFormedAndResolveToTheirFirstRow) {
    const EmojiTable& t = emoji_table();
    std::set<std::string_view> seen, repeated;
    for (const EmojiEntry& e : t.entries) {
        SCOPED_TRACE(std::string(e.emoji));
        EXPECT_LE(e.shortcodes.size(), 3u);
        // A code listed twice within one row would otherwise pass for one shared between rows.
        std::set<std::string_view> own(e.shortcodes.begin(), e.shortcodes.end());
        EXPECT_EQ(own.size(), e.shortcodes.size());
        for (std::string_view code : e.shortcodes) {
            EXPECT_TRUE(std::ranges::all_of(code, [](char c) {
                return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '+';
            })) << code;
            if (!seen.insert(code).second) repeated.insert(code);
        }
    }
    // A code listed twice belongs to the row that lists it first; the table has only a few such codes.
    for (std::string_view code : repeated) {
        const EmojiEntry* hit = emoji_by_shortcode(code);
        ASSERT_NE(hit, nullptr);
        // A plain scan in table order finds the first owner without the index, so the two answers
        // are independent.
        const auto first = std::ranges::find_if(t.entries, [&](const EmojiEntry& e) {
            return std::ranges::find(e.shortcodes, code) != e.shortcodes.end();
        });
        EXPECT_EQ(hit, &*first) << code;
    }
    EXPECT_LE(repeated.size(), 8u);
    const std::pair<std::string_view, std::string_view> firsts[] = {
        {"umbrella", "☂️"}, {"satellite", "🛰️"}, {"email", "✉️"}, {"snowman", "☃️"}};
    for (auto [code, emoji] : firsts) EXPECT_EQ(emoji_by_shortcode(code)->emoji, emoji) << code;
}

TEST(BuiltinEmojiTable, TellingRows) {
    const auto grinning = emoji_by_char("😀");
    ASSERT_TRUE(grinning);
    EXPECT_EQ(grinning->index, 0u);
    EXPECT_EQ(grinning->entry->name, "широко улыбается");
    EXPECT_EQ(grinning->entry->shortcodes[0], "grinning");
    EXPECT_FLOAT_EQ(grinning->entry->version, 1.0f);

    const EmojiEntry* wave = emoji_by_shortcode("wave");
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(wave->emoji, "👋");
    EXPECT_EQ(wave->group, 1u);
    EXPECT_EQ(wave->tones, "1");
    EXPECT_NE(wave->search_text.find("рука"), std::string_view::npos);

    const EmojiEntry* v = emoji_by_shortcode("v");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->emoji, "✌️");
    EXPECT_EQ(v->name, "жест V");
    // Cyrillic and Latin letters in one name are both lowered, while name keeps its capital V.
    EXPECT_EQ(v->name_lower(), "жест v");

    const EmojiEntry* hands = emoji_by_shortcode("people_holding_hands");
    ASSERT_NE(hands, nullptr);
    EXPECT_FLOAT_EQ(hands->version, 12.0f);
    // The list starts with the lightest pair, and a space ends each sequence before the next.
    EXPECT_TRUE(hands->tones.starts_with("🧑🏻‍🤝‍🧑🏻 "));
}

TEST(BuiltinEmojiTable, ConcurrentFirstUsersShareOneTable) {
    // Each test runs in its own process, so this is the first use of the table here.
    std::vector<const EmojiTable*> seen(8);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot and takes i by value, so no lock is needed; the joins
    // come before the slots are read.
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &emoji_table(); });
    for (auto& th : threads) th.join();
    for (const EmojiTable* t : seen) EXPECT_EQ(t, seen[0]);
    EXPECT_FALSE(seen[0]->entries.empty());
}

TEST(BuiltinEmojiTable, WarmingInTheBackgroundLeavesOneTable) {
    warm_emoji_table_async();
    warm_emoji_table_async();
    // This call may come before, during or after the background work, and must return a filled
    // table in each case.
    const EmojiTable& t = emoji_table();
    EXPECT_EQ(&t, &emoji_table());
    EXPECT_FALSE(t.entries.empty());
}

}  // namespace
}  // namespace tamvex
