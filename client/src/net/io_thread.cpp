#include "net/io_thread.h"

#include "incident/incident.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <system_error>
#include <thread>

namespace tamvex {

namespace {

std::atomic<IoThreadSpawner> g_spawner{nullptr};
std::atomic<IoPanicReporter> g_reporter{nullptr};

void default_panic_report(std::string_view text) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    append_incident("panic", {{"thread", "tamvex-io"}, {"message", std::string(text)}});
}

}  // namespace

void set_io_thread_spawner(IoThreadSpawner spawner) {
    g_spawner.store(spawner);
}
void set_io_panic_reporter(IoPanicReporter reporter) {
    g_reporter.store(reporter);
}

namespace detail {

bool spawn_io_thread(std::unique_ptr<IoJob>& job) {
    bool started = false;
    std::string failure;
    if (IoThreadSpawner spawner = g_spawner.load()) {
        started = spawner(job);
        if (!started) failure = "thread start refused";
    } else {
        try {
            std::thread([j = std::move(job)]() mutable {
                pthread_setname_np(pthread_self(), "tamvex-io");
                j->run();
                j.reset();
            }).detach();
            started = true;
        } catch (const std::system_error& e) {
            failure = e.what();
        }
    }
    if (!started) {
        // Recorded so that a request that never ran leaves a trace; the caller sees no value.
        std::fprintf(stderr, "tamvex-io: cannot start thread: %s\n", failure.c_str());
        append_incident("io_thread_start_failed", {{"error", failure}});
    }
    return started;
}

void run_io_body(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        IoPanicReporter r = g_reporter.load();
        std::string text = std::string("thread 'tamvex-io' panicked:\n") + e.what();
        (r ? r : default_panic_report)(text);
    } catch (...) {
        IoPanicReporter r = g_reporter.load();
        (r ? r : default_panic_report)("thread 'tamvex-io' panicked:\nunknown failure");
    }
}

}  // namespace detail

}  // namespace tamvex
