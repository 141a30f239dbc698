/*
 * Instantiates the read and write bodies for a bare TCP socket, so units without the definitions
 * can link to them.
 */
#include "connection/ws_link_beast_io.h"

namespace tamvex::detail {

template WsLink::Awaitable<WsLink::ErrorCode> BeastWsLink<boost::asio::ip::tcp::socket>::read_some(
    boost::beast::flat_buffer& buffer, size_t limit);
template WsLink::Awaitable<WsLink::ErrorCode> BeastWsLink<boost::asio::ip::tcp::socket>::write(
    bool text, boost::asio::const_buffer data);

}  // namespace tamvex::detail
