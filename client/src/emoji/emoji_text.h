#pragma once
// Text helpers of the emoji module: Unicode white space, full lower-casing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/utf8.h"

namespace tamvex::emoji_text {

// The White_Space property.
bool is_white_space(char32_t cp);

// `s` with white space removed at both ends.
std::string_view trim(std::string_view s);

// Full Unicode lower-casing (a character may lower-case to several).
std::string to_lower(std::string_view s);
void append_lower(std::string& out, std::string_view s);

}  // namespace tamvex::emoji_text
