#pragma once

#include "connection/connection.h"
#include "events/session_event.h"
#include "server/test_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tamvex::testing {

using namespace std::chrono_literals;

// A test server on loopback (plain or TLS) and connections to it with scaled timings.
class WsFixture {
  public:
    // `server_thread_start`: run first on each of the server's I/O threads.
    explicit WsFixture(bool tls = false, std::function<void()> server_thread_start = {});
    ~WsFixture();

    vdrm_test::TestServer& server() { return *server_; }
    vdrm_test::WsHub& hub() { return server_->hub(); }
    const std::string& token() const { return token_; }

    // Timings divided by `divisor`; the test CA trusted when the server speaks TLS.
    ConnectionOptions options(int divisor = 20) const;

    struct Client {
        SessionChannel channel = SessionChannel::create();
        std::optional<Connection> conn;
        std::vector<SessionEvent> seen;  // events passed over while waiting for another kind

        // The next event of kind T within `timeout`; others are kept in `seen`. Past the timeout
        // (or with none) what has already come is still looked through, up to a bound against a flood.
        template <class T>
        std::optional<T> wait(std::chrono::milliseconds timeout = 5s) {
            const auto until = std::chrono::steady_clock::now() + timeout;
            for (int late = 0; late < 10'000; late += std::chrono::steady_clock::now() >= until) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    until - std::chrono::steady_clock::now());
                auto e = channel.receiver.recv_for(std::max(left, 1ms));
                if (!e) return std::nullopt;
                if (auto* v = e->get<T>()) return *v;
                seen.push_back(std::move(*e));
            }
            return std::nullopt;
        }
        std::vector<nlohmann::ordered_json> server_events() const;
    };

    // Starts a connection with the fixture's token (or another account's).
    std::unique_ptr<Client> connect(ConnectionOptions opts, std::optional<std::string> token = std::nullopt,
                                    std::optional<std::string> base = std::nullopt);
    std::string add_account(const std::string& tid);

  private:
    std::unique_ptr<vdrm_test::TestServer> server_;
    std::string token_;
    std::vector<Connection> started_;
};

}  // namespace tamvex::testing
