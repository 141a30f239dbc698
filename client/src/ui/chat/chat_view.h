#pragma once
// The chat column: header, reconnect banner and search, the message list and the composer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tfw/element.h"
#include "ui/chat/rich_text_view.h"

namespace tfw {
class Window;
class TextInput;
}  // namespace tfw

namespace tamvex {
struct AppView;
struct Message;
struct UserBrief;
struct MentionDirectory;
}  // namespace tamvex

namespace tamvex::ui {


tfw::Element render_chat_pane(AppView& app, tfw::Window& window);

tfw::Element render_chat_header(AppView& app, std::int64_t channel_id);
tfw::Element render_reconnect_banner(AppView& app);
tfw::Element render_chat_search_bar(AppView& app, std::int64_t channel_id);
tfw::Element render_message_row(AppView& app, std::int64_t channel_id, std::size_t index, tfw::Window& window);
tfw::Element render_composer(AppView& app, std::int64_t channel_id);

// Messages of the channel whose shown text (mentions as names) holds the query, any case.
std::size_t chat_search_matches(AppView& app, std::int64_t channel_id);
// The text of a message as its row shows it: markup removed, mentions as "@name".
std::string message_display_text(AppView& app, const Message& message);
bool search_dims(AppView& app, const Message& message);

// The shown author: the display name unless it is blank, else the login.
std::string message_author_name(const Message& message);
// The peer of a direct-message channel, or null.
const UserBrief* dm_peer(AppView& app, std::int64_t channel_id);
// The names a row's mentions read in this channel.
RowMentionResolver row_resolver(AppView& app, std::int64_t channel_id);

// Title of a channel as the header shows it, and the first line of its topic.
std::string channel_title(AppView& app, std::int64_t channel_id);
std::optional<std::string> topic_line(std::string_view topic);

// The shrink factor of a name beside a preview that is cut first: so small a share that the name
// gives up width only once the preview has none left.
inline constexpr float kNameShrinksAfterPreview = 1e-6f;
// The reply quote's preview, its mentions read by the names of the row's channel.
std::string reply_quote_preview(const Message& message, const MentionDirectory& names);
std::string typing_text(const std::vector<std::string>& names);
bool channel_allows_posting(AppView& app, std::int64_t channel_id);
// A reaction's emoji as a chip shows it: at most this many characters of the server's text.
inline constexpr std::size_t kReactionEmojiMax = 8;
std::string reaction_chip_text(std::string_view emoji);

// The file card's line while its file comes in: the share and the bytes.
std::string download_progress_text(std::uint64_t got, std::uint64_t total);

}  // namespace tamvex::ui
