/*
 * Builds the unencrypted link, which takes over the caller's TCP socket.
 */
#include "connection/ws_link_beast.h"

namespace tamvex::detail {

std::unique_ptr<WsLink> make_plain_ws_link(boost::asio::ip::tcp::socket socket) {
    return std::make_unique<BeastWsLink<boost::asio::ip::tcp::socket>>(std::move(socket));
}

}  // namespace tamvex::detail
