#pragma once

// The main window root's housekeeping before it draws: the text left for the composer, the layers
// whose subject is gone, the composer's placeholder for the open channel, and the sounds of layers
// opening and closing. The views drawn after it change nothing.

#include <cstdint>
#include <string_view>

namespace tamvex {
struct AppView;
}

namespace tamvex::ui {

// The sounding layers open now, one bit each: the large ones in bits 0-7, the small popups above.
std::uint32_t sounding_layers_mask(const AppView& app);
// "open" when a large layer opened, "pop" when only small ones did, "close" when a large one
// went; empty for nothing (small popups close quietly; an opening wins over a close).
std::string_view layer_sound(std::uint32_t before, std::uint32_t now);

// Runs the steps; the layers' steps and the placeholder only in the main phase.
void root_frame_steps(AppView& app);

}  // namespace tamvex::ui
