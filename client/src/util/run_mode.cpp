#include "util/run_mode.h"

#include <cstdlib>

namespace tamvex {

bool background_mode() {
    // Read once: the switch holds for the whole run, whatever later changes the environment.
    static const bool on = std::getenv("TAMVEX_NATIVE_BG") != nullptr;
    return on;
}

}  // namespace tamvex
