/*
 * Checks how chat markup turns into styled runs and clickable regions, and how parsed texts and
 * search answers are kept between calls. Most layout tests send markup through tokenize_rich_text
 * to rich_layout, whose callback tells from a spoiler's start whether it is revealed, then read
 * runs by byte offset in the shown text. One test builds random spans itself and compares the
 * layout with a slower, direct reading of them. The last two tests use a resolver that counts its
 * questions, and share a process-wide run counter so that a repeated run meets user ids not yet
 * kept.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "theme/palette.h"
#include "ui/chat/plain_text.h"
#include "ui/chat/rich_text_view.h"

namespace tamvex::ui {
namespace {

struct NoNames : MentionResolver {
    // The second field says whether the mention is of the reader: id 1 comes out at weight 600,
    // other ids at 500.
    UserMentionName user_name(std::string_view id) const override { return {id == "1" ? "Я" : "Ann", id == "1"}; }
    // No role is ever known here, so a role mention takes the path of a deleted role.
    std::optional<RoleMentionName> role_name(std::int64_t) const override { return std::nullopt; }
};

// The callback ignores the start it is given, so one flag answers for all spoilers of the markup.
RichLayout layout_of(std::string_view markup, bool revealed) {
    return rich_layout(tokenize_rich_text(markup, NoNames{}), [revealed](std::uint32_t) { return revealed; });
}

// Offsets are UTF-8 bytes and a run's end is exclusive. The result points into the layout's runs,
// so the layout must outlive it.
const RichRun& run_at(const RichLayout& l, std::uint32_t byte) {
    for (const RichRun& r : l.runs)
        if (r.start <= byte && byte < r.end) return r;
    // ADD_FAILURE records the failure but lets the test go on, so the caller still needs a run to
    // read; static keeps the reference valid after the return.
    static const RichRun none;
    ADD_FAILURE() << "no run at " << byte;
    return none;
}

TEST(RichLayout, RunsCoverTheTextInOrder) {
    // The empty text must give no run at all, and the Cyrillic one tells bytes from letters: its
    // 10 shown characters take 19 bytes.
    for (const char* markup : {"", "plain", "**a** `b` <@2> https://x.y/z ~~c~~ ||d||", "**привет** мир"}) {
        const RichText t = tokenize_rich_text(markup, NoNames{});
        const RichLayout l = rich_layout(t, [](std::uint32_t) { return false; });
        // The end of the previous run. Each start equal to it rules out gaps and overlaps, and the
        // last one must reach the end of the text.
        std::uint32_t at = 0;
        for (const RichRun& r : l.runs) {
            EXPECT_EQ(r.start, at) << markup;
            EXPECT_LT(r.start, r.end) << markup;
            at = r.end;
        }
        EXPECT_EQ(at, t.text.size()) << markup;
    }
    EXPECT_TRUE(layout_of("", false).runs.empty());
}

TEST(RichLayout, PlainBoldCodeAndMentions) {
    const Palette& pal = palette();
    const RichLayout plain = layout_of("hi", false);
    ASSERT_EQ(plain.runs.size(), 1u);
    EXPECT_EQ(plain.runs[0].weight, 400);
    EXPECT_EQ(plain.runs[0].color, pal.fg_secondary);
    EXPECT_TRUE(plain.regions.empty());

    // Both spans cover the same single letter, so they merge into one run: bold gives the weight,
    // code the font and the colour.
    const RichLayout bold_code = layout_of("**`x`**", false);
    ASSERT_EQ(bold_code.runs.size(), 1u);
    EXPECT_TRUE(bold_code.runs[0].mono);
    EXPECT_EQ(bold_code.runs[0].weight, 700);
    EXPECT_EQ(bold_code.runs[0].color, pal.fg);
    ASSERT_TRUE(bold_code.runs[0].background);

    // Shown as "@⁨Я⁩ @⁨Ann⁩ @here": each name in its isolate.
    const RichLayout mentions = layout_of("<@1> <@2> @here", false);
    // Layout offsets count in the shown text, not in the markup, so the positions are searched for
    // there. Each isolate mark takes 3 bytes and Я takes 2: the second mention starts at byte 10
    // and @here at 21.
    const std::string shown = tokenize_rich_text("<@1> <@2> @here", NoNames{}).text;
    ASSERT_EQ(shown, "@\u2068Я\u2069 @\u2068Ann\u2069 @here");
    const auto second = static_cast<std::uint32_t>(shown.find("@\u2068Ann"));
    const auto here = static_cast<std::uint32_t>(shown.find("@here"));
    EXPECT_EQ(run_at(mentions, 0).weight, 600);
    EXPECT_EQ(run_at(mentions, second).weight, 500);
    EXPECT_EQ(run_at(mentions, second).color, pal.accent_text);
    // "@here" looks like a mention of the user but opens nothing.
    ASSERT_EQ(mentions.regions.size(), 2u);
    EXPECT_EQ(mentions.regions[0].id, "@tid:1");
    EXPECT_EQ(mentions.regions[1].id, "@tid:2");
    EXPECT_EQ(run_at(mentions, here).weight, 600);
    // A region of -1 means that a click on the run opens nothing.
    EXPECT_EQ(run_at(mentions, here).region, -1);
}

// While a spoiler is hidden, what lies inside keeps the hidden look and the reveal is the only click.
TEST(RichLayout, NothingInsideAHiddenSpoilerShowsOrOpens) {
    const char* markup = "||a https://x.y/z <@2> `c` **b**||";
    const RichLayout hidden = layout_of(markup, false);
    ASSERT_EQ(hidden.regions.size(), 1u);
    EXPECT_EQ(hidden.regions[0].id, "spoiler:0");
    for (const RichRun& r : hidden.runs) {
        EXPECT_EQ(r.color.a, 0.f) << r.start;
        // Asserted, not expected, because the next line dereferences it.
        ASSERT_TRUE(r.background);
        EXPECT_FLOAT_EQ(r.background->a, 0.55f);
        EXPECT_FALSE(r.underline);
        EXPECT_EQ(r.region, 0);
    }
    const RichLayout shown = layout_of(markup, true);
    // Once revealed, the spoiler gives up its own region, and the link and the mention get theirs
    // in text order.
    ASSERT_EQ(shown.regions.size(), 2u);
    EXPECT_EQ(shown.regions[0].id, "https://x.y/z");
    EXPECT_EQ(shown.regions[1].id, "@tid:2");
    // The shown text starts with "a ", so byte 2 is the first of the link.
    EXPECT_TRUE(run_at(shown, 2).underline);
    EXPECT_EQ(run_at(shown, 0).color, palette().fg);
}

TEST(RichLayout, DeletedRoleUsesTheAccentText) {
    const RichLayout l = layout_of("<@&5>", false);
    ASSERT_EQ(l.runs.size(), 1u);
    EXPECT_EQ(l.runs[0].color, palette().accent_text);
    EXPECT_EQ(l.runs[0].weight, 500);
    EXPECT_FLOAT_EQ(l.runs[0].background->a, 0.16f);
}

// The looks of a run, read the plain way: of the spans covering it (outer before inner, the order
// of their start), the last with a colour, weight, background or underline sets it; the last
// region holding it takes its clicks. Random nested and side-by-side spans, with hidden and shown
// spoilers, must come out the same from the layout.
TEST(RichLayout, RunsMatchThePlainReadingOfTheirSpans) {
    // A fixed seed gives the same spans on every run, so a failing round can be found again by its
    // printed number.
    std::uint32_t seed = 12345;
    auto next = [&](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat quickly, the lowest one flipping at each step;
        // without the shift, next(2) would merely alternate.
        return (seed >> 8) % n;
    };
    const SpanKind kinds[] = {SpanKind::Bold,    SpanKind::Italic,  SpanKind::Strike,      SpanKind::Code,
                              SpanKind::Spoiler, SpanKind::Mention, SpanKind::RoleMention, SpanKind::Link};
    for (int round = 0; round < 200; ++round) {
        RichText t;
        t.text = std::string(40, 'a');
        // Nested or disjoint spans, inner ones first as the tokenizer gives them; spoilers never overlap.
        std::function<void(std::uint32_t, std::uint32_t, int, bool)> fill =
            [&](std::uint32_t a, std::uint32_t e, int depth, bool in_spoiler) {
                // Spans nest at most four deep. Going on from the end of the last span keeps
                // siblings apart, and as that end is past at, the loop ends.
                for (std::uint32_t at = a; at + 1 < e && depth < 4;) {
                    // A gap of 0 to 2 bytes, then a length of 1 to 12 cut at the parent's end.
                    // With at 38 and e 40, a gap of 2 gives from 40 and to 40: an empty span, so
                    // the loop stops.
                    const std::uint32_t from = at + next(3), to = std::min(e, from + 1 + next(12));
                    if (from >= to) break;
                    SpanKind k = kinds[next(8)];
                    if (k == SpanKind::Spoiler && in_spoiler) k = SpanKind::Bold;
                    // The recursion comes before the push below, which puts inner spans ahead of
                    // the one holding them.
                    fill(from, to, depth + 1, in_spoiler || k == SpanKind::Spoiler);
                    RichSpan sp{.kind = k, .start = from, .end = to};
                    if (k == SpanKind::Mention) sp.user_id = next(2) ? "7" : "", sp.mentions_me = next(2);
                    if (k == SpanKind::RoleMention) sp.color = next(2) ? "#ff0000" : "";
                    if (k == SpanKind::Link) sp.url = "https://x.y/" + std::to_string(from);
                    t.spans.push_back(sp);
                    at = to;
                }
            };
        fill(0, 40, 0, false);
        // Decided by the start alone, so the layout and the check below agree: a spoiler at 4 is
        // shown, one at 5 hidden.
        auto revealed = [](std::uint32_t start) { return start % 2 == 0; };
        const RichLayout got = rich_layout(t, revealed);
        std::vector<RichSpan> sorted;
        for (const RichSpan& s : t.spans) {
            // Drops what lies within a hidden spoiler, including a span of exactly its range, but
            // keeps the spoiler itself and wider spans around it.
            const bool hidden_inside = std::any_of(t.spans.begin(), t.spans.end(), [&](const RichSpan& h) {
                return s.kind != SpanKind::Spoiler && h.kind == SpanKind::Spoiler && !revealed(h.start) &&
                       h.start <= s.start && s.end <= h.end;
            });
            if (!hidden_inside) sorted.push_back(s);
        }
        // Of two spans with the same start the longer comes first. Those with equal ranges keep
        // their order in t.spans, inner first, so the sort must be stable: the outer one is read
        // last and its weight wins.
        std::stable_sort(sorted.begin(), sorted.end(), [](const RichSpan& a, const RichSpan& b) {
            return a.start != b.start ? a.start < b.start : a.end > b.end;
        });
        for (const RichRun& run : got.runs) {
            bool bold = false, italic = false, strike = false, mono = false;
            std::optional<int> weight;
            bool colored = false;
            for (const RichSpan& s : sorted) {
                // Only a span holding the whole run counts.
                if (s.start > run.start || s.end < run.end) continue;
                bold |= s.kind == SpanKind::Bold, italic |= s.kind == SpanKind::Italic;
                strike |= s.kind == SpanKind::Strike, mono |= s.kind == SpanKind::Code;
                if (s.kind == SpanKind::Mention) weight = s.mentions_me ? 600 : 500;
                if (s.kind == SpanKind::RoleMention) weight = 500;
                colored |=
                    s.kind != SpanKind::Bold && s.kind != SpanKind::Italic && s.kind != SpanKind::Strike;
            }
            EXPECT_EQ(run.bold, bold) << round << " at " << run.start;
            EXPECT_EQ(run.italic, italic) << round << " at " << run.start;
            EXPECT_EQ(run.strike, strike) << round << " at " << run.start;
            EXPECT_EQ(run.mono, mono) << round << " at " << run.start;
            // Bold beats a mention's weight wherever it stands in the nesting: a bold mention of
            // the reader is 700, not 600.
            EXPECT_EQ(run.weight, bold ? 700 : weight.value_or(400)) << round << " at " << run.start;
            if (!colored) {
                EXPECT_EQ(run.color, palette().fg_secondary) << round << " at " << run.start;
            }
            // Later regions overwrite earlier ones, so the last one holding the run is expected.
            int region = -1;
            for (std::size_t r = 0; r < got.regions.size(); ++r)
                if (got.regions[r].start <= run.start && run.end <= got.regions[r].end)
                    region = static_cast<int>(r);
            EXPECT_EQ(run.region, region) << round << " at " << run.start;
        }
        ASSERT_FALSE(got.runs.empty());
        EXPECT_EQ(got.runs.back().end, t.text.size());
    }
}

// Names the mentions show, counting the questions.
struct CountingNames : MentionResolver {
    std::map<std::string, std::string> names;
    // Mutable because user_name is const in the interface.
    mutable int asked = 0;
    UserMentionName user_name(std::string_view id) const override {
        ++asked;
        auto it = names.find(std::string(id));
        return {it == names.end() ? "неизвестный" : it->second, false};
    }
    std::optional<RoleMentionName> role_name(std::int64_t) const override { return std::nullopt; }
};

// A message shown again is not parsed again, and one question per mentioned user checks that its
// names still hold; a renamed user's mentions show the new name.
// The kept texts live as long as the process: a repeated run mentions users of its own.
int g_kept_runs = 0;

TEST(RichLayout, KeptBlocksAreCheckedAgainstTodaysNames) {
    // The first run takes 71 and 72, the next 171 and 172. The counter goes up only after both ids
    // are made, so they share one value.
    const std::string anya = std::to_string(71 + 100 * g_kept_runs), bob = std::to_string(72 + 100 * g_kept_runs++);
    std::string content = "**см.** ";
    for (int i = 0; i < 500; ++i) content += i % 2 ? "<@" + anya + "> " : "<@" + bob + "> ";
    CountingNames names;
    names.names = {{anya, "Аня"}, {bob, "Боб"}};
    const std::vector<MessageBlock>& first = cached_message_text(content, names).blocks;
    // 500 mentions of two users cost two questions, even on the first parse.
    EXPECT_EQ(names.asked, 2);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(std::get<RichText>(first[0]).text.find("@\u2068Аня\u2069"), std::string::npos);

    names.asked = 0;
    const std::vector<MessageBlock>& again = cached_message_text(content, names).blocks;
    // The same address, not just equal content, shows that the kept blocks came back without a new
    // parse.
    EXPECT_EQ(&again, &first);
    EXPECT_EQ(names.asked, 2);

    names.names[anya] = "Анна";
    const std::vector<MessageBlock>& renamed = cached_message_text(content, names).blocks;
    const std::string& text = std::get<RichText>(renamed[0]).text;
    EXPECT_EQ(text.find("Аня"), std::string::npos);
    EXPECT_NE(text.find("@\u2068Анна\u2069"), std::string::npos);
    // The kept path must give exactly what a direct split gives with the new name.
    EXPECT_EQ(renamed, split_message_blocks(content, names));
}

// The search's kept answers follow the needle, the names the mentions show and the content, in
// any case; code blocks are searched as shown.
TEST(RichLayout, KeptSearchAnswersFollowTheNeedleTheNamesAndTheText) {
    // Uses up a counter value too, so its user differs from those of the test above.
    const std::string anya = std::to_string(71 + 100 * g_kept_runs++);
    const std::string content = "**Смотри** <@" + anya + ">, ~~тут~~\n```\nint Main()\n```";
    CountingNames names;
    names.names = {{anya, "Аня"}};
    // The plain text drops the markup, the code fences and the isolate marks around names; with
    // the marks left in, the needle "@аня" could not match.
    EXPECT_EQ(message_plain_text(content, names), "Смотри @Аня, тут\nint Main()");
    struct Case {
        const char* needle;
        bool holds;
    };
    // The first needle comes again at the end, after others have been asked, so an answer kept for
    // another needle would show.
    for (const Case c : {Case{"@аня", true}, Case{"смотри", true}, Case{"**", false}, Case{"main()", true},
                         Case{"анна", false}, Case{"@аня", true}}) {
        names.asked = 0;
        EXPECT_EQ(plain_text_holds(content, names, QString::fromUtf8(c.needle)), c.holds) << c.needle;
        // One user is mentioned, so checking the names takes one question at most.
        EXPECT_LE(names.asked, 1) << c.needle;
    }
    // The rename swaps both answers though the content is unchanged: the new name is found, the
    // old one no longer.
    names.names[anya] = "Анна";
    EXPECT_TRUE(plain_text_holds(content, names, QString::fromUtf8("анна")));
    EXPECT_FALSE(plain_text_holds(content, names, QString::fromUtf8("@аня")));
    // The needle that just matched must fail on other content, and the next one matches in the
    // middle of a word.
    EXPECT_FALSE(plain_text_holds("Смотри", names, QString::fromUtf8("анна")));
    EXPECT_TRUE(plain_text_holds("Смотри", names, QString::fromUtf8("мот")));
}

}  // namespace
}  // namespace tamvex::ui
