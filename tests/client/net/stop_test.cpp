#include "net/http_agent.h"
#include "net_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

namespace tamvex {
namespace {

using namespace std::chrono_literals;
using testing::ServerTest;

// A server that takes the request and then says nothing: the reply waits at a gate that only the
// test opens, after the call has returned (or its guard has run out).
TEST_P(ServerTest, AStopEndsACallWhileTheServerSendsNothing) {
    struct Case {
        const char* name;
        bool stop_before_start;
    } cases[] = {
        {"stopped while waiting for the reply", false},
        {"stopped before the call began", true},
    };
    HttpAgent agent({.ca_file = server->ca_file()});
    const std::string path = std::string(vdrm_test::kApi) + "/me";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string gate = std::string("silent ") + c.name;
        server->clear_requests();
        server->clear_faults();
        server->inject_fault("GET", path, {.hold = gate, .times = 1});
        std::atomic<bool> stop{c.stop_before_start};
        HttpCall call;
        call.url = server->base_url() + path;
        call.headers = {"Authorization: Bearer " + token};
        call.stop = &stop;
        auto done = std::async(std::launch::async, [&] { return agent.perform(call); });
        if (!c.stop_before_start) {
            ASSERT_TRUE(server->wait_for_requests(path, 1, 10s));
            stop = true;
        }
        // The guard only keeps a broken stop from hanging the test; the reply is held far longer.
        const bool returned = done.wait_for(5s) == std::future_status::ready;
        server->release(gate);
        ASSERT_TRUE(returned) << "the call waited for the server despite the stop";
        HttpOutcome out = done.get();
        EXPECT_FALSE(out.status.has_value());
        EXPECT_EQ(out.failure, std::optional<std::string>("запрос прерван"));

        // The agent's handles went back to its pool in working order.
        HttpCall next;
        next.url = call.url;
        next.headers = call.headers;
        HttpOutcome again = agent.perform(next);
        EXPECT_FALSE(again.failure) << *again.failure;
        EXPECT_EQ(again.status, std::optional<std::uint16_t>(200));
        // The next call's request was logged after the stopped one's, if that had gone out.
        EXPECT_EQ(server->requests_to(path).size(), c.stop_before_start ? 1u : 2u)
            << vdrm_test::describe(server->requests());
    }
}

}  // namespace
}  // namespace tamvex
