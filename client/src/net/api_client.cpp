/*
 * Builds the REST requests, runs them on one of two HTTP agents and turns each outcome into a
 * value or an ApiError. API requests first pass the path check and then take the bearer header, so
 * a bad path or an ended session fails before anything is sent. Copies of a client share the
 * agents and the token cell: a token set, or a session ended, through one copy holds for the
 * others. Only for_session gives a copy with a cell of its own.
 */
#include "net/api_client.h"

#include "net/address.h"
#include "net/data_dir.h"
#include "util/json_text.h"

#include <unistd.h>
#include <mutex>
#include <shared_mutex>

namespace tamvex {

// Filled once in the constructor and shared by the copies, those of for_session included. The
// short agent serves the JSON requests, the long one uploads and downloads.
struct ApiClient::Shared {
    std::shared_ptr<HttpAgent> short_agent;
    std::shared_ptr<HttpAgent> long_agent;
};

// The mutex guards token and ended. stop is atomic because running calls are handed a bare pointer
// to it and do not hold the lock. Nothing here clears ended again: a new session takes a new cell.
struct ApiClient::TokenCell {
    mutable std::shared_mutex mutex;
    std::string token;
    bool ended = false;
    // Raised with the end: the session's transfers still under way give up at once.
    std::atomic<bool> stop{false};
};

ApiClient::ApiClient(std::string base, ApiClientOptions options)
    : base_(std::move(base)), shared_(std::make_shared<Shared>()), cell_(std::make_shared<TokenCell>()) {
    while (!base_.empty() && base_.back() == '/') base_.pop_back();
    shared_->short_agent = build_http_agent(30, options.ca_file);
    shared_->long_agent = build_http_agent(900, options.ca_file);
}

void ApiClient::set_token(std::string token) {
    std::unique_lock lock(cell_->mutex);
    cell_->token = std::move(token);
}

std::string ApiClient::token() const {
    std::shared_lock lock(cell_->mutex);
    return cell_->ended ? std::string() : cell_->token;
}

ApiClient ApiClient::for_session(std::string token) const {
    ApiClient out = *this;
    // The new cell must be in place before the token is written; otherwise the write would change
    // the token of the client copied from.
    out.cell_ = std::make_shared<TokenCell>();
    out.cell_->token = std::move(token);
    return out;
}

// The two flags cover both sides of the end: ended makes later bearer() calls fail, and stop
// reaches the requests that took their header before it.
void ApiClient::end_session() {
    std::unique_lock lock(cell_->mutex);
    cell_->ended = true;
    cell_->token.clear();
    cell_->stop = true;
}

// The check and the read are under one lock, so the session cannot end between them and leave a
// header with an emptied token. The lock is shared, so requests on several threads do not hold
// each other up here.
std::expected<std::string, ApiError> ApiClient::bearer() const {
    std::shared_lock lock(cell_->mutex);
    if (cell_->ended) return std::unexpected(ApiError::network("сессия завершена"));
    return "Authorization: Bearer " + cell_->token;
}

const HttpAgent& ApiClient::short_agent() const {
    return *shared_->short_agent;
}
const HttpAgent& ApiClient::long_agent() const {
    return *shared_->long_agent;
}

namespace {
// An id that is "." or ".." would turn its path into another route's: refused, never sent.
std::optional<ApiError> refused_path(std::string_view path) {
    if (!has_dot_segment(path)) return std::nullopt;
    return ApiError::local_failure("Запрос не отправлен: недопустимый адрес");
}

// The call keeps only the pointer to the stop flag, so the client whose cell holds it must live
// until the call is done.
HttpCall get_call(const std::string& url, std::string header, const std::atomic<bool>* stop) {
    HttpCall call;
    call.stop = stop;
    call.method = HttpMethod::Get;
    call.url = url;
    call.headers.push_back(std::move(header));
    call.body_cap = ApiClient::kReplyCap;
    return call;
}
}  // namespace

ApiResult ApiClient::get(std::string_view path) const {
    if (auto refused = refused_path(path)) return std::unexpected(std::move(*refused));
    auto header = bearer();
    if (!header) return std::unexpected(std::move(header.error()));
    return parse_api_response(short_agent().perform(
        get_call(base_ + "/api/vendrimoor" + std::string(path), std::move(*header), &cell_->stop)));
}

std::expected<std::string, ApiError> ApiClient::get_text(std::string_view path,
                                                        std::optional<JsonTrimLimits> trim) const {
    if (auto refused = refused_path(path)) return std::unexpected(std::move(*refused));
    auto header = bearer();
    if (!header) return std::unexpected(std::move(header.error()));
    HttpCall call = get_call(base_ + "/api/vendrimoor" + std::string(path), std::move(*header), &cell_->stop);
    call.json_trim = trim;
    HttpOutcome outcome = short_agent().perform(call);
    // Only a failure is parsed here: a success's body goes on as text, unless it nests too deep
    // for any reader.
    if (!outcome.failure && outcome.status && *outcome.status < 400) {
        // A body nested too deep is dropped with a note, and the caller gets an error that carries
        // the status.
        if (json_text_depth_at_most(outcome.body)) return std::move(outcome.body);
        note_deep_json_dropped("REST reply", outcome.body.size());
        return std::unexpected(ApiError::unreadable_reply(*outcome.status));
    }
    ApiResult parsed = parse_api_response(outcome);
    // The successes have left above, so a parsed value here has no text to hand on. It is made an
    // error, which also keeps error() from being read on a result that has none.
    if (parsed) return std::unexpected(ApiError::network("no reply"));
    return std::unexpected(std::move(parsed.error()));
}

ApiResult ApiClient::send_json(HttpMethod method, std::string_view path,
                               const nlohmann::ordered_json& body) const {
    // A GET has no body to carry: refused rather than sent as something else.
    if (method == HttpMethod::Get) return std::unexpected(ApiError::network("GET с телом не отправляется"));
    if (auto refused = refused_path(path)) return std::unexpected(std::move(*refused));
    auto header = bearer();
    if (!header) return std::unexpected(std::move(header.error()));
    HttpCall call;
    call.method = method;
    call.url = base_ + "/api/vendrimoor" + std::string(path);
    call.stop = &cell_->stop;
    call.headers.push_back(std::move(*header));
    // For DELETE the `body` argument is ignored, and no content type is sent.
    if (call.method != HttpMethod::Delete) {
        call.headers.push_back("Content-Type: application/json; charset=utf-8");
        // The replace handler puts U+FFFD for invalid UTF-8; the library's default would throw.
        call.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        call.send_body = true;
    }
    call.body_cap = kReplyCap;
    return parse_api_response(short_agent().perform(call));
}

ApiResult ApiClient::upload_file(std::string_view path, std::string_view field,
                                 const std::vector<UploadFile>& files) const {
    if (auto refused = refused_path(path)) return std::unexpected(std::move(*refused));
    auto header = bearer();
    if (!header) return std::unexpected(std::move(header.error()));
    const std::string boundary = make_upload_boundary(now_unix_ms(), static_cast<std::uint32_t>(::getpid()));
    HttpCall call;
    call.method = HttpMethod::Post;
    call.url = base_ + "/api/vendrimoor" + std::string(path);
    call.stop = &cell_->stop;
    auto body = MultipartBody::open(boundary, field, files);
    // Opening the body comes before the request, so a failure here is reported as a local one and
    // nothing goes out.
    if (!body) return std::unexpected(ApiError::local_failure(body.error()));
    // Shared so that copies of the reader closure use one body, which lives as long as the last of
    // them. The reader is given an offset with each read, so the closure keeps no position of its
    // own.
    const auto shared = std::make_shared<MultipartBody>(std::move(*body));
    call.body_reader =
        HttpCall::BodyReader{shared->size(), [shared](std::uint64_t offset, char* out, std::size_t max) {
                                 return shared->read(offset, out, max);
                             }};
    call.headers.push_back(std::move(*header));
    call.headers.push_back("Content-Type: multipart/form-data; boundary=" + boundary);
    call.body_cap = kReplyCap;
    return parse_api_response(long_agent().perform(call));
}

// Takes a whole address: neither the base nor the authorization header is added, and the path
// check is not made. The session's stop flag still applies.
std::expected<std::string, ApiError> ApiClient::download(
    std::string_view url, std::function<void(std::uint64_t, std::uint64_t)> on_progress) const {
    HttpCall call;
    call.method = HttpMethod::Get;
    call.url = std::string(url);
    call.body_cap = kDownloadCap;
    call.stop = &cell_->stop;
    call.on_progress = std::move(on_progress);
    HttpOutcome out = long_agent().perform(call);
    // The status is looked at before the failure, so a reply of 404 whose transfer also broke off
    // is reported as the server's error. A body is returned only with a status below 400 and no
    // failure.
    if (out.status && *out.status >= 400) return std::unexpected(ApiError::server_error(*out.status, ""));
    if (out.failure) return std::unexpected(ApiError::network(*out.failure));
    if (!out.status) return std::unexpected(ApiError::network("no reply"));
    return std::move(out.body);
}

// The token travels in the query here, escaped so that a "&" or "#" in it cannot end the value
// early. A path with a ".." segment gives an empty string, which callers must check for.
std::string ApiClient::file_url(std::string_view file_path) const {
    auto encoded = encode_file_path(file_path);
    if (!encoded) return {};
    return base_ + "/api/vendrimoor/files/" + *encoded + "?t=" + percent_encode(token());
}

}  // namespace tamvex
