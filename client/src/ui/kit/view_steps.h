#pragma once

// Steps that tickers of the view run on the UI thread, and the picker's pack shortcut.

#include <cstddef>

namespace tfw {
class TextInput;
class VirtualList;
}  // namespace tfw

namespace tamvex {
struct AppView;
}

namespace tamvex::ui {

// One 100 ms step of the tray ticker: hands the voice state to the tray icon (in voice and
// confirmed, muted or deafened, speaking) and says whether the user is still in voice.
bool tick_tray_voice_state(AppView& app);

// A sticker pack shortcut of the picker: a search under way is cleared (a blank one is left as
// it is), and the pack's section at `index` comes into view at the next layout.
void jump_to_sticker_pack(AppView& app, tfw::TextInput& search, tfw::VirtualList& sections, std::size_t index);

}  // namespace tamvex::ui
