/*
 * Runs an HTTP and WebSocket server on the loopback address inside the calling process, with or
 * without TLS. The constructor fills the model and registers the routes; start() binds the port
 * and starts the accept loops and threads. Each connection is a coroutine that reads a request,
 * logs it, plays out an injected fault if one matches, and answers through dispatch() or hands a
 * WebSocket to the hub. Model, log and routes with their faults have separate mutexes, as callers
 * and loop threads use them together. stop() ends connections and threads but keeps the port, so
 * start() can follow again.
 */
#include "server/test_server.h"

#include "server/certs.h"
#include "server/http_port.h"
#include "server/model.h"
#include "server/token_store.h"

#include <openssl/rand.h>
#include <sys/socket.h>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <set>
#include <thread>

namespace vdrm_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The ordered type keeps the members in the order they were written. dump() throws on text that is
// not valid UTF-8; inside a handler that becomes a 500 through dispatch().
Response Response::json(const nlohmann::ordered_json& value, unsigned status) {
    Response r;
    r.status = status;
    r.body = value.dump();
    return r;
}

Response Response::error(unsigned status, std::string_view message) {
    return json(nlohmann::ordered_json{{"message", message}}, status);
}

// Collects bits and emits a character for each six, without "=" padding. "A" is 01000001: the
// first six bits, 010000, give Q, and the remaining 01 is filled up to 010000 and gives Q again,
// so the result is "QQ".
std::string base64url(std::string_view bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        // Old high bits run off the top of the unsigned value, which is well defined. At most four
        // of them were still waiting, so nothing needed is lost.
        value = (value << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(alphabet[(value >> bits) & 0x3F]);
        }
    }
    if (bits > 0) out.push_back(alphabet[(value << (6 - bits)) & 0x3F]);
    return out;
}

// The third part is 16 random bytes, not a signature computed over the first two. It makes two
// tokens with the same payload differ, which matters because model.tokens uses the whole token as
// its key.
std::string make_jwt(const nlohmann::ordered_json& payload) {
    unsigned char sig[16];
    RAND_bytes(sig, sizeof sig);
    return base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(payload.dump()) + "." +
           base64url(std::string_view(reinterpret_cast<const char*>(sig), sizeof sig));
}

// Times count from the first request in the list, and front() is reached only inside the loop, so
// an empty list gives an empty text. A line reads like "+12ms GET /a conn 3#0", where #0 is the
// first request on connection 3.
std::string describe(const std::vector<LoggedRequest>& requests) {
    std::string out;
    for (const auto& r : requests) {
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(r.at - requests.front().at);
        out += "+" + std::to_string(since.count()) + "ms " + r.method + " " + r.target + " conn " +
               std::to_string(r.connection) + "#" + std::to_string(r.on_connection) +
               (r.dropped ? " dropped" : "") + "\n";
    }
    return out;
}

// A broken escape is kept as it stands: "%41b" becomes "Ab", while "%4" and "%zz" come through
// unchanged. "+" is not turned into a space.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        // The bound makes sure that both digits exist before they are read.
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Declared here and not through a header, so a changed signature in the defining file has to be
// changed here too, or the link fails.
void install_builtin_routes(TestServer& server);
void install_server_routes(TestServer& server);
void install_message_routes(TestServer& server);
void install_embed_routes(TestServer& server);
void install_expression_routes(TestServer& server);
void fill_sticker_packs(Model& m);
void install_profile_routes(TestServer& server);
void install_security_routes(TestServer& server);
void install_presence(TestServer& server);
void fill_demo_security(Model& m, std::int64_t now_ms);

namespace {

// With TAMVEX_STAGE_TRACE set, each reply's stages go to standard output as "stage <what> <path>
// <CLOCK_MONOTONIC microseconds>" (request read, reply built, reply written to the socket), for
// the state benchmark to read beside the client's own marks.
void stage_mark(const char* what, const std::string& path, std::size_t bytes = 0) {
    // Read once, on the first call. Setting the variable later in the process has no effect.
    static const bool on = std::getenv("TAMVEX_STAGE_TRACE") != nullptr;
    if (!on) return;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The last number is the reply's size in bytes. It is passed with the "built" mark and is 0
    // for the others.
    std::printf("stage %s %s %lld %zu\n", what, path.c_str(),
                static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000, bytes);
    // Standard output is fully buffered when it goes to a pipe, so without the flush a reader
    // would get the marks late and in blocks.
    std::fflush(stdout);
}

}  // namespace

namespace {

// Empty segments are dropped, so "/a//b/" gives {"a", "b"}, and a path with a trailing slash
// matches the same route as one without. "/" gives an empty list.
std::vector<std::string> split_path(std::string_view path) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        if (j > i) out.emplace_back(path.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// The pattern is split once, when the route is added. dispatch() splits the request path the same
// way and compares segment by segment.
struct Route {
    std::string method;
    std::vector<std::string> pattern;
    Handler handler;
};

// Served for GET on exactly this path, before the routes are looked at.
struct StaticFile {
    std::string bytes;
    std::string content_type;
};

// The method may be "*". The prefix is compared with the path without its query, and among several
// matching entries the earliest injected is used.
struct FaultEntry {
    std::string method;
    std::string prefix;
    Fault fault;
};

// Matches raw (undecoded) path segments; captures are decoded.
bool match(const std::vector<std::string>& pattern, const std::vector<std::string>& segments,
           std::map<std::string, std::string>& params) {
    size_t i = 0;
    for (; i < pattern.size(); ++i) {
        const std::string& p = pattern[i];
        // Takes one or more remaining segments and ends the match, so it has to stand last in a
        // pattern. The length check asks for at least one character of name: "{a*}" has four.
        if (p.size() > 3 && p.front() == '{' && p.ends_with("*}")) {
            if (i >= segments.size()) return false;
            std::string rest;
            for (size_t k = i; k < segments.size(); ++k) {
                if (k > i) rest += '/';
                // Decoding comes after the split, so an encoded slash does not separate segments.
                // For "{id*}", the segments "a" and "b%20c" give "a/b c".
                rest += percent_decode(segments[k]);
            }
            params[p.substr(1, p.size() - 3)] = rest;
            return true;
        }
        if (i >= segments.size()) return false;
        if (p.size() > 2 && p.front() == '{' && p.back() == '}') {
            params[p.substr(1, p.size() - 2)] = percent_decode(segments[i]);
        } else if (p != segments[i]) {
            return false;
        }
    }
    // Segments left over mean no match. Captures may have been written by then, so the caller
    // passes a fresh map for each route it tries.
    return i == segments.size();
}

// The last of several equal names wins, and a name without "=" gets an empty value: "a=1&b&a=2"
// gives a = "2" and b = "". Names and values are decoded after the split, so an encoded "&" stays
// part of its value.
std::map<std::string, std::string> parse_query(std::string_view q) {
    std::map<std::string, std::string> out;
    while (!q.empty()) {
        size_t amp = q.find('&');
        std::string_view pair = q.substr(0, amp);
        size_t eq = pair.find('=');
        if (!pair.empty()) {
            out[percent_decode(pair.substr(0, eq))] =
                eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1));
        }
        if (amp == std::string_view::npos) break;
        q.remove_prefix(amp + 1);
    }
    return out;
}

}  // namespace

struct TestServer::Impl {
    ServerOptions options;
    // Open connections, so that stop() can cut them: a stopped server must look gone to its clients.
    // Declared before the io_context: connections still waiting when it is destroyed (a delayed
    // reply) unregister here from their frames' destructors.
    std::mutex conn_mutex;
    // Plain descriptors, owned by their sockets. They serve to shut connections down from outside
    // and must not be closed through this set.
    std::set<int> conn_fds;
    asio::io_context ioc;
    asio::ssl::context ssl{asio::ssl::context::tls_server};
    // Keeps run() from returning on the threads while there is nothing to do. stop() lets go of
    // it.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    // Declared after the io_context and so destroyed before it. Each acceptor is held by pointer
    // and keeps its address, because its accept loop works through a reference.
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    std::vector<std::thread> threads;
    std::unique_ptr<WsHub> hub;
    // Zero until the first successful bind, then kept across stop().
    std::uint16_t port = 0;
    std::filesystem::path temp_dir;
    std::string ca_path;
    // Not guarded by a lock, so start() and stop() must not be called from two threads at once.
    bool running = false;

    // Guards the routes, the static files, the faults and the open gates.
    mutable std::mutex routes_mutex;
    std::vector<Route> routes;
    std::map<std::string, StaticFile> statics;
    std::vector<FaultEntry> faults;
    // A gate once released stays open: nothing removes names from here, not even clear_faults(). A
    // later fault that holds on the same name passes at once, so a new wait needs a new name.
    std::set<std::string> open_gates;

    bool gate_open(const std::string& gate) {
        std::lock_guard lock(routes_mutex);
        return open_gates.contains(gate);
    }

    mutable std::mutex log_mutex;
    mutable std::condition_variable log_cv;
    std::vector<LoggedRequest> log;

    // Not recursive. Code running inside with_model() must not call the methods that take it too,
    // such as tid_of(), add_account() or uploads().
    mutable std::mutex model_mutex;
    Model model;

    explicit Impl(ServerOptions o) : options(o) {}

    // An unknown token gives an empty id, which the routes read as not signed in.
    std::string tid_of(const std::string& token) {
        std::lock_guard lock(model_mutex);
        auto it = model.tokens.find(token);
        return it == model.tokens.end() ? std::string{} : it->second;
    }

    std::optional<Fault> take_fault(const std::string& method, const std::string& path) {
        std::lock_guard lock(routes_mutex);
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            if ((it->method == "*" || it->method == method) && path.rfind(it->prefix, 0) == 0) {
                // Copied before the count goes down, because the last use erases the entry. With
                // times = 2 two requests get the fault; with times = 0 it is never counted down
                // and stays until clear_faults().
                Fault f = it->fault;
                if (it->fault.times > 0 && --it->fault.times == 0) faults.erase(it);
                return f;
            }
        }
        return std::nullopt;
    }

    Response dispatch(Request& req) {
        Handler handler;
        {
            std::lock_guard lock(routes_mutex);
            if (auto it = statics.find(req.path); it != statics.end() && req.method == "GET") {
                Response r;
                r.body = it->second.bytes;
                r.content_type = it->second.content_type;
                return r;
            }
            const auto segments = split_path(req.path);
            // Searched from the newest route to the oldest, so a route added after construction
            // replaces a built-in one with the same pattern.
            for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
                std::map<std::string, std::string> params;
                if ((it->method == "*" || it->method == req.method) && match(it->pattern, segments, params)) {
                    req.params = std::move(params);
                    // The handler is copied out and the lock released before it runs. It may
                    // therefore add routes or faults itself, and a slow one does not hold up other
                    // requests.
                    handler = it->handler;
                    break;
                }
            }
        }
        if (!handler) return Response::error(404, "not found");
        try {
            return handler(req);
        } catch (const std::exception& e) {
            // Also covers handlers that throw on a missing capture or a JSON value of the wrong
            // type. The text of the exception becomes the message.
            return Response::error(500, e.what());
        }
    }

    static void close_stream(HttpPort& stream) { stream.close(); }

    // Atomic because connections start on several threads. connection() increments before reading,
    // so ids begin at 1.
    std::atomic<std::uint64_t> next_connection{0};

    // Serves one connection, a request per turn of the loop, until the client leaves or the answer
    // ends it. The stages of a fault are tested in a fixed order: delay, hold, drop, then the
    // answer itself, then lose_answer, cut_off, trickle and hold_midway. A delay can thus be
    // combined with a later stage, while of the stages that end the connection the first one set
    // wins.
    asio::awaitable<void> serve(std::unique_ptr<HttpPort> port, std::uint64_t connection_id) {
        HttpPort& stream = *port;
        // Lives outside the loop, because a read may take in the beginning of the next request,
        // which the next turn must find here.
        beast::flat_buffer buffer;
        for (unsigned on_connection = 0;; ++on_connection) {
            // A parser serves a single message, so each turn makes its own. The limit is raised to
            // 512 MiB because Beast's default for request bodies, 1 MiB, would refuse larger
            // uploads.
            http::request_parser<http::string_body> parser;
            parser.body_limit(512u * 1024 * 1024);
            // Covers the idle wait for the next request as well as its reading. It is lifted after
            // the read, so that a delay or a closed gate can last longer than a minute.
            stream.expires_after(std::chrono::seconds(60));
            beast::error_code ec = co_await stream.read(buffer, parser);
            if (ec) co_return;
            stream.expires_never();
            HttpRequest raw = parser.release();

            Request req;
            req.method = std::string(raw.method_string());
            req.target = std::string(raw.target());
            size_t q = req.target.find('?');
            req.path = req.target.substr(0, q);
            if (q != std::string::npos) req.query = parse_query(std::string_view(req.target).substr(q + 1));
            req.body = std::move(raw.body());
            req.content_type = std::string(raw[http::field::content_type]);
            req.authorization = std::string(raw[http::field::authorization]);
            // Seven is the length of "Bearer ". With another scheme or no header the id stays
            // empty, and the routes decide what to answer.
            if (req.authorization.rfind("Bearer ", 0) == 0) req.tid = tid_of(req.authorization.substr(7));
            // Taken before logging, because the log entry tells whether the client will be left
            // without an answer.
            std::optional<Fault> fault = take_fault(req.method, req.path);
            std::size_t log_index = 0;
            {
                // Logged before the fault plays out, so wait_for_requests() sees a request that is
                // still held at a gate. That lets a test wait for its arrival and then call
                // release().
                std::lock_guard lock(log_mutex);
                log_index = log.size();
                log.push_back({req.method, req.target, req.path, req.authorization, req.content_type,
                               req.body, std::chrono::steady_clock::now(), connection_id, on_connection,
                               fault && (fault->drop || fault->lose_answer)});
            }
            log_cv.notify_all();
            // Waits on a timer and not by sleeping, so only this coroutine pauses and its thread
            // goes on serving other connections.
            if (fault && fault->delay.count() > 0) {
                asio::steady_timer timer(co_await asio::this_coro::executor);
                timer.expires_after(fault->delay);
                beast::error_code tec;
                co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, tec));
            }
            if (fault && !fault->hold.empty()) {
                asio::steady_timer timer(co_await asio::this_coro::executor);
                // The gate is looked at every 2 ms. release() has nothing to wake, and the request
                // goes on within about that time.
                while (!gate_open(fault->hold)) {
                    timer.expires_after(std::chrono::milliseconds(2));
                    beast::error_code tec;
                    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, tec));
                }
            }
            // Ends before dispatch(), so the handler does not run and the model stays untouched.
            if (fault && fault->drop) {
                close_stream(stream);
                co_return;
            }

            Response res;
            // A prepared answer replaces the handler, which does not run. A status alone gives an
            // empty body, and a body alone gives status 200. Tested before the WebSocket branch,
            // so a fault can refuse an upgrade too.
            if (fault && (fault->status || fault->body)) {
                res.status = fault->status.value_or(200);
                res.body = fault->body.value_or("");
                res.content_type = fault->content_type;
            } else if (req.path == "/api/vendrimoor/ws" && beast::websocket::is_upgrade(raw)) {
                // The token comes in the query as "t", already decoded by parse_query(). A missing
                // or unknown one is answered with an ordinary 401 and the connection is not
                // upgraded.
                auto t = req.query.find("t");
                std::string tid = t == req.query.end() ? std::string{} : tid_of(t->second);
                if (!tid.empty()) {
                    // From here the hub has the connection. Returning ends the ConnRecord, so
                    // cut_connections() no longer reaches it; stop() relies on close_all() and
                    // open_sessions() for it.
                    hub->accept(stream.upgrade(std::move(raw), tid));
                    co_return;
                }
                res = Response::error(401, "invalid token");
            } else {
                stage_mark("request", req.path);
                res = dispatch(req);
                stage_mark("built", req.path, res.body.size());
            }

            // Unlike drop, this comes after dispatch(): what the handler changed stays changed,
            // and the client does not learn of it.
            if (fault && fault->lose_answer) {
                close_stream(stream);
                co_return;
            }

            if (fault && fault->cut_off) {
                // Announces 64 bytes more than the body has and sends half of it. A body of 100
                // bytes is announced as 164 and ends after 50, and even an empty body comes up
                // short, so the client sees a broken answer.
                std::string head = "HTTP/1.1 " + std::to_string(res.status) +
                                   " OK\r\nContent-Type: " + res.content_type +
                                   "\r\nContent-Length: " + std::to_string(res.body.size() + 64) + "\r\n\r\n";
                head += res.body.substr(0, res.body.size() / 2);
                ec = co_await stream.write(asio::buffer(head));
                close_stream(stream);
                co_return;
            }

            if (fault && fault->trickle) {
                // A length the trickle never reaches: only the client ends this answer.
                std::string head = "HTTP/1.1 " + std::to_string(res.status) +
                                   " OK\r\nContent-Type: " + res.content_type +
                                   "\r\nContent-Length: " + std::to_string(res.body.size() + (1u << 20)) +
                                   "\r\nConnection: close\r\n\r\n";
                head += res.body.substr(0, res.body.size() / 2);
                ec = co_await stream.write(asio::buffer(head));
                asio::steady_timer timer(co_await asio::this_coro::executor);
                // A write fails once the client has closed its end (the one after it has reset it).
                const char filler = 0;
                // At one byte each 20 ms, the extra 1,048,576 announced bytes would take nearly
                // six hours, so in practice the loop runs until the client gives up.
                while (!ec) {
                    timer.expires_after(std::chrono::milliseconds(20));
                    beast::error_code tec;
                    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, tec));
                    if (tec) break;
                    ec = co_await stream.write(asio::buffer(&filler, 1));
                }
                if (ec) {
                    {
                        std::lock_guard lock(log_mutex);
                        // Set through the index because the vector may have moved its entries
                        // since. The notification follows once the lock is released.
                        log[log_index].abandoned = true;
                    }
                    log_cv.notify_all();
                }
                close_stream(stream);
                co_return;
            }

            if (fault && !fault->hold_midway.empty()) {
                // Here the announced length is the true one: after the gate opens the answer is
                // complete and valid. An odd body splits unevenly, 101 bytes into 50 and 51.
                std::string head = "HTTP/1.1 " + std::to_string(res.status) +
                                   " OK\r\nContent-Type: " + res.content_type +
                                   "\r\nContent-Length: " + std::to_string(res.body.size()) +
                                   "\r\nConnection: close\r\n\r\n";
                const std::size_t half = res.body.size() / 2;
                head += res.body.substr(0, half);
                ec = co_await stream.write(asio::buffer(head));
                asio::steady_timer timer(co_await asio::this_coro::executor);
                // A failed first write skips the wait. A client that leaves during the wait is
                // noticed only by the write after it.
                while (!ec && !gate_open(fault->hold_midway)) {
                    timer.expires_after(std::chrono::milliseconds(2));
                    beast::error_code tec;
                    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, tec));
                }
                const std::string rest = res.body.substr(half);
                if (!ec) ec = co_await stream.write(asio::buffer(rest));
                close_stream(stream);
                co_return;
            }

            http::response<http::string_body> out{static_cast<http::status>(res.status), raw.version()};
            out.set(http::field::server, "vdrm-test");
            out.set(http::field::content_type, res.content_type);
            // Set after the two standard fields, so a handler's own header of the same name
            // replaces them.
            for (auto& [k, v] : res.headers) out.set(k, v);
            // Follows the request: HTTP/1.1 stays open unless the client asks to close, HTTP/1.0
            // closes unless it asks to stay.
            out.keep_alive(raw.keep_alive());
            out.body() = std::move(res.body);
            // Computes Content-Length from the body, so the body has to be in place first.
            out.prepare_payload();
            ec = co_await stream.write(out);
            stage_mark("written", req.path);
            if (ec || !out.keep_alive()) {
                close_stream(stream);
                co_return;
            }
        }
    }

    asio::awaitable<void> handle_tls(tcp::socket socket, std::uint64_t connection_id) {
        auto stream = make_tls_http_port(std::move(socket), ssl);
        // Without a limit, a client that connects and sends nothing would hold this coroutine
        // until the server stops. serve() sets its own limits after the handshake.
        stream->expires_after(std::chrono::seconds(10));
        const beast::error_code ec = co_await stream->handshake();
        // A failed handshake, such as a client that does not accept the certificate, leaves no
        // trace in the request log.
        if (ec) co_return;
        // Built outside the co_await: GCC 12 destroys argument temporaries of a co_await twice.
        auto session = serve(std::move(stream), connection_id);
        co_await std::move(session);
    }

    // Keeps a descriptor in conn_fds for as long as connection()'s frame lives, whichever way the
    // coroutine ends.
    struct ConnRecord {
        Impl* d;
        int fd;
        ConnRecord(Impl* impl, int f) : d(impl), fd(f) {
            std::lock_guard lock(d->conn_mutex);
            d->conn_fds.insert(fd);
        }
        ~ConnRecord() {
            std::lock_guard lock(d->conn_mutex);
            d->conn_fds.erase(fd);
        }
    };

    void cut_connections() {
        std::lock_guard lock(conn_mutex);
        // Shuts down without closing, since the sockets still own the descriptors and the loop
        // threads may be using them. Pending reads and writes then end, and the coroutines finish
        // by themselves.
        for (int fd : conn_fds) ::shutdown(fd, SHUT_RDWR);
    }
    bool connections_left() {
        {
            std::lock_guard lock(conn_mutex);
            if (!conn_fds.empty()) return true;
        }
        // Asked after the connection lock is released. Upgraded connections have left conn_fds and
        // are counted by the hub.
        return hub->open_sessions() > 0;
    }

    asio::awaitable<void> connection(tcp::socket socket) {
        // Made before the socket is moved away, as native_handle() would no longer give the
        // descriptor afterwards.
        ConnRecord record(this, socket.native_handle());
        const std::uint64_t id = ++next_connection;
        // Each awaitable is made on a line of its own: GCC 12 destroys argument temporaries of a
        // co_await twice.
        if (options.tls) {
            auto session = handle_tls(std::move(socket), id);
            co_await std::move(session);
        } else {
            auto session = serve(make_http_port(std::move(socket)), id);
            co_await std::move(session);
        }
    }

    asio::awaitable<void> accept_loop(tcp::acceptor& acceptor) {
        for (;;) {
            beast::error_code ec;
            // Each socket gets a strand of its own. Several threads run the io_context, and the
            // strand keeps the steps of one connection from running at the same time.
            tcp::socket socket = co_await acceptor.async_accept(
                asio::make_strand(ioc), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                // A closed acceptor ends the loop. Other errors concern a single attempt, such as
                // a client gone before it was accepted, and the loop goes on.
                if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
                continue;
            }
            // Without Nagle's algorithm small writes, such as the single bytes of a trickle, leave
            // at once.
            socket.set_option(tcp::no_delay(true));
            // Taken on a line of its own because the order in which call arguments are evaluated
            // is not fixed, and the next line moves the socket.
            auto ex = socket.get_executor();
            asio::co_spawn(ex, connection(std::move(socket)), asio::detached);
        }
    }
};

// Fills the model, then registers the routes. No loop thread runs before start(), so the model is
// touched here without its lock. The callbacks given to the hub capture this object, and the
// destructor ends the hub before the rest.
TestServer::TestServer(ServerOptions options) : impl_(std::make_unique<Impl>(options)) {
    impl_->hub = std::make_unique<WsHub>(impl_->ioc);
    // The demo stands in for the real server, which tells who is in each voice channel.
    if (options.demo)
        impl_->hub->set_announce_voice(true, [this](const std::string& tid) {
            Json brief;
            with_model([&](Model& m) { brief = m.user_brief(tid); });
            return brief;
        });
    // Who the model seats in a voice channel (the demo's member) stays listed when others come and go.
    impl_->hub->set_voice_residents([this](std::int64_t channel) {
        // Both members are optional: a channel in which the model seats nobody gives an empty
        // object. The model's keys are the channel ids written as text.
        Json kept = Json::object();
        with_model([&](Model& m) {
            const std::string key = std::to_string(channel);
            if (m.voice.is_object() && m.voice.contains(key)) kept["members"] = m.voice[key];
            if (m.voice_since.is_object() && m.voice_since.contains(key)) kept["since"] = m.voice_since[key];
        });
        return kept;
    });
    auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    if (options.demo) fill_demo_model(impl_->model, now_ms);
    if (options.demo) fill_sticker_packs(impl_->model);
    if (options.demo) fill_demo_security(impl_->model, now_ms);
    if (options.demo && options.demo_voice) {
        Json alice = impl_->model.user_brief("100000000000000002");
        // The brief is extended by the two fields that an entry in a voice channel needs here. The
        // start time lies 754 seconds back, so the channel appears to have been in use for 12 min
        // 34 s.
        alice["tid"] = "100000000000000002";
        alice["stream_id"] = 2;
        impl_->model.voice["201"] = Json::array({alice});
        impl_->model.voice_since["201"] = now_ms - 754'000;
    }
    // A token of an earlier run of this server signs its user in again.
    if (!options.state_dir.empty())
        for (auto& [token, tid] : load_tokens(options.state_dir, now_ms / 1000))
            if (impl_->model.accounts.contains(tid)) impl_->model.tokens[token] = tid;
    if (options.big_state_servers > 0)
        fill_big_model(impl_->model, options.big_state_servers, "100000000000000001");
    // Finds the highest message id over all channels, so it has to follow the fills above. Ids 5,
    // 9 and 7 give 9, and a message without an integer id is passed over.
    for (const auto& [channel, list] : impl_->model.messages)
        for (const Json& msg : list)
            if (const auto id = msg.find("id"); id != msg.end() && id->is_number_integer())
                impl_->model.read_by_all_up_to =
                    std::max(impl_->model.read_by_all_up_to, id->get<std::int64_t>());
    // The model is complete by now. dispatch() prefers later routes, so the order of these calls
    // decides between overlapping patterns.
    install_builtin_routes(*this);
    install_server_routes(*this);
    install_message_routes(*this);
    install_embed_routes(*this);
    install_expression_routes(*this);
    install_profile_routes(*this);
    install_security_routes(*this);
    install_presence(*this);
}

// stop() joins the threads first, so nothing uses the hub when it goes. The hub is destroyed while
// its io_context still exists. The error code keeps a failed removal from throwing out of the
// destructor.
TestServer::~TestServer() {
    stop();
    impl_->hub.reset();
    if (!impl_->temp_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(impl_->temp_dir, ec);
    }
}

// Returns true at once if the server runs already. A failure is written to standard error and
// gives false, and the object can be started again later.
bool TestServer::start() {
    Impl& d = *impl_;
    if (d.running) return true;
    try {
        // Done on the first start only. A restart keeps certificate and CA file, so a client that
        // has loaded the file can still connect.
        if (d.options.tls && d.ca_path.empty()) {
            TestCertificates certs = make_test_certificates();
            d.ssl.use_certificate_chain(asio::buffer(certs.server_cert));
            d.ssl.use_private_key(asio::buffer(certs.server_key), asio::ssl::context::pem);
            // mkdtemp() replaces the X characters in place, so the pattern must be a writable
            // array and not a string literal.
            char pattern[] = "/tmp/vdrm-test-ca-XXXXXX";
            if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
            d.temp_dir = pattern;
            d.ca_path = (d.temp_dir / "ca.pem").string();
            std::ofstream(d.ca_path) << certs.ca_cert;
        }
        // stop() ends with poll(), which leaves the context stopped once no work remains. Without
        // this, run() would return immediately on the new threads.
        if (d.ioc.stopped()) d.ioc.restart();
        // A restarted server comes back on its old port, so clients can reconnect to it.
        const std::uint16_t wanted = d.port != 0 ? d.port : d.options.port;
        auto v4 = std::make_unique<tcp::acceptor>(d.ioc);
        tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), wanted);
        v4->open(ep.protocol());
        // Connections of the last run may linger in TIME_WAIT on the old port, and bind() would
        // then fail on a restart.
        v4->set_option(tcp::acceptor::reuse_address(true));
        v4->bind(ep);
        v4->listen();
        // With port 0 the system picks a free one, and this reads back which it was.
        d.port = v4->local_endpoint().port();
        d.acceptors.push_back(std::move(v4));
        if (d.options.ipv6) {
            try {
                auto v6 = std::make_unique<tcp::acceptor>(d.ioc);
                // Uses the number the IPv4 socket got, so a client reaches the server on the same
                // port through either address.
                tcp::endpoint ep6(asio::ip::make_address("::1"), d.port);
                v6->open(ep6.protocol());
                v6->set_option(asio::ip::v6_only(true));
                v6->set_option(tcp::acceptor::reuse_address(true));
                v6->bind(ep6);
                v6->listen();
                d.acceptors.push_back(std::move(v6));
            } catch (const std::exception&) {
                // No IPv6 loopback on this host: IPv4 alone serves.
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "test server: cannot start: " << e.what() << "\n";
        // Also drops an acceptor that was opened before the failure, which frees its port.
        d.acceptors.clear();
        return false;
    }
    // Set before the threads start, so that run() does not return in a moment without pending
    // work.
    d.work.emplace(d.ioc.get_executor());
    d.hub->reopen();  // a restarted server takes WebSocket sessions again
    for (auto& acc : d.acceptors) asio::co_spawn(d.ioc, d.accept_loop(*acc), asio::detached);
    // At least one thread runs even when the option is zero or negative.
    for (int i = 0; i < std::max(1, d.options.threads); ++i)
        d.threads.emplace_back([&d] {
            // Runs on the new thread itself, before that thread handles its first event.
            if (d.options.on_thread_start) d.options.on_thread_start();
            d.ioc.run();
        });
    d.running = true;
    return true;
}

// Does nothing on a server that is not running. Must not be called from a handler or another loop
// thread, since it waits for work done by those threads and then joins them.
void TestServer::stop() {
    Impl& d = *impl_;
    if (!d.running) return;
    d.running = false;
    d.hub->close_all();
    d.cut_connections();
    // Waited for: a close still queued when the loop stops would run after a restart and close the
    // new acceptors, on a busy machine where the loop's threads did not get their turn in time.
    std::promise<void> closed;
    // Closed on the loop, where the accept operations run, and not from this thread. Capturing the
    // local promise by reference is fine because the next statement waits for it.
    asio::post(d.ioc, [&d, &closed] {
        for (auto& acc : d.acceptors) {
            beast::error_code ec;
            acc->close(ec);
        }
        closed.set_value();
    });
    closed.get_future().wait();
    d.work.reset();
    // Open keep-alive connections would hold run() for a minute: stop outright once the cut
    // connections and the hub's sessions have ended, or after 20 ms.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    while (d.connections_left() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    d.ioc.stop();
    for (auto& t : d.threads) t.join();
    d.threads.clear();
    // What the stopped loop left ready (the accept loops' ends, the hub's close) runs now, while the
    // old acceptors still exist, and not on the next run.
    d.ioc.restart();
    // With the threads joined, the leftover handlers run on the calling thread. The accept loops
    // still hold references to the acceptors, which is why those are cleared last.
    d.ioc.poll();
    d.acceptors.clear();
}

std::uint16_t TestServer::port() const {
    return impl_->port;
}
bool TestServer::tls() const {
    return impl_->options.tls;
}
const std::string& TestServer::state_dir() const {
    return impl_->options.state_dir;
}
// Before the first start() the port is the 0 it was initialised with, so the address is usable
// only afterwards.
std::string TestServer::base_url() const {
    return std::string(impl_->options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}
// Empty without TLS and before the first start. The file is deleted with the server object.
std::string TestServer::ca_file() const {
    return impl_->ca_path;
}

// May be called while the server runs: the lock keeps the vector still while dispatch() searches
// it, and the next request sees the new route.
void TestServer::add_route(std::string method, std::string pattern, Handler handler) {
    std::lock_guard lock(impl_->routes_mutex);
    impl_->routes.push_back({std::move(method), split_path(pattern), std::move(handler)});
}

// A second file for the same path replaces the first. The path is compared with the request's as
// sent, without percent-decoding.
void TestServer::add_static_file(std::string path, std::string bytes, std::string content_type) {
    std::lock_guard lock(impl_->routes_mutex);
    impl_->statics[std::move(path)] = {std::move(bytes), std::move(content_type)};
}

// Takes effect from the next request on. An empty prefix matches whatever the path is.
void TestServer::inject_fault(std::string method, std::string path_prefix, Fault fault) {
    std::lock_guard lock(impl_->routes_mutex);
    impl_->faults.push_back({std::move(method), std::move(path_prefix), std::move(fault)});
}

// May come before the request that waits for the gate, which then passes without a pause.
void TestServer::release(const std::string& gate) {
    std::lock_guard lock(impl_->routes_mutex);
    impl_->open_gates.insert(gate);
}

// Requests that have already taken a fault work on a copy and play it out. A request held at a
// gate still needs release().
void TestServer::clear_faults() {
    std::lock_guard lock(impl_->routes_mutex);
    impl_->faults.clear();
}

// Returns a copy, so the caller can go through it without the lock while more requests arrive.
std::vector<LoggedRequest> TestServer::requests() const {
    std::lock_guard lock(impl_->log_mutex);
    return impl_->log;
}

std::vector<LoggedRequest> TestServer::requests_to(std::string_view path_prefix) const {
    std::lock_guard lock(impl_->log_mutex);
    std::vector<LoggedRequest> out;
    for (const auto& r : impl_->log) {
        if (r.path.starts_with(path_prefix)) out.push_back(r);
    }
    return out;
}

void TestServer::clear_requests() {
    std::lock_guard lock(impl_->log_mutex);
    impl_->log.clear();
}

// Counts the log from its start, so requests from before the call count too; clear_requests()
// gives a fresh beginning. Dropped requests are included. Returns false if the count is not
// reached in time.
bool TestServer::wait_for_requests(std::string_view path_prefix, size_t count,
                                   std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->log_mutex);
    return impl_->log_cv.wait_for(lock, timeout, [&] {
        size_t n = 0;
        for (const auto& r : impl_->log) n += r.path.starts_with(path_prefix) ? 1 : 0;
        return n >= count;
    });
}

// Holds the lock for as long as `fn` runs, so requests that need the model wait. References into
// the model must not be kept beyond the call.
void TestServer::with_model(const std::function<void(Model&)>& fn) {
    std::lock_guard lock(impl_->model_mutex);
    fn(impl_->model);
}

// Makes a new token on each call, so one account can be signed in several times. An existing
// account keeps its login: the name given here fills in an empty one.
std::string TestServer::add_account(const std::string& tid, const std::string& login,
                                    std::chrono::seconds valid_for) {
    auto exp = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch()) +
               valid_for;
    std::string token = make_jwt({{"sub", tid}, {"exp", exp.count()}});
    std::lock_guard lock(impl_->model_mutex);
    Account& a = impl_->model.accounts[tid];
    a.tid = tid;
    if (a.login.empty()) a.login = login;
    impl_->model.tokens[token] = tid;
    return token;
}

std::string TestServer::tid_of_token(const std::string& token) const {
    return impl_->tid_of(token);
}

// Marks the pending login with the account that approved it. A code the model does not hold gives
// false and changes nothing.
bool TestServer::approve_device_login(const std::string& code, const std::string& tid) {
    std::lock_guard lock(impl_->model_mutex);
    auto it = impl_->model.device_logins.find(code);
    if (it == impl_->model.device_logins.end()) return false;
    it->second.approved_tid = tid;
    return true;
}

bool TestServer::refuse_device_login(const std::string& code) {
    std::lock_guard lock(impl_->model_mutex);
    auto it = impl_->model.device_logins.find(code);
    if (it == impl_->model.device_logins.end()) return false;
    it->second.refused = true;
    return true;
}

std::optional<std::string> TestServer::last_device_code() const {
    std::lock_guard lock(impl_->model_mutex);
    return impl_->model.last_device_code;
}

int TestServer::device_pending_count(const std::string& code) const {
    std::lock_guard lock(impl_->model_mutex);
    auto it = impl_->model.device_logins.find(code);
    // Zero may also mean that the code is unknown.
    return it == impl_->model.device_logins.end() ? 0 : it->second.pending_answers;
}

std::vector<UploadedPart> TestServer::uploads() const {
    std::lock_guard lock(impl_->model_mutex);
    return impl_->model.uploads;
}

// The same hub serves across stop() and start(), so the reference holds until the server object is
// destroyed.
WsHub& TestServer::hub() {
    return *impl_->hub;
}

}  // namespace vdrm_test
