#define TAMVEX_OPUS_LIB_IMPL
#include "voice/opus_lib.h"

namespace tamvex {

const OpusLib& opus_lib() {
    // Loaded once, and kept for the life of the process.
    static const OpusLib loaded = [] {
        OpusLib lib;
        lib.loaded = load_shared_library(kOpusSoname, {TAMVEX_OPUS_FUNCTIONS(TAMVEX_LIB_ENTRY)});
        return lib;
    }();
    return loaded;
}

std::string opus_error_text(int code) {
    if (code == kOpusLibraryMissing) return std::string("нет библиотеки ") + kOpusSoname;
    return std::to_string(code);
}

}  // namespace tamvex
