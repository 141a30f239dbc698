#pragma once

// The message bodies of a GIF tile and a sticker tile.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "records/sticker.h"

namespace tamvex {

// Scheme and host of the GIF service's media links.
inline constexpr std::string_view kGifMediaHost = "https://media.giphy.com";

// The text after the last "." in lower case; `fallback` when there is none.
std::string file_extension(std::string_view file, std::string_view fallback);

// A stored GIF goes as an attachment; one without a file as its link on the media host
// ("/media/<id>/giphy.gif", with "#<w>x<h>" when both sides are known).
nlohmann::ordered_json gif_message_body(const GifItem& item, std::string_view media_host = kGifMediaHost);

nlohmann::ordered_json sticker_message_body(const Sticker& sticker);

}  // namespace tamvex
