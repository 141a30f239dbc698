/*
 * Reads a colour in two steps: hex_colour_digits strips the surroundings, then read_hex_digits
 * converts what is left.
 */
#include "util/hex_colour.h"

namespace tamvex {

namespace {

bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string_view hex_colour_digits(std::string_view s) {
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    while (!s.empty() && s.front() == '#') s.remove_prefix(1);
    // White space behind the "#" stays, so "# ff0000" fails later.
    return s;
}

std::optional<std::uint32_t> read_hex_digits(std::string_view digits) {
    // Eight digits of four bits fill the 32-bit value; a ninth would push the first one out.
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : digits) {
        const int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        v = v << 4 | static_cast<std::uint32_t>(d);
    }
    return v;
}

std::optional<std::uint32_t> read_hex_rgb(std::string_view text) {
    const std::string_view d = hex_colour_digits(text);
    // Refuses "#fff" and "#ff00aa80", whose digits read_hex_digits alone would accept.
    if (d.size() != 6) return std::nullopt;
    return read_hex_digits(d);
}

}  // namespace tamvex
