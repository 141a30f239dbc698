#include "lists/name_key.h"

#include <QChar>

#include "records/read.h"

namespace tamvex {

namespace {

// Decodes UTF-8; a broken byte becomes U+FFFD.
std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        char32_t cp = len == 1 ? c : c & (0x7F >> len);
        bool ok = true;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        out.push_back(ok ? cp : 0xFFFD);
        i += ok ? len : 1;
    }
    return out;
}

std::uint8_t name_class(char32_t c) {
    if (c >= '0' && c <= '9') return 1;
    if (c > 0xB1 && QChar::isNumber(static_cast<char32_t>(c))) return 1;
    if (c >= 0x400 && c <= 0x4FF) return 2;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return 3;
    if (c <= 0xA9) return 0;
    if (c >= 0xC0 && c <= 0x24F) return 3;
    if (QChar::isLetter(static_cast<char32_t>(c))) return 4;
    return 0;
}

}  // namespace

NameKey name_sort_key(std::string_view name) {
    NameKey key;
    for (char32_t c : code_points(to_lower_unicode(name))) {
        if (c == 0x451) c = 0x435;  // "ё" sorts as "е"
        key.emplace_back(name_class(c), c);
    }
    return key;
}

}  // namespace tamvex
