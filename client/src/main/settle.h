#pragma once

#include <functional>

namespace tfw {
class Window;
}

namespace tamvex {

// Once the main phase has been shown a while and the window has painted nothing for a spell, gives
// back what the start alone needed: the code and read-only data pages it ran (see
// release_code_pages) and the heap's free pages, on a background I/O thread. Once per process.
void release_start_memory_when_idle(tfw::Window& window, std::function<bool()> shows_main_phase);

}  // namespace tamvex
