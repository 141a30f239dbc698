#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

namespace tamvex {

using Json = nlohmann::ordered_json;

// An integer read the forgiving way invites and preferences need it: integers as they are (unsigned
// ones saturated), fractions cut toward zero and saturated, decimal texts parsed whole without
// trimming. Anything else gives none.
std::optional<std::int64_t> json_i64(const Json& v);

// A whole text as a decimal integer with an optional sign, no trimming; none when it does not fit.
std::optional<std::int64_t> parse_i64_decimal(std::string_view s);

// A string verbatim, a number written out (integers in plain decimal), anything else empty.
std::string json_to_text(const Json& v);

// The shortest text that reads back to the same double: "12.5", "3.0", "1e20", "1e-7".
std::string double_text(double d);

// Copies the string members of a JSON object into `map` (a later key replaces an earlier value);
// members of any other type are skipped. Anything but an object adds nothing.
void collect_string_entries(std::unordered_map<std::string, std::string>& map, const Json& entries);

}  // namespace tamvex
