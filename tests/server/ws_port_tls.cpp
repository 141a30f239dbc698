/*
 * Builds the port for TLS connections; ssl.hpp supplies Beast's teardown for such streams.
 */
#include "server/ws_port_beast.h"

#include <boost/beast/websocket/ssl.hpp>

namespace vdrm_test {

std::shared_ptr<WsPort> make_ws_port(TlsStream stream) {
    return std::make_shared<BeastWsPort<TlsStream>>(std::move(stream));
}

}  // namespace vdrm_test
