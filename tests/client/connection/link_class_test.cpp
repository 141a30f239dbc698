// The scheduling class of the connection thread: real-time while it carries a call, ordinary
// otherwise and while it reads and parses a large text.
#include "client/connection/bare_voice.h"
#include "client/connection/ws_fixture.h"
#include "platform/thread_priority/thread_priority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace tamvex::testing {
namespace {

using Clock = std::chrono::steady_clock;

int policy_of(pid_t tid) {
    return ::sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
}

bool realtime_permitted() {
    bool ok = false;
    std::thread([&] { ok = raise_to_realtime().got == ThreadClass::RealTime; }).join();
    return ok;
}

bool wait_for_policy(pid_t tid, int policy) {
    const auto until = Clock::now() + 10s;
    while (policy_of(tid) != policy && Clock::now() < until) std::this_thread::sleep_for(1ms);
    return policy_of(tid) == policy;
}

TEST(LinkClass, RealTimeWhileACallRunsOrdinaryForALargeTextAndAfterTheCall) {
    if (!realtime_permitted()) GTEST_SKIP() << "the real-time class is not permitted here";
    WsFixture fx;
    ConnectionOptions o = fx.options();
    // A busy machine takes longer than the scaled silence limit to carry the large text, while no
    // other message comes.
    o.timings.silence_limit = ConnTimings::production().silence_limit;
    std::atomic<pid_t> tid{0};
    o.spawn_thread = [&tid](std::function<void()> body) {
        std::thread([&tid, body = std::move(body)] {
            tid = pid_t(::syscall(SYS_gettid));
            body();
        }).detach();
        return true;
    };
    auto c = fx.connect(o);
    ASSERT_TRUE(c->wait<SessionEvent::Connected>());
    ASSERT_NE(tid.load(), 0);
    EXPECT_EQ(policy_of(tid), SCHED_OTHER);
    // The suite may itself run under `nice`: the thread's own value is the one to come back.
    const int own_nice = ::getpriority(PRIO_PROCESS, id_t(tid.load()));

    BareVoice voice;
    c->conn->set_voice(voice_port(voice.handle));
    ASSERT_TRUE(wait_for_policy(tid, SCHED_RR)) << "the call's link stayed in the ordinary class";
    sched_param p{};
    ASSERT_EQ(::sched_getparam(tid, &p), 0);
    EXPECT_EQ(p.sched_priority, kLinkThreadPriority);

    // A text of many megabytes (a state reply): read and parsed in the ordinary class, and the call's
    // class back once it is through.
    const std::string big = R"({"t":"big","pad":")" + std::string(8 << 20, 'x') + R"("})";
    fx.hub().send_raw_text(big);
    bool seen_ordinary = false;
    std::optional<SessionEvent::ServerMessage> got;
    const auto until = Clock::now() + 60s;
    while (!got && Clock::now() < until) {
        seen_ordinary = seen_ordinary || policy_of(tid) == SCHED_OTHER;
        // A look each millisecond: a spin here took the cores the link and the server need to carry
        // the text, on a busy machine past the link's silence limit.
        auto e = c->channel.receiver.recv_for(1ms);
        if (!e) continue;
        if (auto* lost = e->get<SessionEvent::ConnectionLost>())
            FAIL() << "the link was lost: " << lost->reason;
        if (auto* m = e->get<SessionEvent::ServerMessage>()) got = *m;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->value["t"], "big");
    EXPECT_TRUE(seen_ordinary) << "the large text was handled in the real-time class";
    EXPECT_TRUE(wait_for_policy(tid, SCHED_RR)) << "the call's class did not come back";

    // The call over: ordinary again, at the thread's own nice value.
    voice.handle.running->store(false);
    EXPECT_TRUE(wait_for_policy(tid, SCHED_OTHER));
    EXPECT_EQ(::getpriority(PRIO_PROCESS, id_t(tid.load())), own_nice);
    c->conn->stop_all_media();
}

}  // namespace
}  // namespace tamvex::testing
