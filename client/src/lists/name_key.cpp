#include "lists/name_key.h"

#include <QChar>

#include "records/read.h"
#include "util/utf8.h"

namespace tamvex {

namespace {

// Decodes UTF-8; a broken byte becomes U+FFFD.
std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const Utf8Char d = utf8_decode(s, i);
        out.push_back(d.cp);
        i += d.len;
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
