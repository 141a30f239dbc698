/*
 * Finds invites, GIF ids and bare addresses in message text and decides what a clicked link does.
 * The finders share for_each_token, whose callback returns false to end the walk once enough is
 * collected. classify_link asks in_app_target, then find_invite_codes, then system_link, and the
 * first answer wins; what none of them accepts is refused.
 */
#include "links/link_targets.h"

#include <QChar>
#include <QUrl>
#include <algorithm>
#include <charconv>

#include "links/gif_links.h"
#include "util/utf8.h"

namespace tamvex::links {

namespace {

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Maximal runs of non-white-space characters.
template <class F>
void for_each_token(std::string_view text, F&& f) {
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < text.size();) {
        const auto [cp, len] = utf8_decode(text, i);
        const bool space = is_unicode_space(cp);
        if (space && start != std::string_view::npos) {
            if (!f(text.substr(start, i - start))) return;
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = i;
        }
        i += len;
    }
    if (start != std::string_view::npos) f(text.substr(start));
}

// "https://host:port/vendrimoor/" before `at`: a web link to the service.
bool web_invite_prefix(std::string_view before) {
    constexpr std::string_view marker = "/vendrimoor/";
    if (!before.ends_with(marker)) return false;
    before.remove_suffix(marker.size());
    const std::size_t sep = before.rfind("://");
    if (sep == std::string_view::npos) return false;
    const std::string_view host = before.substr(sep + 3);
    if (host.empty() || host.find_first_of("/<") != std::string_view::npos) return false;
    const std::string_view scheme = before.substr(0, sep);
    return scheme.ends_with("http") || scheme.ends_with("https");
}

std::optional<std::int64_t> parse_whole_signed(std::string_view s) {
    // One sign at most: "+-5" is no number.
    if (s.starts_with('+')) {
        s.remove_prefix(1);
        if (s.starts_with('-')) return std::nullopt;
    }
    if (s.empty() || s == "-") return std::nullopt;
    std::int64_t v = 0;
    // from_chars reads "-" but not "+", hence the separate step above, and the end check makes
    // "12x" no number.
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<LinkTarget> in_app_target(std::string_view link) {
    const std::size_t marker = link.find("/vendrimoor");
    if (marker == std::string_view::npos) return std::nullopt;
    // 11 is the length of "/vendrimoor"; the slash after it is optional.
    std::string_view rest = link.substr(marker + 11);
    if (rest.starts_with('/')) rest.remove_prefix(1);
    if (rest.size() < 3) return std::nullopt;
    if (rest.starts_with("#m/")) {
        const std::string_view ids = rest.substr(3);
        const std::size_t slash = ids.find('/');
        if (slash != std::string_view::npos) {
            // parse_leading_id ignores what follows the digits: "#m/12/34)" still jumps to message
            // 34 in channel 12.
            const auto ch = parse_leading_id(ids.substr(0, slash));
            const auto msg = parse_leading_id(ids.substr(slash + 1));
            if (ch && msg) return JumpToMessage{*ch, *msg};
        }
    } else if (rest.starts_with("#c/")) {
        // Here the whole rest must be a number, so sentence punctuation and then slashes are cut
        // first: "#c/5/)." gives 5.
        std::string_view id = rest.substr(3);
        while (!id.empty() && std::string_view(",.!)?").find(id.back()) != std::string_view::npos)
            id.remove_suffix(1);
        while (!id.empty() && id.back() == '/') id.remove_suffix(1);
        if (const auto ch = parse_whole_signed(id)) return OpenChannelLink{*ch};
    }
    return std::nullopt;
}

}  // namespace

void for_each_text_token(std::string_view text, const std::function<bool(std::string_view)>& f) {
    for_each_token(text, f);
}

// A span must close on its own line; a lone backtick stays as text. The space put in its place
// keeps the neighbours apart, so "a`b`c" becomes "a c" and not one token. "```x```" is read as
// three spans and gives three spaces.
std::string strip_code_spans(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '`') {
            out += text[i];
            continue;
        }
        const std::size_t close = text.find_first_of("`\n", i + 1);
        if (close != std::string_view::npos && text[close] == '`') {
            out += ' ';
            i = close;
        } else {
            out += '`';
        }
    }
    return out;
}

std::vector<std::string> find_invite_codes(std::string_view text) {
    std::vector<std::string> codes;
    constexpr std::string_view key = "invite/";
    if (text.find(key) == std::string_view::npos) return codes;
    for_each_token(text, [&](std::string_view token) {
        for (std::size_t at = token.find(key); at != std::string_view::npos;
             at = token.find(key, at + key.size())) {
            if (at == 0) continue;
            const std::string_view before = token.substr(0, at);
            // The key counts only behind the app scheme or a web address of the service; a plain
            // "invite/abcd" is skipped.
            if (!before.ends_with(kAppScheme) && !web_invite_prefix(before)) continue;
            std::size_t n = 0;
            const std::string_view after = token.substr(at + key.size());
            while (n < after.size() && is_ascii_alnum(after[n])) ++n;
            // Fewer than 4 characters are no code; a run longer than 32 is cut, and duplicates are
            // compared after the cut.
            if (n < 4) continue;
            std::string code(after.substr(0, std::min<std::size_t>(n, 32)));
            if (std::find(codes.begin(), codes.end(), code) != codes.end()) continue;
            codes.push_back(std::move(code));
            if (codes.size() == 3) return false;
        }
        return true;
    });
    return codes;
}

std::vector<std::string> find_giphy_ids(std::string_view text) {
    std::vector<std::string> ids;
    if (text.find(kGifSiteHost) == std::string_view::npos) return ids;
    const std::string stripped = strip_code_spans(text);
    for_each_token(stripped, [&](std::string_view token) {
        // The token must be the link itself: with "(" in front it does not start with the scheme
        // and yields nothing.
        auto id = gif_id_from_link(token);
        if (!id || std::find(ids.begin(), ids.end(), *id) != ids.end()) return true;
        ids.push_back(std::move(*id));
        return ids.size() < 4;
    });
    return ids;
}

std::optional<std::int64_t> parse_leading_id(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    if (n == 0) return std::nullopt;
    std::int64_t v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + n, v);
    // More digits than an int64 holds give no id rather than a clipped one.
    if (ec != std::errc{}) return std::nullopt;
    return v;
}

LinkTarget classify_link(std::string_view link) {
    // The order matters: message links and web invites may be http addresses too, which
    // system_link would accept and classify_link would then send to the browser.
    if (auto target = in_app_target(link)) return *target;
    if (auto codes = find_invite_codes(link); !codes.empty()) return JoinInvite{std::move(codes.front())};
    if (system_link(link)) return BrowseTo{std::string(link)};
    return RefusedLink{};
}

std::optional<QUrl> system_link(std::string_view text) {
    // StrictMode makes a malformed address invalid instead of mending it.
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A one-letter scheme is a drive letter ("C:/x"), a local file.
    if (!url.isValid() || scheme.size() < 2) return std::nullopt;
    if (scheme == "file" || scheme == "javascript" || scheme == "data" || scheme == "vbscript")
        return std::nullopt;
    // The client's own links are read before this or not at all: the system would hand them back.
    if (scheme == QLatin1String("tamvex-vendrimoor")) return std::nullopt;
    if ((scheme == "http" || scheme == "https") && url.host().isEmpty()) return std::nullopt;
    return url;
}

bool is_word_char(char32_t c) {
    if (c == U'_') return true;
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (QChar::isLetter(c)) return true;
    const QChar::Category cat = QChar::category(c);
    // Other kinds of number count too, so "²" before an address blocks it like a digit.
    return cat == QChar::Number_DecimalDigit || cat == QChar::Number_Letter || cat == QChar::Number_Other;
}

std::size_t link_length(std::string_view text) {
    std::size_t end = 0;
    while (end < text.size()) {
        const auto [c, len] = utf8_decode(text, end);
        if (is_unicode_space(c) || c == U'<' || c == U'>' || c == U'"') break;
        end += len;
    }
    std::string_view cand = text.substr(0, end);
    // Counted once: only the end is cut, so the counts follow what is cut.
    auto open = std::count(cand.begin(), cand.end(), '(');
    auto close = std::count(cand.begin(), cand.end(), ')');
    const std::size_t first_bracket = cand.find('[');
    while (!cand.empty()) {
        const char last = cand.back();
        if (std::string_view("!'*,.:;?_|~").find(last) != std::string_view::npos) {
            cand.remove_suffix(1);
        } else if (last == ')') {
            if (open >= close) break;
            cand.remove_suffix(1);
            --close;
        } else if (last == ']') {
            // npos is above any size, so without a "[" the "]" is cut.
            if (first_bracket < cand.size()) break;
            cand.remove_suffix(1);
        } else {
            break;
        }
    }
    return cand.size();
}

std::size_t bare_link_at(std::string_view rest, std::optional<char32_t> prev) {
    if (!(rest.starts_with("https://") || rest.starts_with("http://")) || (prev && is_word_char(*prev)))
        return 0;
    const std::size_t len = link_length(rest);
    return len < 9 ? 0 : len;
}

}  // namespace tamvex::links
