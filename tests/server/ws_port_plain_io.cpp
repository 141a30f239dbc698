// The handshakes are compiled in ws_port_plain_handshakes.cpp.
#include "server/ws_port_beast_io.h"

namespace vdrm_test {

template boost::asio::awaitable<boost::beast::error_code> BeastWsPort<PlainStream>::read(
    boost::beast::flat_buffer& buffer);
template boost::asio::awaitable<boost::beast::error_code> BeastWsPort<PlainStream>::write(
    bool binary, boost::asio::const_buffer data);

}  // namespace vdrm_test
