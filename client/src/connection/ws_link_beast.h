#pragma once

// The WsLink over Beast's stream. Each kind of stream is compiled in two units of its own, its
// reads and writes (ws_link_beast_io.h) in one and the rest in the other: in a single unit, the TLS kind
// alone took most of a minute to build.

#include "connection/ws_link.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

namespace tamvex::detail {

using TlsWsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

template <class Stream>
class BeastWsLink : public WsLink {
  public:
    template <class... Args>
    explicit BeastWsLink(Args&&... args) : ws_(std::forward<Args>(args)...) {}

    boost::asio::ip::tcp::socket& socket() override { return boost::beast::get_lowest_layer(ws_); }
    Awaitable<ErrorCode> secure() override { co_return ErrorCode{}; }
    Awaitable<ErrorCode> handshake(boost::beast::websocket::response_type& reply, const std::string& host,
                                   const std::string& target) override;
    Awaitable<ErrorCode> read_some(boost::beast::flat_buffer& buffer, size_t limit) override;
    bool is_message_done() const override { return ws_.is_message_done(); }
    bool got_text() const override { return ws_.got_text(); }
    Awaitable<ErrorCode> write(bool text, boost::asio::const_buffer data) override;
    Awaitable<ErrorCode> close(const boost::beast::websocket::close_reason& reason) override;
    const boost::beast::websocket::close_reason& reason() const override { return ws_.reason(); }
    void read_message_max(size_t bytes) override { ws_.read_message_max(bytes); }
    void control_callback(std::function<void(boost::beast::websocket::frame_type, boost::beast::string_view)>
                              callback) override {
        ws_.control_callback(std::move(callback));
    }

  protected:
    boost::beast::websocket::stream<Stream> ws_;
};

template <class Stream>
WsLink::Awaitable<WsLink::ErrorCode> BeastWsLink<Stream>::handshake(
    boost::beast::websocket::response_type& reply, const std::string& host, const std::string& target) {
    ErrorCode ec;
    co_await ws_.async_handshake(reply, host, target,
                                 boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_return ec;
}

template <class Stream>
WsLink::Awaitable<WsLink::ErrorCode> BeastWsLink<Stream>::close(
    const boost::beast::websocket::close_reason& reason) {
    ErrorCode ec;
    co_await ws_.async_close(reason, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_return ec;
}

}  // namespace tamvex::detail
