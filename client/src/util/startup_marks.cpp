#include "util/startup_marks.h"

#include <cstdlib>

#include "util/startup_mark_line.h"

namespace tamvex {

bool startup_tracing() {
    static const bool on = std::getenv("TAMVEX_STARTUP_TRACE") != nullptr;
    return on;
}

void startup_mark(const char* name) {
    if (startup_tracing()) write_startup_mark_line(name);
}

}  // namespace tamvex
