// The handshakes are compiled in ws_port_tls_accept.cpp and ws_port_tls_close.cpp.
#include "server/ws_port_beast_io.h"

#include <boost/beast/websocket/ssl.hpp>

namespace vdrm_test {

template boost::asio::awaitable<boost::beast::error_code> BeastWsPort<TlsStream>::read(
    boost::beast::flat_buffer& buffer);
template boost::asio::awaitable<boost::beast::error_code> BeastWsPort<TlsStream>::write(
    bool binary, boost::asio::const_buffer data);

}  // namespace vdrm_test
