#include "net/http_agent.h"
#include "net_fixture.h"
#include "platform/system_errors/system_errors.h"
#include "testing/thread_freeze.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace tamvex {
namespace {

using namespace std::chrono_literals;
using testing::ServerTest;
using testing_threads::ThreadFreeze;

// A call whose thread stood still past its time-out (a stop of the process): an answer that was in
// the socket before the time-out is read; one that was not there is not waited for, nor is a
// trickle that keeps coming after it.
TEST_P(ServerTest, ACallWokenPastItsTimeOutTakesOnlyTheAnswerThatCameBeforeIt) {
    enum class Server { AnswersDuringTheStop, AnswersAfterTheStop, Trickles };
    struct Case {
        const char* name;
        Server server;
    } cases[] = {
        {"answered during the stop", Server::AnswersDuringTheStop},
        {"answered only after the stop", Server::AnswersAfterTheStop},
        {"a trickle through the stop and after it", Server::Trickles},
    };
    const auto timeout = 1s;
    HttpAgent agent({.timeout_s = 1, .ca_file = server->ca_file()});
    const std::string path = std::string(vdrm_test::kApi) + "/me";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string gate = std::string("wake ") + c.name;
        server->clear_requests();
        server->clear_faults();
        if (c.server == Server::Trickles)
            server->inject_fault("GET", path, {.trickle = true, .times = 1});
        else
            server->inject_fault("GET", path, {.hold = gate, .times = 1});
        HttpCall call;
        call.url = server->base_url() + path;
        call.headers = {"Authorization: Bearer " + token};
        std::promise<HttpOutcome> result;
        auto done = result.get_future();
        std::thread caller([&] {
            ::pthread_setname_np(::pthread_self(), "rest-wake-call");
            result.set_value(agent.perform(call));
        });
        ASSERT_TRUE(server->wait_for_requests(path, 1, 10s)) << describe(server->requests());
        {
            ThreadFreeze freeze("rest-wake-call");
            ASSERT_EQ(freeze.frozen(), 1);
            if (c.server == Server::AnswersDuringTheStop) server->release(gate);
            std::this_thread::sleep_for(timeout + 1s);
        }
        // Far longer than the look at what came in: a call that waits on for the held answer or the
        // trickle fails here.
        const bool returned = done.wait_for(10s) == std::future_status::ready;
        server->release(gate);
        caller.join();
        ASSERT_TRUE(returned);
        const HttpOutcome out = done.get();
        if (c.server == Server::AnswersDuringTheStop) {
            EXPECT_FALSE(out.failure) << *out.failure;
            EXPECT_EQ(out.status, std::optional<std::uint16_t>(200));
            EXPECT_NE(out.body.find("\"user\""), std::string::npos) << out.body;
        } else {
            EXPECT_EQ(out.failure, std::optional<std::string>(system_error_text(ETIMEDOUT)));
        }
    }
}

}  // namespace
}  // namespace tamvex
