/*
 * Defines the coroutines that BeastHttpPort declares, each awaiting one operation on stream_.
 * Failures come back as the returned error code, because redirect_error stores them in ec where
 * use_awaitable alone would throw.
 */
#pragma once

// The HttpPort's reads and writes, for the units that instantiate them.

#include "server/http_port_beast.h"

#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace vdrm_test {

template <class Stream>
boost::asio::awaitable<boost::beast::error_code> BeastHttpPort<Stream>::read(
    boost::beast::flat_buffer& buffer,
    boost::beast::http::request_parser<boost::beast::http::string_body>& parser) {
    // ec lives in the coroutine frame, so the reference to it holds while the read is suspended.
    boost::beast::error_code ec;
    co_await boost::beast::http::async_read(stream_, buffer, parser,
                                            boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_return ec;
}

template <class Stream>
boost::asio::awaitable<boost::beast::error_code> BeastHttpPort<Stream>::write(
    boost::asio::const_buffer bytes) {
    boost::beast::error_code ec;
    // Finishes when all bytes are sent or an error occurs; the buffer does not own its memory, so
    // the caller must keep it alive until then.
    co_await boost::asio::async_write(stream_, bytes,
                                      boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_return ec;
}

template <class Stream>
boost::asio::awaitable<boost::beast::error_code> BeastHttpPort<Stream>::write(Response& response) {
    boost::beast::error_code ec;
    co_await boost::beast::http::async_write(stream_, response,
                                             boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    co_return ec;
}

}  // namespace vdrm_test
