/*
 * Creates the plain port, instantiating its reads and writes here for PlainStream.
 */
#include "server/http_port_beast_io.h"

namespace vdrm_test {

std::unique_ptr<HttpPort> make_http_port(boost::asio::ip::tcp::socket socket) {
    return std::make_unique<BeastHttpPort<PlainStream>>(std::move(socket));
}

}  // namespace vdrm_test
