/*
 * Pulls the id out of a GIF service link. gif_id_from_link reduces the link to host and path,
 * id_in_path picks a candidate by the path layout of that host, and is_gif_id has the last word on
 * it. The helpers pass views of the caller's text; the result is a copy.
 */
#include "links/gif_links.h"

#include <vector>

#include "records/read.h"

namespace tamvex::links {

namespace {

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Hosts are compared byte for byte: "media" ... "." + the site host.
bool is_media_host(std::string_view host) {
    constexpr std::string_view prefix = "media";
    const std::size_t tail = kGifSiteHost.size() + 1;
    // The length test comes first so that the subtraction below cannot wrap. "media.giphy.com" and
    // "media3.giphy.com" pass; "mediagiphy.com" is one byte short.
    return host.size() >= prefix.size() + tail && host.starts_with(prefix) &&
           host.substr(host.size() - tail, 1) == "." && host.ends_with(kGifSiteHost);
}

// Yields at least one segment, "" for an empty path, so seg[0] in id_in_path exists.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> out;
    for (;;) {
        const std::size_t slash = path.find('/');
        out.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) return out;
        path.remove_prefix(slash + 1);
    }
}

std::optional<std::string_view> id_in_path(std::string_view host, std::string_view path) {
    const auto seg = split_path(path);
    if (host == kGifSiteHost) {
        if (seg.size() < 2 || seg[0] != "gifs") return std::nullopt;
        // A page path may put words before the id: "gifs/happy-cat-Ab12" gives "Ab12".
        const std::size_t dash = seg[1].rfind('-');
        return dash == std::string_view::npos ? seg[1] : seg[1].substr(dash + 1);
    }
    const bool image_host = host == kGifImageHost;
    if (!image_host && !is_media_host(host)) return std::nullopt;
    if (seg[0] == "media" && seg.size() >= 2) {
        // With a "v1." segment in between, the id stands one segment further on.
        if (!seg[1].starts_with("v1.")) return seg[1];
        if (seg.size() >= 3) return seg[2];
        return std::nullopt;
    }
    // A file directly under the image host is named by its id: "Ab12.webp" gives "Ab12".
    if (!image_host || seg.size() != 1) return std::nullopt;
    const std::size_t dot = seg[0].rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view ext = seg[0].substr(dot + 1);
    if (ext != "gif" && ext != "mp4" && ext != "webp") return std::nullopt;
    return seg[0].substr(0, dot);
}

}  // namespace

bool is_gif_id(std::string_view text) {
    if (text.size() < 4 || text.size() > 64) return false;
    for (char c : text)
        if (!is_ascii_alnum(c)) return false;
    return true;
}

std::optional<std::string> gif_id_from_link(std::string_view link) {
    std::string_view s = trim_ws(link);
    s = s.substr(0, s.find('#'));
    s = s.substr(0, s.find('?'));
    constexpr std::string_view scheme = "https://";
    if (!s.starts_with(scheme)) return std::nullopt;
    s.remove_prefix(scheme.size());
    const std::size_t slash = s.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto id = id_in_path(s.substr(0, slash), s.substr(slash + 1));
    if (!id || !is_gif_id(*id)) return std::nullopt;
    return std::string(*id);
}

}  // namespace tamvex::links
