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

// What waits for the UI thread's step wakes nothing; everything else wakes as before and takes
// what waited along, in order; a step no longer due wakes for what is left.
TEST(SessionChannelTest, EventsForAStepWaitForItWithoutAWake) {
    const auto level = [](double l) {
        return SessionEvent::ServerMessage{{{"t", "speaking"}, {"level", l}}};
    };
    auto ch = SessionChannel::create();
    int wakes = 0;
    ch.receiver.set_wake([&] { ++wakes; });

    // No step due: such an event wakes like any other and is not stamped.
    ch.sender.send_for_step(level(0.1));
    EXPECT_EQ(wakes, 1);
    auto got = ch.receiver.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].held_since);

    ch.receiver.set_step_due(true);
    const auto before = std::chrono::steady_clock::now();
    ch.sender.send_for_step(level(0.2));
    ch.sender.send_for_step(level(0.3));
    EXPECT_EQ(wakes, 1);
    // Another event still wakes at once and takes the waiting ones along, in order.
    ch.sender.send(SessionEvent::RoundTrip{7});
    EXPECT_EQ(wakes, 2);
    got = ch.receiver.drain();
    ASSERT_EQ(got.size(), 3u);
    ASSERT_TRUE(got[0].held_since);
    EXPECT_GE(*got[0].held_since, before);
    EXPECT_EQ(got[1].get<SessionEvent::ServerMessage>()->value["level"], 0.3);
    EXPECT_TRUE(got[2].is<SessionEvent::RoundTrip>());
    EXPECT_FALSE(got[2].held_since);

    // The step takes what waited itself: no wake.
    ch.sender.send_for_step(level(0.4));
    EXPECT_EQ(ch.receiver.drain().size(), 1u);
    EXPECT_EQ(wakes, 2);

    // The steps end with an event still waiting: it gets its wake, once.
    ch.sender.send_for_step(level(0.5));
    ch.receiver.set_step_due(false);
    EXPECT_EQ(wakes, 3);
    ch.receiver.set_step_due(false);
    EXPECT_EQ(wakes, 3);
    EXPECT_EQ(ch.receiver.drain().size(), 1u);
    // Ended with nothing waiting: no wake for nothing.
    ch.receiver.set_step_due(true);
    ch.receiver.set_step_due(false);
    EXPECT_EQ(wakes, 3);
}

}  // namespace
}  // namespace tamvex
