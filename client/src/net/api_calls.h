#pragma once

// The REST calls as jobs of the I/O threads, each awaited on the UI thread on the line after it is
// made. Every request of the client is made by one of these; the view's commands hand them to the
// request road (app/rest.h). The closures are made here, outside the coroutines: the compiler
// mishandles closures that copy a coroutine's parameters.

#include "net/api_client.h"
#include "net/io_thread.h"

#include <memory>
#include <string>
#include <vector>

namespace tamvex::io {

IoCall<ApiResult> get(const ApiClient& api, std::string path, IoLane lane = IoLane::Quick);
// POST, PUT, PATCH or DELETE with a JSON body (DELETE sends none).
IoCall<ApiResult> send(const ApiClient& api, HttpMethod method, std::string path,
                       nlohmann::ordered_json body);
// The bytes go with the thread and are released as soon as the upload is done. `path` and `field`:
// where the parts go and the name they go under.
IoCall<ApiResult> upload(const ApiClient& api, std::shared_ptr<std::vector<UploadFile>> files,
                         std::string path = "/upload", std::string field = "file");

}  // namespace tamvex::io
