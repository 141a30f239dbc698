#pragma once

#include <functional>
#include <vector>

namespace tfw {
class Window;
struct TextLook;
}  // namespace tfw

namespace tamvex {

// Once the main phase has been shown a while and the window has painted nothing for a spell, gives
// back what the start alone needed: the code and read-only data pages it ran (see
// release_code_pages) and the heap's free pages, on a background I/O thread. Once per process.
void release_start_memory_when_idle(tfw::Window& window, std::function<bool()> shows_main_phase);
// Once the main phase has been shown and the window has then painted nothing for a spell, loads the
// fonts of `looks`, then those of the dialogs and panels (ui::dialog_text_looks), on the UI thread,
// one look at each turn of the event loop: the views that show them open without a font look-up.
// Once per process.
void prepare_fonts_when_idle(tfw::Window& window, std::function<bool()> shows_main_phase,
                             std::vector<tfw::TextLook> looks);

}  // namespace tamvex
