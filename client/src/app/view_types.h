#pragma once

// The names every feature of the view's state uses.

#include <nlohmann/json.hpp>

#include <chrono>

namespace tamvex {

using Json = nlohmann::ordered_json;
using Instant = std::chrono::steady_clock::time_point;

// What a look-up of a missing key reads as.
inline const Json kNullJson;

}  // namespace tamvex
