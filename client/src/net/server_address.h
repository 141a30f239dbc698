#pragma once

#include <string>
#include <string_view>

namespace tamvex {

// The server's base address, without a trailing "/": VDRM_API_URL trimmed when not empty; else the
// trimmed "vdrm-url.txt" of the data folder when it begins with "http"; else the built-in default.
std::string resolve_api_base();
// The built-in default (a build setting).
std::string_view default_api_base();

}  // namespace tamvex
