#pragma once

// The WsPort over Beast's stream. Its handshakes, reads and writes (ws_port_beast_io.h) are
// compiled apart from the rest, for each kind of stream in units of its own: in a single unit, the
// TLS kind alone took most of a minute to build, and several under the sanitizers.

#include "server/ws_port.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

namespace vdrm_test {

template <class Stream>
class BeastWsPort final : public WsPort {
  public:
    explicit BeastWsPort(Stream stream);
    boost::asio::awaitable<boost::beast::error_code> accept(const HttpRequest& request) override;
    boost::asio::awaitable<boost::beast::error_code> read(boost::beast::flat_buffer& buffer) override;
    bool got_text() const override { return ws_.got_text(); }
    boost::asio::awaitable<boost::beast::error_code> write(bool binary,
                                                           boost::asio::const_buffer data) override;
    boost::asio::awaitable<boost::beast::error_code> close(
        const boost::beast::websocket::close_reason& reason) override;
    void close_socket() override;

  private:
    boost::beast::websocket::stream<Stream> ws_;
};

template <class Stream>
BeastWsPort<Stream>::BeastWsPort(Stream stream) : ws_(std::move(stream)) {
    namespace websocket = boost::beast::websocket;
    boost::beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(boost::beast::http::field::server, "vdrm-test"); }));
    ws_.read_message_max(64 * 1024 * 1024);
}

template <class Stream>
void BeastWsPort<Stream>::close_socket() {
    boost::beast::error_code ec;
    boost::beast::get_lowest_layer(ws_).socket().close(ec);
}

}  // namespace vdrm_test
