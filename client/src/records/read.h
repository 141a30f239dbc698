#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tamvex {

// The one JSON value type of the client; readers only borrow it.
using Json = nlohmann::ordered_json;

// Why a record could not be read. Callers never show it: it goes to the log at most.
struct ReadError {
    std::string message;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

// Lenient values of the server's JSON. None of them fails.

// A user id: a string verbatim, a number written out ("42", "-7", "12.5", "3.0"), anything else empty.
std::string lenient_id(const Json& v);
// A number (unsigned saturated, fractions cut and clamped) or a trimmed decimal text; anything else 0.
std::int64_t lenient_int(const Json& v);
// As lenient_int, but none wherever lenient_int gives 0 for want of a number.
std::optional<std::int64_t> optional_lenient_int(const Json& v);
// Only a JSON integer within the signed 64-bit range.
std::optional<std::int64_t> strict_i64(const Json& v);

// How deep a server value may nest where the client keeps it or walks it.
inline constexpr std::size_t kMaxValueDepth = 64;

// Whether v nests no deeper than limit (a scalar has depth 0). Iterative: a hostile value may be
// nested far deeper than the stack could follow.
bool json_depth_at_most(const Json& v, std::size_t limit);

// The White_Space property: what a trim removes and what splits words.
bool is_unicode_space(char32_t c);
// Unicode white space (the characters a trim removes) at both ends of a UTF-8 text.
std::string_view trim_ws(std::string_view s);
inline bool is_blank(std::string_view s) {
    return trim_ws(s).empty();
}
// Full Unicode lower-case mapping of a UTF-8 text.
std::string to_lower_unicode(std::string_view s);

// Dropped list elements are logged through this sink (default: standard error, first lines only).
using DropSink = void (*)(std::string_view what, std::string_view why);
void set_drop_sink(DropSink sink);
// How many list elements were dropped in this process; for tests and diagnostics.
std::uint64_t dropped_elements();

}  // namespace tamvex
