#pragma once

#include "server/model.h"
#include "server/ws_hub.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vdrm_test {

// One request as a route handler sees it. Path captures ({name} pieces of the route pattern) and
// query values are percent-decoded.
struct Request {
    std::string method;
    std::string target;  // as received, with the query
    std::string path;    // without the query
    std::map<std::string, std::string> params;
    std::map<std::string, std::string> query;
    std::string body;
    std::string content_type;
    std::string authorization;
    std::string tid;  // the user of a valid bearer token, else empty
};

struct Response {
    unsigned status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;

    static Response json(const nlohmann::ordered_json& value, unsigned status = 200);
    static Response error(unsigned status, std::string_view message);
};

using Handler = std::function<Response(const Request&)>;

// What a route does instead of (or on top of) its answer. Matching faults apply in the order
// they were added; `times` < 0 means for ever.
struct Fault {
    std::optional<unsigned> status;
    std::optional<std::string> body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};
    bool drop = false;         // close the connection without an answer
    bool lose_answer = false;  // run the route, then close the connection without its answer
    bool cut_off = false;      // announce the full length, send half the body, close
    // Sends the head and half the body, then the rest once the gate of this name opens.
    std::string hold_midway;
    // Holds the answer back until `TestServer::release` opens the gate of this name (after the delay).
    std::string hold;
    // Sends the head and half the body, then one byte every 20 ms, until the client goes away.
    bool trickle = false;
    int times = -1;
};

struct LoggedRequest {
    std::string method;
    std::string target;
    std::string path;
    std::string authorization;
    std::string content_type;
    std::string body;
    std::chrono::steady_clock::time_point at;
    std::uint64_t connection = 0;  // numbered from 1 in the order the server accepted them
    unsigned on_connection = 0;    // 0: the first request of its connection; more: a reused one
    bool dropped = false;          // a drop or lose_answer fault closed the connection instead of answering
    bool abandoned = false;        // the client closed the connection during a trickle fault
};
// One line per request ("+12ms GET /path conn 3#1 dropped"), times from the first one; for test failures.
std::string describe(const std::vector<LoggedRequest>& requests);

// Where the routes of the API start.
inline constexpr std::string_view kApi = "/api/vendrimoor";

struct ServerOptions {
    bool tls = false;
    std::uint16_t port = 0;  // 0: any free port
    bool demo = false;
    int big_state_servers = 0;  // more than 0: the big account of fill_big_model for "100000000000000001"
    bool demo_voice = false;  // with the demo: alice sits in the second server's voice channel (idle figures)
    bool ipv6 = true;         // also listen on ::1 when the host has it
    int threads = 2;
    // Run first on each I/O thread. The voice bench raises them: a real server has cores of its own
    // and never waits behind the client's neighbours for one.
    std::function<void()> on_thread_start;
    // Where a demo server keeps what must outlive it (the tokens it handed out); empty: nothing kept.
    std::string state_dir;
};

// The local stand-in of the chat server: REST and WebSocket on one loopback port.
// Every member is safe to call from any thread.
class TestServer {
  public:
    explicit TestServer(ServerOptions options = {});
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Binds and starts the I/O threads; false (with a message on stderr) when it cannot bind. After
    // stop() it may start again, on the same port.
    bool start();
    void stop();

    std::uint16_t port() const;
    std::string base_url() const;  // "http://127.0.0.1:<port>" or "https://..."
    std::string ca_file() const;   // PEM of the CA that signed the server certificate (TLS only)
    bool tls() const;
    const std::string& state_dir() const;

    // Extension points for later features. Patterns are matched segment by segment: "{name}"
    // takes one segment, "{name*}" the rest of the path. Routes added later win over earlier ones
    // and over the built-in routes.
    void add_route(std::string method, std::string pattern, Handler handler);
    void add_static_file(std::string path, std::string bytes, std::string content_type);

    // Faults for requests whose method equals `method` (or "*") and whose path starts with `path_prefix`.
    void inject_fault(std::string method, std::string path_prefix, Fault fault);
    void clear_faults();
    // Lets the requests held at this gate answer, and every later one go through it unheld.
    void release(const std::string& gate);

    std::vector<LoggedRequest> requests() const;
    std::vector<LoggedRequest> requests_to(std::string_view path_prefix) const;
    void clear_requests();
    // Waits (real time) until `count` requests to the prefix have been logged.
    bool wait_for_requests(std::string_view path_prefix, size_t count,
                           std::chrono::milliseconds timeout) const;

    // The in-memory model, under its mutex.
    void with_model(const std::function<void(Model&)>& fn);

    // Accounts and tokens. `make_token` returns a token whose payload "exp" lies `valid_for` ahead.
    std::string add_account(const std::string& tid, const std::string& login,
                            std::chrono::seconds valid_for = std::chrono::hours(24 * 30));
    std::string tid_of_token(const std::string& token) const;

    // Device login: approve or refuse a code the server handed out; the newest code, and how many
    // "pending" answers a code got.
    bool approve_device_login(const std::string& code, const std::string& tid);
    bool refuse_device_login(const std::string& code);
    std::optional<std::string> last_device_code() const;
    int device_pending_count(const std::string& code) const;

    std::vector<UploadedPart> uploads() const;

    WsHub& hub();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A token shaped like a JSON Web Token ("header.payload.signature", base64url) carrying `payload`.
std::string make_jwt(const nlohmann::ordered_json& payload);
std::string base64url(std::string_view bytes);
std::string percent_decode(std::string_view text);

}  // namespace vdrm_test
