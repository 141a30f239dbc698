#include "helper_process/helper_process.h"

#include "platform/system_errors/system_errors.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace tamvex {

namespace {

std::string errno_text(int e) {
    return system_error_text(e);
}

// Closes every descriptor above 2 except `keep`; 0 or the error number. Async-signal-safe.
int close_all_above_stderr_but(int keep) {
    const unsigned k = unsigned(keep);
    if (k > 3 && ::close_range(3, k - 1, 0) != 0) return errno;
    if (::close_range(std::max(k + 1, 3u), ~0u, 0) != 0) return errno;
    return 0;
}

}  // namespace

std::expected<std::filesystem::path, std::string> own_executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(system_error_text(ec));
    return p;
}

std::expected<std::filesystem::path, std::string> capture_helper_beside(std::filesystem::path own,
                                                                        std::string_view missing_text) {
    if (own.empty()) {
        auto p = own_executable_path();
        if (!p) return std::unexpected(p.error());
        own = std::move(*p);
    }
    auto helper = own.parent_path() / kCaptureHelperName;
    struct stat st {};
    if (::stat(helper.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(std::string(missing_text));
    return helper;
}

std::expected<SpawnedHelper, std::string> spawn_helper(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args,
                                                       uint32_t memory_limit_mib) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
    if (::pipe2(out, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(in[0]);
        ::close(in[1]);
        return std::unexpected(errno_text(e));
    }
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Everything the child needs is built before the fork: after it only async-signal-safe calls.
    std::string path = program.string();
    std::vector<std::string> argv_store;
    argv_store.reserve(args.size() + 1);
    argv_store.push_back(path);
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = rlim_t(memory_limit_mib) * 1048576u;
    int err_pipe[2];
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        const int e = errno;
        for (int fd : {in[0], in[1], out[0], out[1], null_fd})
            if (fd >= 0) ::close(fd);
        return std::unexpected(errno_text(e));
    }

    const pid_t pid = ::fork();
    if (pid == 0) {
        // dup2 clears close-on-exec on the copies, so only the three standard streams reach the helper.
        ::signal(SIGPIPE, SIG_DFL);
        int e = 0;
        if (::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || (null_fd >= 0 && ::dup2(null_fd, 2) < 0)) e = errno;
        // Descriptors the process got without close-on-exec (the sound server's shared memory,
        // received over its socket) stay here too; only the error pipe stays until the exec.
        if (!e) e = close_all_above_stderr_but(err_pipe[1]);
#if !defined(__SANITIZE_ADDRESS__)
        if (!e && memory_limit_mib != 0 && ::setrlimit(RLIMIT_DATA, &limit) != 0) e = errno;
#else
        // The address checker's helper reserves terabytes of shadow at start and cannot run under a data limit.
        (void)limit;
#endif
        if (!e) {
            ::execv(argv[0], argv.data());
            e = errno;
        }
        (void)!::write(err_pipe[1], &e, sizeof e);
        ::_exit(127);
    }
    const int fork_errno = errno;
    ::close(in[0]);
    ::close(out[1]);
    ::close(err_pipe[1]);
    if (null_fd >= 0) ::close(null_fd);
    if (pid < 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err_pipe[0]);
        return std::unexpected(errno_text(fork_errno));
    }
    // The error pipe closes at the exec; a number on it is the child's failure before running the helper.
    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(err_pipe[0], &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    ::close(err_pipe[0]);
    if (got == ssize_t(sizeof child_errno)) {
        ::waitpid(pid, nullptr, 0);
        ::close(in[1]);
        ::close(out[0]);
        return std::unexpected(errno_text(child_errno));
    }
    return SpawnedHelper{pid, in[1], out[0]};
}

int wait_helper(pid_t pid) {
    if (pid <= 0) return -1;  // waitpid would take any child for these
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != pid) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1;
}

void kill_and_reap(pid_t pid, const char* reaper_name) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    try {
        std::thread([pid, reaper_name] {
            pthread_setname_np(pthread_self(), reaper_name);
            wait_helper(pid);
        }).detach();
    } catch (...) {
        wait_helper(pid);
    }
}

bool read_exact(int fd, void* data, size_t n) {
    auto* p = static_cast<uint8_t*>(data);
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

std::optional<std::string> start_named_thread(const char* name, std::function<void()> body) {
    try {
        std::thread([name, body = std::move(body)] {
            pthread_setname_np(pthread_self(), name);
            body();
        }).detach();
        return std::nullopt;
    } catch (const std::system_error& e) {
        return std::string(e.what());
    }
}

void ignore_sigpipe() {
    ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tamvex
