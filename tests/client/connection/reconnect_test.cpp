// Ends of a session and what follows: silence, back-off, reset, emergency stop, failures to connect.
#include "client/connection/ws_fixture.h"
#include "client/screen_sender/share_fixture.h"
#include "screen_sender/screen_session.h"
#include "testing/ports.h"
#include "testing/thread_freeze.h"

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace tamvex::testing {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

TEST(Reconnect, SilentServerEndsTheSessionAndQueuedTextsAreDroppedOnReconnect) {
    WsFixture fx;
    const auto opts = fx.options(20);  // silence limit 1 s
    auto c = fx.connect(opts);
    c->conn->send_json({{"t", "activity"}, {"n", 1}});  // queued before the first session: sent
    ASSERT_TRUE(c->wait<SessionEvent::Connected>());
    ASSERT_TRUE(fx.hub().wait_until([&] { return fx.hub().texts().size() == 1; }, 2s));
    EXPECT_EQ(fx.hub().texts()[0].text, R"({"t":"activity","n":1})");

    fx.hub().set_silent(true);
    const auto silent_at = Clock::now();
    auto lost = c->wait<SessionEvent::ConnectionLost>(5s);
    ASSERT_TRUE(lost);
    EXPECT_GE(Clock::now() - silent_at, opts.timings.silence_limit - opts.timings.second * 5);
    EXPECT_EQ(lost->reason, "нет pong 20 с");
    EXPECT_EQ(lost->error_class, "ws_heartbeat_timeout");
    fx.hub().set_silent(false);
    c->conn->send_json({{"t", "typing"}});  // queued while down: stale, never sent
    ASSERT_TRUE(c->wait<SessionEvent::Connected>(3s));
    ASSERT_TRUE(fx.hub().wait_until([&] { return fx.hub().open_sessions() == 1; }, 2s));
    EXPECT_EQ(fx.hub().connects().size(), 2u);
    c->conn->send_json({{"t", "after"}});
    ASSERT_TRUE(fx.hub().wait_until([&] { return fx.hub().texts().size() >= 2; }, 2s));
    auto texts = fx.hub().texts();
    EXPECT_EQ(texts.back().text, R"({"t":"after"})");
    for (auto& t : texts) EXPECT_NE(t.text, R"({"t":"typing"})");
}

TEST(Reconnect, EventsAloneKeepASessionAlive) {
    WsFixture fx;
    const auto opts = fx.options(20);
    auto c = fx.connect(opts);
    ASSERT_TRUE(c->wait<SessionEvent::Connected>());
    ASSERT_TRUE(fx.hub().wait_until([&] { return fx.hub().open_sessions() == 1; }, 2s));
    fx.hub().set_answer_pings(false);
    for (int i = 0; i < 15; ++i) {  // 1.5 s of events, no pongs
        fx.hub().broadcast({{"t", "presence"}});
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(c->wait<SessionEvent::ConnectionLost>(100ms));
    EXPECT_EQ(fx.hub().connects().size(), 1u);
}

using testing_threads::ThreadFreeze;

// What a loopback link holds with its reader paused: the sender's buffer at its largest and the
// receiver's at its start (4 MiB and 128 KiB by default).
std::size_t loopback_holds() {
    const auto field = [](const char* path, int index, std::size_t fallback) {
        std::ifstream in(path);
        std::size_t v = 0;
        for (int i = 0; i <= index; ++i)
            if (!(in >> v)) return fallback;
        return v;
    };
    return field("/proc/sys/net/ipv4/tcp_wmem", 2, 4u << 20) + field("/proc/sys/net/ipv4/tcp_rmem", 1, 128u << 10);
}

// The bytes that lie in the kernel's buffers between this process's links and a local port: those
// its clients have written and the server has not read yet.
std::size_t bytes_queued_to(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    std::size_t queued = 0;
    while (std::getline(table, line)) {
        std::istringstream row(line);
        std::string slot, local, remote, state, queues;
        row >> slot >> local >> remote >> state >> queues;
        const auto port_of = [](const std::string& address) {
            return std::uint16_t(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
        };
        const auto colon = queues.find(':');
        if (state != "01" || colon == std::string::npos) continue;  // established links only
        if (port_of(remote) == port) queued += std::stoul(queues.substr(0, colon), nullptr, 16);
        if (port_of(local) == port) queued += std::stoul(queues.substr(colon + 1), nullptr, 16);
    }
    return queued;
}

// Woken after a stop longer than the silence limit, the link first reads the event that came in
// meanwhile (through TLS, whose layer hands it on over a few turns): the link is alive and stays.
TEST(Reconnect, AStopLongerThanTheSilenceLimitKeepsALiveLink) {
    WsFixture fx(/*tls=*/true);
    const auto opts = fx.options(20);  // silence limit 1 s
    auto c = fx.connect(opts);
    ASSERT_TRUE(c->wait<SessionEvent::Connected>());
    ASSERT_TRUE(fx.hub().wait_until([&] { return fx.hub().open_sessions() == 1; }, 2s));
    {
        ThreadFreeze freeze("tamvex-ws");
        ASSERT_GE(freeze.frozen(), 1);
        std::this_thread::sleep_for(opts.timings.silence_limit + 300ms);
        fx.hub().broadcast({{"t", "presence"}});
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(c->wait<SessionEvent::ConnectionLost>(opts.timings.silence_limit / 2));
    EXPECT_EQ(fx.hub().connects().size(), 1u);

    // A server silent through the stop is still judged at once, by the same rule.
    fx.hub().set_silent(true);
    {
        ThreadFreeze freeze("tamvex-ws");
        std::this_thread::sleep_for(opts.timings.silence_limit + 300ms);
    }
    const auto thawed_at = Clock::now();
    auto lost = c->wait<SessionEvent::ConnectionLost>(2s);
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->reason, "нет pong 20 с");
    // At once is a second's look after the wake (50 ms here), not another silence limit (1 s); a busy
    // machine may keep the link's thread or this one off its core for longer than the look.
    EXPECT_LT(Clock::now() - thawed_at, opts.timings.silence_limit / 2);
}

// Back-off as the server sees it: the gaps between connects of sessions it closes at once.
TEST(Reconnect, BackoffDoublesToEightUnitsAndResetsAfterALongSession) {
    WsFixture fx;
    auto opts = fx.options(10);  // a back-off unit is 100 ms
    opts.timings.backoff_reset = std::chrono::milliseconds(600);
    fx.hub().set_on_open(vdrm_test::WsOnOpen::CloseWithCode, 1000);
    auto c = fx.connect(opts);
    ASSERT_TRUE(fx.hub().wait_until([&] { return fx.hub().connects().size() >= 5; }, 10s));
    fx.hub().set_on_open(vdrm_test::WsOnOpen::Keep);
    auto connects = fx.hub().connects();
    const std::chrono::milliseconds expected[] = {200ms, 400ms, 800ms, 800ms};
    for (size_t i = 0; i < 4; ++i) {
        auto gap = connects[i + 1].at - connects[i].at;
        EXPECT_GE(gap, expected[i] - 60ms) << i;  // the server timestamps with some jitter
        EXPECT_LT(gap, expected[i] + 500ms) << i;
    }
    // A session that outlives the reset time is followed by the shortest wait again.
    ASSERT_TRUE(fx.hub().wait_until([&] { return fx.hub().open_sessions() == 1; }, 3s));
    std::this_thread::sleep_for(800ms);
    const size_t before = fx.hub().connects().size();
    fx.hub().close_sessions(1000);
    ASSERT_TRUE(fx.hub().wait_until([&] { return fx.hub().connects().size() > before; }, 3s));
    connects = fx.hub().connects();
    auto closed_at = connects[before - 1].at + 800ms;
    EXPECT_LT(connects[before].at - closed_at, 200ms + 400ms);
}

TEST(Reconnect, ResetRequestEndsTheSessionAndReconnects) {
    WsFixture fx;
    auto c = fx.connect(fx.options());
    ASSERT_TRUE(c->wait<SessionEvent::Connected>());
    c->conn->request_reset();
    auto lost = c->wait<SessionEvent::ConnectionLost>();
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->reason, "сброс соединения");
    EXPECT_EQ(lost->error_class, "ws_other_error");
    ASSERT_TRUE(c->wait<SessionEvent::Connected>());

    // Asked for while no session runs, it ends the next one at its first turn.
    ASSERT_TRUE(fx.hub().wait_until([&] { return fx.hub().open_sessions() == 1; }, 2s));
    fx.hub().drop_sessions();
    ASSERT_TRUE(c->wait<SessionEvent::ConnectionLost>());
    c->conn->request_reset();
    ASSERT_TRUE(c->wait<SessionEvent::Connected>());
    auto next = c->channel.receiver.recv_for(2s);
    ASSERT_TRUE(next);
    ASSERT_TRUE(next->is<SessionEvent::ConnectionLost>());
    EXPECT_EQ(next->get<SessionEvent::ConnectionLost>()->reason, "сброс соединения");
}

// The server goes away and comes back on its port: the client's next try opens a session that stays.
TEST(Reconnect, AServerThatStopsAndStartsAgainIsReconnectedTo) {
    WsFixture fx;
    auto c = fx.connect(fx.options(10));
    ASSERT_TRUE(c->wait<SessionEvent::Connected>());
    fx.server().stop();
    ASSERT_TRUE(c->wait<SessionEvent::ConnectionLost>());
    ASSERT_TRUE(fx.server().start());
    ASSERT_TRUE(c->wait<SessionEvent::Connected>(10s));
    ASSERT_TRUE(fx.hub().wait_until([&] { return fx.hub().open_sessions() == 1; }, 2s));
    fx.hub().broadcast({{"t", "presence"}, {"n", 1}});
    EXPECT_FALSE(c->wait<SessionEvent::ConnectionLost>(500ms)) << "the new session was dropped";
    EXPECT_EQ(fx.hub().open_sessions(), 1u);
}

TEST(Reconnect, EmergencyStopThroughTheDuplicateEndsTheSessionAndReconnects) {
    WsFixture fx;
    auto c = fx.connect(fx.options());
    ASSERT_TRUE(c->wait<SessionEvent::Connected>());
    auto share = std::make_shared<ScreenSession>();
    const int commands = share_test::attach_command_sink(*share);
    share->set_stream_ids(500, 501);
    c->conn->set_share(share);
    const auto until = Clock::now() + 3s;
    while (share->needs_socket_clone() && Clock::now() < until) std::this_thread::sleep_for(2ms);
    ASSERT_FALSE(share->needs_socket_clone());

    ASSERT_TRUE(share->shutdown_socket_clone());
    auto lost = c->wait<SessionEvent::ConnectionLost>();
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->error_class, "ws_connection_reset") << lost->reason;
    EXPECT_TRUE(lost->screen);
    EXPECT_EQ(share->main_stream_id(), 0u);  // the server's ids belonged to the lost session
    ASSERT_TRUE(c->wait<SessionEvent::Connected>());
    EXPECT_TRUE(fx.hub().wait_until([&] { return fx.hub().connects().size() == 2; }, 2s));
    // The next session duplicates its own socket for the share.
    const auto until2 = Clock::now() + 3s;
    while (share->needs_socket_clone() && Clock::now() < until2) std::this_thread::sleep_for(2ms);
    EXPECT_FALSE(share->needs_socket_clone());
    ::close(commands);
}

// Woken after such a stop with nothing come in meanwhile, the link asks the server at once and
// waits for the answer as long as a far link's round trip takes: a live link stays, and one whose
// server answers nothing still ends.
TEST(Reconnect, AStopLongerThanTheSilenceLimitOnAQuietLinkWaitsForTheWakingPingsAnswer) {
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered" : "unanswered");
        WsFixture fx;
        const auto opts = fx.options(4);  // silence limit 5 s, a second of 250 ms
        auto c = fx.connect(opts);
        ASSERT_TRUE(c->wait<SessionEvent::Connected>());
        ASSERT_TRUE(fx.hub().wait_until([&] { return fx.hub().open_sessions() == 1; }, 2s));
        // Longer than the look for bytes already on their way (a tenth of the second).
        const auto round_trip = opts.timings.second / 4;
        fx.hub().set_pong_delay(round_trip);
        // Nothing on its way at the stop: the pongs already due have come.
        fx.hub().set_answer_pings(false);
        std::this_thread::sleep_for(round_trip * 3);
        {
            ThreadFreeze freeze("tamvex-ws");
            ASSERT_GE(freeze.frozen(), 1);
            fx.hub().set_answer_pings(answered);
            std::this_thread::sleep_for(opts.timings.silence_limit + 300ms);
        }
        const auto lost = c->wait<SessionEvent::ConnectionLost>(opts.timings.second * 8);
        if (answered) {
            EXPECT_FALSE(lost) << lost->reason;
            EXPECT_EQ(fx.hub().connects().size(), 1u);
        } else {
            ASSERT_TRUE(lost);
            EXPECT_EQ(lost->reason, "нет pong 20 с");
        }
    }
}

// A stop of the process while a long message waits for room in the sockets of a server that has
// stopped reading. When the server reads again during the stop, the link woken past the write's
// give-up time finds the room and writes on; when it still reads nothing, the write is given up.
TEST(Reconnect, AStopDuringAWriteThatWaitsForRoomJudgesTheRoomFoundOnWaking) {
    for (const bool room : {true, false}) {
        SCOPED_TRACE(room ? "the server reads again in the stop" : "the server reads nothing");
        WsFixture fx;
        auto opts = fx.options(10);
        // The turn loop sends no ping while the long message goes out, and a busy machine takes
        // longer than the scaled silence limit to carry it: only the write may end the link here.
        opts.timings.silence_limit = ConnTimings::production().silence_limit;
        // Likewise the write's own give-up: a sanitized link on a busy machine took longer than the
        // scaled 300 ms to fill the sockets, or to write on into the room found on waking.
        opts.timings.send_give_up = ConnTimings::production().send_give_up / 3;
        auto c = fx.connect(opts);
        ASSERT_TRUE(c->wait<SessionEvent::Connected>());
        ASSERT_TRUE(fx.hub().wait_until([&] { return fx.hub().open_sessions() == 1; }, 2s));
        fx.hub().set_reading(false);
        // The read under way ends with the next ping.
        ASSERT_TRUE(fx.hub().wait_until([&] { return fx.hub().paused_readers() == 1; }, 5s));
        // A little more than the loopback sockets hold: what is left on waking is written at once
        // into the room the server made, rather than carried in the give-up time of a busy machine.
        c->conn->send_json({{"t", "bulk"}, {"x", std::string(loopback_holds() + (256u << 10), 'a')}});
        // The long message itself, not a ping, fills the sockets, before its give-up time.
        ASSERT_TRUE(fx.hub().wait_until([&] { return bytes_queued_to(fx.server().port()) > loopback_holds() / 2; },
                                        opts.timings.send_give_up * 4 / 5))
            << "the long message did not fill the sockets in its give-up time";
        {
            ThreadFreeze freeze("tamvex-ws");
            ASSERT_GE(freeze.frozen(), 1);
            const auto stopped_at = Clock::now();
            fx.hub().set_reading(room);
            // Heard from in the stop: only the write can end the link before its silence limit.
            fx.hub().broadcast({{"t", "presence"}});
            // The room the server makes in the stop, all of it, however long a busy machine takes to
            // read: what is left to write on waking then fits at once.
            if (room) {
                ASSERT_TRUE(fx.hub().wait_until([&] { return bytes_queued_to(fx.server().port()) == 0; }, 20s));
            }
            std::this_thread::sleep_until(stopped_at + opts.timings.send_give_up * 2);
        }
        if (room) {
            // The message goes on to its end, however long a busy machine takes to carry it.
            auto written = [&] {
                for (const auto& t : fx.hub().texts())
                    if (t.text.starts_with(R"({"t":"bulk")")) return true;
                return false;
            };
            EXPECT_TRUE(fx.hub().wait_until(written, 20s));
            const auto lost = c->wait<SessionEvent::ConnectionLost>(opts.timings.send_give_up * 2);
            EXPECT_FALSE(lost) << lost->reason;
            EXPECT_EQ(fx.hub().connects().size(), 1u);
        } else {
            const auto lost = c->wait<SessionEvent::ConnectionLost>(5s);
            ASSERT_TRUE(lost);
            EXPECT_NE(lost->reason.find("сокет не принимает данные"), std::string::npos) << lost->reason;
            fx.hub().set_reading(true);
        }
    }
}

TEST(Reconnect, FailuresBeforeTheHandshake) {
    WsFixture fx;
    const auto free_port = testing_ports::closed_loopback_port();
    ASSERT_NE(free_port, 0);

    struct Case {
        std::string base;
        std::string reason_start;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(free_port), "TCP 127.0.0.1:"},
        // The token never leaves this machine in clear.
        {"http://chat.example.invalid", "без TLS"},
        {"nonsense", "адрес без схемы"},
    };
    for (const auto& k : cases) {
        auto c = fx.connect(fx.options(), "secret-token", k.base);
        auto lost = c->wait<SessionEvent::ConnectionLost>(5s);
        ASSERT_TRUE(lost) << k.base;
        EXPECT_TRUE(lost->reason.starts_with(k.reason_start)) << lost->reason;
        EXPECT_EQ(lost->error_class, "ws_other_error");
        EXPECT_EQ(lost->reason.find("secret-token"), std::string::npos) << lost->reason;
        c->conn->stop_all_media();
    }
}

TEST(Reconnect, ClosingDuringTheBackoffEndsTheThreadAtTheNextPoll) {
    const auto free_port = testing_ports::closed_loopback_port();
    ASSERT_NE(free_port, 0);
    auto ch = SessionChannel::create();
    ConnectionOptions opts;  // real timings: a 2 s back-off polled every 100 ms
    auto conn = Connection::start("http://127.0.0.1:" + std::to_string(free_port), "t", ch.sender, opts);
    auto e = ch.receiver.recv_for(5s);
    ASSERT_TRUE(e && e->is<SessionEvent::ConnectionLost>());
    EXPECT_EQ(e->get<SessionEvent::ConnectionLost>()->reason.find("TCP 127.0.0.1:"), 0u);
    const auto stopped_at = Clock::now();
    conn.stop_all_media();
    while (conn.thread_running() && Clock::now() - stopped_at < 3s) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(conn.thread_running());
    EXPECT_LT(Clock::now() - stopped_at, 600ms);
    EXPECT_FALSE(ch.receiver.recv_for(50ms));
}

// A close (a sign-out) while the server has not answered the upgrade ends the handshake and the
// thread at once: the socket is not kept until the answer or the handshake's deadline, and the
// cut is no link failure to report.
TEST(Reconnect, ClosingDuringTheHandshakeEndsItAtOnce) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "tls" : "plain");
        WsFixture fx(tls);
        vdrm_test::Fault held;
        held.hold = "upgrade";
        fx.server().inject_fault("GET", "/api/vendrimoor/ws", held);
        auto opts = fx.options();
        opts.timings.handshake_timeout = 120s;
        auto c = fx.connect(opts);
        ASSERT_TRUE(fx.server().wait_for_requests("/api/vendrimoor/ws", 1, 5s));
        c->conn->stop_all_media();
        const auto until = Clock::now() + 20s;
        while (c->conn->thread_running() && Clock::now() < until) std::this_thread::sleep_for(2ms);
        EXPECT_FALSE(c->conn->thread_running());
        EXPECT_FALSE(c->channel.receiver.try_recv()) << "a sign-out reported as a loss";
        fx.server().release("upgrade");
    }
}

// A stop of the process past the handshake's deadline, with the server's answer to the upgrade come
// in meanwhile: woken, the link reads the answer before its deadline can close the socket. An
// answer that came only after the stop does not keep the handshake.
TEST(Reconnect, AStopPastTheHandshakeDeadlineTakesTheAnswerThatCameMeanwhile) {
    for (const bool tls : {false, true}) {
        for (const bool answered : {true, false}) {
            SCOPED_TRACE(std::string(tls ? "tls" : "plain") + (answered ? ", answered" : ", unanswered"));
            WsFixture fx(tls);
            vdrm_test::Fault held;
            held.hold = "upgrade";
            held.times = 1;
            fx.server().inject_fault("GET", "/api/vendrimoor/ws", held);
            auto opts = fx.options(20);  // a handshake of 750 ms
            auto c = fx.connect(opts);
            ASSERT_TRUE(fx.server().wait_for_requests("/api/vendrimoor/ws", 1, 5s));
            {
                ThreadFreeze freeze("tamvex-ws");
                ASSERT_GE(freeze.frozen(), 1);
                if (answered) fx.server().release("upgrade");
                std::this_thread::sleep_for(opts.timings.handshake_timeout + 500ms);
            }
            if (answered) {
                EXPECT_TRUE(c->wait<SessionEvent::Connected>(3s));
                for (const auto& e : c->seen) EXPECT_FALSE(e.is<SessionEvent::ConnectionLost>());
                EXPECT_EQ(fx.hub().connects().size(), 1u);
            } else {
                const auto lost = c->wait<SessionEvent::ConnectionLost>(3s);
                ASSERT_TRUE(lost);
                EXPECT_NE(lost->reason.find("время ожидания истекло"), std::string::npos) << lost->reason;
            }
            fx.server().release("upgrade");
        }
    }
}

TEST(Reconnect, AFailedThreadStartIsReported) {
    auto ch = SessionChannel::create();
    ConnectionOptions opts;
    opts.spawn_thread = [](std::function<void()>) { return false; };
    auto conn = Connection::start("http://127.0.0.1:1", "t", ch.sender, opts);
    auto e = ch.receiver.try_recv();
    ASSERT_TRUE(e);
    auto* lost = e->get<SessionEvent::ConnectionLost>();
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->error_class, "ws_other_error");
    EXPECT_FALSE(conn.thread_running());
    conn.send_json({{"t", "x"}});  // dropped, no crash
}

}  // namespace
}  // namespace tamvex::testing
