#include "emoji/emoji_text.h"

#include <QString>

namespace tamvex::emoji_text {

Decoded decode_at(std::string_view s, std::size_t pos) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(pos);
    if (c < 0x80) return {c, 1};
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((c & 0xE0) == 0xC0) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return {0xFFFD, 1};
    }
    if (pos + len > s.size()) return {0xFFFD, 1};
    for (std::size_t i = 1; i < len; ++i) {
        if ((b(pos + i) & 0xC0) != 0x80) return {0xFFFD, 1};
        cp = (cp << 6) | (b(pos + i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
    return {cp, len};
}

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const Decoded d = decode_at(s, begin);
        if (!is_white_space(d.cp)) break;
        begin += d.len;
    }
    // Walk forward to find the end of the last non-space character: safe with any bytes.
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < s.size();) {
        const Decoded d = decode_at(s, pos);
        pos += d.len;
        if (!is_white_space(d.cp)) end = pos;
    }
    return s.substr(begin, end - begin);
}

namespace {

// Lower-cases ASCII and the Cyrillic letters U+0400..U+045F in place (their lower case has the same
// UTF-8 length); false at the first character whose mapping is not known here.
bool lower_in_place(char* p, std::size_t n) {
    for (std::size_t i = 0; i < n;) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c < 0x80) {
            if (c >= 'A' && c <= 'Z') p[i] = static_cast<char>(c + 0x20);
            ++i;
            continue;
        }
        if ((c == 0xD0 || c == 0xD1) && i + 1 < n && (static_cast<unsigned char>(p[i + 1]) & 0xC0) == 0x80) {
            char32_t cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(p[i + 1]) & 0x3F);
            if (cp > 0x045F) return false;
            if (cp >= 0x0410 && cp <= 0x042F) {
                cp += 0x20;
            } else if (cp <= 0x040F) {
                cp += 0x50;
            }
            p[i] = static_cast<char>(0xC0 | (cp >> 6));
            p[i + 1] = static_cast<char>(0x80 | (cp & 0x3F));
            i += 2;
            continue;
        }
        // General punctuation U+2000..U+206F has no case.
        if (c == 0xE2 && i + 2 < n &&
            (static_cast<unsigned char>(p[i + 1]) == 0x80 || static_cast<unsigned char>(p[i + 1]) == 0x81)) {
            const char32_t cp = 0x2000 | ((static_cast<unsigned char>(p[i + 1]) & 0x3F) << 6) |
                                (static_cast<unsigned char>(p[i + 2]) & 0x3F);
            if (cp > 0x206F || (static_cast<unsigned char>(p[i + 2]) & 0xC0) != 0x80) return false;
            i += 3;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

void append_lower(std::string& out, std::string_view s) {
    // Names and keywords are Latin and Cyrillic: lower them here and leave the rest to Qt.
    const std::size_t mark = out.size();
    out.append(s);
    if (lower_in_place(out.data() + mark, s.size())) return;
    out.resize(mark);
    const QByteArray lowered =
        QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toLower().toUtf8();
    out.append(lowered.constData(), static_cast<std::size_t>(lowered.size()));
}

std::string to_lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    append_lower(out, s);
    return out;
}

}  // namespace tamvex::emoji_text
