/*
 * Explicitly instantiates the TLS port's read and both writes, so that http_port_tls.cpp, which
 * sees just their declarations, can link to them.
 */
#include "server/http_port_beast_io.h"

namespace vdrm_test {

template boost::asio::awaitable<boost::beast::error_code> BeastHttpPort<TlsStream>::read(
    boost::beast::flat_buffer& buffer,
    boost::beast::http::request_parser<boost::beast::http::string_body>& parser);
template boost::asio::awaitable<boost::beast::error_code> BeastHttpPort<TlsStream>::write(
    boost::asio::const_buffer bytes);
template boost::asio::awaitable<boost::beast::error_code> BeastHttpPort<TlsStream>::write(Response& response);

}  // namespace vdrm_test
