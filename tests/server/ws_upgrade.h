#pragma once

// What the HTTP side hands the WebSocket hub. Only the server's own files include this.

#include "server/ws_hub.h"

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <string>
#include <variant>

namespace vdrm_test {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using PlainStream = boost::beast::tcp_stream;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

struct WsUpgrade {
    std::variant<PlainStream, TlsStream> stream;
    HttpRequest request;
    std::string tid;  // the user the "t" token belongs to
};

}  // namespace vdrm_test
