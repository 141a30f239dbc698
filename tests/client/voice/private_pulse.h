#pragma once

// A PulseAudio daemon of the test's own, with null sinks only: nothing depends on a sound card, and it
// runs as root in CI too. Stopped (and its folder removed) with the object, and killed with the
// test process when that ends some other way.

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/tied_child.h"

namespace tamvex::testing {

class PrivatePulse {
  public:
    // `script` lines are run by the daemon at start (load-module ..., set-default-sink ...). With
    // `run` false the daemon is only started by start(): a client may come first.
    explicit PrivatePulse(const std::vector<std::string>& script, bool run = true) {
        char tmpl[] = "/tmp/voice-pulse-XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        dir_ = tmpl;
        ::chmod(dir_.c_str(), 0700);
        socket_ = (dir_ / "native").string();
        {
            std::ofstream pa(dir_ / "test.pa");
            pa << "load-module module-native-protocol-unix socket=" << socket_ << " auth-anonymous=1\n";
            for (const auto& l : script) pa << l << "\n";
            std::ofstream bare(dir_ / "bare.pa");
            bare << "load-module module-native-protocol-unix socket=" << socket_ << " auth-anonymous=1\n";
        }
        script_ = script;
        if (run) start();
    }
    ~PrivatePulse() {
        stop();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    // The daemon ends at once, as in a crash, and a new one starts on the same socket with the same script.
    bool restart() {
        stop(SIGKILL);
        return start();
    }
    // The daemon goes away until start(), as in an outage; its socket's file stays, as after a crash.
    void stop_daemon() { stop(SIGKILL); }
    // The daemon stops where it is (its sockets stay open and answer nothing) until resume(), as a
    // server that hangs.
    void stall() {
        if (pid_ > 0) ::kill(pid_, SIGSTOP);
    }
    void resume() {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
    }
    // Starts the daemon, with only its socket when `bare`: its devices come with load().
    bool start(bool bare = false) {
        if (pid_ > 0) return ok();
        std::filesystem::remove(socket_);
        error_.clear();
        start_daemon(bare);
        return ok();
    }
    // Runs `pactl` on the daemon: "load-module module-null-sink ...", "set-default-sink ...".
    bool pactl(const std::string& command) {
        std::vector<std::string> args = {"pactl", "-s", server()};
        std::istringstream words(command);
        for (std::string w; words >> w;) args.push_back(w);
        // Its output, each loaded module's number, is dropped; its complaints stay in the test's.
        const pid_t pid = testing_children::spawn_tied(args, {.err = STDERR_FILENO});
        if (pid < 0) return false;
        int status = 0;
        return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // Loads the start script's lines into a running daemon, as a server whose devices come late.
    bool load_script() {
        for (const auto& l : script_)
            if (!pactl(l)) return false;
        return true;
    }
    bool ok() const { return error_.empty() && pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::string& error() const { return error_; }
    std::string server() const { return "unix:" + socket_; }
    std::string log() const {
        std::ifstream in(dir_ / "log");
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

  private:
    void start_daemon(bool bare) {
        const std::string d = dir_.string();
        std::vector<std::string> env = {"HOME=" + d,
                                        "XDG_RUNTIME_DIR=" + d,
                                        "PULSE_RUNTIME_PATH=" + d,
                                        "PULSE_STATE_PATH=" + d,
                                        "XDG_CONFIG_HOME=" + d,
                                        "PATH=/usr/bin:/bin"};
        std::vector<std::string> args = {"pulseaudio",
                                         "-n",
                                         "--daemonize=no",
                                         "--exit-idle-time=-1",
                                         "--disallow-exit",
                                         "--use-pid-file=no",
                                         "--disable-shm=yes",
                                         "--log-target=file:" + d + "/log",
                                         "-F",
                                         d + (bare ? "/bare.pa" : "/test.pa")};
        // Its log goes to its file: none of the test's streams, which are the test runner's pipe, reach it.
        pid_ = testing_children::spawn_tied(args, {}, &env, &error_);
        if (pid_ < 0) return;
        // The socket's file appears when the daemon binds it, a moment before it listens: a client
        // that connects in between is refused. Ready means a connection was taken.
        for (int i = 0; i < 100 && !accepts(); ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                error_ = "pulseaudio ended at start: " + log();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!accepts()) error_ = "pulseaudio takes no connection on its socket: " + log();
    }
    void stop(int signal = SIGTERM) {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        ::kill(pid_, SIGCONT);  // a stalled daemon takes its signal
        int status = 0;
        for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    bool accepts() const {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (socket_.size() >= sizeof addr.sun_path) return false;
        std::memcpy(addr.sun_path, socket_.c_str(), socket_.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    }
    std::filesystem::path dir_;
    std::vector<std::string> script_;
    std::string socket_;
    pid_t pid_ = -1;
    std::string error_;
};

}  // namespace tamvex::testing
