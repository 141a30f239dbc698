/*
 * Defines the read and write coroutines as templates over the stream type; a failed operation
 * comes back as a returned error code, not an exception.
 */
#pragma once

// The WsLink's reads and writes, for the units that instantiate them.

#include "connection/ws_link_beast.h"

namespace tamvex::detail {

template <class Stream>
WsLink::Awaitable<WsLink::ErrorCode> BeastWsLink<Stream>::read_some(boost::beast::flat_buffer& buffer,
                                                                    size_t limit) {
    ErrorCode ec;
    // May bring in only part of a message, at most about limit bytes.
    co_await ws_.async_read_some(buffer, limit, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_return ec;
}

template <class Stream>
WsLink::Awaitable<WsLink::ErrorCode> BeastWsLink<Stream>::write(bool text, boost::asio::const_buffer data) {
    // Set before the write starts, since the frame header carries the type.
    ws_.text(text);
    ErrorCode ec;
    co_await ws_.async_write(data, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_return ec;
}

}  // namespace tamvex::detail
