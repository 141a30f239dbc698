#pragma once

// One accepted WebSocket, plain or TLS, behind one interface. The hub's coroutines are compiled once
// against it, and Beast's stream with its operations once per kind, each in a unit of its own
// (ws_port_plain.cpp, ws_port_tls.cpp): instantiated for both kinds in one unit, they made it the
// build's slowest by far.

#include "server/ws_upgrade.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <memory>

namespace vdrm_test {

class WsPort {
  public:
    virtual ~WsPort() = default;
    // Answers the upgrade; the request lives until it completes.
    virtual boost::asio::awaitable<boost::beast::error_code> accept(const HttpRequest& request) = 0;
    // One whole message into `buffer`.
    virtual boost::asio::awaitable<boost::beast::error_code> read(boost::beast::flat_buffer& buffer) = 0;
    virtual bool got_text() const = 0;
    virtual boost::asio::awaitable<boost::beast::error_code> write(bool binary,
                                                                   boost::asio::const_buffer data) = 0;
    virtual boost::asio::awaitable<boost::beast::error_code> close(
        const boost::beast::websocket::close_reason& reason) = 0;
    // The TCP connection goes, whatever the WebSocket's state.
    virtual void close_socket() = 0;
};

// The stream's timeouts are off from here on; the hub's answers name the server.
std::shared_ptr<WsPort> make_ws_port(PlainStream stream);
std::shared_ptr<WsPort> make_ws_port(TlsStream stream);

}  // namespace vdrm_test
