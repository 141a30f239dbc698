/*
 * Adds the server's TLS handshake to the Beast port and creates such ports. Just the declarations
 * of read and write are included; http_port_tls_io.cpp supplies their bodies.
 */
#include "server/http_port_beast.h"

namespace vdrm_test {

namespace {

class TlsHttpPort final : public BeastHttpPort<TlsStream> {
  public:
    TlsHttpPort(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& ctx)
        : BeastHttpPort(boost::beast::tcp_stream(std::move(socket)), ctx) {}
    boost::asio::awaitable<boost::beast::error_code> handshake() override {
        boost::beast::error_code ec;
        // Takes the server role, waiting for the client's hello; it must succeed before read or
        // write is used.
        co_await stream_.async_handshake(boost::asio::ssl::stream_base::server,
                                         boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        co_return ec;
    }
};

}  // namespace

std::unique_ptr<HttpPort> make_tls_http_port(boost::asio::ip::tcp::socket socket,
                                             boost::asio::ssl::context& ctx) {
    return std::make_unique<TlsHttpPort>(std::move(socket), ctx);
}

}  // namespace vdrm_test
