/*
 * Checks how message text turns into display text with spans, and how the links inside it are
 * measured, classified and mined for ids. The tokenizer removes the markup and asks a
 * MentionResolver for names, so span offsets are bytes of the resulting text and not of the input.
 * Small describe functions flatten results into strings, which lets tables state a whole outcome
 * in one line. A randomized test adds what tables cannot: spans nest or stay apart for mixed-up
 * markup too.
 */
#include <gtest/gtest.h>

#include <random>
#include <tuple>

#include "links/link_targets.h"
#include "ui/text/rich_text.h"

namespace tamvex::ui {
namespace {

// Stands in for the real name lookup with a few fixed answers. User 7 plays the reader, as the
// true flag shows, and role 9 is the sole role that exists.
struct TableResolver : MentionResolver {
    // Mutable because role_name is const but has to record the ids it is asked for.
    mutable std::vector<std::int64_t> roles_asked;
    UserMentionName user_name(std::string_view id) const override {
        if (id == "123") return {"Ann", false};
        if (id == "7") return {"Я", true};
        return {"неизвестный", false};
    }
    std::optional<RoleMentionName> role_name(std::int64_t id) const override {
        roles_asked.push_back(id);
        if (id == 9) return RoleMentionName{"mods", "#ff0000"};
        return std::nullopt;
    }
};

// Indexed by the enum's value, so the names must stay in the order of SpanKind, and a new kind
// needs its name here.
const char* kind_name(SpanKind k) {
    static const char* const names[] = {"Bold",    "Italic",  "Strike", "Code",
                                        "Spoiler", "Mention", "Role",   "Link"};
    return names[static_cast<int>(k)];
}

// "text|Kind a..b,Kind a..b" in list order.
std::string describe(const RichText& r) {
    std::string out = r.text + "|";
    for (std::size_t i = 0; i < r.spans.size(); ++i) {
        if (i) out += ",";
        out += std::string(kind_name(r.spans[i].kind)) + " " + std::to_string(r.spans[i].start) + ".." +
               std::to_string(r.spans[i].end);
    }
    return out;
}

// Offsets count UTF-8 bytes and the end is exclusive: "@" plus a three-byte isolate, "Ann" and
// another isolate is 1 + 3 + 3 + 3 = 10. An inner span is listed before the one around it, as it
// closes first.
TEST(Tokenizer, Table) {
    // Bold may cross one line break but no blank line, and italic may cross none. An opening mark
    // needs a non-space after it, and a single * must not follow a word character. Whether @here
    // stands alone is judged on the source: in "**a**@here" it follows a star, so it is a mention
    // although the output reads "a@here". Code content and link addresses are taken whole, with no
    // markup or mention read inside.
    const std::pair<const char*, const char*> cases[] = {
        {"**bold**", "bold|Bold 0..4"},
        {"**a **", "a |Bold 0..2"},
        {"** a**", "** a**|"},
        {"**x ~~y~~ z**", "x y z|Strike 2..3,Bold 0..5"},
        {"**a\n\nb**", "**a\n\nb**|"},
        {"**a\nb**", "a\nb|Bold 0..3"},
        {"****", "****|"},
        {"**a", "**a|"},
        {"***a***", "*a*|Bold 0..2"},
        {"a*b*", "a*b*|"},
        {" *b*", " b|Italic 1..2"},
        {"*b *", "*b *|"},
        {"* b*", "* b*|"},
        {"*a*b", "ab|Italic 0..1"},
        {"*a\nb*", "*a\nb*|"},
        {"*a**", "a*|Italic 0..1"},
        {"**a*", "*a|Italic 1..2"},
        {"`x`", "x|Code 0..1"},
        {"``", "``|"},
        {"`a\nb`", "`a\nb`|"},
        {"``a`", "`a|Code 1..2"},
        {"`**b**`", "**b**|Code 0..5"},
        {"<@123>", "@\u2068Ann\u2069|Mention 0..10"},
        {"<@>", "<@>|"},
        {"<@12a>", "<@12a>|"},
        {"<@123456789012345678901>", "<@123456789012345678901>|"},
        {"<@&9>!", "@\u2068mods\u2069!|Role 0..11"},
        {"<@&5>", "@удалённая-роль|Role 0..28"},
        {"hi @everyone!", "hi @everyone!|Mention 3..12"},
        {"a@here", "a@here|"},
        {"@heres", "@heres|"},
        {"@everyone_x", "@everyone_x|"},
        {"@here", "@here|Mention 0..5"},
        {"see https://a.b/c.", "see https://a.b/c.|Link 4..17"},
        {"xhttps://a.b", "xhttps://a.b|"},
        {"http://a", "http://a|"},
        {"https://a", "https://a|Link 0..9"},
        {"(http://a.b/c)", "(http://a.b/c)|Link 1..13"},
        {"https://x.y/@here", "https://x.y/@here|Link 0..17"},
        {"**a**@here", "a@here|Bold 0..1,Mention 1..6"},
        {"**привет**", "привет|Bold 0..12"},
        {"||s **b** https://a.b/c||", "s b https://a.b/c|Bold 2..3,Link 4..17,Spoiler 0..17"},
        {"a\\*b*", "a\\b|Italic 2..3"},  // no escapes: a backslash is no word character
    };
    TableResolver resolver;
    for (const auto& [in, want] : cases) EXPECT_EQ(describe(tokenize_rich_text(in, resolver)), want) << in;
}

TEST(Tokenizer, MentionPayloads) {
    TableResolver resolver;
    const RichText mine = tokenize_rich_text("<@7> <@123> @here <@&9>", resolver);
    // Stops the test here if the count is off, since the indexing below would otherwise run past
    // the end.
    ASSERT_EQ(mine.spans.size(), 4u);
    EXPECT_EQ(mine.spans[0].user_id, "7");
    EXPECT_TRUE(mine.spans[0].mentions_me);
    EXPECT_EQ(mine.spans[1].user_id, "123");
    EXPECT_FALSE(mine.spans[1].mentions_me);
    // @here names no single user but still counts as addressed to the reader.
    EXPECT_EQ(mine.spans[2].user_id, "");
    EXPECT_TRUE(mine.spans[2].mentions_me);
    EXPECT_EQ(mine.spans[3].color, "#ff0000");
    EXPECT_EQ(tokenize_rich_text("https://a.b/c", resolver).spans[0].url, "https://a.b/c");

    // Beyond the signed range the role id is 0.
    resolver.roles_asked.clear();
    (void)tokenize_rich_text("<@&99999999999999999999>", resolver);
    // Twenty nines pass the digit limit of a mention but not the signed 64-bit range, so the
    // lookup still happens, with id 0. The list was cleared because the earlier message had
    // already asked for role 9.
    EXPECT_EQ(resolver.roles_asked, std::vector<std::int64_t>{0});
}

// An address's direction marks are shown as the bytes the click sends, in the message and in a
// topic alike; the click still opens the address as written.
TEST(Tokenizer, ALinkShowsItsBidiControlsAsTheyAreOpened) {
    // U+202E is the bytes E2 80 AE and shows as nine characters, "%E2%80%AE". The span therefore
    // covers more text than the source address had, while url keeps the original bytes. Both
    // producers of link spans run through the same checks.
    TableResolver resolver;
    const std::string address = "http://127.0.0.1:9/\u202Etxt.exe";
    const std::string shown = "http://127.0.0.1:9/%E2%80%AEtxt.exe";
    for (const RichText& r : {tokenize_rich_text("см. " + address + " тут", resolver),
                              rich_link_spans("см. " + address + " тут")}) {
        EXPECT_EQ(r.text, "см. " + shown + " тут");
        ASSERT_EQ(r.spans.size(), 1u);
        EXPECT_EQ(r.text.substr(r.spans[0].start, r.spans[0].end - r.spans[0].start), shown);
        EXPECT_EQ(r.spans[0].url, address);
    }
    // Every bidi control, whatever it does; other marks stay as they are.
    EXPECT_EQ(tokenize_rich_text("https://a.b/\u200F\u061C\u2066\u2069\u202A\u200Dx", resolver).text,
              "https://a.b/%E2%80%8F%D8%9C%E2%81%A6%E2%81%A9%E2%80%AA\u200Dx");
}

// Copied or searched, a mention reads as "@name"; @everyone and a deleted role are untouched.
TEST(Tokenizer, TheReadingTextDropsOnlyTheNamesIsolates) {
    // The isolates keep a name of either writing direction from reordering the text around it on
    // screen. They are not part of the name, so they would get in the way of a search.
    TableResolver resolver;
    EXPECT_EQ(reading_text(tokenize_rich_text("**<@123>** и <@&9>, <@&5> @here", resolver)),
              "@Ann и @mods, @удалённая-роль @here");
}

TEST(Tokenizer, ParseMentionId) {
    // The input starts just after "<@", and consumed counts the closing ">" too: "12>" is 3.
    // Twenty digits are accepted and twenty-one are not.
    EXPECT_EQ(parse_mention_id("12>x")->consumed, 3u);
    EXPECT_EQ(parse_mention_id("12>x")->digits, "12");
    EXPECT_TRUE(parse_mention_id("12345678901234567890>"));
    for (const char* bad : {"", ">", "12", "12a>", "123456789012345678901>"})
        EXPECT_FALSE(parse_mention_id(bad)) << bad;
}

TEST(LinkLength, Table) {
    // Lengths are in bytes, so "ü" adds 2. White space, a quote or "<" ends the link; after that,
    // trailing punctuation is cut from the back. A closing bracket goes only when nothing in the
    // link opened it, which is why "A_(b)" keeps its last character. The scheme is not checked
    // here, as that is left to the caller.
    const std::pair<const char*, std::size_t> cases[] = {
        {"https://a.b/c).", 13},
        {"https://w.x/wiki/A_(b)", 22},
        {"https://a.b/[x]", 15},
        {"https://a.b/x]", 13},
        {"https://a.b/x_", 13},
        {"https://a.b<i>", 11},
        {"?!.,", 0},
        {"https://a.b/c\"d", 13},
        {"https://a.b/c d", 13},
        {"https://a.b/ü", 14},
        {"https://a.b/c\xE3\x80\x80x", 13},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(links::link_length(in), want) << in;
}

// A link ending in many closing marks is cut in one pass (counting them again for each would run
// for minutes on a message of them).
TEST(LinkLength, ManyClosingMarksAtTheEnd) {
    const std::string base = "https://a.b/c";
    // Recounting the brackets for each of 400'000 marks would mean on the order of 10^11 byte
    // reads.
    constexpr std::size_t n = 400'000;
    EXPECT_EQ(links::link_length(base + std::string(n, ')')), base.size());
    EXPECT_EQ(links::link_length(base + "(" + std::string(n, ')')), base.size() + 2) << "one pair stays";
    EXPECT_EQ(links::link_length(base + std::string(n, ']')), base.size());
    // Square brackets are not paired off as round ones are: a single "[" in the link keeps the
    // whole run of "]", hence 1 + n.
    EXPECT_EQ(links::link_length(base + "[" + std::string(n, ']')), base.size() + 1 + n);
    std::string mixed = base;
    // Alternating the marks makes the cut switch between the bracket rule and the punctuation rule
    // at every step.
    for (std::size_t i = 0; i < n / 2; ++i) mixed += ").";
    EXPECT_EQ(links::link_length(mixed), base.size());
}

// A block is either code or rich text; std::get throws if it is neither, so a third kind would
// need its own branch. Spans are left out, as the blocks are compared by content alone.
std::string describe_blocks(const std::vector<MessageBlock>& blocks) {
    std::string out;
    for (const MessageBlock& b : blocks) {
        if (const auto* code = std::get_if<CodeBlock>(&b))
            out += "[code:" + code->code + "]";
        else
            out += "[text:" + std::get<RichText>(b).text + "]";
    }
    return out;
}

TEST(MessageBlocks, Table) {
    // A first line made of one word is dropped as the language tag, but only if a line break
    // follows: "```x```" keeps x as its code. "a b" has a space and so belongs to the code. A
    // fence without its closing marks stays ordinary text. Blank text around blocks is trimmed,
    // and a block of nothing but white space is not emitted.
    const std::pair<const char*, const char*> cases[] = {
        {"```sh\necho hi\n```", "[code:echo hi]"},
        {"```\ncode\n```", "[code:code]"},
        {"```a b\nc```", "[code:a b\nc]"},
        {"``````", "[code:]"},
        {"intro\n\n```x```\n\nafter", "[text:intro][code:x][text:after]"},
        {"```x", "[text:```x]"},
        {"```x = 1```", "[code:x = 1]"},
        {"  \n```c#\nint a;```  ", "[code:int a;]"},
        {"", ""},
        {" \n ", ""},
    };
    TableResolver resolver;
    for (const auto& [in, want] : cases)
        EXPECT_EQ(describe_blocks(split_message_blocks(in, resolver)), want) << in;
}

// Every span closes inside the text, on character starts, and two spans nest or stay apart.
TEST(Tokenizer, SpansNeverCrossAndLieOnCharacters) {
    const std::vector<std::string> pieces = {
        "**",     "*", "~~", "||", "`", "<@123>", "<@&9>", "<@&5>", "@here", "https://a.b/c",
        "привет", "😀", " ",  "\n", "x", "(",      ")",     "_",     "."};
    // The fixed seed makes a failure repeatable with the same standard library. The distributions
    // may map the numbers differently in another one, so the failing input is printed as well.
    std::mt19937 rng(1234);
    TableResolver resolver;
    // A byte of the form 10xxxxxx continues a character, so a span edge must not fall on it. The
    // end of the text is a valid edge too.
    auto is_start = [](const std::string& s, std::uint32_t at) {
        return at == s.size() || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string in;
        const int n = std::uniform_int_distribution<int>(1, 14)(rng);
        for (int i = 0; i < n; ++i)
            in += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
        const RichText r = tokenize_rich_text(in, resolver);
        for (const RichSpan& a : r.spans) {
            ASSERT_LT(a.start, a.end) << in;
            ASSERT_LE(a.end, r.text.size()) << in;
            ASSERT_TRUE(is_start(r.text, a.start) && is_start(r.text, a.end)) << in;
            for (const RichSpan& b : r.spans) {
                // Ends are exclusive, so spans that merely touch count as apart. Comparing a span
                // with itself passes as nested, which is why the inner loop need not skip it.
                const bool apart = a.end <= b.start || b.end <= a.start;
                const bool nested =
                    (a.start <= b.start && b.end <= a.end) || (b.start <= a.start && a.end <= b.end);
                ASSERT_TRUE(apart || nested) << in;
            }
        }
    }
}

// Overlong forms, surrogates and values past U+10FFFF read as broken bytes, as everywhere else in the
// client: an overlong space is no space, so it is not trimmed and does not end a link.
TEST(TextRules, BrokenFormsAreNoSpaces) {
    const std::string broken[] = {
        "\xC0\xA0",          // overlong space
        "\xE0\x80\xA0",      // overlong space in three bytes
        "\xED\xA0\x80",      // a surrogate
        "\xF4\x90\x80\x80",  // past U+10FFFF
        "\xD1",              // cut short
        "\x80",              // a lone continuation byte
    };
    // Each broken form must survive trimming between real spaces, and must neither end a link nor
    // swallow the space after it. The cut-short "\xD1" is the telling case: a decoder that trusted
    // its lead byte would take the following space as its second byte.
    for (const std::string& b : broken) {
        EXPECT_EQ(trim_unicode(b), b) << testing::PrintToString(b);
        EXPECT_EQ(trim_unicode(" " + b + "\u00A0"), b) << testing::PrintToString(b);
        const std::string link = "https://x.io/" + b;
        EXPECT_EQ(links::link_length(link + " z"), link.size()) << testing::PrintToString(b);
    }
    // The real spaces of the same lengths do both.
    EXPECT_EQ(trim_unicode("\u00A0a\u3000"), "a");
    EXPECT_EQ(links::link_length("https://x.io/a\u3000z"), 14u);
}

TEST(EmojiOnly, Table) {
    // Joins n copies with sep between them, so ten copies have nine separators.
    auto repeat = [](std::string_view s, int n, std::string_view sep = "") {
        std::string out;
        for (int i = 0; i < n; ++i) out += std::string(i ? sep : "") + std::string(s);
        return out;
    };
    const std::string up = "\U0001F44D", tone = "\U0001F3FD";
    // Up to ten emoji qualify. A skin tone adds nothing to the count: ten toned thumbs are twenty
    // code points and pass. Yet the same ten with double spaces fail, so the number of emoji is
    // not the only limit. A joiner alone, a keycap digit and text-like symbols such as U+00A9 do
    // not count as emoji, whereas a heart followed by U+FE0F does.
    const std::pair<std::string, bool> cases[] = {
        {up, true},
        {up + tone, true},
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", true},
        {"\U0001F1FA\U0001F1F8", true},
        {repeat(up, 10), true},
        {repeat(up, 11), false},
        {repeat(up, 10, " "), true},
        {repeat(up, 11, " "), false},
        {repeat(up + tone, 10), true},
        {repeat(up + tone, 10, "  "), false},
        {"\u2764\uFE0F", true},
        {" \u200D ", false},
        {"", false},
        {"a" + up, false},
        {"1\uFE0F\u20E3", false},
        {"\u00A9", false},
        {"\u203C", false},
        {"\u231A", false},
        {"\u3030", false},
        {"\n  " + up + " \n", true},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(is_emoji_only(in), want) << in;
}

TEST(RichLinkSpans, Table) {
    // Only links get spans here. Stars, backticks and "<@1>" stay in the text, and a link is
    // marked even between backticks, unlike in the tokenizer.
    const std::pair<const char*, const char*> cases[] = {
        {"go to https://a.b/c, now", "go to https://a.b/c, now|Link 6..19"},
        {"xhttps://a.b/c", "xhttps://a.b/c|"},
        {"**https://a.b/c**", "**https://a.b/c**|Link 2..15"},
        {"`https://a.b/c` <@1>", "`https://a.b/c` <@1>|Link 1..15"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(describe(rich_link_spans(in)), want) << in;
}

TEST(InviteCodes, Table) {
    const std::string forty(40, 'a');
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"tamvex-vendrimoor://invite/abc", {}},
        {"tamvex-vendrimoor://invite/" + forty, {std::string(32, 'a')}},
        {"invite/abcd", {}},
        {"https://h.x/vendrimoor/invite/abcd", {"abcd"}},
        {"<https://h.x:8080/vendrimoor/invite/abcd>", {"abcd"}},
        {"h.x/vendrimoor/invite/abcd", {}},
        {"https://h.x/p/vendrimoor/invite/abcd", {}},
        {"ftp://h.x/vendrimoor/invite/abcd", {}},
        {"xhttps://h.x/vendrimoor/invite/abcd", {"abcd"}},
        {"`tamvex-vendrimoor://invite/abcd` tamvex-vendrimoor://invite/abcd", {"abcd"}},
        {"tamvex-vendrimoor://invite/aaaa tamvex-vendrimoor://invite/bbbb tamvex-vendrimoor://invite/cccc "
         "tamvex-vendrimoor://invite/dddd",
         {"aaaa", "bbbb", "cccc"}},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(links::find_invite_codes(in), want) << in;
}

TEST(GiphyIds, OutsideCodeOnly) {
    EXPECT_EQ(
        links::find_giphy_ids("look https://giphy.com/gifs/cat-AbC123 and https://giphy.com/gifs/cat-AbC123"),
        std::vector<std::string>{"AbC123"});
    // Code spans are removed before the search, so a quoted link starts no preview. The id found
    // twice above is returned once.
    EXPECT_TRUE(links::find_giphy_ids("`https://giphy.com/gifs/cat-AbC123`").empty());
    EXPECT_TRUE(links::find_giphy_ids("https://giphy.com.evil.test/gifs/cat-AbC123").empty());
    // A closed span shrinks to one space, leaving three between a and c. The triple-backtick part
    // gives three spaces, as the pairs ``, `x` and `` would one by one. The last backtick has no
    // partner and stays.
    EXPECT_EQ(links::strip_code_spans("a `b` c ```x``` `"), "a   c     `");
}

// The final branch takes whatever alternative was not named above it, so a new target type would
// print as "refused" until it gets a branch of its own. The choice is made at compile time because
// the alternatives do not share their fields.
std::string describe_target(const links::LinkTarget& t) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, links::JumpToMessage>)
                return "jump " + std::to_string(v.channel_id) + "/" + std::to_string(v.message_id);
            else if constexpr (std::is_same_v<T, links::OpenChannelLink>)
                return "channel " + std::to_string(v.channel_id);
            else if constexpr (std::is_same_v<T, links::JoinInvite>)
                return "invite " + v.code;
            else if constexpr (std::is_same_v<T, links::BrowseTo>)
                return "browse " + v.url;
            else
                return "refused";
        },
        t);
}

TEST(LinkTargets, Table) {
    // A channel link needs its whole id to be a number once trailing punctuation or one slash is
    // gone, so "42ab" falls back to the browser. A message link reads just the leading digits of
    // each part: "42x/1001?y" jumps to 42/1001. Schemes compare without regard to case. Local
    // files and script or data addresses are refused, and so is an invite whose code is too short,
    // instead of being passed to the browser.
    const std::pair<const char*, const char*> cases[] = {
        {"https://h.x/vendrimoor/#c/42", "channel 42"},
        {"https://h.x/vendrimoor#c/42", "channel 42"},
        {"https://h.x/vendrimoor/#c/42).", "channel 42"},
        {"https://h.x/vendrimoor/#c/42/", "channel 42"},
        {"https://h.x/vendrimoor/#c/42!?", "channel 42"},
        {"https://h.x/vendrimoor/#c/42./", "browse https://h.x/vendrimoor/#c/42./"},
        {"https://h.x/vendrimoor/#c/42ab", "browse https://h.x/vendrimoor/#c/42ab"},
        {"https://h.x/vendrimoor/#c/-5", "channel -5"},
        {"https://h.x/vendrimoor/#c/+5", "channel 5"},
        {"https://h.x/vendrimoor/#c/+-5", "browse https://h.x/vendrimoor/#c/+-5"},
        {"https://h.x/vendrimoor/#c/+", "browse https://h.x/vendrimoor/#c/+"},
        {"https://h.x/vendrimoor/#m/42/1001", "jump 42/1001"},
        {"https://h.x/vendrimoor/#m/42x/1001?y", "jump 42/1001"},
        {"https://h.x/vendrimoor/#m/42", "browse https://h.x/vendrimoor/#m/42"},
        {"https://h.x/vendrimoor/#m/x/1001", "browse https://h.x/vendrimoor/#m/x/1001"},
        {"tamvex-vendrimoor://invite/abcd", "invite abcd"},
        {"https://h.x/vendrimoor/invite/abcd", "invite abcd"},
        {"tamvex-vendrimoor://invite/abc", "refused"},
        {"https://example.org/a?b=c", "browse https://example.org/a?b=c"},
        {"HTTP://example.org/", "browse HTTP://example.org/"},
        {"mailto:a@b.c", "browse mailto:a@b.c"},
        {"smb://host/share", "browse smb://host/share"},
        {"file:///etc/passwd", "refused"},
        {"FILE:///etc/passwd", "refused"},
        {"javascript:alert(1)", "refused"},
        {"data:text/html,<b>x</b>", "refused"},
        {"vbscript:msgbox(1)", "refused"},
        {"C:/Windows/x.exe", "refused"},
        {"https://", "refused"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(describe_target(links::classify_link(in)), want) << in;
    // Reading stops at the first character that is no digit. One above the largest signed 64-bit
    // value gives no id at all instead of a clamped one.
    EXPECT_EQ(links::parse_leading_id("9223372036854775807x"), 9223372036854775807);
    EXPECT_FALSE(links::parse_leading_id("9223372036854775808"));
    EXPECT_FALSE(links::parse_leading_id("x1"));
}

}  // namespace
}  // namespace tamvex::ui

namespace tamvex::ui {
namespace {

// Unicode spaces go at both ends; broken bytes are never taken for spaces.
TEST(TrimUnicode, SpacesAtBothEndsAndBrokenBytes) {
    struct Case {
        std::string_view in, out;
    };
    // "\xE3\x80" is a U+3000 missing its last byte and "\xE2\x80" begins several Unicode spaces,
    // so neither may be trimmed on its prefix alone. In the run of "\x80" bytes a scan from the
    // back meets continuation bytes with no lead byte and must stop there, having removed U+2028
    // and the plain space. Spaces between letters stay.
    for (Case c : {Case{"", ""}, Case{" \t\n", ""}, Case{" a b ", "a b"}, Case{"a\u00A0", "a"},
                   Case{"\u3000a\u2000\u3000\n", "a"}, Case{"a\xE3\x80", "a\xE3\x80"}, Case{"\x80 ", "\x80"},
                   Case{"a\x80\x80\x80\x80 \u2028", "a\x80\x80\x80\x80"}, Case{"\xE2\x80 ", "\xE2\x80"},
                   Case{"ж\u00A0ж", "ж\u00A0ж"}})
        EXPECT_EQ(trim_unicode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tamvex::ui
