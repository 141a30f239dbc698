/*
 * Joins strings, characters and whole numbers into one string, choosing an append overload for
 * each part by its type.
 */
#pragma once

// String building without <format> (not in this toolchain's library).

#include <concepts>
#include <string>
#include <string_view>

namespace tamvex::detail {

inline void append_text(std::string& out, std::string_view s) {
    out.append(s);
}
inline void append_text(std::string& out, char c) {
    out.push_back(c);
}
template <std::integral T>
requires(!std::same_as<T, char> && !std::same_as<T, bool>) void append_text(std::string& out, T v) {
    out += std::to_string(v);
}

// Parts are appended from left to right: "#", 480, "x", 270 gives "#480x270".
template <class... A>
std::string join_text(const A&... parts) {
    std::string out;
    (append_text(out, parts), ...);
    return out;
}

}  // namespace tamvex::detail
