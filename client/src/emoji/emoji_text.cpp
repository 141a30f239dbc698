#include "emoji/emoji_text.h"

#include <QString>

#include "util/utf8.h"

namespace tamvex::emoji_text {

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
        const Utf8Char ch = utf8_decode(std::string_view(p, n), i);
        if (ch.len == 2 && ch.cp >= 0x0400 && ch.cp <= 0x045F) {
            char32_t cp = ch.cp;
            if (cp >= 0x0410 && cp <= 0x042F) {
                cp += 0x20;
            } else if (cp <= 0x040F) {
                cp += 0x50;
            }
            i += utf8_encode(cp, p + i);
            continue;
        }
        // General punctuation U+2000..U+206F has no case.
        if (ch.len == 3 && ch.cp >= 0x2000 && ch.cp <= 0x206F) {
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
