#include <gtest/gtest.h>

#include "actions/autocomplete.h"
#include "emoji/emoji_table.h"
#include "server/user_ids.h"

using namespace tamvex;

namespace {

// A small table where scores decide the order: an exact code, a code with "_", a shorter code.
constexpr std::string_view kTable =
    "#G\tsmileys\tСмайлы\t😀\n"
    "😄\tулыбка до ушей\tsmile улыбается радость\tsmile_wide\t0\t0.6\t\n"
    "😊\tскромная улыбка\tblush румянец\tsmiling\t0\t0.6\t\n"
    "🙂\tлёгкая улыбка\tslight\tsm\t0\t0.6\t\n"
    "😏\tухмылка\tsmirk\tsmirk\t0\t0.6\t\n"
    "🫠\tтает\tmelting\tsmelt\t0\t14.0\t\n"
    "👍\tпалец вверх\tthumbs up одобряю\t+1 thumbsup\t0\t0.6\t1\n"
    "🧩\tпазл\tпазл кусочек\t\t0\t0.6\t\n";

struct Fixture : ::testing::Test {
    std::unique_ptr<EmojiTable> table = parse_emoji_table(kTable);

    AutocompleteUpdate run(std::string_view text, std::size_t caret, const MentionSource* mentions = nullptr,
                           std::vector<std::string> recent = {}, std::uint8_t tone = 0) {
        AutocompleteInput in;
        in.text = text;
        in.caret = caret;
        in.recent = std::move(recent);
        in.skin_tone = tone;
        in.mentions = mentions;
        in.table = table.get();
        return compute_autocomplete(in);
    }
    std::vector<std::string> labels(const AutocompleteUpdate& u) {
        std::vector<std::string> out;
        auto* s = std::get_if<std::optional<AutocompleteState>>(&u);
        if (s && *s)
            for (const auto& i : (*s)->items) out.push_back(i.label);
        return out;
    }
};

MentionSource members(std::vector<MentionCandidate> c, bool broadcast) {
    return MentionSource{std::move(c), broadcast};
}

TEST_F(Fixture, ShortCodeConversion) {
    struct Case {
        std::string_view text;
        bool converts;
        std::size_t start;
    };
    const Case cases[] = {
        {"hello :smile_wide:", true, 6},
        {":smile_wide:", true, 0},
        {"(:SM:", true, 1},           // after "(", and the name is lower-cased
        {"a:smile_wide:", false, 0},  // right after a letter it stays text
        {":x:", false, 0},            // too short a name
        {":xyz:", false, 0},          // no such code
        {":smelt:", false, 0},        // newer than the font draws
    };
    for (const auto& c : cases) {
        auto u = run(c.text, c.text.size());
        auto* conv = std::get_if<AutocompleteConvert>(&u);
        EXPECT_EQ(conv != nullptr, c.converts) << c.text;
        if (conv) {
            EXPECT_EQ(conv->start, c.start) << c.text;
            EXPECT_EQ(conv->end, c.text.size());
        } else {
            // Nothing converts, and a closed code yields no popup either.
            EXPECT_TRUE(labels(u).empty()) << c.text;
        }
    }
    auto u = run(":+1:", 4, nullptr, {}, 3);
    ASSERT_TRUE(std::holds_alternative<AutocompleteConvert>(u));
    EXPECT_EQ(std::get<AutocompleteConvert>(u).emoji, "👍\xF0\x9F\x8F\xBD");  // tone 3 applied
}

TEST_F(Fixture, EmojiPrefixScoresAndRecent) {
    // "sm" exact ahead of all; "smirk" (5) before "smiling" (7) before "smile_wide" (10 + 6).
    EXPECT_EQ(labels(run(":sm", 3)),
              (std::vector<std::string>{":sm:", ":smirk:", ":smiling:", ":smile_wide:"}));
    // A recent emoji moves 20 ahead.
    EXPECT_EQ(labels(run(":smi", 4, nullptr, {"😄"})),
              (std::vector<std::string>{":smile_wide:", ":smirk:", ":smiling:"}));
    auto u = run("x :Smi", 6);
    const auto& s = *std::get<std::optional<AutocompleteState>>(u);
    EXPECT_EQ(s.title, "Эмодзи, совпадающие с :Smi");
    EXPECT_TRUE(s.is_emoji);
    EXPECT_EQ(s.start, 2u);
    EXPECT_EQ(s.end, 6u);
    EXPECT_EQ(s.items[0].insert, "😏");
    EXPECT_EQ(s.items[0].detail, "ухмылка");
}

TEST_F(Fixture, EmojiSecondaryAndCyrillic) {
    // A code that holds the query inside.
    EXPECT_EQ(labels(run(":umbs", 5)), (std::vector<std::string>{":thumbsup:"}));
    // Cyrillic words of names and keywords; an entry without a code is labelled by its name.
    EXPECT_EQ(labels(run(":улыб", 9)), (std::vector<std::string>{":smile_wide:", ":smiling:", ":sm:"}));
    EXPECT_EQ(labels(run(":пазл", 9)), (std::vector<std::string>{"пазл"}));
    // Queries the popup refuses.
    for (std::string_view t : {":s", ":sm.",
                               ":"
                               "abcdefghijabcdefghijabcdefghijabc"})
        EXPECT_TRUE(labels(run(t, t.size())).empty()) << t;
}

TEST_F(Fixture, MentionOrderLimitAndBroadcast) {
    std::vector<MentionCandidate> nine;
    for (int i = 0; i < 9; ++i) nine.push_back({"user" + std::to_string(i), vdrm_test::user_id(i), ""});
    auto src9 = members(nine, true);
    auto l9 = labels(run("@", 1, &src9));
    ASSERT_EQ(l9.size(), 10u);
    EXPECT_EQ(l9.back(), "@everyone");  // only one broadcast item fits

    auto ten = nine;
    ten.push_back({"user9", "100000000000000009", ""});
    auto src10 = members(ten, true);
    auto l10 = labels(run("@", 1, &src10));
    EXPECT_EQ(l10.size(), 10u);
    EXPECT_EQ(std::count(l10.begin(), l10.end(), "@everyone"), 0);

    // Name order (Cyrillic before Latin), a later word of the name, logins; no broadcast without the right.
    auto src = members({{"Mary Ann", "mary", ""},
                        {"anton", "anton", ""},
                        {"Борис", "boris", ""},
                        {"", "", ""},
                        {"Zed", "andy", ""}},
                       false);
    EXPECT_EQ(labels(run("@an", 3, &src)), (std::vector<std::string>{"anton", "Mary Ann", "Zed"}));
    EXPECT_EQ(labels(run("@", 1, &src)), (std::vector<std::string>{"Борис", "anton", "Mary Ann", "Zed"}));
    EXPECT_TRUE(labels(run("@john.doe", 9, &src)).empty());
    // No current channel: no popup.
    EXPECT_TRUE(labels(run("@an", 3, nullptr)).empty());

    auto u = run("hi @bo", 6, &src);
    const auto& s = *std::get<std::optional<AutocompleteState>>(u);
    EXPECT_EQ(s.title, "Участники");
    EXPECT_FALSE(s.is_emoji);
    EXPECT_EQ(s.items[0], (AutocompleteItem{"", "Борис", "@boris", "@boris", std::string()}));
}

TEST_F(Fixture, CaretAndSelectionRules) {
    auto src = members({{"bob", "bob", ""}}, false);
    // A selection, a caret past the end or inside a character: nothing is touched.
    AutocompleteInput in{
        .text = "@b", .caret = 2, .selection_empty = false, .mentions = &src, .table = table.get()};
    EXPECT_TRUE(std::holds_alternative<AutocompleteIgnore>(compute_autocomplete(in)));
    in.selection_empty = true;
    in.caret = 3;
    EXPECT_TRUE(std::holds_alternative<AutocompleteIgnore>(compute_autocomplete(in)));
    in.text = "ж";
    in.caret = 1;
    EXPECT_TRUE(std::holds_alternative<AutocompleteIgnore>(compute_autocomplete(in)));
    // Caret at 0, a plain word, a word after white space that does not start with a marker: closed.
    for (auto [t, c] : {std::pair<std::string_view, std::size_t>{"@bob", 0}, {"bob", 3}, {"@bob x", 6}}) {
        auto u = run(t, c, &src);
        auto* s = std::get_if<std::optional<AutocompleteState>>(&u);
        ASSERT_NE(s, nullptr) << t;
        EXPECT_FALSE(*s) << t;
    }
    // The token ends at the caret, not at the end of the text.
    EXPECT_EQ(labels(run("@bob tail", 4, &src)), (std::vector<std::string>{"bob"}));
}

TEST(AutocompleteAccept, SpaceOnlyWhenNoWhiteSpaceFollows) {
    AutocompleteState s;
    s.items.push_back({"", "John", "@john", "@john", std::nullopt});
    s.start = 3;
    s.end = 6;
    auto mid = autocomplete_acceptance(s, 0, "hi @jo world");
    ASSERT_TRUE(mid);
    EXPECT_EQ(mid->text, "@john");
    auto tail = autocomplete_acceptance(s, 0, "hi @jo");
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->text, "@john ");
    EXPECT_EQ(tail->start, 3u);
    EXPECT_EQ(tail->end, 6u);
    EXPECT_FALSE(autocomplete_acceptance(s, 1, "hi @jo"));
    // A text that shrank since the state was built never yields a range past its end.
    auto shrunk = autocomplete_acceptance(s, 0, "hi");
    ASSERT_TRUE(shrunk);
    EXPECT_LE(shrunk->end, 2u);
}

TEST(SkinTonePref, ClampsNumbersAndIgnoresOtherTypes) {
    using J = nlohmann::ordered_json;
    const std::pair<J, int> cases[] = {
        {J::object(), 0},
        {J{{"expr", {{"skin", 3}}}}, 3},
        {J{{"expr", {{"skin", 9}}}}, 5},
        {J{{"expr", {{"skin", -2}}}}, 0},
        {J{{"expr", {{"skin", 2.9}}}}, 2},
        {J{{"expr", {{"skin", "4"}}}}, 0},
        {J{{"expr", 4}}, 0},
    };
    for (const auto& [doc, tone] : cases) EXPECT_EQ(skin_tone_pref(doc), tone) << doc.dump();
}

}  // namespace
