/*
 * Resumes suspended UI tasks and ends those left without an owner. A scheduler keeps weak notes of
 * the tasks that wait on it, so that its teardown can destroy the detached ones. An exception that
 * leaves a task ends up on stderr and in an incident record.
 */
#include "tasks/ui_task.h"

#include "incident/incident.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace tamvex {

void TaskResumer::operator()() const {
    // The locked core outlives the resume below, even when a detached task finishes in it and
    // destroys its own frame.
    auto core = core_.lock();
    if (!core || !core->handle || core->handle.done() || core->running) return;
    core->running = true;
    core->handle.resume();
    core->running = false;
    // Dropped while it ran and now waiting again: nothing of it may run any more.
    if (core->dropped && core->handle) std::exchange(core->handle, {}).destroy();
}

void Scheduler::note_waiting(const std::shared_ptr<detail::TaskCore>& core) {
    if (core->noted_by == this) return;
    core->noted_by = this;
    waiting_.push_back(core);
    if (waiting_.size() < prune_at_) return;
    std::erase_if(waiting_, [](const auto& w) { return w.expired(); });
    // With 40 live entries left the next prune comes at 80, with 10 at 64.
    prune_at_ = std::max<std::size_t>(64, waiting_.size() * 2);
}

void Scheduler::stop_tasks() {
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (const auto& weak : waiting) {
        auto core = weak.lock();
        if (!core) continue;
        if (core->noted_by == this) core->noted_by = nullptr;
        if (!core->detached || core->running || core->waits_on != this || !core->handle) continue;
        // The handle is emptied first, so a wake during the destruction finds nothing to resume.
        std::exchange(core->handle, {}).destroy();
    }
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
