/*
 * Blocks on a pidfd, which becomes readable when the process ends, or checks every 100 ms where
 * pidfds are not available.
 */
#include "platform/process_watch.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace tcap {

namespace {
bool process_exists(uint32_t pid) {
    // Signal 0 delivers nothing and only tests the pid; EPERM means the process exists but belongs
    // to someone else.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}
}  // namespace

void wait_for_process_end(uint32_t pid) {
#ifdef SYS_pidfd_open
    int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        ::close(fd);
        return;
    }
    if (errno != ENOSYS && errno != EPERM) return;  // no such process
#endif
    // Kernels without pidfd: poll for the process.
    while (process_exists(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace tcap
