#pragma once

// The blocking calls the view's tasks await, each run on the I/O threads. The closures are
// made here, outside the coroutines: the compiler mishandles closures that copy a coroutine's
// parameters.

#include "net/api_client.h"
#include "net/device_login.h"
#include "net/io_thread.h"
#include "perf/cpu_sampler.h"
#include "records/state.h"
#include "util/heap.h"

#include <memory>
#include <string>

namespace tamvex::io {

inline IoCall<ApiResult> get(const ApiClient& api, std::string path) {
    return run_on_io_thread([api, path = std::move(path)] { return api.get(path); });
}

inline ApiError unreadable_state_error() {
    return ApiError::server_error(200, "Не удалось прочитать ответ сервера");
}

// The state reply, read from its text into the records on the I/O thread. Text that is not JSON,
// or whose records cannot be read, is a failed load; the megabytes of text are handed back to the
// system once read.
inline IoCall<std::expected<StateReply, ApiError>> get_state(const ApiClient& api) {
    return run_on_io_thread([api]() -> std::expected<StateReply, ApiError> {
        auto text = api.get_text("/state");
        if (!text) return std::unexpected(std::move(text.error()));
        auto read = state_reply_from_text(*text);
        std::string().swap(*text);
        return_freed_heap();
        // A reply the client cannot read is a failed load, never an empty state.
        if (!read || !read->resp) return std::unexpected(unreadable_state_error());
        return std::move(*read);
    });
}

inline IoCall<std::expected<DeviceLoginStart, DeviceLoginError>> start_login(const ApiClient& api) {
    return run_on_io_thread([api] { return start_device_login(api); });
}

inline IoCall<DevicePoll> poll_login(const ApiClient& api, std::string code) {
    return run_on_io_thread(IoLane::Waiting, [api, code = std::move(code)] { return poll_device_login(api, code); });
}

inline IoCall<CpuSample> sample_cpu(std::shared_ptr<CpuSamplerState> state) {
    return run_on_io_thread([state = std::move(state)] { return sample_cpu_load(*state); });
}

}  // namespace tamvex::io
