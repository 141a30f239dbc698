/*
 * Forwards the tray ticker's step to the voice code and carries out the picker's jump to a sticker
 * pack.
 */
#include "ui/kit/view_steps.h"

#include "app/app_view.h"
#include "app/session/state.h"
#include "app/voice/commands.h"
#include "app/voice/state.h"
#include "tfw/input.h"
#include "tfw/virtual_list.h"
#include "tray/tray.h"

#include <QString>

namespace tamvex::ui {

bool tick_tray_voice_state(AppView& app) {
    return show_voice_tray_state(app);
}

void jump_to_sticker_pack(AppView& app, tfw::TextInput& search, tfw::VirtualList& sections, std::size_t index) {
    const std::string query = search.value();
    // Trimming serves the test alone: "  " stays in the field, while " cat " is cleared whole.
    if (!QString::fromUtf8(query.data(), qsizetype(query.size())).trimmed().isEmpty()) search.set_value("");
    sections.scroll_to(index);
    app.notify();
}

}  // namespace tamvex::ui
