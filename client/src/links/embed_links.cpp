/*
 * Picks video ids out of message text, rebuilds addresses from them, and derives two display
 * texts: initials and a plural word. find_youtube_links blanks code spans, walks the white-space
 * tokens, locates a host, has the id checked by video_id_at and hands what follows the id to
 * video_start_of. The address builders work from that id and second, not from the text the link
 * came in. No state is kept between calls.
 */
#include "links/embed_links.h"

#include <QString>
#include <algorithm>
#include <limits>
#include <optional>

#include "links/link_targets.h"
#include "util/utf8.h"

namespace tamvex::links {

namespace {

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_id_char(char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; }

constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

std::uint32_t sat_add(std::uint32_t a, std::uint32_t b) { return b > kMaxU32 - a ? kMaxU32 : a + b; }
// Dividing first avoids the very overflow being tested for, and a zero `a` never reaches the
// division. With k = 3600, a = 1193046 still multiplies exactly and 1193047 gives kMaxU32.
std::uint32_t sat_mul(std::uint32_t a, std::uint32_t k) { return a != 0 && k > kMaxU32 / a ? kMaxU32 : a * k; }

// An id at the start of `s`: 11 id characters not followed by another.
bool video_id_at(std::string_view s) {
    if (s.size() < 11 || !std::all_of(s.begin(), s.begin() + 11, is_id_char)) return false;
    return s.size() == 11 || !is_id_char(s[11]);
}

// The digits at `pos` (advanced past them); a run too long for 32 bits reads as 0.
std::optional<std::uint32_t> read_digits(std::string_view s, std::size_t& pos) {
    const std::size_t from = pos;
    std::uint64_t v = 0;
    bool over = false;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        v = v * 10 + std::uint64_t(s[pos] - '0');
        // Pinning v just above the limit keeps v * 10 from wrapping 64 bits however long the run
        // is. The digits are still consumed, so a unit letter after them is found.
        if (v > kMaxU32) over = true, v = kMaxU32 + 1ull;
        ++pos;
    }
    if (pos == from) return std::nullopt;
    return over ? 0u : std::uint32_t(v);
}

// Where the id of the link starting at `path` (the text after the main host's "/") begins.
std::optional<std::size_t> main_host_id(std::string_view token, std::size_t path, bool& is_short) {
    const std::string_view rest = token.substr(path);
    is_short = false;
    if (rest.starts_with("watch?")) {
        const std::size_t q0 = path + 6;
        std::string_view query = token.substr(q0);
        query = query.substr(0, query.find_first_of("#<"));
        if (query.size() < 2) return std::nullopt;
        // A leading "v=" has no character before it, so it is tested apart and the loop can start
        // at 1 and look back. In "list=x&v=..." the match is at i = 7, behind "&"; in "rev=..."
        // the "e" refuses it.
        if (query.starts_with("v=") && video_id_at(token.substr(q0 + 2))) return q0 + 2;
        for (std::size_t i = 1; i + 2 <= query.size(); ++i) {
            if (query[i] != 'v' || query[i + 1] != '=') continue;
            const char before = query[i - 1];
            if (is_ascii_alnum(before) || before == '_') continue;
            if (video_id_at(token.substr(q0 + i + 2))) return q0 + i + 2;
        }
        return std::nullopt;
    }
    for (std::string_view prefix : {"shorts/", "embed/", "live/"})
        if (rest.starts_with(prefix)) {
            is_short = prefix == "shorts/";
            if (video_id_at(token.substr(path + prefix.size()))) return path + prefix.size();
            return std::nullopt;
        }
    return std::nullopt;
}

}  // namespace

// The first key standing right after "?", "&" or "#" settles the result, even when its value holds
// no number. "?t=1h2m3s" gives 3600 + 120 + 3 = 3723 and "&start=90" gives 90; text after the last
// number is ignored.
std::uint32_t video_start_of(std::string_view rest) {
    std::string_view value;
    bool found = false;
    for (std::size_t j = 0; j < rest.size() && !found; ++j) {
        if (rest[j] != '?' && rest[j] != '&' && rest[j] != '#') continue;
        const std::string_view after = rest.substr(j + 1);
        for (std::string_view key : {"t=", "start=", "time_continue="})
            if (after.starts_with(key)) {
                value = after.substr(key.size());
                found = true;
                break;
            }
    }
    if (!found || value.empty()) return 0;
    std::size_t pos = 0;
    std::uint32_t hours = 0, minutes = 0, seconds = 0;
    // Digits are hours only when "h" follows; otherwise the position goes back and the same digits
    // are tried as minutes, then taken as seconds.
    if (auto h = read_digits(value, pos); h && pos < value.size() && value[pos] == 'h') {
        hours = *h;
        ++pos;
    } else {
        pos = 0;
    }
    const std::size_t before_minutes = pos;
    if (auto m = read_digits(value, pos); m && pos < value.size() && value[pos] == 'm') {
        minutes = *m;
        ++pos;
    } else {
        // Back to the end of the hours, not to 0: "1h30" is 3600 + 30 = 3630.
        pos = before_minutes;
    }
    if (auto s = read_digits(value, pos)) seconds = *s;
    return sat_add(sat_add(sat_mul(hours, 3600), sat_mul(minutes, 60)), seconds);
}

std::vector<YoutubeLink> find_youtube_links(std::string_view text) {
    std::vector<YoutubeLink> links;
    // Both hosts begin alike: ordinary text turns away here.
    if (text.find("youtu") == std::string_view::npos) return links;
    const std::string main_marker = std::string(kVideoMainHost) + "/";
    const std::string short_marker = std::string(kVideoShortHost) + "/";
    // Tokens are views into this string, so it has to outlive the walk; ids are copied out of it.
    const std::string stripped = strip_code_spans(text);
    for_each_text_token(stripped, [&](std::string_view token) {
        std::size_t pos = 0;
        while (pos <= token.size()) {
            const std::size_t m = token.find(main_marker, pos), s = token.find(short_marker, pos);
            if (m == std::string_view::npos && s == std::string_view::npos) return true;
            const bool via_short = s != std::string_view::npos && (m == std::string_view::npos || s < m);
            const std::size_t at = via_short ? s : m;
            bool is_short = false;
            std::optional<std::size_t> id_at;
            if (via_short) {
                if (video_id_at(token.substr(s + short_marker.size()))) id_at = s + short_marker.size();
            } else {
                id_at = main_host_id(token, m + main_marker.size(), is_short);
            }
            if (!id_at) {
                pos = at + 1;
                continue;
            }
            std::string id(token.substr(*id_at, 11));
            std::string_view rest = token.substr(*id_at + 11);
            // A token may run on into a tag. The start is read only up to "<" and the search
            // resumes there, so an address after the tag is a link of its own.
            const std::size_t cut = rest.find('<');
            rest = rest.substr(0, cut);
            // A repeated id keeps the start and path kind of its first link.
            if (std::none_of(links.begin(), links.end(), [&](const YoutubeLink& l) { return l.id == id; })) {
                links.push_back(YoutubeLink{std::move(id), video_start_of(rest), is_short});
                if (links.size() == 3) return false;
            }
            if (cut == std::string_view::npos) return true;
            pos = *id_at + 11 + cut;
        }
        return true;
    });
    return links;
}

std::string video_watch_address(const YoutubeLink& link) {
    std::string url(kVideoSiteOrigin);
    if (link.short_link) return url + "/shorts/" + link.id;
    url += "/watch?v=" + link.id;
    if (link.start != 0) url += "&t=" + std::to_string(link.start) + "s";
    return url;
}

std::string video_thumbnail_address(std::string_view id, std::string_view origin) {
    std::string url(origin.empty() ? kVideoThumbnailOrigin : origin);
    url.append("/vi/").append(id).append("/hqdefault.jpg");
    return url;
}

std::string name_initials(std::string_view name) {
    std::vector<std::string_view> words;
    for_each_text_token(name, [&](std::string_view w) {
        words.push_back(w);
        return words.size() < 2;
    });
    if (words.empty()) return "?";
    std::string letters;
    if (words.size() == 1) {
        // substr counts bytes, and a Cyrillic letter takes two in UTF-8, so the cut comes from
        // utf8_offset_of rather than a plain 2.
        letters = std::string(words[0].substr(0, utf8_offset_of(words[0], 2)));
    } else {
        letters = std::string(words[0].substr(0, utf8_offset_of(words[0], 1))) +
                  std::string(words[1].substr(0, utf8_offset_of(words[1], 1)));
    }
    return QString::fromUtf8(letters.data(), qsizetype(letters.size())).toUpper().toStdString();
}

std::string_view members_word(std::int64_t count) {
    // The magnitude is taken in unsigned arithmetic because negating the smallest int64 would
    // overflow.
    const std::uint64_t n = count < 0 ? 0 - std::uint64_t(count) : std::uint64_t(count);
    const std::uint64_t last = n % 10, last2 = n % 100;
    // The last digit chooses the form, except that 11 to 14 take the third one: 1 and 21 give the
    // first, 3 and 22 the second, 5, 11 and 112 the third.
    if (last == 1 && last2 != 11) return "участник";
    if (last >= 2 && last <= 4 && (last2 < 12 || last2 > 14)) return "участника";
    return "участников";
}

}  // namespace tamvex::links
