#include "net/io_thread.h"

#include "crash/crash_hook.h"
#include "crypto/openssl_init.h"
#include "incident/incident.h"
#include "util/startup_marks.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <system_error>
#include <thread>

namespace tamvex {

namespace {

std::atomic<IoThreadSpawner> g_spawner{nullptr};
std::atomic<IoPanicReporter> g_reporter{nullptr};
std::atomic<std::int64_t> g_idle_keep_ms{10000};
// Set when the process ends: no job starts after it.
std::atomic<bool> g_ending{false};
// How long the end of the process waits for jobs under way. A job left running past it may still
// touch libraries that are being unloaded, so the wait covers any ordinary request.
constexpr std::chrono::milliseconds kEndWait{3000};

// One lane: a queue and the threads that drain it. Threads start when work finds none free and end
// after a spell without work, so a burst costs at most `max_threads` threads and leaves none behind.
struct Lane {
    const char* name;
    int max_threads;
    std::mutex mutex;
    std::condition_variable work;
    std::deque<std::unique_ptr<detail::IoJob>> queue;
    int threads = 0;
    int idle = 0;
    int busy = 0;
    std::condition_variable finished;

    void worker() {
        bool counted = true;
        run_thread_guarded(name, [this, &counted] { drain(counted); });
        if (!counted) return;
        std::lock_guard lock(mutex);
        --threads;
    }

    void drain(bool& counted) {
        std::unique_lock lock(mutex);
        for (;;) {
            if (g_ending.load()) {
                // The process is ending: take no other job, and stay. A thread that left now would
                // run its own clean-up (OpenSSL's per-thread error state among it) beside the exit's.
                work.wait(lock, [] { return false; });
            }
            if (queue.empty()) {
                ++idle;
                const auto keep = std::chrono::milliseconds(g_idle_keep_ms.load());
                const bool got =
                    work.wait_for(lock, keep, [this] { return !queue.empty() || g_ending.load(); });
                --idle;
                if (!got) {
                    // Leaves the count under the same lock that saw the queue empty, so that work
                    // queued from now on starts a thread of its own.
                    --threads;
                    counted = false;
                    return;
                }
                // Woken for a job, the end may have begun meanwhile: its wait saw no job under way
                // and went on to the libraries' clean-up, so the job must not start now.
                continue;
            }
            std::unique_ptr<detail::IoJob> job = std::move(queue.front());
            queue.pop_front();
            ++busy;
            lock.unlock();
            job->run();
            job.reset();
            lock.lock();
            if (--busy == 0) finished.notify_all();
        }
    }

    // True when none is busy any more.
    bool wait_for_busy(std::chrono::steady_clock::time_point until) {
        std::unique_lock lock(mutex);
        work.notify_all();  // idle threads stay off the jobs still queued
        return finished.wait_until(lock, until, [this] { return busy == 0; });
    }

    // Starts the lane's threads before any job runs: a thread made while another one loads a library
    // waits for the loader, and the first requests load libcurl and its two dozen libraries.
    void start_all() {
        std::lock_guard lock(mutex);
        while (threads < max_threads) {
            try {
                std::thread([this] { worker(); }).detach();
                ++threads;
            } catch (const std::system_error&) {
                return;  // submit starts them one by one, and records a failure
            }
        }
    }

    bool submit(std::unique_ptr<detail::IoJob>& job, std::string& failure) {
        std::unique_lock lock(mutex);
        if (idle > static_cast<int>(queue.size())) {
            queue.push_back(std::move(job));
            work.notify_one();
            return true;
        }
        if (threads < max_threads) {
            try {
                std::thread([this] { worker(); }).detach();
                ++threads;
            } catch (const std::system_error& e) {
                failure = e.what();
                // Busy threads of this lane will still take the job; with none, nobody would.
                if (threads == 0) return false;
            }
        }
        queue.push_back(std::move(job));
        work.notify_one();
        return true;
    }
};

// Never destroyed: a detached worker may still be finishing a job while the process exits.
Lane* g_quick = nullptr;
Lane* g_waiting = nullptr;
Lane* g_background = nullptr;
std::atomic<bool> g_made{false};

void wait_for_jobs_at_exit() {
    (void)end_io_jobs(std::chrono::steady_clock::now() + kEndWait);
}

void make_lanes() {
    static const bool made = [] {
        g_quick = new Lane{"tamvex-io", kQuickIoThreads};
        g_waiting = new Lane{"tamvex-io-wait", kWaitingIoThreads};
        g_background = new Lane{"tamvex-io-bg", kBackgroundIoThreads};
        // Before any job: OpenSSL's exit clean-up, registered by a first use inside one, ran before
        // the wait for the jobs.
        init_openssl();
        startup_mark("io-lanes");
        std::atexit(wait_for_jobs_at_exit);
        g_made.store(true);
        g_quick->start_all();
        return true;
    }();
    (void)made;
}

Lane& quick_lane() {
    make_lanes();
    return *g_quick;
}
Lane& waiting_lane() {
    make_lanes();
    return *g_waiting;
}
Lane& background_lane() {
    make_lanes();
    return *g_background;
}

// Queues the job on a lane (or hands it to the tests' spawner); a job that did not start is recorded.
bool submit_to(Lane& (*lane)(), std::unique_ptr<detail::IoJob>& job) {
    if (g_ending.load()) return false;  // the process is ending
    bool started = false;
    std::string failure;
    if (IoThreadSpawner spawner = g_spawner.load()) {
        started = spawner(job);
        if (!started) failure = "thread start refused";
    } else {
        started = lane().submit(job, failure);
    }
    if (!started) {
        // Recorded so that a request that never ran leaves a trace; the caller sees no value.
        std::fprintf(stderr, "tamvex-io: cannot start thread: %s\n", failure.c_str());
        append_incident("io_thread_start_failed", {{"error", failure}});
    }
    return started;
}

struct PostedJob final : detail::IoJob {
    std::function<void()> body;
    explicit PostedJob(std::function<void()> b) : body(std::move(b)) {}
    void run() override {
        detail::run_io_body(body);
        body = nullptr;
    }
};

void report_panic(std::string_view message) {
    if (IoPanicReporter r = g_reporter.load()) {
        r(format_panic_text(current_thread_label(), "", message));
        return;
    }
    write_crash_log(format_panic_text(current_thread_label(), "", message));
}

}  // namespace

bool end_io_jobs(std::chrono::steady_clock::time_point until) {
    g_ending.store(true);
    if (!g_made.load()) return true;
    const bool quick = g_quick->wait_for_busy(until);
    const bool waiting = g_waiting->wait_for_busy(until);
    return g_background->wait_for_busy(until) && quick && waiting;
}

void set_io_thread_spawner(IoThreadSpawner spawner) {
    g_spawner.store(spawner);
}
void set_io_panic_reporter(IoPanicReporter reporter) {
    g_reporter.store(reporter);
}
void set_io_idle_keep(std::chrono::milliseconds keep) {
    g_idle_keep_ms.store(keep.count());
}

bool post_to_io_thread(IoLane lane, std::function<void()> body) {
    std::unique_ptr<detail::IoJob> job = std::make_unique<PostedJob>(std::move(body));
    return detail::submit_io_job(lane, job);
}

namespace detail {

bool submit_io_job(IoLane lane, std::unique_ptr<IoJob>& job) {
    switch (lane) {
        case IoLane::Waiting:
            return submit_to(waiting_lane, job);
        case IoLane::Background:
            return submit_to(background_lane, job);
        case IoLane::Quick:
            break;
    }
    return submit_to(quick_lane, job);
}

void run_io_body(const std::function<void()>& body) {
    // A failed body ends only its own job: the thread goes on with the next one.
    try {
        body();
    } catch (const std::exception& e) {
        report_panic(std::string("uncaught exception: ") + e.what());
    } catch (...) {
        report_panic("uncaught exception of an unknown type");
    }
}

}  // namespace detail

}  // namespace tamvex
