/*
 * Instantiates the opening and closing handshakes for plain TCP, so the port's virtual functions
 * link.
 */
#include "server/ws_port_beast_io.h"

namespace vdrm_test {

template boost::asio::awaitable<boost::beast::error_code> BeastWsPort<PlainStream>::accept(
    const HttpRequest& request);
template boost::asio::awaitable<boost::beast::error_code> BeastWsPort<PlainStream>::close(
    const boost::beast::websocket::close_reason& reason);

}  // namespace vdrm_test
