#include "idle_rss.h"

#include "net/session_file.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

namespace {

using namespace std::chrono_literals;

struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;  // its standard output, when piped

    ~Child() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
        if (out) std::fclose(out);
    }
};

bool spawn(Child& child, const std::vector<std::string>& argv, const std::vector<std::string>& env,
           bool pipe_out) {
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (pipe_out) {
        if (pipe(fds) != 0) return false;
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    const int rc = posix_spawn(&child.pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_out) {
        close(fds[1]);
        child.out = fdopen(fds[0], "r");
    }
    if (rc != 0) child.pid = -1;
    return rc == 0;
}

// The next line of the child's output, without its newline; none at its end.
std::optional<std::string> read_line(FILE* f) {
    char buf[4096];
    if (!std::fgets(buf, sizeof buf, f)) return std::nullopt;
    std::string line(buf);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// User and system CPU time of a process in clock ticks.
long long cpu_ticks(pid_t pid) {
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

double vm_rss_mb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.starts_with("VmRSS:")) return std::atof(line.c_str() + 6) / 1024.0;
    return -1;
}

bool alive(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == 0;
}

}  // namespace

std::optional<double> client_idle_rss_mb(const std::string& client, const std::string& server, int servers,
                                         int idle_s) {
    char pattern[] = "/tmp/tamvex-rss-XXXXXX";
    if (!mkdtemp(pattern)) return std::nullopt;
    const std::filesystem::path work = pattern;
    struct Cleanup {
        std::filesystem::path dir;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } cleanup{work};
    auto fail = [&](const char* why) -> std::optional<double> {
        std::fprintf(stderr, "state_scale: %d servers: %s\n", servers, why);
        return std::nullopt;
    };

    Child srv;
    if (!spawn(srv, {server, "--port", "0", "--big-state", std::to_string(servers)}, {}, true))
        return fail("the test server did not start");
    std::string url, token;
    while (url.empty() || token.empty()) {
        auto line = read_line(srv.out);
        if (!line) return fail("the test server gave no address or token");
        if (line->starts_with("listening ")) url = line->substr(10);
        if (line->starts_with("token ")) token = line->substr(6);
    }

    const std::string data = (work / "data").string(), keys = (work / "keys").string();
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(keys);
    setenv("VDRM_DATA_DIR", data.c_str(), 1);
    setenv("VDRM_KEY_DIR", keys.c_str(), 1);
    if (!tamvex::save_session({token, "demo", "u1"})) return fail("the session could not be saved");

    Child app;
    if (!spawn(app, {client},
               {"VDRM_API_URL=" + url, "XDG_CACHE_HOME=" + (work / "cache").string(), "QT_QPA_PLATFORM=offscreen",
                "VDRM_AUDIO=null"},
               false))
        return fail("the client did not start");

    // The sign-in opens the socket, then asks for these side by side; any other request comes after
    // the state is applied.
    auto sign_in_batch = [](std::string_view path) {
        for (std::string_view p : {"/ws", "/me", "/state", "/dms", "/friends"})
            if (path.ends_with(p)) return true;
        return false;
    };
    for (;;) {
        auto line = read_line(srv.out);
        if (!line) return fail("the test server ended");
        if (line->starts_with("request ") && !sign_in_batch(std::string_view(*line).substr(8))) break;
    }
    // Settled once its CPU time stops growing for a second (the first frames).
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    long long last = cpu_ticks(app.pid);
    int quiet = 0;
    while (quiet < 4) {
        if (!alive(app.pid)) {
            app.pid = -1;
            return fail("the client ended");
        }
        if (std::chrono::steady_clock::now() > give_up) return fail("the client never settled");
        std::this_thread::sleep_for(250ms);
        const long long now = cpu_ticks(app.pid);
        quiet = now - last <= 1 ? quiet + 1 : 0;
        last = now;
    }
    std::this_thread::sleep_for(std::chrono::seconds(idle_s));
    if (!alive(app.pid)) {
        app.pid = -1;
        return fail("the client ended");
    }
    return vm_rss_mb(app.pid);
}

}  // namespace bench
