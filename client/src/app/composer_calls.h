#pragma once

// The blocking calls of the chat pane's tasks. The closures are made here, outside the coroutines
// (see io_calls.h), and each call is awaited on the line after it is made.

#include "net/api_client.h"
#include "net/io_thread.h"

#include <string>
#include <vector>

namespace tamvex::chat_io {

inline IoCall<ApiResult> send(const ApiClient& api, HttpMethod method, std::string path,
                              nlohmann::ordered_json body) {
    return run_on_io_thread([api, method, path = std::move(path), body = std::move(body)] {
        return api.send_json(method, path, body);
    });
}

inline IoCall<ApiResult> get(const ApiClient& api, std::string path, IoLane lane = IoLane::Quick) {
    return run_on_io_thread(lane, [api, path = std::move(path)] { return api.get(path); });
}

inline IoCall<ApiResult> upload(const ApiClient& api, std::shared_ptr<std::vector<UploadFile>> files) {
    // The bytes go with the thread and are released as soon as the upload is done.
    return run_on_io_thread(IoLane::Waiting, [api, files = std::move(files)]() mutable {
        auto reply = api.upload_file("/upload", "file", *files);
        files.reset();
        return reply;
    });
}

}  // namespace tamvex::chat_io
