/*
 * Decodes, checks, repairs, encodes and cuts UTF-8 text held in string views. Decoding, validation
 * and repair share one strict check of a single sequence, so they agree on what is broken.
 * Counting and offsets look only at lead bytes and accept malformed text as it stands. The
 * trimming and word functions return views into the caller's bytes, which must outlive them.
 */
#include "util/utf8.h"

#include <cstdint>

namespace tamvex {

namespace {

// The length of the well-formed sequence at `pos` and its code point; 0 when there is none.
std::size_t well_formed_at(std::string_view s, std::size_t pos, char32_t& cp) {
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    const std::size_t len = utf8_sequence_length(c);
    // ASCII has already returned, so a length of 1 here is a stray continuation byte or one that
    // cannot lead. Comparing with what is left after `pos` keeps the loop below inside the text.
    if (len == 1 || len > s.size() - pos) return 0;
    // The shift leaves just the lead byte's payload bits. For E2 82 AC the mask is 0x0F, so v
    // starts at 2, becomes 0x82 and ends as 0x20AC.
    std::uint32_t v = c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(s[pos + k]);
        if (!utf8_is_continuation(cc)) return 0;
        v = (v << 6) | (cc & 0x3F);
    }
    // The smallest code point each length may carry, indexed by length. C0 80 has a length of 2
    // but decodes to 0, below 0x80, so it is refused as overlong.
    static constexpr std::uint32_t kMinOf[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < kMinOf[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    cp = v;
    return len;
}

}  // namespace

Utf8Char utf8_decode(std::string_view s, std::size_t pos) {
    char32_t cp = 0;
    const std::size_t len = well_formed_at(s, pos, cp);
    if (len == 0) return {0xFFFD, 1};
    return {cp, len};
}

bool valid_utf8(std::string_view s) {
    char32_t cp = 0;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = well_formed_at(s, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string utf8_sanitize(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    char32_t cp = 0;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = well_formed_at(s, i, cp);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            // Moving on by a single byte lets a good character right after the damage survive. A
            // cut E2 82 therefore becomes two replacement characters, and the result can outgrow
            // the reserved size.
            ++i;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::size_t utf8_encode(char32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

void utf8_append(std::string& out, char32_t cp) {
    char buf[4];
    out.append(buf, utf8_encode(cp, buf));
}

std::size_t utf8_count(std::string_view s) {
    std::size_t n = 0;
    for (const char c : s) n += !utf8_is_continuation(static_cast<unsigned char>(c));
    return n;
}

std::size_t utf8_offset_of(std::string_view s, std::size_t n) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (utf8_is_continuation(static_cast<unsigned char>(s[i]))) continue;
        // Tested before counting, so `n` is zero-based: in "aé" index 1 gives offset 1, and index
        // 2 falls through to the size.
        if (seen == n) return i;
        ++seen;
    }
    return s.size();
}

std::size_t utf8_back_to_lead(std::string_view s, std::size_t end) {
    std::size_t i = end - 1;
    // A sequence has at most three continuation bytes, so a longer run is damaged and the walk
    // stops inside it. Callers must check that what starts here really reaches `end`.
    for (int steps = 0; steps < 3 && i > 0 && utf8_is_continuation(static_cast<unsigned char>(s[i])); ++steps) --i;
    return i;
}

std::string_view utf8_first(std::string_view s, std::size_t n) {
    return s.substr(0, utf8_offset_of(s, n));
}

std::size_t utf8_floor(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return s.size();
    while (pos > 0 && utf8_is_continuation(static_cast<unsigned char>(s[pos]))) --pos;
    return pos;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode(std::string_view s) {
    std::size_t a = 0;
    while (a < s.size()) {
        const Utf8Char c = utf8_decode(s, a);
        if (!is_unicode_space(c.cp)) break;
        a += c.len;
    }
    s.remove_prefix(a);
    // Step back over trailing spaces. A space is whole and valid, so it starts where a forward
    // walk would start a character.
    std::size_t end = s.size();
    while (end > 0) {
        const std::size_t at = utf8_back_to_lead(s, end);
        const auto [c, len] = utf8_decode(s, at);
        // For the bytes 20 80 the step back lands on the space, which ends at 1 and not at 2. The
        // stray byte thus stops the trimming instead of being cut off with the space.
        if (at + len != end || !is_unicode_space(c)) break;
        end = at;
    }
    return s.substr(0, end);
}

std::vector<std::string_view> split_unicode_words(std::string_view s) {
    std::vector<std::string_view> out;
    // npos means that no word is open; otherwise this is the offset where the current one began.
    std::size_t start = std::string_view::npos;
    for (std::size_t pos = 0; pos < s.size();) {
        const Utf8Char c = utf8_decode(s, pos);
        if (is_unicode_space(c.cp)) {
            if (start != std::string_view::npos) out.push_back(s.substr(start, pos - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = pos;
        }
        pos += c.len;
    }
    // A word that runs to the end of the text has no space after it to close it.
    if (start != std::string_view::npos) out.push_back(s.substr(start));
    return out;
}

}  // namespace tamvex
