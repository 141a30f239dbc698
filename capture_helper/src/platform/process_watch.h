#pragma once

#include <cstdint>

namespace tcap {

// Blocks until the process is gone; returns at once when it cannot be watched (counts as gone).
void wait_for_process_end(uint32_t pid);

}  // namespace tcap
