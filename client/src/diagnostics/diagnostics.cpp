#include "diagnostics/diagnostics.h"

namespace tamvex {

// The journal thread is started by the process shell; until then events are dropped.
void journal_event(std::string_view) {}

}  // namespace tamvex
