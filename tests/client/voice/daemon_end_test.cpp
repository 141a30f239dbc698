// The helper programs that tests start end with the test, however it ends, and keep none of its
// output open: the test runner reads a test's output to its end, so a helper left holding it keeps
// the runner waiting until its time-out.
#include "client/voice/private_pulse.h"
#include "testing/tied_child.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

namespace tamvex::testing {
namespace {

using namespace std::chrono_literals;
using testing_children::spawn_tied;

constexpr const char* kChildWay = "TAMVEX_DAEMON_END_CHILD";

// Exit status of `sh -c script`, run tied with `io`.
int run_shell(const std::string& script, const testing_children::Streams& io = {}) {
    const pid_t pid = spawn_tied({"sh", "-c", script}, io);
    if (pid < 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(TiedChild, GetsItsStreamsAndKeptDescriptorsOnly) {
    int stray[2];
    ASSERT_EQ(::pipe(stray), 0);  // without close-on-exec, as a library might leave one
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const auto is_open = [](int fd) { return "[ -e /proc/$$/fd/" + std::to_string(fd) + " ]"; };
    EXPECT_EQ(run_shell(is_open(stray[1])), 1) << "a descriptor of the test reaches the child";
    EXPECT_EQ(run_shell(is_open(stray[1]), {.keep = {stray[1]}}), 0) << "a kept descriptor is lost";
    EXPECT_EQ(run_shell(is_open(out[1]), {.keep = {out[1]}}), 0) << "a kept close-on-exec descriptor is lost";
    // Its standard output is the one given, its standard error /dev/null.
    EXPECT_EQ(
        run_shell("echo seen; echo lost >&2; [ \"$(readlink /proc/$$/fd/2)\" = /dev/null ]", {.out = out[1]}),
        0);
    ::close(out[1]);
    char got[16] = {};
    EXPECT_EQ(::read(out[0], got, sizeof got - 1), 5);
    EXPECT_STREQ(got, "seen\n");
    // A source that is itself a standard stream of another number is not overwritten on the way.
    const int saved_in = ::dup(0);
    ASSERT_EQ(::dup2(out[0], 0), 0);
    EXPECT_EQ(
        run_shell("[ \"$(readlink /proc/$$/fd/1)\" = \"$(readlink /proc/$$/fd/0)\" ]", {.in = 0, .out = 0}),
        0);
    ::dup2(saved_in, 0);
    for (int fd : {saved_in, out[0], stray[0], stray[1]}) ::close(fd);
}

TEST(TiedChild, AMissingProgramIsAFailureWithItsName) {
    std::string error;
    EXPECT_EQ(spawn_tied({"tamvex-no-such-program"}, {}, nullptr, &error), -1);
    EXPECT_NE(error.find("tamvex-no-such-program"), std::string::npos) << error;
    EXPECT_EQ(spawn_tied({"/etc/hostname"}, {}, nullptr, &error), -1) << "not runnable";
}

// The kernel ties the child to the thread that started it: it goes when that thread ends.
TEST(TiedChild, EndsWhenTheThreadThatStartedItEnds) {
    pid_t pid = -1;
    std::thread([&] { pid = spawn_tied({"sleep", "600"}); }).join();
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    // A zombie has ended: only its parent, now the system's, has not read its end yet.
    return text.empty() || close == std::string::npos || text.substr(close + 2, 1) == "Z";
}

// What `fd` gives until its end, or nullopt when the end does not come within `limit`.
std::optional<std::string> read_to_end(int fd, std::chrono::seconds limit) {
    std::string all;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) return all;
        if (n > 0) all.append(buf, size_t(n));
    }
    return std::nullopt;
}

// The test program, run again as a child, holds a sound daemon and ends as `way` says; the parent
// reads its output to the end as the test runner does.
TEST(PrivatePulseEnd, TheDaemonGoesWithATestThatEndsAbruptlyAndHoldsNoneOfItsOutput) {
    if (const char* way = std::getenv(kChildWay)) {
        PrivatePulse pulse({"load-module module-null-sink sink_name=out"});
        std::printf("daemon %d %s %s\n", pulse.ok() ? int(pulse.pid()) : -1, pulse.server().c_str(),
                    pulse.error().c_str());
        std::fflush(stdout);
        const std::string w = way;
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        if (w == "abort") std::abort();
        if (w == "kill") ::raise(SIGKILL);
        for (;;) ::pause();  // the parent's signal, as the runner's time-out kill
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    struct Way {
        const char* name;
        int outside_signal;  // sent by the parent; 0: the child ends itself
        int ended_by;
    };
    for (const Way& w : {Way{"abort", 0, SIGABRT}, Way{"kill", 0, SIGKILL}, Way{"killed", SIGKILL, SIGKILL},
                         Way{"terminated", SIGTERM, SIGTERM}}) {
        SCOPED_TRACE(w.name);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back(std::string(kChildWay) + "=" + w.name);
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        const pid_t child =
            spawn_tied({self, "--gtest_filter=PrivatePulseEnd.*"}, {.out = out[1], .err = out[1]}, &env);
        ::close(out[1]);
        ASSERT_GT(child, 0);
        FILE* from_child = ::fdopen(out[0], "r");
        pid_t daemon = -1;
        char line[4096] = {}, socket[4096] = {};
        while (std::fgets(line, sizeof line, from_child) &&
               std::sscanf(line, "daemon %d unix:%4095s", &daemon, socket) != 2) {
        }
        // The folder an abrupt end leaves behind.
        const std::filesystem::path folder = std::filesystem::path(socket).parent_path();
        const auto remove_folder = [&] {
            if (std::string(folder).starts_with("/tmp/voice-pulse-")) std::filesystem::remove_all(folder);
        };
        if (daemon <= 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            std::fclose(from_child);
            remove_folder();
            GTEST_SKIP() << "no private PulseAudio daemon: " << line;
        }
        if (w.outside_signal) ::kill(child, w.outside_signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == w.ended_by) << status;
        // Generous: the end comes as soon as the kernel has killed the daemon.
        const auto rest = read_to_end(::fileno(from_child), 30s);
        EXPECT_TRUE(rest) << "the test's output is held open after its end";
        std::fclose(from_child);
        for (int i = 0; i < 300 && !process_gone(daemon); ++i) std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(process_gone(daemon)) << "the daemon outlives its test";
        if (!process_gone(daemon)) ::kill(daemon, SIGKILL);
        remove_folder();
    }
}

}  // namespace
}  // namespace tamvex::testing
