// Replies that arrive after the session that asked for them has ended: each one comes back before
// a log-out, is held in the queue across it and a new sign-in, and once applied it changes nothing.
#include "app/chat/commands.h"
#include "app/chat/message_commands.h"
#include "app/chat/panels.h"
#include "app/chat/state.h"
#include "app/layers/layer.h"
#include "app/servers/commands.h"
#include "app/servers/state.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "app/status/state.h"
#include "app/update/commands.h"
#include "app/update/state.h"
#include "client/app/app_fixture.h"
#include "net/session_file.h"
#include "tfw/input.h"
#include "tfw/testing/harness.h"

#include <algorithm>

namespace tamvex::testing {
namespace {

using namespace std::chrono_literals;

// Server 1's first text channel (the own user's messages) and its channel in a category.
using vdrm_test::demo::kGeneral;
using vdrm_test::demo::kRules;

struct LateCase {
    const char* name;
    const char* method;
    const char* path;  // the held request's path under the REST base (a prefix)
    unsigned status;
    const char* body;
    std::function<void(AppView&, std::int64_t own)> start;
};

void PrintTo(const LateCase& c, std::ostream* os) {
    *os << c.name;
}

class LateReply : public AppFixture, public ::testing::WithParamInterface<LateCase> {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        tfw::testing::ensure_app();
        ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
        make_view();
        settle(0);
    }

    // Signed in, connected, the open channel loaded, and nothing under way but `held` replies.
    void settle(int held) {
        ASSERT_TRUE(run_until([&] {
            auto h = view->chat.histories.find(kRules);
            return view->session.phase == ClientPhase::Main && view->session.connected &&
                   view->session.reload_task && view->session.reload_task->done() &&
                   h != view->chat.histories.end() && h->second.loaded && !h->second.loading &&
                   side_tasks_done() &&
                   clock.expected_posts() == held;
        })) << vdrm_test::describe(server.requests());
    }

    std::int64_t own_message() { return view->chat.histories.at(kRules).messages.back().id; }
};

const LateCase kCases[] = {
    {"send", "POST", "/channels/103/messages", 401, kExpired,
     [](AppView& v, std::int64_t) {
         composer_input(v).set_value("старое");
         submit_composer(v);
     }},
    {"send answered", "POST", "/channels/103/messages", 200,
     R"({"message":{"id":999999,"channel_id":103,"author":"100000000000000001","content":"старое","created_at":1}})",
     [](AppView& v, std::int64_t) {
         composer_input(v).set_value("старое");
         submit_composer(v);
     }},
    {"edit", "PATCH", "/messages/", 401, kExpired,
     [](AppView& v, std::int64_t own) {
         begin_edit_message(v, kRules, own);
         composer_input(v).set_value("правка");
         submit_composer(v);
     }},
    {"delete", "DELETE", "/messages/", 401, kExpired,
     [](AppView& v, std::int64_t own) { delete_messages(v, kRules, {own}); }},
    {"reaction", "POST", "/messages/", 401, kExpired,
     [](AppView& v, std::int64_t own) { toggle_reaction(v, own, "👍", true); }},
    {"pin", "POST", "/messages/", 401, kExpired,
     [](AppView& v, std::int64_t own) { set_message_pinned(v, kRules, own); }},
    {"presence", "PUT", "/presence", 401, kExpired,
     [](AppView& v, std::int64_t) { set_presence_status(v, "dnd"); }},
    {"forward", "POST", "/channels/100/messages", 401, kExpired,
     [](AppView& v, std::int64_t own) {
         open_forward_dialog(v, kRules, {own});
         send_forward(v, kGeneral, "general");
     }},
    {"files", "POST", "/upload", 401, kExpired,
     [](AppView& v, std::int64_t) {
         attach_files(v, kRules, {UploadFile{"a.txt", "abc"}});
     }},
    {"member role", "PUT", "/servers/1/members/100000000000000003/roles", 200, R"({"roles":[2,1]})",
     [](AppView& v, std::int64_t) { put_member_roles(v, 1, "100000000000000003", 1, true); }},
    {"update check", "GET", "/updates/", 401, kExpired,
     [](AppView& v, std::int64_t) { check_updates(v, true); }},
    {"older page", "GET", "/channels/103/messages", 401, kExpired,
     [](AppView& v, std::int64_t) { on_history_first_visible(v, kRules, 0); }},
};

TEST_P(LateReply, ChangesNothingInTheNextSession) {
    const LateCase& c = GetParam();
    const std::string gate = c.name;
    server.inject_fault(c.method, std::string(kApi) + c.path,
                        {.status = c.status, .body = c.body, .hold = gate, .times = 1});
    // Held at the server: a request not sent yet when the session ends is never sent. Counted from
    // here, since the channel's first load went to the same path.
    const auto sent = [&] {
        std::size_t n = 0;
        for (const auto& r : server.requests_to(std::string(kApi) + c.path))
            if (r.method == c.method) ++n;
        return n;
    };
    const std::size_t sent_before = sent();
    c.start(*view, own_message());
    ASSERT_TRUE(run_until([&] { return clock.expected_posts() == 1 && sent() > sent_before; }))
        << vdrm_test::describe(server.requests());
    // The log-out ends a transfer still under way: the reply that comes late is one that was back
    // before it and is applied only after the next sign-in.
    server.release(gate);
    ASSERT_TRUE(clock.wait_handed_over(10s));
    auto late = clock.take_posted();

    log_out(*view);
    resume_session(*view, AuthSession{token, "demo", "100000000000000001"});
    settle(1);
    const std::uint64_t status_serial = view->status.status_serial;
    const std::size_t rows = view->chat.histories.at(kRules).messages.size();
    // The open channel's read mark goes out on a thread of its own and may land a little later.
    const auto steps = [&] {
        const auto log = server.requests();
        return std::count_if(log.begin(), log.end(),
                             [](const auto& r) { return !r.path.ends_with("/read"); });
    };
    const auto requests_before = steps();

    for (auto& post : late) post();
    ASSERT_TRUE(run_until([&] { return clock.expected_posts() == 0; }));
    EXPECT_EQ(view->session.phase, ClientPhase::Main);
    EXPECT_FALSE(view->session.login_state.error);
    EXPECT_EQ(view->session.api.token(), token);
    EXPECT_EQ(view->status.status_serial, status_serial) << view->status.status_text.value_or("");
    EXPECT_EQ(view->chat.histories.at(kRules).messages.size(), rows);
    EXPECT_FALSE(view->chat.find_message(kRules, 999999));
    EXPECT_FALSE(view->chat.edit_target);
    EXPECT_TRUE(view->chat.pending_sends.empty());
    EXPECT_NE(view->updates.update_state.kind, UpdateStateKind::Checking);
    EXPECT_FALSE(find_layer<ForwardDialog>(view->layers));
    if (const Server* s = view->servers.find_server(1)) {
        for (const Member& m : s->members) {
            if (m.tid.view() == "100000000000000003") {
                EXPECT_FALSE(m.roles.contains(1)) << "a role the old session gave";
            }
        }
    }
    // Nothing of the old task went on to a next step in the new session.
    EXPECT_EQ(steps(), requests_before) << vdrm_test::describe(server.requests());
}

INSTANTIATE_TEST_SUITE_P(Kinds, LateReply, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
});

}  // namespace
}  // namespace tamvex::testing
