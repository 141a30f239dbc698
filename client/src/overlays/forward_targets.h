#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "overlays/forward_target.h"
#include "records/state.h"
#include "records/user.h"

namespace tamvex {

// Everything the signed-in user `me` can forward to: the direct-message conversations in list
// order, then the text channels they may write in, server by server in display order.
std::vector<ForwardTarget> forward_targets(const std::vector<Dm>& dms, const std::vector<Server>& servers,
                                           const std::unordered_map<std::string, std::string>& friend_aliases,
                                           std::string_view me);

// Targets whose search text holds the (trimmed, lower-cased) query; an empty query keeps all.
std::vector<ForwardTarget> filter_forward_targets(std::vector<ForwardTarget> targets, std::string_view query);

}  // namespace tamvex
