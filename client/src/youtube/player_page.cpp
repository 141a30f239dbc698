/*
 * Builds the HTML page that frames the embed player, the address it is opened at, and the folders
 * it is served from. The page text from player_page_html is what prepare_player_folder writes to
 * disk, and player_navigation_address names that same file through the player's own scheme. The
 * scheme and host constants therefore have to agree across the origin, the address and the embed's
 * origin parameter. Failures come back as text in the unexpected value.
 */
#include "youtube/player_page.h"

#include "net/data_dir.h"
#include "platform/system_errors/system_errors.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

namespace tamvex {

namespace fs = std::filesystem;

// Plain range checks keep the accepted letters independent of the locale. The length must be
// exactly 11, so an empty id fails.
bool valid_video_id(std::string_view id) {
    return id.size() == 11 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
           });
}

std::string player_page_origin() {
    std::string origin(kPlayerScheme);
    origin += "://";
    origin += kPlayerSiteHost;
    return origin;
}

std::expected<std::string, std::string> player_page_html(std::string_view id, std::uint32_t start,
                                                         std::string_view embed_origin, std::string_view site_origin) {
    // The id goes into the src attribute unescaped below; this check is what keeps quotes, "&" and
    // "/" out of it.
    if (!valid_video_id(id)) return std::unexpected(std::string(kBadVideoLinkText));
    const std::string embed(embed_origin), site(site_origin);
    std::string page = "<!doctype html><html><head><meta charset=\"utf-8\">"
                       "<meta name=\"referrer\" content=\"origin\">"
                       "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                       "style-src 'unsafe-inline'; frame-src ";
    // Both origins may fill the frame; every other kind of source falls back to 'none', apart from
    // inline styles, which the style block below needs.
    page += embed + " " + site + "; base-uri 'none'; object-src 'none'; form-action 'none'\">";
    page += "<style>html,body,iframe{margin:0;width:100%;height:100%;border:0;overflow:hidden;"
            "background:#080507}iframe{display:block}</style></head><body>";
    // The frame runs the embed's scripts in its own origin and nothing more: no pop-ups, no forms,
    // no navigation of this page.
    page += "<iframe referrerpolicy=\"origin\" title=\"YouTube\" "
            "allow=\"autoplay; encrypted-media; picture-in-picture\" "
            "sandbox=\"allow-scripts allow-same-origin\" src=\"";
    // "&amp;" is the attribute's spelling of "&", and %3A%2F%2F is "://" encoded for a query
    // value, so the embed receives the same origin that player_page_origin() returns.
    page += embed + "/embed/" + std::string(id) + "?autoplay=1&amp;rel=0&amp;playsinline=1&amp;fs=0&amp;start=" +
            std::to_string(start) + "&amp;origin=" + std::string(kPlayerScheme) + "%3A%2F%2F" +
            std::string(kPlayerSiteHost);
    page += "\"></iframe></body></html>";
    return page;
}

// Process 4242 and generation 3 give "?v=4242-3". The path must match the folder and file name
// that prepare_player_folder writes under "site".
std::string player_navigation_address(std::uint64_t process_id, std::uint64_t generation) {
    return player_page_origin() + "/__native_player__/index.html?v=" + std::to_string(process_id) + "-" +
           std::to_string(generation);
}

fs::path player_folder() {
    // Only the variable's presence is tested, so one set to an empty string still selects the data
    // folder.
    if (std::getenv("VDRM_DATA_DIR")) return data_dir() / "youtube-player";
    // The local counterpart of the data folder: the browser profile is no roaming data.
    return cache_dir() / "youtube-player";
}

namespace {

std::string system_text(const std::error_code& ec) {
    return system_error_text(ec) + " (" + std::to_string(ec.value()) + ")";
}

}  // namespace

std::expected<PlayerFolders, std::string> prepare_player_folder(const fs::path& folder, const std::string& page) {
    PlayerFolders out{folder / "site", folder / "profile"};
    const fs::path page_folder = out.site / "__native_player__";
    std::error_code ec;
    // Folders that already exist are no error, so repeated openings can reuse them.
    fs::create_directories(page_folder, ec);
    if (ec) return std::unexpected(system_text(ec));
    fs::create_directories(out.profile, ec);
    if (ec) return std::unexpected(system_text(ec));
    // Truncation replaces the page of an earlier opening; binary mode writes the bytes as they
    // are.
    std::ofstream file(page_folder / "index.html", std::ios::binary | std::ios::trunc);
    // The stream carries no system code of its own, so errno supplies it, with a fallback so that
    // a failure is never reported as code 0.
    if (!file) return std::unexpected(system_text(std::error_code(errno ? errno : EACCES, std::generic_category())));
    file.write(page.data(), std::streamsize(page.size()));
    // Closing flushes the buffer, so a write that fails only then, as on a full disk, is seen by
    // the check below.
    file.close();
    if (!file) return std::unexpected(system_text(std::error_code(errno ? errno : EIO, std::generic_category())));
    return out;
}

}  // namespace tamvex
