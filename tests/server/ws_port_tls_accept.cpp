/*
 * Instantiates only the TLS port's upgrade handshake, the costly template code.
 */
#include "server/ws_port_beast_io.h"

#include <boost/beast/websocket/ssl.hpp>

namespace vdrm_test {

template boost::asio::awaitable<boost::beast::error_code> BeastWsPort<TlsStream>::accept(
    const HttpRequest& request);

}  // namespace vdrm_test
