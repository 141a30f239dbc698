/*
 * Runs a test server with one ready account and opens client connections to it. Each connect pairs
 * a connection with its own event channel and keeps a second handle in the fixture, which the
 * destructor uses to wind the connections down before it stops the server.
 */
#include "client/connection/ws_fixture.h"

#include <thread>

namespace tamvex::testing {

WsFixture::WsFixture(bool tls, std::function<void()> server_thread_start) {
    vdrm_test::ServerOptions o;
    o.tls = tls;
    o.on_thread_start = std::move(server_thread_start);
    server_ = std::make_unique<vdrm_test::TestServer>(o);
    if (!server_->start()) ADD_FAILURE() << "test server did not start";
    token_ = server_->add_account("100000000000000001", "user1");
}

WsFixture::~WsFixture() {
    // All connections are told to stop before any is waited for, so they wind down side by side
    // and share the one 3 s deadline below.
    for (auto& c : started_) c.stop_all_media();
    // Let the threads see their closing flag before the server goes.
    const auto until = std::chrono::steady_clock::now() + 3s;
    for (auto& c : started_)
        while (c.thread_running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(2ms);
    server_->stop();
}

ConnectionOptions WsFixture::options(int divisor) const {
    ConnectionOptions o;
    o.timings = ConnTimings::production().scaled(divisor);
    if (server_->tls()) o.extra_ca_file = server_->ca_file();
    return o;
}

std::string WsFixture::add_account(const std::string& tid) {
    return server_->add_account(tid, "login-" + tid);
}

std::unique_ptr<WsFixture::Client> WsFixture::connect(ConnectionOptions opts,
                                                      std::optional<std::string> token,
                                                      std::optional<std::string> base) {
    auto c = std::make_unique<Client>();
    c->conn = Connection::start(base.value_or(server_->base_url()), token.value_or(token_), c->channel.sender,
                                std::move(opts));
    // This copy lets the destructor stop the connection even if the test has already dropped its
    // Client.
    started_.push_back(*c->conn);
    return c;
}

std::vector<nlohmann::ordered_json> WsFixture::Client::server_events() const {
    std::vector<nlohmann::ordered_json> out;
    // Covers only what wait() passed over: a message that wait() returned, or one still in the
    // channel, is not here.
    for (auto& e : seen)
        if (auto* v = e.get<SessionEvent::ServerMessage>()) out.push_back(v->value);
    return out;
}

}  // namespace tamvex::testing
