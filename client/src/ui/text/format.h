#pragma once
// Sizes, numbers, rates and colours as the views show them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamvex::ui {

// "512 Б", "12 КБ", "1.5 МБ", "2.0 ГБ": binary steps, a point as the separator.
std::string format_file_size(std::uint64_t bytes);
// Two decimals with trailing zeros and point dropped, then "×": 1.25 gives "1.25×", 2.0 gives "2×".
std::string format_trimmed_decimal(float value);
// The first two characters of the trimmed name in upper case; "?" for a blank name.
std::string initials(std::string_view name);
// "#rrggbb" (any number of leading "#", ASCII white space around) as 0xRRGGBB.
std::optional<std::uint32_t> parse_hex_rgb(std::string_view text);
// As parse_hex_rgb, also the short form "#rgb". The result stays packed until it reaches an element.
std::optional<std::uint32_t> parse_color(std::string_view text);
// The text of a count badge: 0 to 99 as they are, "99+" above; a negative count shows as 0.
std::string count_badge_text(std::int64_t count);

// The voice connection popup's figures: "2,5 Мбит/с", "640 кбит/с", "<1 кбит/с", "0".
std::string format_bitrate(double bits_per_second);
// "512 Б", "2 КБ", "5,5 МБ", "3,00 ГБ": binary steps, a comma as the separator.
std::string format_traffic_bytes(std::uint64_t bytes);

}  // namespace tamvex::ui
