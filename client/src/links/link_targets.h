#pragma once
// Links picked out of message texts, and where a clicked link goes.

#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tamvex::links {

inline constexpr std::string_view kAppScheme = "tamvex-vendrimoor://";

// Calls `f` on each maximal run of non-white-space characters until it returns false.
void for_each_text_token(std::string_view text, const std::function<bool(std::string_view)>& f);
// Inline code spans, each as one space (fences become spaces too).
std::string strip_code_spans(std::string_view text);
// Up to 3 invite codes, first appearance first; code spans are not removed.
std::vector<std::string> find_invite_codes(std::string_view text);
// Up to 4 GIF ids of links outside inline code.
std::vector<std::string> find_giphy_ids(std::string_view text);
// A letter, digit or "_": what a mention, an "@everyone" or a bare link may not run into.
bool is_word_char(char32_t c);
// Bytes of the bare link at the start of `text` (the scheme is the caller's test); 0 when none.
std::size_t link_length(std::string_view text);
// The bare web address at the start of `rest`, "http://" or "https://" with no word character
// before it (`prev`, the character before, if any) and at least 9 bytes long: its length, or 0.
std::size_t bare_link_at(std::string_view rest, std::optional<char32_t> prev);

// The decimal digits at the start of the text, when they fit a signed 64-bit number.
std::optional<std::int64_t> parse_leading_id(std::string_view text);

// Where a click on a link goes.
struct JumpToMessage {
    std::int64_t channel_id = 0, message_id = 0;
};
struct OpenChannelLink {
    std::int64_t channel_id = 0;
};
struct JoinInvite {
    std::string code;
};
struct BrowseTo {
    std::string url;
};
// A local file, a script or inline data: never handed to the system.
struct RefusedLink {};
using LinkTarget = std::variant<JumpToMessage, OpenChannelLink, JoinInvite, BrowseTo, RefusedLink>;

LinkTarget classify_link(std::string_view link);

// What the system's default handler may be given: an absolute address with a scheme, a web address
// with its host; never "file:", "javascript:", "data:", "vbscript:" or the client's own scheme, a
// relative or malformed text.
std::optional<QUrl> system_link(std::string_view text);

}  // namespace tamvex::links
