#pragma once

#include "audio_filter.h"

namespace tcap {

// One snapshot of the running processes from /proc: parent ids and program names.
ProcessMap snapshot_processes();

}  // namespace tcap
