#pragma once

// The HttpPort over Beast's stream. Its reads and writes (http_port_beast_io.h) are compiled apart
// from the rest for the TLS kind, which took over two and a half minutes under the sanitizers in one unit.

#include "server/http_port.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vdrm_test {

template <class Stream>
class BeastHttpPort : public HttpPort {
  public:
    template <class... Args>
    explicit BeastHttpPort(Args&&... args) : stream_(std::forward<Args>(args)...) {}

    boost::asio::awaitable<boost::beast::error_code> handshake() override {
        co_return boost::beast::error_code{};
    }
    boost::asio::awaitable<boost::beast::error_code> read(
        boost::beast::flat_buffer& buffer,
        boost::beast::http::request_parser<boost::beast::http::string_body>& parser) override;
    boost::asio::awaitable<boost::beast::error_code> write(boost::asio::const_buffer bytes) override;
    boost::asio::awaitable<boost::beast::error_code> write(Response& response) override;
    void expires_after(std::chrono::steady_clock::duration after) override {
        boost::beast::get_lowest_layer(stream_).expires_after(after);
    }
    void expires_never() override { boost::beast::get_lowest_layer(stream_).expires_never(); }
    void close() override {
        boost::beast::error_code ec;
        auto& socket = boost::beast::get_lowest_layer(stream_).socket();
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
        socket.close(ec);
    }
    WsUpgrade upgrade(HttpRequest request, std::string tid) override {
        return WsUpgrade{std::move(stream_), std::move(request), std::move(tid)};
    }

  protected:
    Stream stream_;
};

}  // namespace vdrm_test
