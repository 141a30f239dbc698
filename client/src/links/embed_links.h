#pragma once
// Video links picked out of message texts, the addresses built from them, and the texts the
// invite and video cards derive from what the server sends.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamvex::links {

// Where watch pages and thumbnails come from (scheme and host, no trailing "/").
inline constexpr std::string_view kVideoSiteOrigin = "https://www.youtube.com";
inline constexpr std::string_view kVideoThumbnailOrigin = "https://i.ytimg.com";
// The site's main and short-link hosts as links name them.
inline constexpr std::string_view kVideoMainHost = "youtube.com";
inline constexpr std::string_view kVideoShortHost = "youtu.be";

struct YoutubeLink {
    std::string id;  // 11 of [A-Za-z0-9_-]
    std::uint32_t start = 0;
    bool short_link = false;  // the "shorts/" path
    friend bool operator==(const YoutubeLink&, const YoutubeLink&) = default;
};

// Up to 3 video links outside inline code, first appearance first, one per video id.
std::vector<YoutubeLink> find_youtube_links(std::string_view text);
// The second a link's query asks playback to start at (the text after the video id); 0 without one.
std::uint32_t video_start_of(std::string_view rest);

// The page the video plays on in the browser; only ever built from a checked id.
std::string video_watch_address(const YoutubeLink& link);
// The card's picture; `origin` (scheme and host) stands in for the video site's picture host.
std::string video_thumbnail_address(std::string_view id, std::string_view origin = kVideoThumbnailOrigin);

// The letters standing in for a missing server icon: "?" for a blank name.
std::string name_initials(std::string_view name);
// "участник", "участника" or "участников", as the count asks.
std::string_view members_word(std::int64_t count);

}  // namespace tamvex::links
