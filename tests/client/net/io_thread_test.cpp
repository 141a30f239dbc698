#include "net/io_thread.h"
#include "client/net/io_await.h"
#include "tasks/virtual_scheduler.h"
#include "testing/tied_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

namespace tamvex {
namespace {

using namespace std::chrono_literals;

std::string thread_name() {
    char name[32] = {0};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(IoThread, DeliversTheResultOnTheSchedulerThread) {
    VirtualScheduler sched;
    std::optional<std::optional<std::string>> got;
    UiTask t = await_into(run_on_io_thread(sched, [] { return thread_name(); }), got);
    ASSERT_TRUE(sched.run_until([&] { return got.has_value(); }));
    EXPECT_EQ(*got, std::optional<std::string>("tamvex-io"));
    EXPECT_TRUE(t.done());
}

TEST(IoThread, ResultReadyBeforeTheFirstAwait) {
    VirtualScheduler sched;
    std::promise<void> ran;
    auto call = run_on_io_thread(sched, [&] {
        ran.set_value();
        return 7;
    });
    ran.get_future().wait();
    std::this_thread::sleep_for(20ms);  // the thread hands over just after the body returns
    std::optional<std::optional<int>> got;
    UiTask t = await_into(std::move(call), got);
    EXPECT_FALSE(got.has_value())
        << "a result already there still arrives at a later turn, not inside the await";
    sched.run_until([&] { return got.has_value(); });
    EXPECT_EQ(*got, std::optional<int>(7));
}

TEST(IoThread, TwoCallsEachGetTheirOwnResult) {
    VirtualScheduler sched;
    std::promise<void> release_first;
    auto first_gate = release_first.get_future().share();
    std::optional<std::optional<int>> a, b;
    UiTask ta = await_into(run_on_io_thread(sched,
                                            [first_gate] {
                                                first_gate.wait();
                                                return 1;
                                            }),
                           a);
    UiTask tb = await_into(run_on_io_thread(sched, [] { return 2; }), b);
    ASSERT_TRUE(sched.run_until([&] { return b.has_value(); }));
    EXPECT_FALSE(a.has_value());
    release_first.set_value();
    ASSERT_TRUE(sched.run_until([&] { return a.has_value(); }));
    EXPECT_EQ(**a, 1);
    EXPECT_EQ(**b, 2);
}

bool refuse(std::unique_ptr<detail::IoJob>&) {
    return false;
}

TEST(IoThread, RefusedThreadStartYieldsNoValue) {
    VirtualScheduler sched;
    set_io_thread_spawner(&refuse);
    bool ran = false;
    std::optional<std::optional<int>> got;
    UiTask t = await_into(run_on_io_thread(sched,
                                           [&] {
                                               ran = true;
                                               return 1;
                                           }),
                          got);
    set_io_thread_spawner(nullptr);
    EXPECT_FALSE(got.has_value()) << "the refusal arrives at a later turn, not inside the await";
    sched.run_posted();
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->has_value());
    EXPECT_FALSE(ran);
}

std::atomic<int> g_panics{0};
void count_panic(std::string_view text) {
    if (text.find("boom") != std::string_view::npos) ++g_panics;
}

TEST(IoThread, PanickingBodyIsReportedAndYieldsNoValue) {
    g_panics = 0;
    VirtualScheduler sched;
    set_io_panic_reporter(&count_panic);
    std::optional<std::optional<int>> got;
    UiTask t = await_into(run_on_io_thread(sched, []() -> int { throw std::runtime_error("boom"); }), got);
    ASSERT_TRUE(sched.run_until([&] { return got.has_value(); }));
    set_io_panic_reporter(nullptr);
    EXPECT_FALSE(got->has_value());
    EXPECT_EQ(g_panics.load(), 1);
}

// Counts where its instances die.
struct Tracked {
    std::shared_ptr<std::atomic<int>> destroyed_off_thread;
    std::thread::id home;
    Tracked(std::shared_ptr<std::atomic<int>> d, std::thread::id h)
        : destroyed_off_thread(std::move(d)), home(h) {}
    Tracked(Tracked&& o) noexcept = default;
    ~Tracked() {
        if (destroyed_off_thread && std::this_thread::get_id() != home) ++*destroyed_off_thread;
    }
};

TEST(IoThread, DroppedTaskNeverResumesAndTheResultDiesOnTheIoThread) {
    VirtualScheduler sched;
    auto off_thread = std::make_shared<std::atomic<int>>(0);
    std::promise<void> gate;
    auto g = gate.get_future().share();
    bool resumed = false;
    const auto home = std::this_thread::get_id();
    {
        auto body = [off_thread, g, home] {
            g.wait();
            return Tracked(off_thread, home);
        };
        std::optional<std::optional<Tracked>> got;
        UiTask t = await_into(run_on_io_thread(sched, body), got);
        t.reset();
        resumed = got.has_value();
    }
    gate.set_value();
    for (int i = 0; i < 200 && off_thread->load() == 0; ++i) std::this_thread::sleep_for(5ms);
    sched.run_posted();
    EXPECT_FALSE(resumed);
    EXPECT_GE(off_thread->load(), 1);
    EXPECT_EQ(sched.run_posted(), 0u);
}

// A scheduler whose hand-over of a result takes a while, and which says when it is inside one.
class SlowHandOver final : public Scheduler {
  public:
    ~SlowHandOver() override { stop_tasks(); }
    void post(std::function<void()>) override {}
    TimerId call_after(std::chrono::milliseconds, std::function<void()>) override { return 0; }
    void cancel(TimerId) override {}
    Clock::time_point now() const override { return Clock::now(); }
    void post_expected(std::function<void()>) override {
        inside.store(true);
        entered.set_value();
        std::this_thread::sleep_for(200ms);
        inside.store(false);
    }
    std::atomic<bool> inside{false};
    std::promise<void> entered;
};

// The program's end drops the view with its tasks and then destroys the scheduler. A result that
// is being handed over just then must be through with the scheduler by the time the task is gone:
// else the I/O thread goes on inside a scheduler that no longer exists (a crash after the end).
TEST(IoThread, ADroppedTaskIsDoneWithItsSchedulerOnceItIsGone) {
    SlowHandOver sched;
    std::promise<void> gate;
    auto g = gate.get_future().share();
    std::optional<std::optional<int>> got;
    UiTask t = await_into(run_on_io_thread(sched,
                                           [g] {
                                               g.wait();
                                               return 1;
                                           }),
                          got);
    gate.set_value();
    sched.entered.get_future().wait();
    t.reset();
    EXPECT_FALSE(sched.inside.load()) << "the hand-over still runs after its task was dropped";
    EXPECT_FALSE(got.has_value());
}

// The tests of the process's end run themselves again as fresh programs, whose lanes are their
// own, and read what their jobs wrote to a pipe; -1 in the parent run.
int end_child_pipe() {
    const char* fd = std::getenv("TAMVEX_IO_END_PIPE");
    return fd ? std::atoi(fd) : -1;
}

// What the child run of `test` wrote, once it has exited with 0.
std::string run_end_child(const std::string& test) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
    // The environment is made here: after a fork only async-signal-safe calls may run.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("TAMVEX_IO_END_PIPE=")) env.emplace_back(*e);
    env.push_back("TAMVEX_IO_END_PIPE=" + std::to_string(fds[1]));
    std::string error;
    const pid_t child = testing_children::spawn_tied(
        {"/proc/self/exe", "--gtest_filter=IoThread." + test},
        {.out = STDOUT_FILENO, .err = STDERR_FILENO, .keep = {fds[1]}}, &env, &error);
    ::close(fds[1]);
    if (child < 0) {
        ::close(fds[0]);
        return error;
    }
    std::string got;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1) got += c;
    ::close(fds[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return got;
}

// A job under way when the process ends would use libraries while they unload (curl starting
// OpenSSL during the exit crashed test programs): the end waits for it.
TEST(IoThread, TheProcessEndWaitsForTheJobUnderWay) {
    if (const int out = end_child_pipe(); out >= 0) {
        post_to_io_thread(IoLane::Waiting, [out] {
            (void)::write(out, "s", 1);
            std::this_thread::sleep_for(300ms);
            (void)::write(out, "e", 1);
        });
        std::this_thread::sleep_for(100ms);  // under way before the exit begins
        std::exit(0);
    }
    EXPECT_EQ(run_end_child("TheProcessEndWaitsForTheJobUnderWay"), "se")
        << "the job was cut off by the exit";
}

// A job queued a moment before the end, its thread not awake yet, starts before the end's wait is
// over or never: started after it, it ran beside the libraries' clean-up (a check for updates sent
// as a test ended made curl start OpenSSL after OpenSSL's clean-up, which crashed the program). The
// child's own exit handler, registered before the lanes exist, runs after the end's wait, where the
// libraries' clean-up runs, and marks it with "x".
TEST(IoThread, AJobQueuedAsTheProcessEndsStartsBeforeTheEndsWaitOrNever) {
    if (const int out = end_child_pipe(); out >= 0) {
        static int clean_up_pipe = out;
        std::atexit([] {
            std::this_thread::sleep_for(100ms);
            (void)::write(clean_up_pipe, "x", 1);
        });
        // The lane's threads idle in their wait, as after any earlier request.
        std::promise<void> warm;
        post_to_io_thread(IoLane::Quick, [&warm] { warm.set_value(); });
        warm.get_future().wait();
        std::this_thread::sleep_for(20ms);
        post_to_io_thread(IoLane::Quick, [out] {
            (void)::write(out, "s", 1);
            std::this_thread::sleep_for(300ms);
            (void)::write(out, "e", 1);
        });
        std::exit(0);
    }
    // Whether the job's thread wakes before the exit's wait is the machine's to say: a few ends.
    for (int round = 0; round < 10; ++round) {
        const std::string got = run_end_child("AJobQueuedAsTheProcessEndsStartsBeforeTheEndsWaitOrNever");
        EXPECT_TRUE(got == "x" || got == "sex") << "round " << round << ": " << got;
    }
}

}  // namespace
}  // namespace tamvex
