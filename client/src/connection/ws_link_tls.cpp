/*
 * Builds the encrypted link over the caller's socket, with the server name and certificate check
 * set first; secure() then runs the client handshake, which must finish before the WebSocket one.
 */
#include "connection/ws_link_beast.h"

#include <openssl/ssl.h>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace tamvex::detail {

namespace {

namespace ssl = boost::asio::ssl;

class TlsWsLink final : public BeastWsLink<TlsWsStream> {
  public:
    TlsWsLink(boost::asio::ip::tcp::socket socket, ssl::context& ctx) : BeastWsLink(std::move(socket), ctx) {}
    TlsWsStream& tls() { return ws_.next_layer(); }
    Awaitable<ErrorCode> secure() override {
        ErrorCode ec;
        co_await tls().async_handshake(ssl::stream_base::client,
                                       boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        co_return ec;
    }
};

}  // namespace

std::unique_ptr<WsLink> make_tls_ws_link(boost::asio::ip::tcp::socket socket, ssl::context& ctx,
                                         const std::string& host, bool sni) {
    // The stream takes its verify mode from ctx when created, so ctx must be configured
    // beforehand.
    auto link = std::make_unique<TlsWsLink>(std::move(socket), ctx);
    // SNI is for names only; a literal address is checked against the certificate's IP entries.
    if (sni && !SSL_set_tlsext_host_name(link->tls().native_handle(), host.c_str())) return nullptr;
    // Must precede secure(): the name is checked during the handshake, and a mismatch fails it.
    link->tls().set_verify_callback(ssl::host_name_verification(host));
    return link;
}

}  // namespace tamvex::detail
