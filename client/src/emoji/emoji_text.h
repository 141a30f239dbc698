#pragma once
// Text helpers of the emoji module: full lower-casing (white space and trimming are util/utf8.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/utf8.h"

namespace tamvex::emoji_text {

// Full Unicode lower-casing (a character may lower-case to several).
std::string to_lower(std::string_view s);
void append_lower(std::string& out, std::string_view s);

}  // namespace tamvex::emoji_text
