#pragma once

// The local page the embedded player shows: one full-size frame with the video site's embed
// player, and the folder it is written to.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "links/embed_links.h"

namespace tamvex {

// The player's page is served under a scheme and host of its own, never under the chat service's
// host, so the page shares no cookies, storage or trust with any site.
inline constexpr std::string_view kPlayerScheme = "tamvex-player";
inline constexpr std::string_view kPlayerSiteHost = "native-player";
// The privacy-enhanced embed player (scheme and host, no trailing "/").
inline constexpr std::string_view kVideoEmbedOrigin = "https://www.youtube-nocookie.com";

inline constexpr const char* kBadVideoLinkText = "Некорректная ссылка YouTube";

bool valid_video_id(std::string_view id);

// The page's own origin: scheme "://" host.
std::string player_page_origin();
// The page for a video; `embed_origin` stands in for the embed player's (tests use the local
// server). The id must be 11 of A-Z, a-z, 0-9, "-" and "_".
std::expected<std::string, std::string> player_page_html(std::string_view id, std::uint32_t start,
                                                         std::string_view embed_origin = kVideoEmbedOrigin,
                                                         std::string_view site_origin = links::kVideoSiteOrigin);
// The address of the page of one opening; the query only makes each opening's address unique.
std::string player_navigation_address(std::uint64_t process_id, std::uint64_t generation);

// "youtube-player" in the data folder when VDRM_DATA_DIR is set, else in "TamvexVendrimoor" of
// LOCALAPPDATA when that is set, else in "TamvexVendrimoor" of the data folder.
std::filesystem::path player_folder();

struct PlayerFolders {
    std::filesystem::path site, profile;
};
// Creates "site/__native_player__" and "profile" and writes the page's "index.html"; the system's
// description of what failed otherwise. What was made stays on failure.
std::expected<PlayerFolders, std::string> prepare_player_folder(const std::filesystem::path& folder,
                                                                const std::string& page);

}  // namespace tamvex
