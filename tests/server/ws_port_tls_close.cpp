/*
 * Instantiates only the TLS port's closing handshake, which relies on ssl.hpp's teardown.
 */
#include "server/ws_port_beast_io.h"

#include <boost/beast/websocket/ssl.hpp>

namespace vdrm_test {

template boost::asio::awaitable<boost::beast::error_code> BeastWsPort<TlsStream>::close(
    const boost::beast::websocket::close_reason& reason);

}  // namespace vdrm_test
