#include "tasks/ui_task.h"

#include "incident/incident.h"

#include <cstdio>
#include <utility>

namespace tamvex {

void TaskResumer::operator()() const {
    auto core = core_.lock();
    if (!core || !core->handle || core->handle.done() || core->running) return;
    core->running = true;
    core->handle.resume();
    core->running = false;
    // Dropped while it ran and now waiting again: nothing of it may run any more.
    if (core->dropped && core->handle) std::exchange(core->handle, {}).destroy();
}

namespace detail {

void report_task_failure(std::exception_ptr failure) {
    std::string what = "unknown failure";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
    }
    std::fprintf(stderr, "ui task failed: %s\n", what.c_str());
    append_incident("ui_task_failed", {{"message", what}});
}

}  // namespace detail

}  // namespace tamvex
