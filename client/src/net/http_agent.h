#pragma once

#include "net/api_error.h"
#include "net/json_trim.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamvex {

enum class HttpMethod : std::uint8_t { Get, Post, Put, Patch, Delete };

std::string_view method_name(HttpMethod method);

struct HttpCall {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::string body;
    bool send_body = false;
    // Sent instead of `body` when set: its length, and a reader of its bytes from an offset on (the
    // number put into `out`; none fails the transfer). Read on the I/O thread, and again from the
    // start when the request is sent once more.
    struct BodyReader {
        std::uint64_t size = 0;
        std::function<std::optional<std::size_t>(std::uint64_t offset, char* out, std::size_t max)> read;
    };
    std::optional<BodyReader> body_reader;
    std::size_t body_cap = 32u << 20;  // a longer reply body fails the transfer
    // A JSON reply is cut to these limits as it comes in, so that only what is kept is ever held
    // (the cap still counts the bytes as sent).
    std::optional<JsonTrimLimits> json_trim;
    // On the I/O thread while the reply's body comes in: bytes so far and the announced length
    // (0 when the server gave none).
    std::function<void(std::uint64_t got, std::uint64_t total)> on_progress;
    // Set from any thread to end the transfer early: it fails within a few tens of milliseconds,
    // also while no byte comes.
    const std::atomic<bool>* stop = nullptr;
};

struct HttpAgentOptions {
    unsigned timeout_s = 30;
    unsigned connect_timeout_s = 12;
    // Extra trust anchors in a PEM file (the local test server's CA); empty: the system's store.
    std::string ca_file;
};

// A blocking HTTP/1.1 client over libcurl with its own connection and TLS-session pool, shared by
// every thread that uses the agent. Certificates and host names are always verified. Plain http
// goes only to loopback hosts.
class HttpAgent {
  public:
    explicit HttpAgent(HttpAgentOptions options);
    ~HttpAgent();
    HttpAgent(const HttpAgent&) = delete;
    HttpAgent& operator=(const HttpAgent&) = delete;

    HttpOutcome perform(const HttpCall& call) const;
    const HttpAgentOptions& options() const { return options_; }

  private:
    struct Pool;
    HttpAgentOptions options_;
    std::unique_ptr<Pool> pool_;
};

// Receives libcurl's own account of each transfer (connects, reuses, silent resends), one line per
// call, from the I/O thread. nullptr (the default) turns it off. For finding out why a request did
// what it did; headers and bodies are not passed.
using HttpTrace = void (*)(std::string_view line);
void set_http_trace(HttpTrace trace);

std::shared_ptr<HttpAgent> build_http_agent(unsigned timeout_s, std::string ca_file = {});

inline constexpr std::string_view kUserAgent = "TamvexVendrimoorNative/0.2.44";

}  // namespace tamvex
