#pragma once

// The pinned-messages panel under the chat header's pins button, the thumbnails of its rows, and
// the GIF a message carries (the record the GIF favourites use).

#include "app/layers/layer.h"
#include "records/sticker.h"
#include "tfw/element.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tfw {
class Window;
}

namespace tamvex {
struct AppView;
struct Message;
}  // namespace tamvex

namespace tamvex::ui {

std::optional<tfw::Element> render_pins_panel(AppView& app, tfw::Window& window, const Layer& layer);

// The panel's largest height for a viewport: 70 % of it, at most 560.
float pins_panel_max_height(float viewport_h);
// One line of words: mention tokens resolved, GIF links dropped, white space runs made single spaces.
std::string pin_preview_text(const AppView& app, const Message& m, std::int64_t channel_id);
// No files: none; one: its name or "файл"; more: their number.
std::optional<std::string> pin_file_label(const Message& m);
// https://<media host>/media/<id>/200w.gif; empty for an id that is not a GIF id.
std::string pin_gif_address(const AppView& app, std::string_view id);

// One picture of pinned row `row`, slot `slot` (pictures 0-3, GIF links 10-11) of message `pin`, 72 px
// high; a click opens the image viewer unless messages are being selected.
tfw::Element pin_thumbnail(AppView& app, std::size_t row, std::int64_t pin, std::size_t slot, std::string url,
                           bool sticker, float scale);

// The GIF of a message that is one GIF link, or of its first GIF attachment.
std::optional<GifItem> message_gif_item(const AppView& app, const Message& m);

}  // namespace tamvex::ui
