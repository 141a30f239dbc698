#pragma once

namespace tamvex {

// Starts (on) or ends a key capture on the UI thread: the next key presses are recorded as Windows
// virtual-key codes for key_name_to_vk, and the journal keeps its marker key free meanwhile.
// False only when starting fails.
bool set_key_capture(bool on);

}  // namespace tamvex
