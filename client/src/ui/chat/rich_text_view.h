#pragma once

#include <QPointF>
// Rich message text as one text element: run styles, hidden spoilers, clickable mentions and links.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tfw/element.h"
#include "ui/text/rich_text.h"

namespace tamvex {
struct AppView;
struct Member;
struct Server;
struct UserBrief;
}  // namespace tamvex

namespace tamvex::ui {

// Names of a row's mentions: the signed-in user, the members of the channel's server, the peer.
class RowMentionResolver : public MentionResolver {
  public:
    RowMentionResolver(const UserBrief& me, const Server* server, const UserBrief* peer)
        : me_(me), server_(server), peer_(peer) {}
    UserMentionName user_name(std::string_view user_id) const override;
    std::optional<RoleMentionName> role_name(std::int64_t role_id) const override;

  private:
    const UserBrief& me_;
    const Server* server_;
    const UserBrief* peer_;
    // The server's members by id, made once a text asks for more than a few.
    mutable std::unordered_map<std::string_view, const Member*> members_;
    mutable int lookups_ = 0;
};

// The looks of a rich block as text spans, and the click ids of its regions: made once for the
// spoilers shown and the palette.
struct RichLooks {
    std::uint64_t made_for = 0;
    std::shared_ptr<const tfw::KeptSpans> spans;
    std::shared_ptr<const std::vector<std::string>> ids;
};

// A message text shows at most this many characters; the rest is kept, not shown. Only this much
// of the text is parsed: the composer's limit in characters with every name a mention token.
inline constexpr std::size_t kShownChars = 8000;
inline constexpr std::size_t kParsedBytes = 64 * 1024;

// The blocks of a message text as shown, kept from frame to frame: parsed again only when the text
// or a name that its mentions show has changed.
struct ShownText {
    std::vector<MessageBlock> blocks;
    bool cut = false;                      // the text goes on beyond what is shown
    mutable std::vector<RichLooks> looks;  // by block, made when it is first drawn
};
const ShownText& cached_message_text(std::string_view content, const MentionResolver& resolver);
// The part of a message's content that is read for what it shows (its links, its GIFs).
std::string_view shown_content(std::string_view content);

// The run styles of a text: one entry per run, in text order, covering the text.
struct RichRun {
    std::uint32_t start = 0, end = 0;
    bool mono = false, bold = false, italic = false, strike = false;
    int weight = 400;
    tfw::Hsla color;
    std::optional<tfw::Hsla> background;
    std::optional<tfw::Hsla> underline;
    int region = -1;  // index into the regions, -1 for none
};
struct RichRegion {
    std::uint32_t start = 0, end = 0;
    std::string id;  // "spoiler:<start>", "@tid:<user>" or the link
};
struct RichLayout {
    std::vector<RichRun> runs;
    std::vector<RichRegion> regions;
};

// Styles and click regions; `revealed` tells whether the spoiler starting at that byte is shown.
RichLayout rich_layout(const RichText& text, const std::function<bool(std::uint32_t)>& revealed);
RichLayout rich_layout_for(AppView& app, std::int64_t message_id, const RichText& text);

// `message_id` < 0: a text of no message (a channel topic). `kept`: where the block's looks are
// kept between frames.
tfw::Element render_rich_text(AppView& app, std::int64_t message_id, std::uint64_t block_index,
                              const RichText& text, bool large, RichLooks* kept = nullptr);

}  // namespace tamvex::ui
