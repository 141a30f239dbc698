#pragma once

#include <cstdint>
#include <vector>

#include "records/user.h"

namespace tamvex {

// Takes every server with the id out of the list; the others keep their order. False when none had it.
bool remove_server_record(std::vector<Server>& servers, std::int64_t server_id);

// Takes a channel or category out of every server; channels of a removed category move out of
// any category. False when no server had it.
bool remove_channel_record(std::vector<Server>& servers, std::int64_t channel_id);

}  // namespace tamvex
