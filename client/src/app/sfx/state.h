#pragma once

// The sound-effect fields of the view: the interface sounds' rate limit, the delayed click and the
// typing sounds' variants, and the player thread. UI thread only.

#include "app/view_types.h"
#include "sfx/player.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tamvex {

struct SfxState {
    bool pending_click = false;
    std::uint64_t pending_click_id = 0;
    std::uint64_t click_counter = 0;
    Instant last_ui_sound{};  // the view sets it one second before its creation
    std::optional<Instant> last_typing_sound;
    std::uint64_t last_key_variant = 9;  // none yet
    std::optional<std::pair<std::string, std::uint64_t>> preview;
    std::uint64_t preview_counter = 0;
    float press_x = 0, press_y = 0;
    std::uint8_t press_state = 2;  // 0 press not over a hand cursor, 1 over one, 2 no press recorded
    // The view's player thread (started by its first sound); it ends with the view. Shared so that a
    // running preview can hold it weakly.
    std::shared_ptr<SfxThread> player;
};

}  // namespace tamvex
