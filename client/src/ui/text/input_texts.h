#pragma once
// What the client puts into its text inputs: placeholders, the picker's saved queries and the
// composer's animation duration.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/read.h"

namespace tamvex::ui {

// Picker tabs: 0 GIF, 1 stickers, 2 emoji. Any other tab has no placeholder.
std::string_view picker_search_placeholder(std::uint8_t tab);

// The composer's placeholder for the open channel.
enum class ComposerTarget { None, ServerChannel, DirectMessage };
std::string composer_placeholder(ComposerTarget target, std::string_view name);

// The picker's search query of each tab: switching tabs keeps what was typed on the tab left.
struct PickerQueries {
    std::array<std::string, 3> saved;
    std::uint8_t current = 0;
    // Saves `shown` as the current tab's query and makes `tab` current; gives the query to show,
    // none when `tab` is current already or not a tab.
    std::optional<std::string> switch_to(std::uint8_t tab, std::string_view shown);
};

// The composer's animation in ms: 0 with "anim" false or reduced motion, else "animSpeed"
// (1 when missing or not a number) clamped to 0.5 .. 2 times 90 ms.
std::uint32_t composer_animation_ms(const Json& prefs, bool reduced_motion);

}  // namespace tamvex::ui
