// Media through the server's relay: voice to the voice slot, video to the watch receiver of its id.
#include "client/connection/bare_voice.h"
#include "client/connection/ws_fixture.h"
#include "client/screen_sender/share_fixture.h"
#include "media_packet/media_packet.h"
#include "screen_sender/screen_session.h"
#include "voice/voice_engine_handle.h"
#include "watch_receiver/watch_receiver.h"

#include <thread>

namespace tamvex::testing {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// A bare engine whose incoming queue the test reads in place of a player. The wait ends at n
// packets or at the timeout, so a short result means the rest never came in time; packets beyond n
// stay queued for the next call.
struct Voice : BareVoice {
    std::vector<MediaBytes> take(size_t n, std::chrono::milliseconds timeout = 3s) {
        std::vector<MediaBytes> got;
        const auto until = Clock::now() + timeout;
        while (got.size() < n && Clock::now() < until) {
            if (auto p = in.try_recv())
                got.push_back(std::move(*p));
            else
                std::this_thread::sleep_for(1ms);
        }
        return got;
    }
};

// The payload repeats the low byte of seq, and the 7-byte header comes on top: a payload of 1
// gives the 8-byte packet, one of 4096 gives 4103.
MediaBytes voice_packet(uint32_t id, uint16_t seq, size_t payload) {
    return make_media_packet(MediaKind::Voice, id, seq, MediaBytes(payload, uint8_t(seq)));
}

// Two accounts in one voice channel, each with its own engine attached, so that what `a` sends
// comes to `b` through the hub. Each test starts only after both connection loops are known to
// hold their engines.
class MediaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        a = fx.connect(fx.options());
        b = fx.connect(fx.options(), fx.add_account("100000000000000002"));
        ASSERT_TRUE(a->wait<SessionEvent::Connected>());
        ASSERT_TRUE(b->wait<SessionEvent::Connected>());
        ASSERT_TRUE(fx.hub().wait_until([&] { return fx.hub().open_sessions() == 2; }, 2s));
        for (auto* c : {a.get(), b.get()}) {
            c->conn->send_json({{"t", "join_voice"}, {"channel_id", 5}});
            auto joined = c->wait<SessionEvent::ServerMessage>();
            ASSERT_TRUE(joined);
            ASSERT_EQ(joined->value["t"], "voice_joined");
        }
        a->conn->set_voice(voice_port(va.handle));
        b->conn->set_voice(voice_port(vb.handle));
        // A packet reaches the engine only when the engine was attached at the start of the turn that
        // reads it. A text sent after attaching leaves in a turn that already holds the engine.
        for (auto* c : {a.get(), b.get()}) c->conn->send_json({{"t", "muted"}, {"muted", false}});
        // One "muted" text is due from each client, so a count of two shows that both loops have
        // had a turn with the engine attached. Without this wait the first packets of a test could
        // arrive before the engine and be lost.
        ASSERT_TRUE(fx.hub().wait_until(
            [&] {
                size_t n = 0;
                for (auto& t : fx.hub().texts()) n += t.text.find("muted") != std::string::npos;
                return n == 2;
            },
            3s));
    }

    // Members are destroyed in reverse order: the engines first, then the clients, and the server
    // fixture last, so no client object outlives the fixture it was made from.
    WsFixture fx;
    std::unique_ptr<WsFixture::Client> a, b;
    Voice va, vb;
};

TEST_F(MediaTest, VoiceReachesTheOtherMembersSlotWithinItsLimits) {
    va.out.send(OutgoingVoicePacket::of(voice_packet(1000, 1, 1), 0));     // 8 bytes: the smallest
    va.out.send(OutgoingVoicePacket::of(voice_packet(1000, 2, 4096), 0));  // 4103 bytes: the largest
    va.out.send(OutgoingVoicePacket::of(voice_packet(1000, 3, 4097),
                                        0));  // 4104 bytes: the relay passes it, the receiver drops it
    va.out.send(OutgoingVoicePacket::of(voice_packet(1000, 4, 10),
                                        7));  // made under an older mute generation: never sent
    va.out.send(OutgoingVoicePacket::of(voice_packet(1000, 5, 10), 0));
    // Packets 1, 2 and 5 are the three that get through. Number 5 travels behind number 3 on the
    // same link, so once it is here the oversized one has already been handled and the drop count
    // below is settled.
    auto got = vb.take(3);
    ASSERT_EQ(got.size(), 3u) << fx.hub().binary_received();
    EXPECT_EQ(got[0].size(), 8u);
    EXPECT_EQ(got[1].size(), 4103u);
    EXPECT_EQ(read_media_header(got[2])->seq, 5);
    // Four of the five reached the server: 1, 2, 3 and 5. This tells the two losses apart, as
    // number 4 was held back by the sender and number 3 was refused by the receiver.
    EXPECT_TRUE(fx.hub().wait_until([&] { return fx.hub().binary_received() == 4; }, 2s));
    EXPECT_EQ(b->conn->drops().bad_length.load(), 1u);

    // Packet 6 carries generation 0, like those that went through, so it is the mute flag alone
    // that keeps it from the other side.
    va.handle.muted->store(true);
    va.out.send(OutgoingVoicePacket::of(voice_packet(1000, 6, 10), 0));
    EXPECT_TRUE(vb.take(1, 200ms).empty());
    auto snap = a->conn->stats_snapshot();
    // The packets that went make 8 + 4103 + 4104 + 17 = 8232 bytes, and 78 more are counted for
    // each of the four, 312 in all: at least 8544.
    EXPECT_GE(snap.tx_total, 8u + 4103 + 4104 + 17 + 4 * 78);
}

TEST_F(MediaTest, ScreenVideoReachesTheWatchReceiverOfItsId) {
    std::vector<uint8_t> frames_300, frames_301;
    auto w300 = std::make_shared<WatchReceiver>(300, 0, [&](bool, std::span<const uint8_t> au) {
        frames_300.insert(frames_300.end(), au.begin(), au.end());
    });
    auto w301 = std::make_shared<WatchReceiver>(301, 0, [&](bool, std::span<const uint8_t> au) {
        frames_301.insert(frames_301.end(), au.begin(), au.end());
    });
    // Both receivers are registered before the share exists, so the opening keyframe of each layer
    // finds the receiver of its id.
    b->conn->add_watch(w300);
    b->conn->add_watch(w301);

    auto share = std::make_shared<ScreenSession>();
    const int commands = share_test::attach_command_sink(*share);
    share->set_stream_ids(300, 0);
    share->set_low_stream_id(301);
    // Each layer begins with a keyframe (the `true`). The units are queued before the share is
    // handed to the connection, which then has two main packets and one low packet to send.
    share->push_main_access_unit({0xA1}, true);
    share->push_main_access_unit({0xA2}, false);
    share->push_low_access_unit({0xB1}, true);
    a->conn->set_share(share);
    // The frame vectors are filled by the receivers' callbacks, so they are compared only after
    // the counts show that every unit has been delivered.
    ASSERT_TRUE(
        fx.hub().wait_until([&] { return w300->frames_decoded() == 2 && w301->frames_decoded() == 1; }, 3s));
    EXPECT_EQ(frames_300, (std::vector<uint8_t>{0xA1, 0xA2}));
    EXPECT_EQ(frames_301, (std::vector<uint8_t>{0xB1}));
    ::close(commands);

    // A receiver waiting for a keyframe asks for one.
    auto w400 = std::make_shared<WatchReceiver>(400, 0);
    w400->resync();  // as the owner does after the start
    b->conn->add_watch(w400);
    ASSERT_TRUE(fx.hub().wait_until(
        [&] {
            for (auto& t : fx.hub().texts())
                if (t.text == R"({"t":"watch","stream_id":400,"q":"src"})") return true;
            return false;
        },
        3s));
}

TEST_F(MediaTest, WatchedStreamSoundPlaysThroughTheVoiceSlot) {
    auto older = std::make_shared<WatchReceiver>(700, 711);
    auto watched = std::make_shared<WatchReceiver>(800, 811);
    b->conn->add_watch(older);
    b->conn->add_watch(watched);  // the one registered last is current
    // Sound id 711 belongs to the older watch and 999 to none; only 811, of the current watch, may
    // be heard.
    for (uint32_t id : {711u, 811u, 999u})
        fx.hub().send_binary(make_media_packet(MediaKind::StreamAudio, id, 1, MediaBytes(20, 1)));
    // Asks for one packet more than should come: the call then waits out its 500 ms, and a wrongly
    // passed second packet would show in the size.
    auto got = vb.take(2, 500ms);
    ASSERT_EQ(got.size(), 1u);
    // The kind byte was 4 when the packet was made and is 1 here, while the stream's id is kept.
    EXPECT_EQ(got[0][0], 1);  // played as voice
    EXPECT_EQ(read_media_header(got[0])->id, 811u);
}

TEST_F(MediaTest, ConnectionLossStopsWatchesAndVoice) {
    auto w = std::make_shared<WatchReceiver>(300, 0);
    b->conn->add_watch(w);
    b->conn->with_stats([](ConnStats& s) { s.voice_since = ConnStats::Clock::now(); });
    fx.hub().drop_sessions();
    // The flags tell what the loss interrupted on this client: it had an engine and a watch but no
    // share of its own, hence the false `screen`.
    auto lost = b->wait<SessionEvent::ConnectionLost>();
    ASSERT_TRUE(lost);
    EXPECT_TRUE(lost->voice);
    EXPECT_TRUE(lost->watch);
    EXPECT_FALSE(lost->screen);
    EXPECT_EQ(w->stop_reason(), "Просмотр остановлен: связь потеряна");
    EXPECT_FALSE(vb.handle.running->load());
    EXPECT_EQ(b->conn->stats_snapshot().voice_secs, 0u);
    EXPECT_EQ(b->conn->current_watch(), 300u);  // left as it was

    // The application view's operations on what remains.
    auto w2 = std::make_shared<WatchReceiver>(301, 0);
    b->conn->add_watch(w2);
    b->conn->stop_watch(999);  // unknown: nothing
    // The user's stop and a lost link leave different texts on the receiver, so the reason shows
    // which of them ended the watch.
    b->conn->stop_watch(301);
    EXPECT_EQ(w2->stop_reason(), "Просмотр остановлен");
    auto share = std::make_shared<ScreenSession>();
    b->conn->set_share(share);
    // Setting a null share is how a share is ended: the connection stops the session it held,
    // which the test sees through its own pointer.
    b->conn->set_share(nullptr);
    EXPECT_EQ(share->stop_reason(), "Демонстрация остановлена");
}

}  // namespace
}  // namespace tamvex::testing
