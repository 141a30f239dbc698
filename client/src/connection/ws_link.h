#pragma once

// One WebSocket over a connected TCP socket, plain or TLS, behind one interface. The session's
// coroutines are compiled once against it, and Beast's stream with its operations once per kind, each
// in a unit of its own (ws_link_plain.cpp, ws_link_tls.cpp): instantiated for both kinds in one unit,
// they held the build's critical path.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <functional>
#include <memory>
#include <string>

namespace tamvex::detail {

class WsLink {
  public:
    using ErrorCode = boost::beast::error_code;
    template <class T>
    using Awaitable = boost::asio::awaitable<T>;

    virtual ~WsLink() = default;
    // The lowest layer: closing it ends whatever waits on the link.
    virtual boost::asio::ip::tcp::socket& socket() = 0;
    // The TLS handshake; a plain link has none.
    virtual Awaitable<ErrorCode> secure() = 0;
    // The upgrade; `host` and `target` live until it completes.
    virtual Awaitable<ErrorCode> handshake(boost::beast::websocket::response_type& reply,
                                           const std::string& host, const std::string& target) = 0;
    virtual Awaitable<ErrorCode> read_some(boost::beast::flat_buffer& buffer, size_t limit) = 0;
    virtual bool is_message_done() const = 0;
    virtual bool got_text() const = 0;
    virtual Awaitable<ErrorCode> write(bool text, boost::asio::const_buffer data) = 0;
    virtual Awaitable<ErrorCode> close(const boost::beast::websocket::close_reason& reason) = 0;
    virtual const boost::beast::websocket::close_reason& reason() const = 0;
    virtual void read_message_max(size_t bytes) = 0;
    // An empty callback takes the last one away.
    virtual void control_callback(
        std::function<void(boost::beast::websocket::frame_type, boost::beast::string_view)> callback) = 0;
};

std::unique_ptr<WsLink> make_plain_ws_link(boost::asio::ip::tcp::socket socket);
// The peer's certificate is checked against `host`, which also goes out as the server name when `sni`.
// Null when OpenSSL refuses that name; its reason waits in OpenSSL's error queue.
std::unique_ptr<WsLink> make_tls_ws_link(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& ctx,
                                         const std::string& host, bool sni);

}  // namespace tamvex::detail
