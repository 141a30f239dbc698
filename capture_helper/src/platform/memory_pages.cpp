/*
 * Turns transparent huge pages off with a process-wide prctl flag.
 */
#include "platform/memory_pages.h"

#include <sys/prctl.h>

namespace tcap {

bool use_ordinary_pages() {
    return ::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) == 0;
}

}  // namespace tcap
