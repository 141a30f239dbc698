#define TAMVEX_PULSE_LIB_IMPL
#include "platform/audio_backend/pulse_lib.h"

namespace tamvex {

const PulseLib& pulse_lib() {
    // Loaded once, and kept for the life of the process.
    static const PulseLib loaded = [] {
        PulseLib lib;
        lib.loaded = load_shared_library("libpulse.so.0", {TAMVEX_PULSE_FUNCTIONS(TAMVEX_LIB_ENTRY)});
        return lib;
    }();
    return loaded;
}

}  // namespace tamvex
