#pragma once
// UTF-8 helpers of the emoji module: decoding, Unicode white space, full lower-casing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/utf8.h"

namespace tamvex::emoji_text {

// The code point at `pos` and its byte length; a malformed or cut sequence reads as U+FFFD of one byte.
struct Decoded {
    char32_t cp;
    std::size_t len;
};
Decoded decode_at(std::string_view s, std::size_t pos);

// The White_Space property.
bool is_white_space(char32_t cp);

// `s` with white space removed at both ends.
std::string_view trim(std::string_view s);

// Full Unicode lower-casing (a character may lower-case to several).
std::string to_lower(std::string_view s);
void append_lower(std::string& out, std::string_view s);

}  // namespace tamvex::emoji_text
