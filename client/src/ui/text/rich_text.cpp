/*
 * Turns message text into display text plus spans, which are byte ranges of that text with a kind.
 * split_message_blocks cuts out fenced code and passes the prose between to tokenize_rich_text,
 * which walks it once with a Scanner. Bold, strike and spoiler contents go through the tokenizer
 * again, so these can nest. rich_link_spans finds links alone, and reading_text takes out the
 * direction marks that mentions put around names.
 */
#include "ui/text/rich_text.h"

#include "links/link_targets.h"
#include "util/bidi.h"
#include "util/utf8.h"

#include <QChar>
#include <algorithm>
#include <charconv>

namespace tamvex::ui {

namespace {

constexpr std::string_view kDeletedRole = "@удалённая-роль";

// substr throws for a pos past the end, so pos must lie within s. A remainder shorter than the
// marker simply compares unequal.
bool starts(std::string_view s, std::size_t pos, std::string_view with) {
    return s.substr(pos, with.size()) == with;
}

// Each rule method either returns false with nothing changed, or writes its text and span, moves
// pos past the match, sets prev and returns true. The rules read in[pos] unchecked and rely on run
// for pos being inside the input. The resolver is held by reference and must outlive the scan.
struct Scanner {
    std::string_view in;
    const MentionResolver& resolver;
    RichText out;
    std::size_t pos = 0;
    // The character before pos as the rules shall see it, unset at the start. After a link it is a
    // slash, whatever the link ended in.
    std::optional<char32_t> prev;

    bool prev_is_word() const { return prev && links::is_word_char(*prev); }

    // Call it after the span's text is appended, because the end is taken from the present length
    // of the output.
    void add_span(RichSpan span, std::size_t from) {
        span.start = static_cast<std::uint32_t>(from);
        span.end = static_cast<std::uint32_t>(out.text.size());
        out.spans.push_back(std::move(span));
    }

    bool inline_code() {
        if (in[pos] != '`') return false;
        // The search also stops at a line feed, so inline code stays on one line. The content is
        // copied unscanned: "a `b` c" gives the text "a b c" with a Code span from 2 to 3.
        const std::size_t close = in.find_first_of("`\n", pos + 1);
        if (close == std::string_view::npos || in[close] != '`' || close == pos + 1) return false;
        const std::size_t from = out.text.size();
        out.text.append(in.substr(pos + 1, close - pos - 1));
        add_span({.kind = SpanKind::Code}, from);
        pos = close + 1;
        prev = U'`';
        return true;
    }

    bool role_mention() {
        if (!starts(in, pos, "<@&")) return false;
        const auto id = parse_mention_id(in.substr(pos + 3));
        if (!id) return false;
        std::int64_t role = 0;
        const auto [p, ec] = std::from_chars(id->digits.data(), id->digits.data() + id->digits.size(), role);
        // An id may have 20 digits, more than a signed 64-bit number holds. Such a mention is
        // still consumed, but is looked up as role 0.
        if (ec != std::errc{} || p != id->digits.data() + id->digits.size()) role = 0;
        const std::size_t from = out.text.size();
        RichSpan span{.kind = SpanKind::RoleMention};
        if (auto found = resolver.role_name(role)) {
            // A role or user name is someone else's text: its direction marks stay inside it.
            out.text += '@';
            out.text += isolated(found->name);
            span.color = std::move(found->color);
        } else {
            out.text += kDeletedRole;
        }
        add_span(std::move(span), from);
        // consumed includes the closing bracket: "<@&42>" takes 3 + 3 = 6 bytes.
        pos += 3 + id->consumed;
        prev = U'>';
        return true;
    }

    bool user_mention() {
        if (!starts(in, pos, "<@")) return false;
        const auto id = parse_mention_id(in.substr(pos + 2));
        if (!id) return false;
        // The id goes on as text, so the 64-bit limit of role ids does not apply here.
        UserMentionName who = resolver.user_name(id->digits);
        const std::size_t from = out.text.size();
        out.text += '@';
        out.text += isolated(who.name);
        add_span(
            {.kind = SpanKind::Mention, .user_id = std::string(id->digits), .mentions_me = who.mentions_me},
            from);
        pos += 2 + id->consumed;
        prev = U'>';
        return true;
    }

    bool everyone_here() {
        // A word character in front, as in "bob@here", makes this no mention.
        if (in[pos] != '@' || prev_is_word()) return false;
        for (std::string_view word : {std::string_view("@everyone"), std::string_view("@here")}) {
            if (!starts(in, pos, word)) continue;
            const std::size_t after = pos + word.size();
            if (after < in.size()) {
                // A longer word such as "@everyones" is refused too.
                if (links::is_word_char(utf8_decode(in, after).cp)) continue;
            }
            const std::size_t from = out.text.size();
            out.text.append(word);
            add_span({.kind = SpanKind::Mention, .mentions_me = true}, from);
            pos = after;
            // Both words end in this letter.
            prev = U'e';
            return true;
        }
        return false;
    }

    bool bare_link() {
        const std::size_t len = links::bare_link_at(in.substr(pos), prev);
        if (len == 0) return false;
        const std::size_t from = out.text.size();
        // The displayed text is what shown_link makes of the link, while the span's url keeps it
        // as typed.
        out.text += shown_link(in.substr(pos, len));
        add_span({.kind = SpanKind::Link, .url = std::string(in.substr(pos, len))}, from);
        pos += len;
        prev = U'/';
        return true;
    }

    // Takes the text up to the nearest same marker, so the content cannot hold that marker again
    // and nesting ends after the three kinds. Empty content, a leading space or a blank line
    // inside leaves the marker as plain text.
    bool pair(std::string_view marker, SpanKind kind) {
        if (!starts(in, pos, marker)) return false;
        const std::size_t open_end = pos + marker.size();
        const std::size_t close = in.find(marker, open_end);
        if (close == std::string_view::npos || close == open_end) return false;
        const std::string_view content = in.substr(open_end, close - open_end);
        if (content.front() == ' ' || content.find("\n\n") != std::string_view::npos) return false;
        RichText inner = tokenize_rich_text(content, resolver);
        // Inner spans count from the start of the inner text and must be moved. In "x **a `b`**"
        // the shift is 2: the Code span 2 to 3 becomes 4 to 5, and Bold covers 2 to 5. Inner spans
        // thus come before the outer one in the list.
        const auto shift = static_cast<std::uint32_t>(out.text.size());
        for (RichSpan& s : inner.spans) {
            s.start += shift;
            s.end += shift;
            out.spans.push_back(std::move(s));
        }
        out.text += inner.text;
        add_span({.kind = kind}, shift);
        pos = close + marker.size();
        prev = U'*';
        return true;
    }

    bool italic() {
        // A double star is left to the bold rule, and a star right after a word character, as in
        // "a*b*", opens nothing. The content is copied unscanned, so links and mentions inside
        // stay plain text.
        if (in[pos] != '*' || starts(in, pos, "**") || prev_is_word()) return false;
        const std::size_t close = in.find_first_of("*\n", pos + 1);
        if (close == std::string_view::npos || in[close] != '*') return false;
        const std::string_view content = in.substr(pos + 1, close - pos - 1);
        if (content.empty() || content.front() == ' ' || content.back() == ' ') return false;
        const std::size_t from = out.text.size();
        out.text.append(content);
        add_span({.kind = SpanKind::Italic}, from);
        pos = close + 1;
        prev = U'*';
        return true;
    }

    // The fallback that guarantees progress. It copies a whole UTF-8 character, so the next rule
    // never starts in the middle of one.
    void copy_one() {
        const auto [c, len] = utf8_decode(in, pos);
        out.text.append(in.substr(pos, len));
        pos += len;
        prev = c;
    }

    void run() {
        out.text.reserve(in.size());
        while (pos < in.size()) {
            // Evaluation stops at the first rule that matches; pos has moved by then, and the loop
            // must check it again before another rule reads there.
            if (inline_code() || role_mention() || user_mention() || everyone_here() || bare_link() ||
                pair("**", SpanKind::Bold) || pair("~~", SpanKind::Strike) || pair("||", SpanKind::Spoiler) ||
                italic())
                continue;
            copy_one();
        }
    }
};

// Decides whether the first line of a fenced block is a label to drop: "c++" is, "int x;" is not
// because of the space and semicolon, and stays code.
bool is_language_name(std::string_view s) {
    if (s.empty() || s.size() > 19) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '#' || c == '+'))
            return false;
    return true;
}

// Only line feeds go, so the indentation of the first code line is kept.
std::string_view strip_line_feeds(std::string_view s) {
    while (!s.empty() && s.front() == '\n') s.remove_prefix(1);
    while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<MentionId> parse_mention_id(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    // The digits must be followed by the closing bracket: "42>" gives the digits "42" and consumed
    // 3. The digits are a view into the caller's text.
    if (n == 0 || n > 20 || n >= text.size() || text[n] != '>') return std::nullopt;
    return MentionId{text.substr(0, n), n + 1};
}

RichText tokenize_rich_text(std::string_view text, const MentionResolver& resolver) {
    Scanner s{text, resolver, {}};
    s.run();
    return std::move(s.out);
}

std::vector<MessageBlock> split_message_blocks(std::string_view text, const MentionResolver& resolver) {
    std::vector<MessageBlock> blocks;
    std::string_view rest = text;
    for (;;) {
        const std::size_t open = rest.find("```");
        if (open == std::string_view::npos) break;
        const std::size_t close = rest.find("```", open + 3);
        // A fence that is never closed is no block; it stays in the rest and is tokenized as
        // prose.
        if (close == std::string_view::npos) break;
        std::string_view before = rest.substr(0, open);
        // Prose of white space alone, such as the gap between two fences, makes no block.
        if (!trim_unicode(before).empty()) {
            while (!before.empty() && before.back() == '\n') before.remove_suffix(1);
            blocks.emplace_back(tokenize_rich_text(before, resolver));
        }
        std::string_view inner = rest.substr(open + 3, close - open - 3);
        // The label needs a line feed inside the fence, so a fence holding just "cpp" on one line
        // shows that word as code.
        if (const std::size_t lf = inner.find('\n');
            lf != std::string_view::npos && is_language_name(inner.substr(0, lf)))
            inner.remove_prefix(lf + 1);
        blocks.emplace_back(CodeBlock{std::string(strip_line_feeds(inner))});
        rest = rest.substr(close + 3);
        while (!rest.empty() && rest.front() == '\n') rest.remove_prefix(1);
    }
    if (!trim_unicode(rest).empty()) blocks.emplace_back(tokenize_rich_text(rest, resolver));
    return blocks;
}

// Uses the same link test and prev rule as the Scanner, but leaves all other markup as it was
// typed.
RichText rich_link_spans(std::string_view text) {
    RichText out;
    out.text.reserve(text.size());
    std::optional<char32_t> prev;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::string_view rest = text.substr(pos);
        if (const std::size_t len = links::bare_link_at(rest, prev)) {
            const auto from = static_cast<std::uint32_t>(out.text.size());
            out.text += shown_link(rest.substr(0, len));
            out.spans.push_back({.kind = SpanKind::Link,
                                 .start = from,
                                 .end = static_cast<std::uint32_t>(out.text.size()),
                                 .url = std::string(rest.substr(0, len))});
            pos += len;
            prev = U'/';
            continue;
        }
        const Utf8Char c = utf8_decode(text, pos);
        prev = c.cp;
        out.text.append(text.substr(pos, c.len));
        pos += c.len;
    }
    return out;
}

std::string reading_text(const RichText& text) {
    // Byte ranges of the marks the tokenizer set around mentioned names: "@", FSI, name, PDI.
    constexpr std::string_view kFsi = "\u2068", kPdi = "\u2069";
    std::vector<std::pair<std::uint32_t, std::uint32_t>> marks;
    for (const RichSpan& s : text.spans) {
        if (s.kind != SpanKind::Mention && s.kind != SpanKind::RoleMention) continue;
        const std::string_view span = std::string_view(text.text).substr(s.start, s.end - s.start);
        // The smallest marked span is 1 + 3 + 3 = 7 bytes, with an empty name.
        if (span.size() < 1 + kFsi.size() + kPdi.size() || span.substr(1, kFsi.size()) != kFsi ||
            !span.ends_with(kPdi))
            continue;  // @everyone, @here, a deleted role: no name of anyone's
        // For "@", mark, "Al", mark, the span is 0 to 9 and the ranges are 1 to 4 and 6 to 9,
        // which leaves "@Al". Marks typed elsewhere in the message are not touched.
        marks.emplace_back(s.start + 1, s.start + 1 + kFsi.size());
        marks.emplace_back(s.end - kPdi.size(), s.end);
    }
    // The copy below moves forward only, so the ranges must come in rising order; one that begins
    // before at is skipped.
    std::sort(marks.begin(), marks.end());
    std::string out;
    out.reserve(text.text.size());
    std::uint32_t at = 0;
    for (const auto& [from, to] : marks) {
        if (from < at) continue;
        out.append(text.text, at, from - at);
        at = to;
    }
    out.append(text.text, at);
    return out;
}

bool is_emoji_only(std::string_view text) {
    const std::string_view t = trim_unicode(text);
    if (t.empty()) return false;
    std::size_t chars = 0, emoji = 0;
    for (std::size_t i = 0; i < t.size();) {
        const auto [c, len] = utf8_decode(t, i);
        i += len;
        // Counts every character, joiners and spaces included, and gives up early on long
        // messages.
        if (++chars > 30) return false;
        // These are passed over without counting as emoji. The test must precede the ranges below,
        // as skin tones lie inside the last one: a thumb with a skin tone counts once.
        if (is_unicode_space(c) || c == 0xFE0F || c == 0x200D || (c >= 0x1F3FB && c <= 0x1F3FF)) continue;
        const bool in_range = (c >= 0x2190 && c <= 0x21FF) || (c >= 0x2600 && c <= 0x27BF) ||
                              (c >= 0x2B00 && c <= 0x2BFF) || (c >= 0x1F000 && c <= 0x1FAFF);
        if (!in_range) return false;
        ++emoji;
    }
    // Text made of joiners or selectors alone has no emoji and fails.
    return emoji >= 1 && emoji <= 10;
}

}  // namespace tamvex::ui
