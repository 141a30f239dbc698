// Stand-in for the WebSocket side until it exists: every upgrade is answered with 503.
#include "server/ws_upgrade.h"

#include <boost/beast/http.hpp>

namespace vdrm_test {

namespace http = boost::beast::http;

// Empty because this hub keeps no state, but it must be complete before the constructor creates
// one.
struct WsHub::Impl {};

WsHub::WsHub(boost::asio::io_context&) : impl_(std::make_unique<Impl>()) {}
WsHub::~WsHub() = default;

namespace {
// Sends one 503 synchronously, so the caller blocks until the write ends.
template <class Stream>
void refuse(Stream& stream, const HttpRequest& request) {
    http::response<http::string_body> res{http::status::service_unavailable, request.version()};
    res.set(http::field::content_type, "application/json");
    res.body() = R"({"message":"websocket not available"})";
    res.keep_alive(false);
    // Derives Content-Length from the body, so it has to follow the body's assignment.
    res.prepare_payload();
    // With an error code passed in, a client that has already gone causes no exception; the result
    // is dropped.
    boost::beast::error_code ec;
    http::write(stream, res, ec);
}
}  // namespace

void WsHub::accept(WsUpgrade upgrade) {
    // The generic lambda compiles `refuse` for both stream kinds. `upgrade` is owned here, so its
    // connection closes when this returns.
    std::visit([&](auto& stream) { refuse(stream, upgrade.request); }, upgrade.stream);
}
void WsHub::broadcast(const nlohmann::ordered_json&) {}
void WsHub::send_to(const std::string&, const nlohmann::ordered_json&) {}
void WsHub::send_to_each(const std::vector<std::string>&, const nlohmann::ordered_json&, uint64_t) {}
void WsHub::send_to_session(uint64_t, const nlohmann::ordered_json&) {}
void WsHub::set_on_session(std::function<void(const std::string&, uint64_t, bool, bool)>) {}
void WsHub::set_on_text(std::function<void(const std::string&, uint64_t, const nlohmann::ordered_json&)>) {}
std::set<std::string> WsHub::connected_tids() const {
    return {};
}
WsCalls WsHub::calls() const {
    return {};
}
void WsHub::close_all() {}
bool WsHub::connected(const std::string&) const {
    return false;
}
void WsHub::reopen() {}

}  // namespace vdrm_test
