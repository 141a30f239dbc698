#pragma once

// What the benchmarks that run the real programs share: a child process with its output piped,
// its CPU time and memory from /proc, the test server's address and token, and an X display of
// their own (Xvfb) when none is set. Every child ends with the program, however it ends.

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../tests/testing/tied_child.h"

namespace bench {

struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;            // its standard output (or error), when piped
    std::optional<int> end_status;  // its wait status, once it ended on its own

    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }
    // Reaps it when it has ended, keeping how it ended.
    bool running() {
        if (pid <= 0 || end_status) return false;
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) end_status = status;
        return r == 0;
    }
    void stop() {
        // A reaped child's number may already be another process's.
        if (pid > 0 && !end_status) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
        pid = -1;
        if (out) std::fclose(out);
        out = nullptr;
    }
};

// How a child ended, from its wait status: "exit code N" or "signal N (NAME)".
inline std::string describe_end(int status) {
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* name = sigabbrev_np(sig);
        return "signal " + std::to_string(sig) + " (SIG" + (name ? name : "?") + ")" +
               (WCOREDUMP(status) ? ", core dumped" : "");
    }
    return "wait status " + std::to_string(status);
}

enum class Pipe { Nothing, Stdout, Stderr };

// Starts `argv` with the environment plus `env` ("NAME=value" entries win over inherited ones).
// What is not piped goes to /dev/null, or standard error to `error_file` when one is named. The
// child ends with the calling thread, also when the program is killed.
inline bool spawn(Child& child, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  Pipe pipe_what, const std::string& error_file = {}) {
    std::vector<std::string> all = env;
    for (char** e = environ; *e; ++e) {
        const std::string_view have(*e);
        bool replaced = false;
        for (const auto& mine : env)
            if (have.substr(0, have.find('=') + 1) == std::string_view(mine).substr(0, mine.find('=') + 1))
                replaced = true;
        if (!replaced) all.emplace_back(have);
    }
    testing_children::Streams io;
    int fds[2] = {-1, -1};
    if (pipe_what != Pipe::Nothing) {
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        (pipe_what == Pipe::Stderr ? io.err : io.out) = fds[1];
    }
    int error_fd = -1;
    if (!error_file.empty() && pipe_what != Pipe::Stderr)
        io.err = error_fd = open(error_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    child.pid = testing_children::spawn_tied(argv, io, &all);
    if (error_fd >= 0) close(error_fd);
    if (pipe_what != Pipe::Nothing) {
        close(fds[1]);
        child.out = fdopen(fds[0], "r");
    }
    return child.pid > 0;
}

// The next line of the child's output, without its newline; none at its end.
inline std::optional<std::string> read_line(FILE* f) {
    char buf[4096];
    if (!f || !std::fgets(buf, sizeof buf, f)) return std::nullopt;
    std::string line(buf);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// User and system CPU time of a process in clock ticks.
inline long long cpu_ticks(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::atoll(field.c_str());
        if (i == 15) stime = std::atoll(field.c_str());
    }
    return utime + stime;
}

// The scheduler's own counts for a process or thread, read from its schedstat file: ns on a core
// and ns runnable but waiting for one (finer than the clock ticks of /proc/PID/stat).
struct SchedStat {
    long long run_ns = 0, wait_ns = 0;
};
inline std::optional<SchedStat> read_schedstat(const std::string& path) {
    std::ifstream f(path);
    SchedStat s;
    if (!(f >> s.run_ns >> s.wait_ns)) return std::nullopt;
    return s;
}

// A field of /proc/<pid>/status in MiB: "VmRSS:", or "VmHWM:" for the resident high mark.
inline double vm_status_mb(pid_t pid, std::string_view field) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.starts_with(field)) return std::atof(line.c_str() + field.size()) / 1024.0;
    return -1;
}
inline double vm_rss_mb(pid_t pid) { return vm_status_mb(pid, "VmRSS:"); }

inline bool alive(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

// The 1, 5 and 15 minute load averages as /proc/loadavg has them.
inline std::string load_average() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

// The test server executable on a free port: its address and the token of its account "100000000000000001".
struct TestServerProcess {
    Child child;
    std::string url, token;
    bool start(const std::string& exe, const std::vector<std::string>& args) {
        std::vector<std::string> argv{exe, "--port", "0"};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!spawn(child, argv, {}, Pipe::Stdout)) return false;
        while (url.empty() || token.empty()) {
            auto line = read_line(child.out);
            if (!line) return false;
            if (line->starts_with("listening ")) url = line->substr(10);
            if (line->starts_with("token ")) token = line->substr(6);
        }
        return true;
    }
};

// The display the benchmark's programs use: $DISPLAY when set, else an Xvfb of its own at
// 1920x1080 that ends with this object; with `own_session` that Xvfb runs in a session of its own,
// as a display manager starts a desktop's X server (the kernel's autogroup then shares the cores
// between it and the benchmark's session, not among every busy program of the benchmark's).
struct XServer {
    Child xvfb;
    std::string name;
    bool own = false;
    bool open(bool own_session = false) {
        if (const char* d = std::getenv("DISPLAY"); d && *d) {
            name = d;
            return true;
        }
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        const std::string fd = std::to_string(fds[1]);
        xvfb.pid = testing_children::spawn_tied(
            {"Xvfb", "-displayfd", fd, "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"},
            {.keep = {fds[1]}}, nullptr, nullptr, own_session);
        close(fds[1]);
        if (xvfb.pid < 0) {
            close(fds[0]);
            return false;
        }
        xvfb.out = fdopen(fds[0], "r");
        auto number = read_line(xvfb.out);  // written once the server takes connections
        if (!number || number->empty()) return false;
        name = ":" + *number;
        own = true;
        setenv("DISPLAY", name.c_str(), 1);
        return true;
    }
};

}  // namespace bench
