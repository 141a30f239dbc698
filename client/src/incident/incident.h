#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamvex {

using IncidentFields = std::vector<std::pair<std::string, nlohmann::ordered_json>>;

// Appends one line to the incident log. Callable from any thread; never fails visibly.
void append_incident(std::string_view event, const IncidentFields& fields = {});

}  // namespace tamvex
