#pragma once
// Message markup: blocks, the tokenizer, bare links and the emoji-only test.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/utf8.h"  // is_unicode_space, trim_unicode

namespace tamvex::ui {

enum class SpanKind : std::uint8_t { Bold, Italic, Strike, Code, Spoiler, Mention, RoleMention, Link };

struct RichSpan {
    SpanKind kind = SpanKind::Bold;
    std::uint32_t start = 0, end = 0;  // byte offsets into the display text, end exclusive
    std::string user_id;               // Mention: the digits as written; empty for @everyone/@here
    bool mentions_me = false;          // Mention
    std::string color;                 // RoleMention: the role's colour as stored; empty when gone
    std::string url;                   // Link: as written
    friend bool operator==(const RichSpan&, const RichSpan&) = default;
};

// Display text and its spans; inner spans of a Bold, Strike or Spoiler come before it.
struct RichText {
    std::string text;
    std::vector<RichSpan> spans;
    friend bool operator==(const RichText&, const RichText&) = default;
};

struct CodeBlock {
    std::string code;
    friend bool operator==(const CodeBlock&, const CodeBlock&) = default;
};
using MessageBlock = std::variant<RichText, CodeBlock>;

struct UserMentionName {
    std::string name;
    bool mentions_me = false;
};
struct RoleMentionName {
    std::string name;
    std::string color;
};

class MentionResolver {
  public:
    virtual ~MentionResolver() = default;
    virtual UserMentionName user_name(std::string_view user_id) const = 0;
    virtual std::optional<RoleMentionName> role_name(std::int64_t role_id) const = 0;
};

struct MentionId {
    std::string_view digits;
    std::size_t consumed = 0;  // the digits and the closing ">"
};
std::optional<MentionId> parse_mention_id(std::string_view text);

RichText tokenize_rich_text(std::string_view text, const MentionResolver& resolver);
std::vector<MessageBlock> split_message_blocks(std::string_view text, const MentionResolver& resolver);
// Links only: every other mark stays as written.
RichText rich_link_spans(std::string_view text);
// The text as a reader copies or searches it: a mention without the isolate that keeps its name's
// direction marks in (a search for "@аня" finds it).
std::string reading_text(const RichText& text);

// A few emoji and nothing else (drawn large).
bool is_emoji_only(std::string_view text);

}  // namespace tamvex::ui
