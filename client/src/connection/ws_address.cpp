/*
 * Builds the socket address from a REST base address and splits an address into the parts needed
 * to connect and to send the request. The parser works on views into its argument and copies into
 * WsUrl what it keeps; its first failed check returns a Russian message instead. Escapes in the
 * path and query are left as they are.
 */
#include "connection/ws_address.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cctype>

namespace tamvex {

namespace {

void replace_first(std::string& s, std::string_view from, std::string_view to) {
    auto pos = s.find(from);
    if (pos != std::string::npos) s.replace(pos, from.size(), to);
}

std::string lower(std::string_view s) {
    std::string out(s);
    // The unsigned parameter matters: std::tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

}  // namespace

std::string percent_encode_query_value(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    // Works byte by byte, so a UTF-8 character becomes several escapes. '&' is 0x26, giving "%26"
    // from the digits at 2 and 6; unsigned char keeps both indexes within 0 to 15.
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string build_ws_address(std::string_view base, std::string_view token) {
    std::string addr(base);
    replace_first(addr, "https://", "wss://");
    replace_first(addr, "http://", "ws://");
    // A token with '&', '#' or '%' in it would otherwise change the query.
    addr += "/api/vendrimoor/ws?t=";
    addr += percent_encode_query_value(token);
    addr += "&v=";
    addr += kWsClientVersion;
    return addr;
}

std::expected<WsUrl, std::string> parse_ws_url(std::string_view address) {
    WsUrl url;
    auto colon = address.find("://");
    if (colon == std::string_view::npos || colon == 0)
        return std::unexpected("адрес без схемы: " + std::string(address));
    url.scheme = lower(address.substr(0, colon));
    for (char c : url.scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return std::unexpected("неверная схема адреса: " + url.scheme);
        }
    }
    std::string_view rest = address.substr(colon + 3);
    // The authority ends at the first of these, so a ':' or '@' further on in the path or query is
    // not taken for a port or user part.
    size_t auth_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, auth_end);
    // With no delimiter the tail must be set empty explicitly, as substr(npos) would throw.
    std::string_view tail = auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);
    // Drops any user part. Searching from the right copes with an '@' inside it: "user:p@x@host"
    // leaves "host".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);

    std::string_view host, port;
    // An IPv6 address has colons of its own, so the port is looked for only after the bracket:
    // "[::1]:8443" gives host "::1" and port "8443".
    if (!authority.empty() && authority[0] == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::unexpected("неверный адрес IPv6: " + std::string(authority));
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return std::unexpected("неверный адрес: " + std::string(authority));
            port = after.substr(1);
        }
        boost::system::error_code ec;
        // Only the error code is of interest; the host keeps its written form apart from case.
        boost::asio::ip::make_address_v6(std::string(host), ec);
        if (ec) return std::unexpected("неверный адрес IPv6: " + std::string(host));
    } else {
        auto c = authority.rfind(':');
        // Without a colon `c` is npos and the whole authority is the host. "host:" gives an empty
        // port, which falls to the default below.
        host = authority.substr(0, c);
        if (c != std::string_view::npos) port = authority.substr(c + 1);
    }
    if (host.empty()) return std::unexpected("нет хоста");
    for (unsigned char ch : host) {
        // The first test covers control characters, line breaks included, which would otherwise
        // reach host_header. '%' also refuses an IPv6 zone such as "fe80::1%eth0".
        if (ch <= ' ' || ch == '%' || ch == '\\' || ch == '<' || ch == '>' || ch == '"') {
            return std::unexpected("недопустимый символ в имени хоста");
        }
    }
    if (!port.empty()) {
        // The order keeps std::stoul from throwing: it sees only one to five digits. "99999" gets
        // that far and fails the range test.
        if (port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](unsigned char ch) { return std::isdigit(ch); }) ||
            std::stoul(std::string(port)) > 65535) {
            return std::unexpected("неверный порт: " + std::string(port));
        }
        url.port = std::string(port);
        url.explicit_port = true;
    } else if (url.scheme == "ws" || url.scheme == "http") {
        url.port = "80";
    } else if (url.scheme == "ftp") {
        url.port = "21";
    } else {
        // Any other scheme gets this port, wss and https included.
        url.port = "443";
    }
    url.host = lower(host);
    if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
    // The fragment is gone by now, and the target must begin with a slash: an empty tail becomes
    // "/" and "?t=1" becomes "/?t=1".
    url.target = tail.empty() || tail[0] != '/' ? "/" + std::string(tail) : std::string(tail);
    const bool v6 = url.host.find(':') != std::string::npos;
    url.host_header = v6 ? "[" + url.host + "]" : url.host;
    if (url.explicit_port) url.host_header += ":" + url.port;
    return url;
}


}  // namespace tamvex
