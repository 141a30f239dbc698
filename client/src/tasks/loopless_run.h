#pragma once

#include <chrono>
#include <functional>

namespace tamvex {

// Calls `start`, then runs the UI tasks on this thread until `done` holds or `until` comes, without
// Qt's event loop: for an end at which that loop cannot turn any more (the display went away under
// it). From `start` on it is the UI scheduler; the calls already queued for the Qt one are delivered
// too, so that a task under way goes on. True when `done` held. UI thread only.
bool run_tasks_without_loop(const std::function<void()>& start, const std::function<bool()>& done,
                            std::chrono::steady_clock::time_point until);

}  // namespace tamvex
