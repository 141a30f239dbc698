#pragma once
// GIF ids in links to the GIF service.

#include <optional>
#include <string>
#include <string_view>

namespace tamvex::links {

inline constexpr std::string_view kGifSiteHost = "giphy.com";
inline constexpr std::string_view kGifImageHost = "i.giphy.com";

// 4 to 64 ASCII letters and digits.
bool is_gif_id(std::string_view text);
// The id of a secure link to a page or a media file of the service (query and fragment ignored).
std::optional<std::string> gif_id_from_link(std::string_view link);

}  // namespace tamvex::links
