#include "events/session_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tamvex {
namespace {

TEST(SessionChannelTest, OneWakeUntilDrainedAndClosedOnReceiverDrop) {
    auto ch = SessionChannel::create();
    std::atomic<int> wakes{0};
    ch.receiver.set_wake([&] { ++wakes; });
    EXPECT_TRUE(ch.sender.send(SessionEvent::Connected{}));
    EXPECT_TRUE(ch.sender.send(SessionEvent::RoundTrip{12}));
    EXPECT_EQ(wakes.load(), 1);
    auto all = ch.receiver.drain();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[0].is<SessionEvent::Connected>());
    EXPECT_EQ(all[1].get<SessionEvent::RoundTrip>()->ms, 12u);
    EXPECT_TRUE(ch.sender.send(SessionEvent::ServerMessage{{{"t", "x"}}}));
    EXPECT_EQ(wakes.load(), 2);

    auto copy = ch.sender;
    { auto gone = std::move(ch.receiver); }
    EXPECT_TRUE(copy.is_closed());
    EXPECT_FALSE(copy.send(SessionEvent::Connected{}));
}

TEST(SessionChannelTest, ManySendersNothingLost) {
    auto ch = SessionChannel::create();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([s = ch.sender] {
            for (uint64_t i = 0; i < 5000; ++i) s.send(SessionEvent::RoundTrip{i});
        });
    size_t got = 0;
    while (got < 20000) {
        if (ch.receiver.recv_for(std::chrono::seconds(5)))
            ++got;
        else
            break;
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(got, 20000u);
}

}  // namespace
}  // namespace tamvex
