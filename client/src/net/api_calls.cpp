/*
 * Wraps the client's requests in closures that run on the I/O threads. Each closure holds its own
 * copies of the client and arguments, so the caller's may go meanwhile; the copied client still
 * shares its session, and ending that session reaches the job.
 */
#include "net/api_calls.h"

namespace tamvex::io {

IoCall<ApiResult> get(const ApiClient& api, std::string path, IoLane lane) {
    return run_on_io_thread(lane, [api, path = std::move(path)] { return api.get(path); });
}

IoCall<ApiResult> send(const ApiClient& api, HttpMethod method, std::string path,
                       nlohmann::ordered_json body) {
    return run_on_io_thread([api, method, path = std::move(path), body = std::move(body)] {
        return api.send_json(method, path, body);
    });
}

IoCall<ApiResult> upload(const ApiClient& api, std::shared_ptr<std::vector<UploadFile>> files, std::string path,
                         std::string field) {
    return run_on_io_thread(IoLane::Waiting, [api, files = std::move(files), path = std::move(path),
                                              field = std::move(field)]() mutable {
        auto reply = api.upload_file(path, field, *files);
        // Needs the mutable closure.
        files.reset();
        return reply;
    });
}

}  // namespace tamvex::io
