#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace vdrm_test {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// The WebSocket side of the test server: takes over upgraded connections, sends events, answers pings,
// relays media between members of a voice channel, and follows what a test scripts.
// Every member is safe to call from any thread.
class WsHub {
public:
    explicit WsHub(boost::asio::any_io_executor executor);
    ~WsHub();
    WsHub(const WsHub&) = delete;
    WsHub& operator=(const WsHub&) = delete;

    // Called by the HTTP side for GET /api/vendrimoor/ws after it checked the "t" token; `tid` is the
    // user the token belongs to. The request has been read but not answered.
    void accept(PlainStream stream, HttpRequest request, std::string tid);
    void accept(TlsStream stream, HttpRequest request, std::string tid);

    // A text event to every open session, or to every session of one user.
    void broadcast(const nlohmann::ordered_json& event);
    void send_to(const std::string& tid, const nlohmann::ordered_json& event);

    // Ends every session (the server stops).
    void close_all();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vdrm_test
