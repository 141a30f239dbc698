#include "tasks/ui_task.h"

#include "incident/incident.h"

#include <cstdio>

namespace tamvex {

void TaskResumer::operator()() const {
    auto core = core_.lock();
    if (!core || !core->handle || core->handle.done()) return;
    core->handle.resume();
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
