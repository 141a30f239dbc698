/*
 * Turns sizes, rates, counts, names and colour texts into what the views show or compute with. The
 * number formatters choose a unit by the raw value and print through fixed, which ignores the
 * locale; those that want a decimal comma swap it in afterwards.
 */
#include "ui/text/format.h"

#include <QString>
#include <charconv>
#include <string_view>

#include "records/read.h"
#include "util/hex_colour.h"
#include "util/utf8.h"

namespace tamvex::ui {

namespace {

// Fixed decimals, a point as the separator whatever the process locale says; ties go to even.
std::string fixed(double v, int decimals) {
    char buf[400];  // room for the largest double in fixed notation
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return "0";
    // to_chars writes no terminating zero, so its end pointer sets the length.
    return std::string(buf, end);
}

std::string with_comma(std::string s) {
    for (char& c : s)
        if (c == '.') c = ',';
    return s;
}

constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;

}  // namespace

// The whole KB figure follows the ties-to-even rule: 1536 bytes are 1.5 and show as 2, 2560 bytes
// are 2.5 and show as 2 as well.
std::string format_file_size(std::uint64_t n) {
    const double d = static_cast<double>(n);
    if (n < kKiB) return std::to_string(n) + " Б";
    if (n < kMiB) return fixed(d / 1024, 0) + " КБ";
    if (n < kGiB) return fixed(d / 1024 / 1024, 1) + " МБ";
    return fixed(d / 1024 / 1024 / 1024, 1) + " ГБ";
}

// Zeros go first and then the point, so zeros before the point survive: 10 becomes "10.00", "10.",
// "10".
std::string format_trimmed_decimal(float value) {
    std::string s = fixed(value, 2);
    while (!s.empty() && s.back() == '0') s.pop_back();
    while (!s.empty() && s.back() == '.') s.pop_back();
    return s + "×";
}

std::string initials(std::string_view name) {
    const std::string_view t = trim_ws(name);
    // The offset is in bytes but counts whole characters, so a Cyrillic letter is not cut in half.
    const std::string_view two = t.substr(0, utf8_offset_of(t, 2));
    if (two.empty()) return "?";
    return QString::fromUtf8(two.data(), static_cast<qsizetype>(two.size())).toUpper().toStdString();
}

std::optional<std::uint32_t> parse_hex_rgb(std::string_view text) {
    return read_hex_rgb(text);
}

std::optional<std::uint32_t> parse_color(std::string_view text) {
    const std::string_view d = hex_colour_digits(text);
    if (d.size() == 6) return read_hex_digits(d);
    if (d.size() != 3) return std::nullopt;
    const auto v = read_hex_digits(d);
    if (!v) return std::nullopt;
    // Each short digit is doubled, as 17 is 0x11: "#f80" gives 15, 8 and 0, then 0xFF, 0x88 and
    // 0x00, packed as 0xFF8800.
    const std::uint32_t r = (*v >> 8) & 0xF, g = (*v >> 4) & 0xF, b = *v & 0xF;
    return (r * 17) << 16 | (g * 17) << 8 | b * 17;
}

std::string count_badge_text(std::int64_t count) {
    // A count below zero (a stale unread figure) reads as nothing unread.
    if (count < 0) return "0";
    if (count >= 100) return "99+";
    return std::to_string(count);
}

// Steps are decimal, tested from the largest down. From 10 million the decimal is dropped:
// 2'500'000 shows "2,5", 12'000'000 shows "12". Zero, negative values and NaN fail every test and
// give "0".
std::string format_bitrate(double x) {
    if (x >= 10'000'000) return fixed(x / 1e6, 0) + " Мбит/с";
    if (x >= 1'000'000) return with_comma(fixed(x / 1e6, 1)) + " Мбит/с";
    if (x >= 1000) return fixed(x / 1000, 0) + " кбит/с";
    if (x > 0) return "<1 кбит/с";
    return "0";
}

std::string format_traffic_bytes(std::uint64_t n) {
    const double d = static_cast<double>(n);
    if (n < kKiB) return std::to_string(n) + " Б";
    if (n < kMiB) return fixed(d / 1024, 0) + " КБ";
    if (n < kGiB) return with_comma(fixed(d / static_cast<double>(kMiB), 1)) + " МБ";
    return with_comma(fixed(d / static_cast<double>(kGiB), 2)) + " ГБ";
}

}  // namespace tamvex::ui
