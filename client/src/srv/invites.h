#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "records/json_values.h"

namespace tamvex {

// Whether an existing invite may be handed out again: still valid, without a use limit, and not
// expiring within a day of now. A value that is not an object counts as reusable.
bool invite_is_reusable(const Json& invite, std::int64_t now_ms);

// The invites of the list that the signed-in user made and that can still be handed out.
// Takes the list by value and moves the kept invites out: copying a hostile value could recurse too deep.
std::vector<Json> select_own_reusable_invites(std::vector<Json> invites, std::string_view me_tid,
                                              std::int64_t now_ms);

}  // namespace tamvex
