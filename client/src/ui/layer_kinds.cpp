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
