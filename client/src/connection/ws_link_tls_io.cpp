/*
 * Instantiates the same read and write bodies for the TLS stream; Beast's ssl header supplies the
 * teardown that a WebSocket over TLS needs.
 */
#include "connection/ws_link_beast_io.h"

#include <boost/beast/websocket/ssl.hpp>

namespace tamvex::detail {

template WsLink::Awaitable<WsLink::ErrorCode> BeastWsLink<TlsWsStream>::read_some(
    boost::beast::flat_buffer& buffer, size_t limit);
template WsLink::Awaitable<WsLink::ErrorCode> BeastWsLink<TlsWsStream>::write(bool text,
                                                                              boost::asio::const_buffer data);

}  // namespace tamvex::detail
