#pragma once

#include "tfw/text.h"

#include <vector>

// The layer kinds of the stack. Each view file registers its own kinds (its element id, group,
// draw order, Escape rank, outside-press rule and view), or the view it draws inside another
// file's kind, in its `register_<name>_layers()`; a new view file with kinds adds its one line to
// this list.

#define TAMVEX_LAYER_VIEW_FILES(X) \
    X(settings_window)             \
    X(expression_picker)           \
    X(message_menu)                \
    X(pins_panel)                  \
    X(small_popups)                \
    X(context_menu)                \
    X(voice_member_menu)           \
    X(forward_dialog)              \
    X(confirm_frame)               \
    X(voice_mixer)                 \
    X(lightbox)                    \
    X(stream_picker)               \
    X(prompt_dialog)               \
    X(server_dialogs)

namespace tamvex::ui {

#define TAMVEX_DECLARE_LAYER_REGISTRATION(name) void register_##name##_layers();
TAMVEX_LAYER_VIEW_FILES(TAMVEX_DECLARE_LAYER_REGISTRATION)
#undef TAMVEX_DECLARE_LAYER_REGISTRATION

// Registers every kind once; later calls do nothing. The program calls it at start, and the root
// view before its first frame.
void register_layer_kinds();

// The looks of the dialogs, panels and tabs the main window opens that it does not show itself,
// with samples of the symbols they draw: loaded ahead in idle time beside the settings window's.
std::vector<tfw::TextLook> dialog_text_looks();

}  // namespace tamvex::ui
