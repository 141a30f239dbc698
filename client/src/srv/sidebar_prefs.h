#pragma once

// Collapsed categories ("cats") and notification mutes ("mutes") in the preferences document. The
// callers queue the save ("cats" 800 ms, "mutes" 400 ms) and re-render.

#include <cstdint>
#include <string>
#include <string_view>

#include "records/user.h"
#include "records/json_values.h"

namespace tamvex {

bool is_category_collapsed(const Json& prefs, std::int64_t category_id);
enum class CollapseMode : std::uint8_t { Expand = 0, Collapse = 1, Toggle = 2 };
// Returns the new state.
bool set_category_collapsed(Json& prefs, std::int64_t category_id, CollapseMode mode);
void set_all_categories_collapsed(Json& prefs, const Server& server, bool collapse);

// Removes the "mutes" entries no longer in force (non-numbers, 0 .. now); -1 and the like stay.
void drop_lapsed_mutes(Json& prefs, std::int64_t now_ms);
// 0 removes the mute, a negative duration mutes until turned back on, a positive one for that long.
void set_mute(Json& prefs, std::string_view key, std::int64_t duration_ms, std::int64_t now_ms);

struct MuteExpiry {
    bool has_deadline = false;
    std::int64_t next_deadline = 0;
    friend bool operator==(const MuteExpiry&, const MuteExpiry&) = default;
};
// The earliest positive deadline among the "mutes" entries.
MuteExpiry mute_expiry(const Json& prefs);

// "пока не включишь", "до 14:05", "до завтра 00:10", "до 3 мар. 14:05", or empty when not muted.
std::string mute_until_label(const Json& prefs, std::string_view key, std::int64_t now_ms);
// The local time of an end: "14:05" today, "завтра 14:05" tomorrow, else "3 мар. 14:05".
std::string format_until_time(std::int64_t end_ms, std::int64_t now_ms);

// The system clock in milliseconds since 1970; 0 before it.
std::int64_t system_now_ms();

}  // namespace tamvex
