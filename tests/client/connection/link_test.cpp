// The link over plain TCP and TLS: address, heartbeat, events, bad input, endings.
#include "client/connection/ws_fixture.h"
#include "testing/ports.h"
#include "testing/thread_freeze.h"

#include <thread>

namespace tamvex::testing {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

class LinkTest : public ::testing::TestWithParam<bool> {
  protected:
    WsFixture fx{GetParam()};
};

TEST_P(LinkTest, AddressCarriesTokenAndVersion) {
    auto c = fx.connect(fx.options());
    ASSERT_TRUE(c->wait<SessionEvent::Connected>());
    ASSERT_TRUE(fx.hub().wait_until([&] { return fx.hub().open_sessions() == 1; }, 2s));
    auto connects = fx.hub().connects();
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].target, "/api/vendrimoor/ws?t=" + fx.token() + "&v=0.2.44-alpha");
    EXPECT_EQ(connects[0].tid, "100000000000000001");
}

TEST_P(LinkTest, PingsAtOnceThenEveryFiveUnitsAndMeasuresRtt) {
    const auto opts = fx.options(10);  // a unit is 100 ms
    const auto started = Clock::now();
    auto c = fx.connect(opts);
    ASSERT_TRUE(c->wait<SessionEvent::Connected>());
    auto rtt = c->wait<SessionEvent::RoundTrip>();
    ASSERT_TRUE(rtt);
    EXPECT_LT(rtt->ms, 1000u);
    ASSERT_TRUE(fx.hub().wait_until([&] { return fx.hub().ping_times().size() >= 4; }, 5s));
    auto pings = fx.hub().ping_times();
    EXPECT_LT(pings[0] - started, 1s);  // the first turn pings
    // Seen at the server, single gaps carry delivery jitter; their sum does not drift.
    const auto interval = opts.timings.second * 5;
    EXPECT_GE(pings[3] - pings[0], 3 * interval - 150ms);
    EXPECT_LT(pings[3] - pings[0], 3 * interval + 600ms);
    for (size_t i = 1; i < 4; ++i) EXPECT_GE(pings[i] - pings[i - 1], interval / 2) << i;
    EXPECT_EQ(fx.hub().texts().size(), 0u);  // pings are the connection's own
    EXPECT_TRUE(c->conn->stats_snapshot().last_rtt_ms);
}

TEST_P(LinkTest, ServerTextsBecomeEventsAndBadInputIsDropped) {
    auto opts = fx.options();
    opts.max_message_bytes = 1024;
    auto c = fx.connect(opts);
    ASSERT_TRUE(c->wait<SessionEvent::Connected>());
    ASSERT_TRUE(fx.hub().wait_until([&] { return fx.hub().open_sessions() == 1; }, 2s));
    for (const char* text : {R"({"t":"a","n":1})", "{", R"({"t":"ping","ts":17})", R"({"t":"ping","ts":-5})",
                             R"({"t":"ping","ts":1.5})", R"({"t":"ping","ts":"x"})", R"({"t":"ping"})"}) {
        fx.hub().send_raw_text(text);
    }
    fx.hub().send_raw_text(R"({"t":"big","pad":")" + std::string(2000, 'x') + "\"}");
    fx.hub().send_binary({1, 2, 3});                 // shorter than its header
    fx.hub().send_binary({9, 0, 0, 0, 1, 0, 1, 5});  // unknown kind
    fx.hub().send_binary({1, 0, 0, 0, 1, 0, 1});     // voice without payload
    fx.hub().send_raw_text(R"([1,2])");
    fx.hub().send_raw_text(R"({"t":"b"})");

    std::vector<Json> events;
    while (events.size() < 3) {
        auto e = c->wait<SessionEvent::ServerMessage>();
        ASSERT_TRUE(e) << events.size();
        events.push_back(e->value);
    }
    EXPECT_EQ(events[0], Json::parse(R"({"t":"a","n":1})"));
    EXPECT_EQ(events[1], Json::parse("[1,2]"));
    EXPECT_EQ(events[2], Json::parse(R"({"t":"b"})"));
    // Member order survives.
    EXPECT_EQ(events[0].begin().key(), "t");

    ASSERT_TRUE(fx.hub().wait_until([&] { return fx.hub().texts().size() >= 5; }, 3s));
    std::vector<std::string> pongs;
    for (auto& t : fx.hub().texts()) pongs.push_back(t.text);
    EXPECT_EQ(pongs, (std::vector<std::string>{R"({"t":"pong","ts":17})", R"({"t":"pong","ts":0})",
                                               R"({"t":"pong","ts":0})", R"({"t":"pong","ts":0})",
                                               R"({"t":"pong","ts":0})"}));
    const auto& d = c->conn->drops();
    EXPECT_EQ(d.malformed_json.load(), 1u);
    EXPECT_EQ(d.oversize.load(), 1u);
    EXPECT_EQ(d.bad_length.load(), 2u);
    EXPECT_EQ(d.unknown_kind.load(), 1u);
    EXPECT_FALSE(c->wait<SessionEvent::ConnectionLost>(100ms));
}

// A frame nested far deeper than the readers go is dropped before a value is built from it: the
// building alone copies the deep member by recursion, to the end of the connection thread's stack.
// Brackets inside strings are text.
TEST_P(LinkTest, OverDeepTextIsDroppedBeforeItIsRead) {
    auto c = fx.connect(fx.options());
    ASSERT_TRUE(c->wait<SessionEvent::Connected>());
    ASSERT_TRUE(fx.hub().wait_until([&] { return fx.hub().open_sessions() == 1; }, 2s));
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    fx.hub().send_raw_text(R"({"t":"channel_updated","channel_id":)" + nested(100000) + R"(,"name":"n"})");
    fx.hub().send_raw_text(R"({"t":"quoted","name":")" + std::string(100000, '[') + R"(\"{"})");
    fx.hub().send_raw_text(R"({"t":"too_deep","v":)" + nested(72) + "}");
    fx.hub().send_raw_text(R"({"t":"deepest","v":)" + nested(71) + "}");

    std::vector<std::string> kinds;
    while (kinds.size() < 2) {
        auto e = c->wait<SessionEvent::ServerMessage>();
        ASSERT_TRUE(e) << kinds.size();
        kinds.push_back(e->value["t"].get<std::string>());
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"quoted", "deepest"}));
    EXPECT_EQ(c->conn->drops().too_deep.load(), 2u);
    EXPECT_EQ(c->conn->drops().malformed_json.load(), 0u);
    EXPECT_FALSE(c->wait<SessionEvent::ConnectionLost>(100ms));
}

TEST_P(LinkTest, ServerCloseCarriesItsCodeAndTheLinkComesBack) {
    auto c = fx.connect(fx.options());
    ASSERT_TRUE(c->wait<SessionEvent::Connected>());
    ASSERT_TRUE(fx.hub().wait_until([&] { return fx.hub().open_sessions() == 1; }, 2s));
    fx.hub().close_sessions(4000);
    auto lost = c->wait<SessionEvent::ConnectionLost>();
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->reason, "сервер закрыл соединение");
    EXPECT_EQ(lost->error_class, "ws_remote_close");
    EXPECT_EQ(lost->close_code, 4000);
    EXPECT_GT(lost->tx_total, 0u);
    ASSERT_TRUE(c->wait<SessionEvent::Connected>());
    // The client may see its handshake done before the hub has filed the session.
    ASSERT_TRUE(fx.hub().wait_until(
        [&] { return fx.hub().connects().size() == 2 && fx.hub().open_sessions() == 1; }, 2s));

    fx.hub().close_sessions(std::nullopt);
    lost = c->wait<SessionEvent::ConnectionLost>();
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->error_class, "ws_remote_close");
    EXPECT_FALSE(lost->close_code);
}

TEST_P(LinkTest, StopAllMediaClosesWithoutAnEvent) {
    auto c = fx.connect(fx.options());
    ASSERT_TRUE(c->wait<SessionEvent::Connected>());
    c->conn->stop_all_media();
    ASSERT_TRUE(fx.hub().wait_until([&] { return fx.hub().open_sessions() == 0; }, 3s));
    const auto until = Clock::now() + 3s;
    while (c->conn->thread_running() && Clock::now() < until) std::this_thread::sleep_for(2ms);
    EXPECT_FALSE(c->conn->thread_running());
    EXPECT_FALSE(c->wait<SessionEvent::ConnectionLost>(100ms));
    c->conn->send_json({{"t", "typing"}});  // a handle whose thread ended stays usable
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, LinkTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

// Our close crosses the server's, which comes in one read with the server's last two messages: the
// next read finds that close frame already in the stream's buffer while our close holds the writing
// side and waits for the reader. The thread still ends.
TEST(LinkPlain, StopAllMediaCrossingTheServersCloseEndsTheThread) {
    WsFixture fx(false);
    auto c = fx.connect(fx.options());
    ASSERT_TRUE(c->wait<SessionEvent::Connected>());
    ASSERT_TRUE(c->wait<SessionEvent::RoundTrip>());  // the first ping answered: nothing else on its way
    auto waiting = [&] { return testing_ports::bytes_waiting_from(fx.server().port()); };
    {
        testing_threads::ThreadFreeze freeze("tamvex-ws");
        ASSERT_GE(freeze.frozen(), 1);
        size_t frames = 0;
        for (const std::string text : {R"({"t":"a"})", R"({"t":"b"})"}) {
            fx.hub().send_raw_text(text);
            frames += 2 + text.size();
        }
        ASSERT_TRUE(fx.hub().wait_until([&] { return waiting() == frames; }, 3s)) << waiting();
        fx.hub().close_sessions(4000);
        ASSERT_TRUE(fx.hub().wait_until([&] { return waiting() == frames + 4; }, 3s)) << waiting();
        c->conn->stop_all_media();
    }
    const auto until = Clock::now() + 3s;
    while (c->conn->thread_running() && Clock::now() < until) std::this_thread::sleep_for(2ms);
    EXPECT_FALSE(c->conn->thread_running());
}

TEST(LinkTls, UntrustedServerIsRefused) {
    WsFixture fx(true);
    auto opts = fx.options();
    opts.extra_ca_file.clear();  // only the system's roots: the test CA is not among them
    auto c = fx.connect(opts);
    auto lost = c->wait<SessionEvent::ConnectionLost>();
    ASSERT_TRUE(lost);
    EXPECT_TRUE(lost->reason.starts_with("рукопожатие: ")) << lost->reason;
    EXPECT_EQ(lost->error_class, "ws_other_error");
    EXPECT_TRUE(fx.hub().connects().empty());
}

}  // namespace
}  // namespace tamvex::testing
