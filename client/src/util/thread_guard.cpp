/*
 * Runs a thread's body through the guard held in one atomic pointer, or, while that is null, under
 * a local catch that reports to standard error.
 */
#include "util/thread_guard.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <string>

namespace tamvex {

namespace {
std::atomic<ThreadGuard> g_guard{nullptr};
}

void set_thread_guard(ThreadGuard guard) {
    g_guard.store(guard);
}

void run_guarded_thread_body(const char* name, const std::function<void()>& body) {
    if (ThreadGuard guard = g_guard.load()) {
        guard(name, body);
        return;
    }
    // Linux refuses a thread name longer than 15 bytes plus the terminator, so it is cut first.
    pthread_setname_np(pthread_self(), std::string(name).substr(0, 15).c_str());
    try {
        body();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "thread '%s' panicked:\nuncaught exception: %s\n", name, e.what());
    } catch (...) {
        std::fprintf(stderr, "thread '%s' panicked:\nuncaught exception of an unknown type\n", name);
    }
}

}  // namespace tamvex
