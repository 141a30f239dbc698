#pragma once

// Small readers the server-event handlers share: a missing key reads as null.

#include "app/view_types.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>

namespace tamvex::event_read {

using Json = nlohmann::ordered_json;

inline const Json& field(const Json& event, const char* key) {
    if (!event.is_object()) return kNullJson;
    auto it = event.find(key);
    return it == event.end() ? kNullJson : *it;
}

// A JSON integer within the signed 64-bit range.
inline std::optional<std::int64_t> integer_in_range(const Json& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::int64_t(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

// A non-negative JSON integer below 2^32, else 0 (stream, audio and layer ids, picture sizes).
inline std::uint32_t u32_or_zero(const Json& v) {
    auto n = integer_in_range(v);
    return n && *n >= 0 && *n <= 0xFFFFFFFFLL ? std::uint32_t(*n) : 0;
}

}  // namespace tamvex::event_read
