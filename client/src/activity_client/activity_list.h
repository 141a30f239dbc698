#pragma once

// The own activity list as it is published: at most a game and then a media entry, built from the
// helper's last reply and the activity preferences. A switch that is missing or not a boolean is
// off, so nothing is published until the user turned it on.

#include <nlohmann/json.hpp>

#include <string>

namespace tamvex {

// activity.<key>: only the boolean false is off; missing or another type counts as on.
bool activity_switch_on(const nlohmann::ordered_json& prefs, const char* key);
// `allowed`: the view is in its main phase and the user is not invisible.
nlohmann::ordered_json build_activity_list(const nlohmann::ordered_json& prefs,
                                           const nlohmann::ordered_json& snapshot, bool allowed);
// The list without playback positions, as compact JSON: equal texts are the same activity.
std::string activity_signature(const nlohmann::ordered_json& list);
// The first entry with a positive integer "duration", else none.
const nlohmann::ordered_json* first_timed_entry(const nlohmann::ordered_json& list);

}  // namespace tamvex
