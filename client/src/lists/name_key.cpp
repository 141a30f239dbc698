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

// The lower case of the letters most names are made of (ASCII, basic Cyrillic), as the full
// mapping gives it; 0 for anything else.
char32_t simple_lower(char32_t c) {
    if (c >= 1 && c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    if (c >= 0x430 && c <= 0x45F) return c;
    return 0;
}

void add(NameKey& key, char32_t c) {
    if (c == 0x451) c = 0x435;  // "ё" sorts as "е"
    key.emplace_back(name_class(c), c);
}

}  // namespace

// A thousand members' keys are made at once when a list first opens: names of those letters alone
// are lowered in place, without the round trip through Qt's strings.
NameKey name_sort_key(std::string_view name) {
    NameKey key;
    key.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const Utf8Char d = utf8_decode(name, i);
        const char32_t c = simple_lower(d.cp);
        if (c == 0) {
            key.clear();
            for (const char32_t cp : code_points(to_lower_unicode(name))) add(key, cp);
            return key;
        }
        add(key, c);
        i += d.len;
    }
    return key;
}

}  // namespace tamvex
