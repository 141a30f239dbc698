#pragma once

// The process-wide Xlib handlers, for callers that keep Xlib's names out of their own code.

namespace tamvex {

// Thread support and the one handler, before the first connection opens; later calls do nothing.
void install_x_error_handler();

// What a lost connection to the X server runs, on the thread that saw it; it must not return.
// Xlib's own default ends the process with exit() from that thread, under the feet of the others;
// without one set here the process ends at once.
void set_x_connection_lost(void (*end)());

}  // namespace tamvex
