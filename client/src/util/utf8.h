#pragma once
// The one UTF-8 reader of the client: decoding, counting and cutting by code points.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tamvex {

// A byte of the form 10xxxxxx: it only continues a sequence.
constexpr bool utf8_is_continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// The length a lead byte announces, 2 to 4; 1 for ASCII and for a byte that starts no sequence.
constexpr std::size_t utf8_sequence_length(unsigned char b) {
    return b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
}

// One code point and the bytes it takes.
struct Utf8Char {
    char32_t cp;
    std::size_t len;
};

// The code point at `pos` (< s.size()). A malformed, cut or overlong sequence, a surrogate or a value
// above U+10FFFF reads as U+FFFD of one byte, so a caller always moves on.
Utf8Char utf8_decode(std::string_view s, std::size_t pos);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s);

// `s` with each byte that is not part of a well-formed sequence replaced by U+FFFD.
std::string utf8_sanitize(std::string_view s);

// Writes `cp` (at most U+10FFFF) at `out`, which has room for four bytes; the bytes written.
std::size_t utf8_encode(char32_t cp, char* out);
void utf8_append(std::string& out, char32_t cp);

// Code points counted by their lead bytes: every byte that is not a continuation starts one. These
// never read past the text and need no allocation (the crash handler uses them).
std::size_t utf8_count(std::string_view s);
// The byte offset where the code point with index `n` starts; s.size() when the text has fewer.
std::size_t utf8_offset_of(std::string_view s, std::size_t n);

// The first `n` code points of `s` (all of it when it has fewer).
std::string_view utf8_first(std::string_view s, std::size_t n);
// The byte offset `pos` moved back to the start of the code point it falls in, so a cut there splits
// no sequence; s.size() when `pos` is at or past the end.
std::size_t utf8_floor(std::string_view s, std::size_t pos);

// The start of the code point that ends at `end` (0 < end <= s.size()): back over at most three
// continuation bytes, never before the text's start.
std::size_t utf8_back_to_lead(std::string_view s, std::size_t end);

// The White_Space property.
bool is_unicode_space(char32_t c);
// `s` without white space at either end; broken bytes are never taken for spaces.
std::string_view trim_unicode(std::string_view s);
// The words of `s`: the runs between white space, none empty.
std::vector<std::string_view> split_unicode_words(std::string_view s);

}  // namespace tamvex
