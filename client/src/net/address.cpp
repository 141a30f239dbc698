/*
 * Takes hosts and ports out of addresses by plain text search, decides which server addresses may
 * be used, and encodes text for use in request paths. The server check rests on the host taken out
 * here, and the two byte encoders share one loop and differ only in the bytes they keep. The
 * functions hold no state.
 */
#include "net/address.h"

#include <algorithm>
#include <cctype>

namespace tamvex {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // The unsigned char parameter matters: tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace


std::string url_host(std::string_view url) {
    size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return {};
    std::string_view rest = url.substr(scheme + 3);
    // The path, query and fragment go first, so an "@" or ":" in them is not taken for the end of
    // the user part or the start of a port.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    if (!rest.empty() && rest.front() == '[') {
        size_t close = rest.find(']');
        return close == std::string_view::npos ? std::string{} : std::string(rest.substr(0, close + 1));
    }
    return std::string(rest.substr(0, rest.find(':')));
}

unsigned url_port(std::string_view url) {
    size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return 0;
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    if (!rest.empty() && rest.front() == '[') {
        size_t close = rest.find(']');
        rest = close == std::string_view::npos ? std::string_view{} : rest.substr(close + 1);
    }
    if (size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
        std::string_view digits = rest.substr(colon + 1);
        // Five digits at most keep the sum below 100000, so it cannot overflow. A port that is
        // written but unusable, such as ":", ":0" or ":70000", gives 0, not the scheme's default.
        if (digits.empty() || digits.size() > 5) return 0;
        unsigned port = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return 0;
            port = port * 10 + unsigned(c - '0');
        }
        return port > 0 && port < 65536 ? port : 0;
    }
    const std::string l = lower(url.substr(0, scheme));
    if (l == "http" || l == "ws") return 80;
    if (l == "https" || l == "wss") return 443;
    return 0;
}

bool is_allowed_server_url(std::string_view url) {
    const std::string l = lower(url.substr(0, 8));
    if (l.starts_with("https://") || l.starts_with("wss://")) return !url_host(url).empty();
    if (l.starts_with("http://") || l.starts_with("ws://")) return is_loopback_host(url_host(url));
    return false;
}

namespace {

// Works byte by byte, so a UTF-8 letter of two bytes becomes two escapes: "é" gives "%C3%A9".
template <class Keep>
std::string encode_except(std::string_view text, Keep keep) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (keep(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

bool ascii_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string percent_encode(std::string_view text) {
    return encode_except(text, [](unsigned char c) { return ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; });
}

// A dot is escaped too, so ".." becomes "%2E%2E"; has_dot_segment still knows that form, and a
// request path holding it is refused.
std::string encode_id_segment(std::string_view id) {
    return encode_except(id, [](unsigned char c) { return ascii_alnum(c) || c == '-' || c == '_'; });
}

bool has_dot_segment(std::string_view path) {
    // npos is the largest value, so the minimum is the nearer mark, or the whole path when neither
    // is there.
    path = path.substr(0, std::min(path.find('?'), path.find('#')));
    const auto is_dot = [](std::string_view seg) {
        if (seg == ".") return true;
        if (seg.size() == 3 && seg[0] == '%' && seg[1] == '2' && (seg[2] == 'e' || seg[2] == 'E'))
            return true;
        return false;
    };
    std::size_t i = 0;
    for (;;) {
        const std::size_t j = path.find('/', i);
        std::string_view seg = path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
        if (is_dot(seg)) return true;
        // "..": two dots, each plain or "%2e".
        for (std::size_t first : {std::size_t(1), std::size_t(3)})
            if (seg.size() > first && is_dot(seg.substr(0, first)) && is_dot(seg.substr(first))) return true;
        if (j == std::string_view::npos) return false;
        i = j + 1;
    }
}

// Slashes are copied as they stand, empty segments included: "a b//c" gives "a%20b//c". A "%" in
// the input is itself escaped, so "%2e%2e" becomes "%252e%252e" and stays a plain name.
std::optional<std::string> encode_file_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    size_t i = 0;
    for (;;) {
        size_t j = path.find('/', i);
        std::string_view seg = path.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
        if (seg == "..") return std::nullopt;
        out += percent_encode(seg);
        if (j == std::string_view::npos) break;
        out.push_back('/');
        i = j + 1;
    }
    return out;
}

}  // namespace tamvex
