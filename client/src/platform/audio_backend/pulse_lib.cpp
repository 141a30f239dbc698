/*
 * Builds the one shared libpulse loader from the plain function names.
 */
#define TAMVEX_PULSE_LIB_IMPL
#include "platform/audio_backend/pulse_lib.h"

namespace tamvex {

TAMVEX_LIB_LOADER(PulseLib, pulse_lib, "libpulse.so.0", TAMVEX_PULSE_FUNCTIONS)

}  // namespace tamvex
