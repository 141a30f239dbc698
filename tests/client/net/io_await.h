#pragma once

#include "net/io_thread.h"
#include "tasks/ui_task.h"

#include <optional>

namespace tamvex {

// A task that awaits the call and keeps its result in `out` (set once the call has answered).
template <class T>
UiTask await_into(IoCall<T> call, std::optional<std::optional<T>>& out) {
    out.emplace(co_await std::move(call));
}

}  // namespace tamvex
