// How the connection thread's loop ends its wait, gives up on a refused token, and survives a fault.
#include "client/connection/bare_voice.h"
#include "client/connection/ws_fixture.h"
#include "media_packet/media_packet.h"
#include "testing/thread_wakes.h"

#include <bit>
#include <thread>

namespace tamvex::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Read waits and a ping cadence far longer than the test: only a wake-up can get anything out in time.
ConnectionOptions slow_loop(const WsFixture& fx) {
    ConnectionOptions o = fx.options();
    o.timings.second = std::chrono::milliseconds(60000);
    o.timings.silence_limit = std::chrono::milliseconds(600000);
    o.timings.read_wait_idle = std::chrono::milliseconds(60000);
    return o;
}

TEST(LoopWake, QueuedTextsAndVoicePacketsDoNotWaitOutTheReadWait) {
    WsFixture fx;
    auto c = fx.connect(slow_loop(fx));
    ASSERT_TRUE(c->wait<SessionEvent::Connected>());
    ASSERT_TRUE(fx.hub().wait_until([&] { return fx.hub().open_sessions() == 1; }, 5s));
    // The first ping goes out at once; after it the loop has nothing due for a minute.
    ASSERT_TRUE(fx.hub().wait_until([&] { return !fx.hub().ping_times().empty(); }, 5s));
    std::this_thread::sleep_for(50ms);

    c->conn->send_json({{"t", "join_voice"}, {"channel_id", 5}});
    auto joined = c->wait<SessionEvent::ServerMessage>(10s);
    ASSERT_TRUE(joined) << "a queued text waited for the read wait";
    EXPECT_EQ(joined->value["t"], "voice_joined");

    BareVoice voice;
    c->conn->set_voice(voice_port(voice.handle));
    std::this_thread::sleep_for(50ms);  // the loop takes the engine and goes back to its wait
    fx.hub().clear_records();
    const auto pkt = make_media_packet(MediaKind::Voice, 7, 1, MediaBytes(40, 1));
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(voice.out.send(OutgoingVoicePacket::of(pkt, 0)));
        EXPECT_TRUE(
            fx.hub().wait_until([&] { return fx.hub().binary_received() >= uint64_t(round + 1); }, 10s))
            << "voice packet " << round << " waited for the read wait";
        std::this_thread::sleep_for(20ms);
    }
    // More than a turn's four at once: all of them go without a wait between the turns.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(voice.out.send(OutgoingVoicePacket::of(pkt, 0)));
    EXPECT_TRUE(fx.hub().wait_until([&] { return fx.hub().binary_received() >= 43; }, 10s))
        << fx.hub().binary_received();
    c->conn->stop_all_media();
}

// A call where nobody speaks has nothing to send between pings: the loop sleeps as an idle link does,
// and what the engine queues still goes out at once.
TEST(LoopWake, ACallWithNothingToSendLeavesTheLoopAsleep) {
    WsFixture fx;
    auto c = fx.connect(slow_loop(fx));
    ASSERT_TRUE(c->wait<SessionEvent::Connected>());
    ASSERT_TRUE(fx.hub().wait_until([&] { return !fx.hub().ping_times().empty(); }, 5s));
    c->conn->send_json({{"t", "join_voice"}, {"channel_id", 5}});
    ASSERT_TRUE(c->wait<SessionEvent::ServerMessage>(10s));
    BareVoice voice;
    c->conn->set_voice(voice_port(voice.handle));
    std::this_thread::sleep_for(100ms);
    const long long before = testing_threads::thread_wakes("tamvex-ws");
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(1s);
    EXPECT_LT(testing_threads::thread_wakes("tamvex-ws") - before, 10) << "the loop woke with nothing to do";

    // A speaking report the engine leaves rings the loop, as a packet does.
    fx.hub().clear_records();
    voice.handle.speaking_sent_bits->store(std::bit_cast<uint32_t>(0.5f));
    voice.handle.speaking_unsent->store(true);
    voice.out.wake();
    EXPECT_TRUE(fx.hub().wait_until(
        [&] {
            for (const auto& t : fx.hub().texts())
                if (t.text.find("speaking") != std::string::npos) return true;
            return false;
        },
        10s))
        << "the speaking report waited";
    const auto pkt = make_media_packet(MediaKind::Voice, 7, 1, MediaBytes(40, 1));
    ASSERT_TRUE(voice.out.send(OutgoingVoicePacket::of(pkt, 0)));
    EXPECT_TRUE(fx.hub().wait_until([&] { return fx.hub().binary_received() >= 1; }, 10s));
    c->conn->stop_all_media();
}

TEST(LoopWake, StopAllMediaEndsAnIdleLoopAtOnce) {
    WsFixture fx;
    auto c = fx.connect(slow_loop(fx));
    ASSERT_TRUE(c->wait<SessionEvent::Connected>());
    ASSERT_TRUE(fx.hub().wait_until([&] { return !fx.hub().ping_times().empty(); }, 5s));
    std::this_thread::sleep_for(50ms);
    c->conn->stop_all_media();
    const auto until = Clock::now() + 10s;
    while (c->conn->thread_running() && Clock::now() < until) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(c->conn->thread_running());
}

TEST(Reconnect, HandshakeRefusedAsUnauthorisedExpiresTheSessionAndStopsRetrying) {
    WsFixture fx;
    auto c = fx.connect(fx.options(), "revoked-token");
    auto expired = c->wait<SessionEvent::SessionExpired>(5s);
    ASSERT_TRUE(expired);
    for (const auto& e : c->seen) EXPECT_FALSE(e.is<SessionEvent::ConnectionLost>());
    // Well past the longest back-off of the scaled timings (8 units of 50 ms).
    const auto until = Clock::now() + 5s;
    while (c->conn->thread_running() && Clock::now() < until) std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(c->conn->thread_running());
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(fx.server().requests_to("/api/vendrimoor/ws").size(), 1u);
    EXPECT_FALSE(c->channel.receiver.try_recv());
}

TEST(Reconnect, AFaultOfTheConnectionThreadIsALossAndItReconnects) {
    WsFixture fx;
    ConnectionOptions o = fx.options();
    auto faults = std::make_shared<std::atomic<int>>(0);
    o.before_attempt = [faults](uint32_t) {
        if (faults->fetch_add(1) == 0) throw std::runtime_error("injected fault");
    };
    auto c = fx.connect(o);
    auto lost = c->wait<SessionEvent::ConnectionLost>(5s);
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->error_class, "ws_other_error");
    EXPECT_NE(lost->reason.find("injected fault"), std::string::npos) << lost->reason;
    EXPECT_TRUE(c->wait<SessionEvent::Connected>(5s));
    EXPECT_TRUE(c->conn->thread_running());
    c->conn->stop_all_media();
}

}  // namespace
}  // namespace tamvex::testing
