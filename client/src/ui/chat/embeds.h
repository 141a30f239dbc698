#pragma once

// The cards below a message's pictures and files: invite cards, then video cards; and the video
// player drawn over the whole window while it is enlarged.

#include "links/embed_links.h"
#include "tfw/element.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tfw {
class Window;
}

namespace tamvex {
struct AppView;
struct Message;
}  // namespace tamvex

namespace tamvex::ui {

// The column of link cards of a message, from the part of its text that is shown; none for a
// message without invite or video links.
std::optional<tfw::Element> render_message_embeds(tamvex::AppView& app, const tamvex::Message& m,
                                                  std::string_view content, float scale, float viewport_h);
tfw::Element render_invite_embed(tamvex::AppView& app, std::int64_t message_id, unsigned position,
                                 const std::string& code, bool own);
tfw::Element render_youtube_embed(tamvex::AppView& app, std::int64_t message_id, unsigned index,
                                  const links::YoutubeLink& link, float scale, float viewport_h);
// The number naming a card of a message: the id shifted left by 4 bits, the position below.
std::uint64_t embed_card_number(std::int64_t message_id, unsigned position);
// The media box's height of a video card.
float youtube_media_height(bool short_link, float viewport_h);

// The enlarged player and the player's host step, after the modal layers; `covered` while any
// popup or modal layer is drawn in this frame. The enlarged player paints as the layer `layer`.
void add_youtube_player(tfw::Element& root, tamvex::AppView& app, tfw::Window& window, bool covered,
                        int layer);

}  // namespace tamvex::ui
