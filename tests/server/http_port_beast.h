#pragma once

// The HttpPort over Beast's stream; included by the one unit of each kind of stream.

#include "server/http_port.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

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
        boost::beast::http::request_parser<boost::beast::http::string_body>& parser) override {
        boost::beast::error_code ec;
        co_await boost::beast::http::async_read(stream_, buffer, parser,
                                                boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        co_return ec;
    }
    boost::asio::awaitable<boost::beast::error_code> write(boost::asio::const_buffer bytes) override {
        boost::beast::error_code ec;
        co_await boost::asio::async_write(stream_, bytes,
                                          boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        co_return ec;
    }
    boost::asio::awaitable<boost::beast::error_code> write(Response& response) override {
        boost::beast::error_code ec;
        co_await boost::beast::http::async_write(stream_, response,
                                                 boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        co_return ec;
    }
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
