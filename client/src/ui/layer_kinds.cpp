#include "ui/layer_kinds.h"

namespace tamvex::ui {

void register_layer_kinds() {
    static const bool registered = [] {
#define TAMVEX_CALL_LAYER_REGISTRATION(name) register_##name##_layers();
        TAMVEX_LAYER_VIEW_FILES(TAMVEX_CALL_LAYER_REGISTRATION)
#undef TAMVEX_CALL_LAYER_REGISTRATION
        return true;
    }();
    (void)registered;
}

}  // namespace tamvex::ui

namespace tamvex::ui {

std::vector<tfw::TextLook> dialog_text_looks() {
    return {
        {"Segoe UI", 12, 400, "Aa Бб 256×256 ·"},  // the editor's icon hint
        {"Segoe UI", 12, 600, "Aa Бб 👑"},          // the owner's badge in the members tab
        {"Segoe UI", 13, 400, "Aa Бб · • 👑"},
        {"Segoe UI", 13, 600, "Aa Бб 👑"},
        {"Segoe UI", 13, 700},
        {"Segoe UI", 14, 500},
        {"Segoe UI", 14, 600},
        {"Segoe UI", 15, 600},
        {"Segoe UI", 18, 700},  // a dialog's title
        {"Segoe UI", 20, 700},
        {"Segoe UI", 20, 800},
        {"Segoe UI Emoji", 13, 400, "👑"},
        {"Consolas", 8, 700},  // a server's initials beside the join date on a profile card
        {"Consolas", 9, 700},
        {"Consolas", 10, 400},
        {"Consolas", 11, 400, "#\u2068общий\u2069"},  // a channel's name isolated, as the pins panel heads it
        {"Consolas", 17, 700},
    };
}

}  // namespace tamvex::ui
