// Asio, its TLS layer and Beast, compiled once for every user of the WebSocket and HTTP stack.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
