#pragma once

// One accepted HTTP connection, plain or TLS, behind one interface. The server's request loop is
// compiled once against it, and Beast's reads and writes once per kind, each in a unit of its own
// (http_port_plain.cpp, http_port_tls.cpp), which keeps every unit of the server quick to build.

#include "server/ws_upgrade.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>

#include <chrono>
#include <memory>

namespace vdrm_test {

class HttpPort {
  public:
    using Response = boost::beast::http::response<boost::beast::http::string_body>;

    virtual ~HttpPort() = default;
    // The TLS handshake; a plain connection has none.
    virtual boost::asio::awaitable<boost::beast::error_code> handshake() = 0;
    virtual boost::asio::awaitable<boost::beast::error_code> read(
        boost::beast::flat_buffer& buffer,
        boost::beast::http::request_parser<boost::beast::http::string_body>& parser) = 0;
    // Bytes as they are, and a whole answer.
    virtual boost::asio::awaitable<boost::beast::error_code> write(boost::asio::const_buffer bytes) = 0;
    virtual boost::asio::awaitable<boost::beast::error_code> write(Response& response) = 0;
    virtual void expires_after(std::chrono::steady_clock::duration after) = 0;
    virtual void expires_never() = 0;
    // Shuts the socket down both ways and closes it.
    virtual void close() = 0;
    // Hands the stream over to the WebSocket hub; the port is spent.
    virtual WsUpgrade upgrade(HttpRequest request, std::string tid) = 0;
};

std::unique_ptr<HttpPort> make_http_port(boost::asio::ip::tcp::socket socket);
std::unique_ptr<HttpPort> make_tls_http_port(boost::asio::ip::tcp::socket socket,
                                             boost::asio::ssl::context& ctx);

}  // namespace vdrm_test
