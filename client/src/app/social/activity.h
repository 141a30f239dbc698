#pragma once

// What other users are doing, as the activity store holds it: whole lists and the one line the
// lists of people show.

#include "app/view_types.h"

#include <optional>
#include <string>
#include <string_view>

namespace tamvex {

struct AppView;

// The own id gives the own published list; anyone else their stored list, or an empty one.
Json activities_of_user(const AppView& view, std::string_view user_id);
// "Играет в …", "Слушает …" or "Смотрит …" from the first activity; none when it cannot be made.
std::optional<std::string> format_activity_line(const AppView& view, std::string_view user_id);
// The icon of the first activity's type ("music", "play", "gamepad"); empty for any other.
std::string_view activity_icon(const AppView& view, std::string_view user_id);

}  // namespace tamvex
