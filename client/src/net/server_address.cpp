#include "net/server_address.h"

#include "net/data_dir.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>

#ifndef TAMVEX_DEFAULT_API_URL
#define TAMVEX_DEFAULT_API_URL "https://vendrimoor.tamvex.example"
#endif

namespace tamvex {

namespace {

std::string_view trim(std::string_view s) {
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
        if (n == 9) return false;
        std::uint32_t cp = n == 0 ? c : c & (0x3F >> n);
        for (size_t k = 1; k <= n; ++k) {
            if (i + k >= s.size()) return false;
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 2) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        static constexpr std::uint32_t min_of[] = {0, 0x80, 0x800, 0x10000};
        if (n > 0 && (cp < min_of[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
        i += n + 1;
    }
    return true;
}

std::string without_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

std::string_view default_api_base() {
    return TAMVEX_DEFAULT_API_URL;
}

std::string resolve_api_base() {
    if (const char* env = std::getenv("VDRM_API_URL"); env && valid_utf8(env)) {
        std::string_view v = trim(env);
        if (!v.empty()) return without_trailing_slashes(v);
    }
    std::ifstream file(data_dir() / "vdrm-url.txt", std::ios::binary);
    if (file) {
        // A file that is not UTF-8 text counts as absent.
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::string_view v = trim(text);
        if (valid_utf8(text) && v.starts_with("http")) return without_trailing_slashes(v);
    }
    return without_trailing_slashes(default_api_base());
}

}  // namespace tamvex
