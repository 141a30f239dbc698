#pragma once

namespace tamvex {

// Lowers the calling thread's share of the processor against the UI thread: threads that work
// beside it (requests, decoding, warm-ups) take a core only when the UI thread does not need it.
// On two cores the first frames waited for a core while they ran. Never raises a priority (an
// unprivileged thread could not take it back); threads started from this one inherit it.
void yield_to_ui_thread();

// The niceness `yield_to_ui_thread` gives a thread.
inline constexpr int kBesideUiNice = 10;

}  // namespace tamvex
