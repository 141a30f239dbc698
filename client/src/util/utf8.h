#pragma once

#include <string>
#include <string_view>

namespace tamvex {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s);

// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t cp);

}  // namespace tamvex
