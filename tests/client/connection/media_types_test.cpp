/*
 * Checks the pieces that media passes through directly, with no server or connection thread.
 * Packets are built and read back byte by byte, a screen session is fed access units and asked for
 * the packets it would send, and a packet queue loses its receivers one at a time. A session needs
 * its stream ids set before its packets can carry them, and a transport reset takes those ids away
 * until new ones are set.
 */
#include "media_packet/media_packet.h"
#include "client/screen_sender/share_fixture.h"
#include "screen_sender/screen_session.h"
#include "voice/voice_engine_handle.h"
#include "watch_receiver/watch_receiver.h"

#include <gtest/gtest.h>

#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace tamvex {
namespace {

using namespace std::chrono_literals;

// The header is 7 bytes: the kind, four bytes of id and two of seq, high byte first. Two payload
// bytes therefore make 9, and 6 bytes are one too few to read. Video has two further bytes before
// its payload.
TEST(MediaPacket, HeaderRoundTripAndShortInput) {
    std::vector<uint8_t> payload{9, 8};
    auto pkt = make_media_packet(MediaKind::StreamAudio, 0x01020304, 0xBEEF, payload);
    ASSERT_EQ(pkt.size(), 9u);
    EXPECT_EQ(pkt[0], 4);
    auto h = read_media_header(pkt);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->id, 0x01020304u);
    EXPECT_EQ(h->seq, 0xBEEF);
    EXPECT_FALSE(read_media_header(std::span(pkt).first(6)));
    auto video = make_video_packet(true, 7, 1, payload);
    EXPECT_EQ(video, (std::vector<uint8_t>{2, 0, 0, 0, 7, 0, 1, 0, 0, 9, 8}));
    // The limits are the header plus a payload of 1 to 4096 bytes: 8 to 4103.
    EXPECT_FALSE(is_audio_packet_size(7));
    EXPECT_TRUE(is_audio_packet_size(8));
    EXPECT_TRUE(is_audio_packet_size(4103));
    EXPECT_FALSE(is_audio_packet_size(4104));
}

TEST(ScreenSessionTest, ResetTransportDropsIdsAndWaitsForAKeyframe) {
    ScreenSession s;
    const int commands = share_test::attach_command_sink(s);
    s.set_stream_ids(77, 78);
    s.push_main_access_unit({2}, true);
    auto pkt = s.next_main_video_packet();
    ASSERT_TRUE(pkt);
    EXPECT_EQ(read_media_header(*pkt)->id, 77u);
    s.audio->push_opus({5, 5});
    auto audio = s.audio->next_packet();
    ASSERT_TRUE(audio);
    EXPECT_EQ(read_media_header(*audio)->id, 78u);

    // Left queued on purpose, so that the reset has both a video unit and a sound packet of the
    // old transport to discard.
    s.push_main_access_unit({3}, false);
    s.audio->push_opus({6});
    s.reset_transport();
    EXPECT_EQ(s.main_stream_id(), 0u);
    EXPECT_FALSE(s.audio->next_packet());
    s.set_stream_ids(80, 81);
    s.push_main_access_unit({4}, false);  // waits for a keyframe after the reset
    EXPECT_FALSE(s.next_main_video_packet());
    // A reset is not a stop: the session stays active and can go on under its new ids.
    EXPECT_TRUE(s.active.load());
    ::close(commands);
}

TEST(ScreenSessionTest, SocketCloneShutdown) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ScreenSession s;
    EXPECT_TRUE(s.needs_socket_clone());
    // A duplicate is a second descriptor of the same socket, so shutting it down ends the
    // connection for the original too, though each is closed separately.
    EXPECT_TRUE(s.attach_socket_clone(::dup(fds[0])));
    EXPECT_FALSE(s.needs_socket_clone());
    EXPECT_TRUE(s.attach_socket_clone(::dup(fds[0])));  // a second one is closed, still true
    EXPECT_TRUE(s.shutdown_socket_clone());
    char c;
    // Zero from recv means end of stream. Without the shutdown, MSG_DONTWAIT would make this
    // return -1 at once instead of hanging the test.
    EXPECT_EQ(::recv(fds[0], &c, 1, MSG_DONTWAIT), 0);  // the original sees the shutdown
    EXPECT_FALSE(s.shutdown_socket_clone());
    s.stop("Демонстрация остановлена");
    EXPECT_FALSE(s.attach_socket_clone(::dup(fds[1])));
    ::close(fds[0]);
    ::close(fds[1]);
}

// Copies of a receiver share one queue, and sending fails only when the last of them is gone.
TEST(PacketQueueTest, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = PacketQueue<int>::create();
    EXPECT_TRUE(tx.send(1));
    auto copy = rx;
    EXPECT_EQ(copy.try_recv(), 1);
    rx = {};
    EXPECT_TRUE(tx.send(2));  // a copy still holds it
    copy = {};
    EXPECT_FALSE(tx.send(3));
}

}  // namespace
}  // namespace tamvex
