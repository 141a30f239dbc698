#pragma once

#include <string>
#include <string_view>

namespace tamvex::ui {

// A name from outside (a server, role, channel or user name) set beside other text: wrapped in a
// first-strong isolate, so its own direction marks (a U+202E override) end with it.
inline std::string isolated(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 6);
    out += "\u2068";
    out += name;
    out += "\u2069";
    return out;
}

}  // namespace tamvex::ui
