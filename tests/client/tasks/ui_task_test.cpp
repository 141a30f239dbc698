#include "tasks/ui_task.h"
#include "tasks/qt_scheduler.h"
#include "tasks/virtual_scheduler.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tamvex {
namespace {

using namespace std::chrono_literals;

UiTask ticker(Scheduler& s, std::vector<long>& seen, int count) {
    for (int i = 0; i < count; ++i) {
        co_await sleep_for(s, 180s);
        seen.push_back(std::chrono::duration_cast<std::chrono::seconds>(s.now().time_since_epoch()).count());
    }
}

TEST(UiTask, SleepsOnTheVirtualClock) {
    VirtualScheduler s;
    std::vector<long> seen;
    UiTask t = ticker(s, seen, 3);
    EXPECT_FALSE(t.done());
    s.advance(179s);
    EXPECT_TRUE(seen.empty());
    s.advance(1s);
    EXPECT_EQ(seen.size(), 1u);
    ASSERT_TRUE(s.run_until([&] { return t.done(); }));
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(s.elapsed(), 540s);
}

TEST(UiTask, DroppingTheHandleCancelsWhereItWaits) {
    VirtualScheduler s;
    std::vector<long> seen;
    {
        UiTask t = ticker(s, seen, 5);
        s.advance(180s);
        EXPECT_EQ(s.pending_timers(), 1u);
    }
    EXPECT_EQ(s.pending_timers(), 0u);
    s.advance(1000s);
    EXPECT_EQ(seen.size(), 1u);
}

TEST(UiTask, MoveAssignmentStopsTheOlderJob) {
    VirtualScheduler s;
    std::vector<long> a, b;
    UiTask t = ticker(s, a, 5);
    t = ticker(s, b, 1);
    s.advance(180s);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.size(), 1u);
    EXPECT_TRUE(t.done());
}

TEST(UiTask, DetachedJobRunsToItsEnd) {
    VirtualScheduler s;
    std::vector<long> seen;
    ticker(s, seen, 2).detach();
    s.advance(400s);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(s.pending_timers(), 0u);
}

UiTask ticker_noop(Scheduler& s) {
    co_await sleep_for(s, 1s);
}

UiTask guarded(Scheduler& s, LifetimeWatch watch, int& touched) {
    co_await sleep_for(s, 1s);
    if (!watch.alive()) co_return;
    ++touched;
}

TEST(UiTask, LifetimeWatchSeesTheOwnerGo) {
    VirtualScheduler s;
    int touched = 0;
    auto owner = std::make_unique<Lifetime>();
    UiTask kept = guarded(s, owner->watch(), touched);
    owner.reset();
    s.advance(2s);
    EXPECT_EQ(touched, 0);
    EXPECT_TRUE(kept.done());
}

UiTask failing(Scheduler& s) {
    co_await sleep_for(s, 1s);
    throw std::runtime_error("task failure");
}

TEST(UiTask, EscapingExceptionEndsOnlyThatTask) {
    VirtualScheduler s;
    UiTask t = failing(s);
    s.advance(1s);
    EXPECT_TRUE(t.done());
}

struct Counted {
    int* destroyed;
    ~Counted() { ++*destroyed; }
};

struct SelfDrop {
    bool replace = false;     // assign a fresh job to the slot instead of resetting it
    bool wait_after = false;  // wait once more after letting go of itself
};

// Lets go of its own handle in the middle of a turn, as a reply handler that starts its own
// replacement does.
UiTask dropping_itself(Scheduler& s, std::optional<UiTask>& slot, SelfDrop how, int& destroyed, int& ran_on) {
    Counted local{&destroyed};
    co_await sleep_for(s, 1s);
    if (how.replace)
        slot = ticker_noop(s);
    else
        slot.reset();
    if (!how.wait_after) co_return;
    co_await sleep_for(s, 1s);
    ++ran_on;
}

TEST(UiTask, AJobThatDropsItselfStopsAtItsNextWait) {
    for (SelfDrop how :
         {SelfDrop{false, false}, SelfDrop{false, true}, SelfDrop{true, false}, SelfDrop{true, true}}) {
        SCOPED_TRACE(::testing::Message() << "replace=" << how.replace << " wait_after=" << how.wait_after);
        VirtualScheduler s;
        std::optional<UiTask> slot;
        int destroyed = 0;
        int ran_on = 0;
        slot = dropping_itself(s, slot, how, destroyed, ran_on);
        s.advance(1s);
        EXPECT_EQ(destroyed, 1);  // the frame went exactly once
        s.advance(10s);
        EXPECT_EQ(ran_on, 0);
        EXPECT_EQ(destroyed, 1);
        EXPECT_EQ(s.pending_timers(), 0u);
        EXPECT_EQ(slot.has_value(), how.replace);
    }
}

UiTask waiting_long(Scheduler& s, int& destroyed) {
    Counted local{&destroyed};
    co_await sleep_for(s, 1h);
    co_await sleep_for(s, 1h);
}

// A detached job still waiting when its scheduler goes is destroyed with it, wherever it waits;
// a job its handle destroyed first goes only once, and a job on another scheduler is left alone.
TEST(UiTask, SchedulerStopDestroysTheDetachedJobsWaitingOnIt) {
    int first_wait = 0, second_wait = 0, owned = 0, elsewhere = 0;
    VirtualScheduler other;
    {
        VirtualScheduler s;
        waiting_long(s, second_wait).detach();
        s.advance(1h);  // this one waits for its second timer now
        waiting_long(s, first_wait).detach();
        waiting_long(other, elsewhere).detach();
        UiTask kept = waiting_long(s, owned);
        EXPECT_EQ(first_wait + second_wait + owned, 0);
    }
    EXPECT_EQ(first_wait, 1);
    EXPECT_EQ(second_wait, 1);
    EXPECT_EQ(owned, 1);
    EXPECT_EQ(elsewhere, 0);
    EXPECT_EQ(other.pending_timers(), 1u);
}

TEST(VirtualScheduler, RunUntilGivesUpInRealTimeEvenWithEndlessTimers) {
    VirtualScheduler s;
    std::vector<long> seen;
    UiTask t = ticker(s, seen, 1 << 30);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(s.run_until([] { return false; }, 50ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(seen.empty());
}

// A result handed over from another thread is still awaited until the test thread has run it: a
// wait for "nothing under way" read between the hand-over and the run saw a reply that had not landed.
TEST(VirtualScheduler, AHandedOverResultCountsAsAwaitedUntilItRuns) {
    VirtualScheduler s;
    int ran = 0;
    s.expect_post();
    s.expect_post();
    std::thread([&] { s.post_expected([&] { ++ran; }); }).join();
    EXPECT_EQ(s.expected_posts(), 2);
    ASSERT_TRUE(s.run_until([&] { return s.expected_posts() == 1; }));
    EXPECT_EQ(ran, 1);
    s.forget_expected();
    EXPECT_EQ(s.expected_posts(), 0);
    EXPECT_EQ(s.run_posted(), 0u);
}

// Only the replies are held back for later: a wake posted beside them (the event channel's, which
// fires once until the pump runs) stays queued, or every event after it would wait for the replies.
TEST(VirtualScheduler, TakingPostsHoldsBackOnlyTheHandedOverReplies) {
    VirtualScheduler s;
    std::vector<std::string> ran;
    s.expect_post();
    s.expect_post();
    std::thread([&] {
        s.post([&] { ran.push_back("wake"); });
        s.post_expected([&] { ran.push_back("reply 1"); });
        s.post([&] { ran.push_back("frame"); });
        s.post_expected([&] { ran.push_back("reply 2"); });
    }).join();
    auto late = s.take_posted();
    ASSERT_EQ(late.size(), 2u);
    EXPECT_EQ(s.run_posted(), 2u);
    EXPECT_EQ(ran, (std::vector<std::string>{"wake", "frame"}));
    EXPECT_EQ(s.expected_posts(), 2);
    for (auto& post : late) post();
    EXPECT_EQ(ran, (std::vector<std::string>{"wake", "frame", "reply 1", "reply 2"}));
    EXPECT_EQ(s.expected_posts(), 0);
}

TEST(QtScheduler, ResumesOnTheEventLoopAndPostsFromOtherThreads) {
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    QtScheduler s;
    std::vector<long> seen;
    UiTask t = ticker(s, seen, 0);
    EXPECT_TRUE(t.done());

    bool posted = false;
    std::thread([&] { s.post([&] { posted = true; }); }).join();
    int fired = 0;
    auto id = s.call_after(5ms, [&] { ++fired; });
    auto cancelled = s.call_after(1ms, [&] { fired += 100; });
    s.cancel(cancelled);
    (void)id;
    QTimer::singleShot(100, &app, [&] { app.quit(); });
    app.exec();
    EXPECT_TRUE(posted);
    EXPECT_EQ(fired, 1);
}

// Waits of a tenth of a second or more are moved by up to 5 % to end on whole tenths of the clock's
// second, where the waits of whole seconds end too: a call's 100 ms tick and the 1 s tick wake the UI
// thread together. A wait started a few milliseconds before a whole tenth is due on the next whole
// tenth, not on its own end just before it. A timer never fires before it is due, so however busy
// the machine, only a wait kept precise can end before that tenth.
TEST(QtScheduler, TenthsOfASecondEndOnWholeTenthsOfTheClock) {
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    QtScheduler s;
    using std::chrono::nanoseconds;
    const auto now = [] { return nanoseconds(std::chrono::steady_clock::now().time_since_epoch()); };
    const auto past_tenth = [](nanoseconds t) { return t % nanoseconds(100ms); };
    for (int trial = 0; trial < 8; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        // 2 to 5 ms before a whole tenth: a precise wait would end that long before the next one.
        nanoseconds start = now();
        while (past_tenth(start) < 95ms || past_tenth(start) >= 98ms) {
            std::this_thread::sleep_for(500us);
            start = now();
        }
        std::optional<nanoseconds> woke;
        QEventLoop loop;
        s.call_after(100ms, [&] {
            woke = now();
            loop.quit();
        });
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
        ASSERT_TRUE(woke) << "the wait never ended";
        const nanoseconds tenth = start + 100ms - past_tenth(start + 100ms) + 100ms;
        EXPECT_GE(*woke, tenth) << "ended " << (tenth - *woke).count() / 1000 << " us before the whole tenth";
    }
}

}  // namespace
}  // namespace tamvex
