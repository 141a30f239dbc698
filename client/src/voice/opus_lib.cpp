/*
 * Builds the shared libopus function table; the macro defined first keeps opus_* names plain here.
 */
#define TAMVEX_OPUS_LIB_IMPL
#include "voice/opus_lib.h"

namespace tamvex {

TAMVEX_LIB_LOADER(OpusLib, opus_lib, kOpusSoname, TAMVEX_OPUS_FUNCTIONS)

std::string opus_error_text(int code) {
    if (code == kOpusLibraryMissing) return std::string("нет библиотеки ") + kOpusSoname;
    return std::to_string(code);
}

}  // namespace tamvex
