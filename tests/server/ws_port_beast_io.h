/*
 * Each coroutine awaits one Beast operation and hands its failure back as an error code instead of
 * throwing, so callers must check the result. The bodies sit in a header because an explicit
 * instantiation needs to see them.
 */
#pragma once

// The WsPort's handshakes, reads and writes, for the units that instantiate them.

#include "server/ws_port_beast.h"

namespace vdrm_test {

template <class Stream>
boost::asio::awaitable<boost::beast::error_code> BeastWsPort<Stream>::accept(const HttpRequest& request) {
    boost::beast::error_code ec;
    co_await ws_.async_accept(request, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_return ec;
}

template <class Stream>
boost::asio::awaitable<boost::beast::error_code> BeastWsPort<Stream>::read(
    boost::beast::flat_buffer& buffer) {
    boost::beast::error_code ec;
    // Appends to `buffer`, so a caller reusing it must consume the previous message first.
    co_await ws_.async_read(buffer, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_return ec;
}

template <class Stream>
boost::asio::awaitable<boost::beast::error_code> BeastWsPort<Stream>::write(bool binary,
                                                                            boost::asio::const_buffer data) {
    boost::beast::error_code ec;
    // The stream keeps this setting between messages, so it is set before every write.
    ws_.binary(binary);
    co_await ws_.async_write(data, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_return ec;
}

template <class Stream>
boost::asio::awaitable<boost::beast::error_code> BeastWsPort<Stream>::close(
    const boost::beast::websocket::close_reason& reason) {
    boost::beast::error_code ec;
    // Sends the close frame, then discards incoming messages until the peer's close frame or an
    // error.
    co_await ws_.async_close(reason, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_return ec;
}

}  // namespace vdrm_test
