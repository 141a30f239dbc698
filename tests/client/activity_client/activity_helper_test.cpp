// The activity helper's client against a stand-in helper beside the test program: what it accepts,
// what ends the helper, and that a hanging helper neither blocks forever nor holds the slot.
#include "activity_client/activity_helper.h"

#include "testing/thread_freeze.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tamvex {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

std::filesystem::path stand_in() {
    return own_executable_path().value().parent_path() / kActivityHelperName;
}

// The mode travels through the environment, so it has to be set before the helper starts; a
// running helper keeps the mode it was started with.
void use_mode(const char* mode) {
    ::setenv("VDRM_HELPER_MODE", mode, 1);
}

const Json kRequest{{"games", true}, {"music", false}, {"custom", Json::array()}};

TEST(ActivityHelper, AGoodHelperAnswersEachRequestAndStays) {
    use_mode("good");
    ActivityHelper helper(stand_in());
    auto first = helper.query(kRequest);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["n"], 1);
    EXPECT_EQ((*first)["request"], kRequest) << "one compact line per request";
    // A positive idle_pid means that a live helper is waiting for work; it is -1 while a query
    // uses the helper or when there is none.
    const pid_t pid = helper.idle_pid();
    EXPECT_GT(pid, 0);
    auto second = helper.query(kRequest);
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["n"], 2);
    EXPECT_EQ(helper.idle_pid(), pid) << "the same process serves the next query";
}

TEST(ActivityHelper, RefusedRepliesEndTheHelperAndTheNextQueryStartsAnother) {
    struct Case {
        const char* mode;
        bool accepted;
    } cases[] = {
        {"exact", true},      // 131,072 bytes with the "\n"
        {"over", false},      // one byte more
        {"eof", false},       // the helper closed its output
        {"bad-utf8", false},  // not UTF-8
    };
    for (const Case& c : cases) {
        use_mode(c.mode);
        ActivityHelper helper(stand_in());
        auto reply = helper.query(kRequest);
        EXPECT_EQ(reply.has_value(), c.accepted) << c.mode;
        if (c.accepted) {
            // The 11 bytes are the frame around the padding: 8 for {"pad":" then 2 for "} and 1
            // for the newline. That leaves 131,072 - 11 = 131,061.
            EXPECT_EQ((*reply)["pad"].get<std::string>().size(), kActivityReplyMax - 11) << c.mode;
        }
        EXPECT_EQ(helper.idle_pid() > 0, c.accepted) << c.mode;
        // After a refusal no helper is left, so the next query starts one that sees this mode.
        // After the accepted reply the first process is still there to answer.
        use_mode("good");
        EXPECT_TRUE(helper.query(kRequest)) << c.mode << ": a new helper answers";
    }
}

TEST(ActivityHelper, ASecondLineIsTheNextReply) {
    use_mode("two");
    ActivityHelper helper(stand_in());
    EXPECT_EQ(helper.query(kRequest).value_or(Json())["n"], 1);
    // A surplus line is neither dropped nor treated as an error. It stays unread until the next
    // query takes it as its own reply.
    EXPECT_EQ(helper.query(kRequest).value_or(Json())["n"], 2);
    EXPECT_EQ(helper.query(kRequest).value_or(Json())["n"], 3) << "the pairing stays one line behind";
}

TEST(ActivityHelper, AHangingHelperIsGivenUpWithoutHoldingTheSlot) {
    use_mode("hang");
    // The time-out is long enough that the check made after 100 ms surely falls inside the wait,
    // and short enough to keep the test quick.
    ActivityHelper helper(stand_in(), 1500ms);
    std::atomic<bool> done{false};
    // The value starts out set, so finding it empty later proves that the query returned and gave
    // no answer. It is read only after the join, which makes a plain variable enough; done is
    // atomic because it is read earlier.
    std::optional<Json> reply = Json("unset");
    std::thread asker([&] {
        reply = helper.query(kRequest);
        done = true;
    });
    // The slot answers while the query waits on the helper.
    std::this_thread::sleep_for(100ms);
    // This call has to return at once. If query held the lock of the slot while waiting, it would
    // block here until the time-out.
    EXPECT_EQ(helper.idle_pid(), -1);
    EXPECT_FALSE(done.load()) << "the query was still waiting";
    asker.join();
    EXPECT_FALSE(reply.has_value());
    // The hanging process is given up, not kept for reuse, so the next query can start a new one.
    EXPECT_EQ(helper.idle_pid(), -1);
    use_mode("good");
    EXPECT_TRUE(helper.query(kRequest));
}

// The asking thread stood still past its time-out (a stop of the process): an answer that came in
// meanwhile is taken, and without one the query still gives up on waking.
TEST(ActivityHelper, AQueryWokenPastItsTimeOutTakesTheAnswerThatCameMeanwhile) {
    const auto timeout = 500ms;
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/tamvex-activity-wake-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(tmpl);
    // The "asked" file tells the test that the request has reached the helper, and the "gate" file
    // lets the helper answer.
    const auto gate = dir / "gate", asked = dir / "asked";
    use_mode("gated");
    ::setenv("VDRM_HELPER_GATE", gate.c_str(), 1);
    ::setenv("VDRM_HELPER_ASKED", asked.c_str(), 1);
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered in the stop" : "unanswered");
        // A marker left by the first round would end the wait below before the second helper had
        // its request.
        std::filesystem::remove(asked);
        ActivityHelper helper(stand_in(), timeout);
        std::optional<Json> reply = Json("unset");
        std::thread asker([&] {
            ::pthread_setname_np(::pthread_self(), "activity-wake");
            reply = helper.query(kRequest);
        });
        while (!std::filesystem::exists(asked)) std::this_thread::sleep_for(2ms);
        {
            // The thread is found by the name it gave itself, and exactly one has to match. Only
            // that thread stops; the helper runs on and can answer. The freeze ends with this
            // block, before the join, which could otherwise never finish.
            testing_threads::ThreadFreeze freeze("activity-wake");
            ASSERT_EQ(freeze.frozen(), 1);
            if (answered) std::ofstream(gate.string()) << "";
            // The stop lasts 1000 ms against a time-out of 500 ms, so the deadline has surely
            // passed when the thread wakes.
            std::this_thread::sleep_for(timeout + 500ms);
        }
        asker.join();
        EXPECT_EQ(reply.has_value(), answered);
        if (answered && reply) {
            EXPECT_EQ((*reply)["request"], kRequest);
        }
    }
    ::unsetenv("VDRM_HELPER_GATE");
    ::unsetenv("VDRM_HELPER_ASKED");
    std::filesystem::remove_all(dir);
}

TEST(ActivityHelper, OnlyTheProgramBesideTheClientIsStarted) {
    // A program that cannot be started gives an empty result, just like a time-out, and does not
    // throw.
    ActivityHelper missing(stand_in().parent_path() / "no-such-helper");
    EXPECT_FALSE(missing.query(kRequest));
    use_mode("good");
    EXPECT_TRUE(activity_helper().query(kRequest))
        << "the process-wide helper is the one beside this program";
}

TEST(ActivityHelper, RequestSwitchesAreOffOnlyWhenSetFalse) {
    struct Case {
        const char* prefs;
        const char* request;
    } cases[] = {
        {R"({})", R"({"games":true,"music":true,"custom":[]})"},
        {R"({"activity":{"games":true,"music":"yes","custom":[1]}})",
         R"({"games":true,"music":true,"custom":[1]})"},
        {R"({"activity":{"games":false,"music":null,"custom":{}}})",
         R"({"games":false,"music":true,"custom":[]})"},
        {R"({"activity":{"games":0,"music":false}})", R"({"games":true,"music":false,"custom":[]})"},
        {R"([])", R"({"games":true,"music":true,"custom":[]})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(activity_helper_request(Json::parse(c.prefs)).dump(), c.request) << c.prefs;
}

}  // namespace
}  // namespace tamvex
