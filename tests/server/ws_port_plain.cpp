/*
 * Builds the port for unencrypted connections, moving the stream into it.
 */
#include "server/ws_port_beast.h"

namespace vdrm_test {

std::shared_ptr<WsPort> make_ws_port(PlainStream stream) {
    return std::make_shared<BeastWsPort<PlainStream>>(std::move(stream));
}

}  // namespace vdrm_test
