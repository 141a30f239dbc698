#pragma once
// The voice stage's focused tile and the pop-out stream window's title.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "records/read.h"

namespace tamvex::ui {

inline constexpr std::string_view kOwnScreenTile = "screen:self";

// "user:" + id.
std::string member_tile_key(std::string_view user_id);

// The tile to show large: the user's choice while it still exists, else the own share, else the other
// person of a call of one or two; none for the plain grid.
std::optional<std::string> resolve_stream_tile_key(std::span<const std::string> member_ids, std::string_view own_id,
                                                   bool own_share_here, const std::optional<std::string>& focused);

// The record's "display" text when it is a string (also an empty one); "Стрим" otherwise.
std::string stream_window_title(const std::map<std::uint32_t, Json>& streams, std::uint32_t stream_id);

}  // namespace tamvex::ui
