#pragma once

// What the record tests read from: JSON written as text, and the extremes of the record numbers.

#include "records/json_values.h"

#include <cstdint>
#include <limits>

namespace tamvex {

inline Json J(const char* text) {
    return Json::parse(text);
}

inline constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

}  // namespace tamvex
