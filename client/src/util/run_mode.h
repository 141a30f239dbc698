#pragma once

namespace tamvex {

// True for the whole run when TAMVEX_NATIVE_BG is present (any value, also empty): the client runs
// in the background, starts hidden and sends no read marks, typing or alert sounds.
bool background_mode();

}  // namespace tamvex
