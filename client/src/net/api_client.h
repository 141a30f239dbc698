#pragma once

#include "net/api_error.h"
#include "net/http_agent.h"
#include "net/upload.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamvex {

struct ApiClientOptions {
    // Extra trust anchors (the local test server's CA); empty: the system's store.
    std::string ca_file;
};

// The client's road to the REST interface. Copies are cheap and share the two agents (with their
// connection pools) and the token cell, so a token set once is seen by every copy. A signed-in
// session takes a client of its own (`for_session`): a cell of its own, which no later sign-in
// changes, and which `end_session` closes for every copy still on its way.
class ApiClient {
  public:
    explicit ApiClient(std::string base, ApiClientOptions options = {});

    const std::string& base_url() const { return base_; }
    void set_token(std::string token);
    std::string token() const;
    // A client on the same agents with a token cell of its own.
    ApiClient for_session(std::string token) const;
    // From now on no copy sharing this cell sends an authorised request: each fails unsent, and
    // every transfer of the cell still under way (downloads and uploads too) ends at once.
    void end_session();

    // Authorised requests under base + "/api/vendrimoor"; `path` starts with "/" and is sent as given,
    // but one with a "." or ".." segment fails unsent (a local failure).
    ApiResult get(std::string_view path) const;
    // POST, PUT, PATCH or DELETE (which sends no body); GET is refused with a network error unsent.
    // As get, but a success gives the reply's text unparsed (for the readers that work on text);
    // with `trim`, cut to its limits while it is read.
    std::expected<std::string, ApiError> get_text(std::string_view path,
                                                  std::optional<JsonTrimLimits> trim = {}) const;
    ApiResult send_json(HttpMethod method, std::string_view path, const nlohmann::ordered_json& body) const;
    // multipart/form-data POST, one part per file under `field`, on the long agent.
    ApiResult upload_file(std::string_view path, std::string_view field,
                          const std::vector<UploadFile>& files) const;
    // The bytes behind an absolute address (no Authorization header), at most 96 MiB. on_progress
    // hears the bytes so far and the announced length on the I/O thread.
    std::expected<std::string, ApiError> download(
        std::string_view url, std::function<void(std::uint64_t got, std::uint64_t total)> on_progress = {}) const;
    // base + "/api/vendrimoor/files/" + the encoded path + "?t=" + the token; empty for a path that
    // climbs out with "..".
    std::string file_url(std::string_view file_path) const;

    const HttpAgent& short_agent() const;
    const HttpAgent& long_agent() const;

    static constexpr std::size_t kReplyCap = 32u << 20;
    static constexpr std::size_t kDownloadCap = 96u << 20;

  private:
    struct Shared;
    struct TokenCell;
    // The token to send, or the error of an ended session.
    std::expected<std::string, ApiError> bearer() const;
    std::string base_;
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<TokenCell> cell_;
};

}  // namespace tamvex
