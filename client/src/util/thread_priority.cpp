#include "util/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace tamvex {

void yield_to_ui_thread() {
    // On Linux the niceness belongs to each thread, and `who` names the thread.
    const auto self = static_cast<id_t>(::gettid());
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, self);
    if (errno == 0 && now < kBesideUiNice) (void)::setpriority(PRIO_PROCESS, self, kBesideUiNice);
}

}  // namespace tamvex
