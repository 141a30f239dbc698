/*
 * Starts the helper as a child process and talks to it over two pipes, while its stderr goes to a
 * temporary file. Capture mode is read as little-endian length-prefixed frames, watch mode as
 * big-endian packets and raw pictures; both rest on read_exact, which applies a deadline. The pipe
 * ends, the process id and the reaped flag are shared by all methods, and the destructor cleans up
 * whatever is still open or running. Output is a single stream, so each reading method takes bytes
 * that no later call can see.
 */
#include "capture_helper/helper_process.h"
#include "pipe_protocol.h"
#include "program_paths.h"
#include "testing/tied_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tcap_test {

std::string helper_path() {
    return TAMVEX_HELPER_PATH;
}

// SIGPIPE is ignored for the whole test process, so writing to a helper that has already exited
// returns an error instead of killing the tests. If the pipes can't be made, pid_ stays -1 and
// wait_exit returns -1 at once.
HelperProcess::HelperProcess(const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env) {
    ::signal(SIGPIPE, SIG_IGN);
    int inp[2], outp[2];
    // Close-on-exec keeps these ends out of other helpers started meanwhile; an inherited copy of
    // a write end would hold back end of file.
    if (::pipe2(inp, O_CLOEXEC) != 0 || ::pipe2(outp, O_CLOEXEC) != 0) return;
    char tmpl[] = "/tmp/tcap-stderr-XXXXXX";
    int errfd = ::mkstemp(tmpl);
    // Copied after mkstemp, which replaces the X characters in tmpl with the real name.
    err_path_ = tmpl;
    std::vector<std::string> all{helper_path()};
    all.insert(all.end(), args.begin(), args.end());
    // Keyed by name, so an entry from env replaces the inherited one rather than appearing twice.
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string s(*e);
        // Splits at the first equals sign, so a value may contain more of them.
        auto eq = s.find('=');
        if (eq != std::string::npos) merged[s.substr(0, eq)] = s.substr(eq + 1);
    }
    for (auto& [k, v] : env) merged[k] = v;
    std::vector<std::string> envs;
    for (auto& [k, v] : merged) envs.push_back(k + "=" + v);
    // Tied to the test: a helper that waits on its input would otherwise outlive a killed test.
    pid_ = testing_children::spawn_tied(all, {.in = inp[0], .out = outp[1], .err = errfd}, &envs);
    ::close(inp[0]);
    ::close(outp[1]);
    ::close(errfd);
    // Only the parent's ends are left open, so reading reaches end of file once the helper's own
    // output end is closed.
    in_ = inp[1];
    out_ = outp[0];
}

HelperProcess::~HelperProcess() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // Comes after the kill, which closes the helper's output and lets the drainer's read return,
    // and before out_ is closed, because the thread still reads from it.
    if (drainer_.joinable()) drainer_.join();
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    if (!err_path_.empty()) ::unlink(err_path_.c_str());
}

bool HelperProcess::write(const void* data, size_t n) {
    return tcap::write_all(in_, static_cast<const uint8_t*>(data), n);
}

bool HelperProcess::command(uint8_t c) {
    const uint8_t b[5] = {1, 0, 0, 0, c};
    return write(b, 5);
}

void HelperProcess::close_stdin() {
    if (in_ >= 0) ::close(in_);
    // Marks the end as closed so the destructor doesn't close a descriptor number that may have
    // been reused.
    in_ = -1;
}

void HelperProcess::close_stdout() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
}

// The deadline is fixed once, so a slow trickle of bytes can't extend it. Bytes already read are
// dropped on failure, which leaves the stream in mid-frame. With n of 0 it returns an empty vector
// without reading.
std::optional<std::vector<uint8_t>> HelperProcess::read_exact(size_t n, int timeout_ms) {
    std::vector<uint8_t> out(n);
    size_t got = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got < n) {
        const int left =
            int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count());
        if (left <= 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        // A poll time-out or an interruption goes back to the deadline check, which decides
        // whether to stop.
        if (::poll(&p, 1, left) <= 0) continue;
        ssize_t r = ::read(out_, out.data() + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        got += size_t(r);
    }
    return out;
}

std::optional<Frame> HelperProcess::read_frame(int timeout_ms) {
    auto head = read_exact(5, timeout_ms);
    if (!head) return std::nullopt;
    const uint32_t len = uint32_t((*head)[0]) | uint32_t((*head)[1]) << 8 | uint32_t((*head)[2]) << 16 |
                         uint32_t((*head)[3]) << 24;
    // The length counts the kind byte, so 5 means a kind and four payload bytes. Zero has to be
    // stopped here, as len - 1 would wrap round to 4294967295.
    if (len == 0) return std::nullopt;
    Frame f;
    f.kind = (*head)[4];
    auto body = read_exact(len - 1, timeout_ms);
    if (!body) return std::nullopt;
    f.payload = std::move(*body);
    return f;
}

std::optional<Frame> HelperProcess::read_until(uint8_t kind, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        const int left =
            int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count());
        // Less than a millisecond left rounds down to 0, which read_exact treats as expired, so at
        // least 1 is passed.
        auto f = read_frame(std::max(left, 1));
        if (!f) return std::nullopt;
        if (f->kind == kind) return f;
    }
    return std::nullopt;
}

// Call at most once, since assigning over a running std::thread terminates the program, and don't
// use the other reading methods afterwards: they would compete with this thread for bytes.
void HelperProcess::drain() {
    drainer_ = std::thread([fd = out_] {
        uint8_t buf[65536];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
    });
}

bool HelperProcess::at_eof(int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const int left =
            int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count());
        if (left <= 0) return false;
        pollfd p{out_, POLLIN, 0};
        // A closed pipe also wakes poll, with a hang-up flag that needs no request, and the read
        // below then returns 0.
        if (::poll(&p, 1, left) <= 0) continue;
        uint8_t b;
        ssize_t r = ::read(out_, &b, 1);
        if (r == 0) return true;
        if (r > 0 || errno != EINTR) return false;
    }
}

int HelperProcess::wait_exit(int timeout_ms) {
    if (pid_ <= 0) return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int st = 0;
        // waitpid has no time limit of its own, so it is polled every 5 ms without blocking.
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            // Once reaped, the process id may be given to another process; the flag stops the
            // destructor from killing it.
            reaped_ = true;
            if (WIFEXITED(st)) return WEXITSTATUS(st);
            // A helper ended by SIGKILL, signal 9, gives 137.
            return 128 + WTERMSIG(st);
        }
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            reaped_ = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string HelperProcess::stderr_text() const {
    std::ifstream f(err_path_);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::vector<uint8_t> watch_packet(bool key, const std::vector<uint8_t>& unit) {
    // Counts the unit and the two zero bytes, but not the kind or the length itself: a 3-byte unit
    // gives 5 in a packet of 10 bytes.
    const uint32_t L = uint32_t(unit.size() + 2);
    std::vector<uint8_t> out(7 + unit.size());
    const uint8_t head[7] = {
        uint8_t(key ? 2 : 3), uint8_t(L >> 24), uint8_t(L >> 16), uint8_t(L >> 8), uint8_t(L), 0, 0};
    std::memcpy(out.data(), head, 7);
    // An empty vector may return a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!unit.empty()) std::memcpy(out.data() + 7, unit.data(), unit.size());
    return out;
}

std::optional<DecodedFrame> read_watch_frame(HelperProcess& p, int timeout_ms) {
    auto head = p.read_exact(12, timeout_ms);
    if (!head) return std::nullopt;
    auto be32 = [&](int o) {
        return uint32_t((*head)[o]) << 24 | uint32_t((*head)[o + 1]) << 16 | uint32_t((*head)[o + 2]) << 8 |
               (*head)[o + 3];
    };
    DecodedFrame f{be32(4), be32(8), {}};
    // The first field must match four bytes per pixel, for example 1280 x 720 x 4 = 3686400;
    // otherwise the stream is out of step.
    if (be32(0) != f.w * f.h * 4) return std::nullopt;
    auto px = p.read_exact(be32(0), timeout_ms);
    if (!px) return std::nullopt;
    f.rgba = std::move(*px);
    return f;
}

std::vector<DecodedFrame> decode_units(const std::vector<Frame>& units, uint32_t w, uint32_t h) {
    HelperProcess p({"--watch", std::to_string(w), std::to_string(h)});
    // Feeding runs on its own thread because both pipes have limited room: if one thread wrote
    // everything first, the helper could block on its output while the test blocked on its input.
    std::thread feed([&] {
        // Kinds 2 and 5 are sent as key packets, all others as non-key.
        for (auto& u : units) p.write(watch_packet(u.kind == 2 || u.kind == 5, u.payload));
        p.close_stdin();
    });
    std::vector<DecodedFrame> out;
    while (auto f = read_watch_frame(p, 30000)) out.push_back(std::move(*f));
    // The thread uses p and units by reference, so it must finish before this function returns.
    feed.join();
    p.wait_exit(30000);
    return out;
}

}  // namespace tcap_test
