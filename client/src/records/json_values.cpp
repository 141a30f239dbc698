/*
 * Converts JSON scalars to 64-bit integers and to text, with a fallback where a type does not fit.
 * json_i64 chooses by stored type: floats go through saturate_double and texts through
 * parse_i64_decimal. json_to_text writes values out and leaves floats to double_text. Nothing here
 * keeps state between calls.
 */
#include "records/json_values.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tamvex {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Casting a double outside the int64 range is undefined, so the limits are tested first.
// Not-a-number gives 0, 12.9 gives 12 and -12.9 gives -12.
std::int64_t saturate_double(double d) {
    if (std::isnan(d)) return 0;
    d = std::trunc(d);
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (d >= 9223372036854775808.0) return kMax;
    // -2^63 itself fits, hence < here but >= above.
    if (d < -9223372036854775808.0) return kMin;
    return static_cast<std::int64_t>(d);
}

}  // namespace

std::optional<std::int64_t> parse_i64_decimal(std::string_view s) {
    bool neg = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    std::uint64_t mag = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication: mag * 10 + digit stays within uint64 exactly when mag
        // is at most (max - digit) / 10.
        if (mag > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        mag = mag * 10 + digit;
    }
    if (neg) {
        // The negative side reaches one further, so a magnitude of 2^63 is allowed; subtracting
        // from 0 in unsigned arithmetic gives its bit pattern without signed overflow.
        if (mag > static_cast<std::uint64_t>(kMax) + 1) return std::nullopt;
        return static_cast<std::int64_t>(0 - mag);
    }
    if (mag > static_cast<std::uint64_t>(kMax)) return std::nullopt;
    return static_cast<std::int64_t>(mag);
}

std::optional<std::int64_t> json_i64(const Json& v) {
    switch (v.type()) {
        case Json::value_t::number_integer:
            return *v.get_ptr<const Json::number_integer_t*>();
        case Json::value_t::number_unsigned: {
            const auto u = *v.get_ptr<const Json::number_unsigned_t*>();
            return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
        }
        case Json::value_t::number_float:
            return saturate_double(*v.get_ptr<const Json::number_float_t*>());
        case Json::value_t::string:
            // A text that is too large gives none, unlike a number, which saturates.
            return parse_i64_decimal(*v.get_ptr<const Json::string_t*>());
        default:
            return std::nullopt;
    }
}

std::string double_text(double d) {
    if (!std::isfinite(d)) return std::isnan(d) ? "NaN" : (d < 0 ? "-inf" : "inf");
    // to_chars in scientific form gives the shortest round-trip digits; lay them out again the
    // way the server's JSON writer does (plain up to 16 integer digits, exponent beyond).
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (!sci.empty() && sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    const auto epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos))
        if (c != '.') digits.push_back(c);
    int exp = 0;
    // from_chars accepts no leading plus, so the one in e+20 is stepped over.
    std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+'), sci.data() + sci.size(), exp);
    // The sign is already in out, so negative zero becomes -0.0.
    if (digits == "0") return out + "0.0";
    const int len = static_cast<int>(digits.size());
    const int kk = exp + 1;  // position of the decimal point relative to the digits
    if (len <= kk && kk <= 16) {
        // 1500 has digits 15 and kk 4: two zeros are added, giving 1500.0.
        out += digits;
        out.append(static_cast<std::size_t>(kk - len), '0');
        out += ".0";
    } else if (0 < kk && kk <= 16) {
        // 12.5 has digits 125 and kk 2, so the point falls after 12.
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out.push_back('.');
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (-5 < kk && kk <= 0) {
        // 0.00015 has digits 15 and kk -3, so three zeros follow the point.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        // 1e16 has kk 17 and 1e-7 has kk -6, both outside the plain ranges; the exponent written
        // is kk - 1.
        out.push_back(digits[0]);
        if (len > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        out.push_back('e');
        out += std::to_string(kk - 1);
    }
    return out;
}

std::string json_to_text(const Json& v) {
    switch (v.type()) {
        case Json::value_t::string:
            return *v.get_ptr<const Json::string_t*>();
        case Json::value_t::number_integer:
            return std::to_string(*v.get_ptr<const Json::number_integer_t*>());
        case Json::value_t::number_unsigned:
            return std::to_string(*v.get_ptr<const Json::number_unsigned_t*>());
        case Json::value_t::number_float:
            return double_text(*v.get_ptr<const Json::number_float_t*>());
        default:
            return {};
    }
}

void collect_string_entries(std::unordered_map<std::string, std::string>& map, const Json& entries) {
    // items() on an array would yield its indexes as keys, so ["a"] would add an entry under "0".
    if (!entries.is_object()) return;
    for (const auto& [key, value] : entries.items())
        if (const auto* s = value.get_ptr<const Json::string_t*>()) map.insert_or_assign(key, *s);
}

}  // namespace tamvex
