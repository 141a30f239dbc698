#pragma once
// The one reader of a colour written as "#rrggbb": stored settings and typed texts alike.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tamvex {

// `text` without ASCII white space (space, tab, line feed, vertical tab, form feed, carriage
// return) around it and without its leading "#"s. Other white space is part of the text, so a
// stored value reads the same whatever the locale or the Unicode tables say.
std::string_view hex_colour_digits(std::string_view text);

// The value of hexadecimal digits of either case; nothing for an empty text, a non-digit, or more
// than eight digits.
std::optional<std::uint32_t> read_hex_digits(std::string_view digits);

// "#rrggbb" as 0xRRGGBB: white space and "#"s as hex_colour_digits takes them off, then exactly
// six hexadecimal digits.
std::optional<std::uint32_t> read_hex_rgb(std::string_view text);

}  // namespace tamvex
