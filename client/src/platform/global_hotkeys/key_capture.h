#pragma once

#include <cstdint>

typedef struct _XDisplay Display;

namespace tamvex {

// The virtual-key code of a pressed X key (its key code, and the keysym it typed): the key's
// Latin character, under whichever layout is active; 0 when it has none.
std::uint32_t vk_of_x_key(Display* display, unsigned keycode, unsigned long keysym);

// The virtual-key code of the last key press seen while a capture runs on this thread (0 = none).
std::int32_t captured_vk();
void set_captured_vk(std::int32_t vk);
// Returns the recorded code and clears it.
std::int32_t take_captured_vk();

// Installs (or removes) the application-wide filter that records key presses into captured_vk. It
// never swallows an event. Installing needs a running QCoreApplication on this thread; false otherwise.
bool install_key_capture_filter();
void remove_key_capture_filter();
bool key_capture_filter_installed();

// Whether a key capture runs in the process (the filter is installed). The program's global keys
// let go of their combinations meanwhile, so that the capture sees the key the user presses rather
// than the key's action firing. Any thread.
bool key_capture_running();
void set_key_capture_running(bool on);

}  // namespace tamvex
