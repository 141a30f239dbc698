/*
 * Exercises the low stream at both ends: the hand-off that picks main pictures at a lower rate,
 * and the encoder thread that writes framed messages to a pipe. Both share one rig of channels and
 * flags. The hand-off tests start no thread and empty the frame channel themselves, while the
 * encoder tests set low_on before start(), push pictures in and read the messages back from the
 * pipe.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <thread>

#include "low_stream.h"
#include "picture.h"

using namespace tcap;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The output pipe of a writer, parsed back into frames.
struct OutPipe {
    int r = -1, w = -1;
    OutPipe() {
        int p[2];
        EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
        r = p[0];
        w = p[1];
    }
    ~OutPipe() {
        ::close(r);
        ::close(w);
    }
    // The little-endian length counts the type byte too: a length of 6 means one type byte and
    // five of body. A timeout, error or closed pipe gives nullopt.
    std::optional<std::pair<uint8_t, std::vector<uint8_t>>> next(int timeout_ms) {
        uint8_t head[5];
        if (!read_exact(head, 5, timeout_ms)) return std::nullopt;
        uint32_t len = head[0] | head[1] << 8 | head[2] << 16 | uint32_t(head[3]) << 24;
        std::vector<uint8_t> body(len - 1);
        if (!read_exact(body.data(), body.size(), timeout_ms)) return std::nullopt;
        return std::pair{head[4], std::move(body)};
    }
    // A pipe may deliver a message in pieces, so this loops until n bytes are in. The timeout
    // applies to each wait, not to the whole read.
    bool read_exact(uint8_t* p, size_t n, int timeout_ms) {
        while (n > 0) {
            pollfd f{r, POLLIN, 0};
            if (::poll(&f, 1, timeout_ms) <= 0) return false;
            ssize_t k = ::read(r, p, n);
            if (k <= 0) return false;
            p += k;
            n -= size_t(k);
        }
        return true;
    }
};

struct LowRig {
    LowSettings s{160, 90, 15, 200000};
    OutPipe out;
    FrameWriterPtr writer = std::make_shared<FrameWriter>(out.w);
    CommandFlags flags;
    ChannelPtr<LowFrame> frames = std::make_shared<Channel<LowFrame>>(1);
    ChannelPtr<std::vector<uint8_t>> buffers = std::make_shared<Channel<std::vector<uint8_t>>>();
    std::thread thread;
    // std::ref makes the thread see later changes to the rig's flags; std::thread would otherwise
    // copy them.
    void start(EncoderFactory f = create_h264_encoder) {
        thread = std::thread(run_low_encoder, s, frames, buffers, writer, std::ref(flags), f);
    }
    // Closing the channel must come before the join, as nothing else here tells the encoder thread
    // to stop. The members go only after the join.
    ~LowRig() {
        frames->close();
        if (thread.joinable()) thread.join();
    }
    // Returns once the picture is in the slot, which may be before the encoder has looked at it.
    void send(bool key) {
        LowFrame f{std::vector<uint8_t>(320 * 180 * 4, 90), 320, 180, key};
        while (frames->try_send(f) != Channel<LowFrame>::Offer::Taken) std::this_thread::sleep_for(1ms);
    }
};

LowLink link_of(LowRig& r) {
    return LowLink{r.frames, r.buffers, r.s};
}

}  // namespace

TEST(LowHandoff, PacesAtTheLowRate) {
    LowRig rig;
    LowHandoff h(link_of(rig));
    std::vector<uint8_t> pic(320 * 180 * 4);
    const Clock::time_point t0{};
    int taken = 0;
    // Pictures come every 33.3 ms against a low interval of 1 s / 15 = 66.7 ms, so the even i from
    // 0 to 28 are taken.
    for (int i = 0; i < 30; ++i) {
        h.offer(pic, 320, 180, rig.flags, t0 + std::chrono::nanoseconds(33333333LL * i));
        if (auto f = rig.frames->try_recv()) {
            ++taken;
            rig.buffers->try_send(f->buffer);
        }
    }
    EXPECT_EQ(taken, 15);         // about every second main picture at 15 of 30 fps
    EXPECT_EQ(h.in_flight(), 1);  // one buffer goes round and round
}

TEST(LowHandoff, KeyRidesOnTheNextTakenPicture) {
    LowRig rig;
    LowHandoff h(link_of(rig));
    std::vector<uint8_t> pic(320 * 180 * 4);
    const Clock::time_point t0{};
    h.offer(pic, 320, 180, rig.flags, t0);  // fills the one slot
    rig.flags.low_key = 1;
    // The pending key makes this picture due after only 1 ms; it is the full slot that drops it.
    h.offer(pic, 320, 180, rig.flags, t0 + 1ms);
    EXPECT_EQ(rig.flags.low_key, 1) << "dropped picture: the request stays";
    ASSERT_TRUE(rig.frames->try_recv());
    h.offer(pic, 320, 180, rig.flags, t0 + 2ms);  // not due, but a key is pending
    auto f = rig.frames->try_recv();
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->key);
    EXPECT_EQ(rig.flags.low_key, 0);
    // Buffers never returned: at most three exist.
    for (int i = 0; i < 10; ++i) {
        // One-second steps make every picture due, so only the lack of free buffers can hold one
        // back.
        h.offer(pic, 320, 180, rig.flags, t0 + std::chrono::seconds(i + 1));
        rig.frames->try_recv();
    }
    EXPECT_EQ(h.in_flight(), 3);
}

TEST(LowEncoderThread, SwitchOffDropsEncoderAndRestartsWithKeyframe) {
    LowRig rig;
    rig.flags.low_on = 1;
    rig.start();
    rig.send(false);
    auto first = rig.out.next(30000);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first, 5);
    rig.send(false);
    EXPECT_EQ(rig.out.next(30000)->first, 6);
    rig.flags.low_on = 0;
    rig.send(false);  // dropped while off
    // The wait also gives the thread time to drop the picture before low_on goes back to 1.
    EXPECT_FALSE(rig.out.next(300));
    rig.flags.low_on = 1;
    rig.send(false);
    auto again = rig.out.next(30000);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->first, 5) << "a new encoder starts with a keyframe";
    rig.send(true);
    EXPECT_EQ(rig.out.next(30000)->first, 5) << "forced keyframe";
}

TEST(LowEncoderThread, FiveFailuresEndTheLowStreamWithOneMessage) {
    LowRig rig;
    rig.flags.low_on = 1;
    int calls = 0;
    rig.start([&](uint32_t, uint32_t, uint32_t,
                  uint32_t) -> std::expected<std::unique_ptr<H264Encoder>, std::string> {
        ++calls;
        return std::unexpected("нет энкодера");
    });
    // Each send needs a free slot, so this loop ends only if the thread keeps taking pictures
    // after the fifth failure.
    for (int i = 0; i < 8; ++i) rig.send(false);
    auto msg = rig.out.next(30000);
    ASSERT_TRUE(msg);
    EXPECT_EQ(msg->first, 1);
    EXPECT_EQ(std::string(msg->second.begin(), msg->second.end()), R"({"low_err":"нет энкодера"})");
    EXPECT_FALSE(rig.out.next(300));
    EXPECT_EQ(calls, 5);
}
