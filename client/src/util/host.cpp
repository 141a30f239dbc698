#include "util/host.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

namespace tamvex {

bool is_loopback_host(std::string_view host) {
    std::string h(host);
    for (char& c : h)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') {
        // Brackets hold an IPv6 literal only.
        in6_addr v6{};
        h = h.substr(1, h.size() - 2);
        return inet_pton(AF_INET6, h.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
    }
    // Exactly the name: "localhost." is a name for DNS to answer, and any answer would get the token.
    if (h == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

bool is_loopback_name(std::string_view host) {
    if (host.size() != 9) return false;
    for (size_t i = 0; i < 9; ++i) {
        char c = host[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "localhost"[i]) return false;
    }
    return true;
}

}  // namespace tamvex
