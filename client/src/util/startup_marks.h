#pragma once

namespace tamvex {

// Start-up marks for the start-up and state benchmarks, which start the program with
// TAMVEX_STARTUP_TRACE set: each mark goes to standard error as "startup <name> <CLOCK_MONOTONIC
// microseconds> <the calling thread's processor microseconds>", so the starter reads it against the
// time it started the program. Any thread may mark. Nothing without the variable.
void startup_mark(const char* name);
bool startup_tracing();

}  // namespace tamvex
