#pragma once

// A program that a test (or a benchmark) starts and that must not outlive it. Started with
// `spawn_tied`, it is killed by the kernel when the thread that started it ends, also when the
// test aborts or the test runner kills it at its time-out; and it holds no descriptor of the
// test's beyond the ones it is given, so it never keeps the runner's output pipe open (the runner
// waits for that pipe's end, not for the test's exit). Start it from a thread that lives as long as
// it should: the test's main thread.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace testing_children {

// What the child gets as its standard streams (-1: /dev/null) and which further descriptors of
// the caller it keeps under their own numbers (above 2; close-on-exec or not).
struct Streams {
    int in = -1, out = -1, err = -1;
    std::vector<int> keep;
};

// `name` as the shell would find it on the caller's PATH; empty when it is not there.
inline std::string find_program(const std::string& name) {
    const auto runnable = [](const std::string& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
    };
    if (name.find('/') != std::string::npos) return runnable(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    const std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t at = 0; at <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', at), dirs.size());
        const std::string dir = end > at ? dirs.substr(at, end - at) : ".";
        if (const std::string p = dir + "/" + name; runnable(p)) return p;
        at = end + 1;
    }
    return {};
}

namespace detail {

// Closes every descriptor from 3 up but those in `keep` (sorted). Async-signal-safe.
inline int close_all_but(const std::vector<int>& keep) {
    unsigned from = 3;
    for (const int k : keep) {
        if (k < 3 || unsigned(k) < from) continue;
        if (unsigned(k) > from && ::close_range(from, unsigned(k) - 1, 0) != 0) return errno;
        from = unsigned(k) + 1;
    }
    return ::close_range(from, ~0u, 0) != 0 ? errno : 0;
}

}  // namespace detail

// Starts `argv` (argv[0] looked for on PATH when it has no slash) with `env` as its whole
// environment, or the caller's when null; with `own_session` in a session of its own. Its pid, or
// -1 with the reason in `error`.
inline pid_t spawn_tied(const std::vector<std::string>& argv, const Streams& io = {},
                        const std::vector<std::string>* env = nullptr, std::string* error = nullptr,
                        bool own_session = false) {
    const auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return pid_t(-1);
    };
    if (argv.empty()) return fail("no program");
    const std::string program = find_program(argv[0]);
    if (program.empty()) return fail(argv[0] + " is not installed");
    // Everything the child uses is made before the fork: after it only async-signal-safe calls.
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (env) {
        for (const auto& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    char* const* child_env = env ? envp.data() : environ;
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return fail(std::string("/dev/null: ") + std::strerror(errno));
    // A source among 0..2 that goes to another number would be overwritten by the first dup2.
    int from[3] = {io.in, io.out, io.err}, moved[3] = {-1, -1, -1};
    for (int t = 0; t < 3; ++t) {
        if (from[t] < 0) from[t] = null_fd;
        if (from[t] < 3 && from[t] != t) from[t] = moved[t] = ::fcntl(from[t], F_DUPFD_CLOEXEC, 3);
    }
    int report[2] = {-1, -1};  // the child's errno when it cannot run the program; closed by the exec
    const bool have_report = ::pipe2(report, O_CLOEXEC) == 0;
    std::vector<int> keep = io.keep;
    if (have_report) keep.push_back(report[1]);
    std::sort(keep.begin(), keep.end());
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid == 0) {
        int e = 0;
        if (own_session && ::setsid() < 0) e = errno;
        if (!e && ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) e = errno;
        if (!e && ::getppid() != parent) ::_exit(127);  // the test ended before the line above
        for (int t = 0; t < 3 && !e; ++t)
            if (from[t] < 0 || ::dup2(from[t], t) < 0) e = from[t] < 0 ? EBADF : errno;
        if (!e) e = detail::close_all_but(keep);
        for (const int fd : io.keep)  // open across the exec, also when made close-on-exec
            if (!e && ::fcntl(fd, F_SETFD, 0) != 0) e = errno;
        if (!e) {
            ::execve(program.c_str(), args.data(), child_env);
            e = errno;
        }
        if (have_report) (void)!::write(report[1], &e, sizeof e);
        ::_exit(127);
    }
    const int fork_errno = errno;
    ::close(null_fd);
    for (const int fd : moved)
        if (fd >= 0) ::close(fd);
    if (have_report) ::close(report[1]);
    if (pid < 0) {
        if (have_report) ::close(report[0]);
        return fail(std::string("fork: ") + std::strerror(fork_errno));
    }
    int child_errno = 0;
    ssize_t got = 0;
    if (have_report) {
        do got = ::read(report[0], &child_errno, sizeof child_errno);
        while (got < 0 && errno == EINTR);
        ::close(report[0]);
    }
    if (got == ssize_t(sizeof child_errno)) {
        ::waitpid(pid, nullptr, 0);
        return fail(program + ": " + std::strerror(child_errno));
    }
    return pid;
}

}  // namespace testing_children
