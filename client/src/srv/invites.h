#pragma once

#include <cstdint>

#include "srv/json_values.h"

namespace tamvex {

// Whether an existing invite may be handed out again: still valid, without a use limit, and not
// expiring within a day of now. A value that is not an object counts as reusable.
bool invite_is_reusable(const Json& invite, std::int64_t now_ms);

}  // namespace tamvex
