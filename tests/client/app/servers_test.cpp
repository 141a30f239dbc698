// Server, channel, role, member and invite requests against the local test server.
#include "app/chat/state.h"
#include "app/layers/confirmation.h"
#include "app/layers/layer.h"
#include "app/layers/menus.h"
#include "app/servers/commands.h"
#include "app/servers/dialogs.h"
#include "app/servers/editor.h"
#include "app/servers/state.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "app/social/state.h"
#include "app/status/state.h"
#include "client/app/app_fixture.h"
#include "net/session_file.h"
#include "records/permissions.h"
#include "tfw/input.h"
#include "tfw/testing/harness.h"

#include <QImage>

#include <algorithm>
#include <functional>
#include <thread>

namespace tamvex::testing {
namespace {

using namespace std::chrono_literals;

// Base of the request tests. They act on the view as a user would, watch what the test server
// logged, and steer timing with faults: a named hold keeps an answer back until release() is
// called with that name. The demo data gives server 1 roles 1 and 2 and channels 100 to 103, and
// server 2 channel 200; the ids in the tests rely on it.
class ServerRequests : public AppFixture {
  protected:
    // The log is cleared last, after the demo view has opened, so that counts such as "one GET
    // /state" include only what the test itself caused.
    void SetUp() override {
        AppFixture::SetUp();
        open_demo_view();
        server.clear_requests();
    }

    // Matches by the start of the path, so "/servers" also returns "/servers/1/channels"; end the
    // path far enough to tell requests apart. The result is a copy taken now and does not grow
    // with later requests.
    std::vector<vdrm_test::LoggedRequest> sent(std::string_view method, std::string_view path_prefix) const {
        std::vector<vdrm_test::LoggedRequest> out;
        for (auto& r : server.requests_to(std::string(kApi) + std::string(path_prefix)))
            if (r.method == method) out.push_back(r);
        return out;
    }

    // Waits for at least n requests since the log was last cleared. It says nothing about extra
    // ones, so tests that need an exact number compare the size of sent() afterwards.
    bool wait_sent(std::string_view method, std::string_view path_prefix, std::size_t n) {
        return run_until([&] { return sent(method, path_prefix).size() >= n; });
    }

    // Everything the view started has answered.
    bool settled() {
        // Both parts are needed: side tasks may still run when no answer is due, and the reverse.
        // A held request counts as an expected post, so this can succeed only after its gate has
        // been released.
        return run_until([&] {
            return side_tasks_done() && clock.expected_posts() == 0;
        });
    }

    // Parsing throws on a body that is not JSON, which fails the test at that point.
    Json body_of(const vdrm_test::LoggedRequest& r) { return Json::parse(r.body); }

    // The pointer leads into the view's own list. A fetched state or a deleted server can change
    // that list, so look the server up again after such a step instead of keeping the pointer.
    const Server* server_named(std::string_view name) {
        auto& list = view->servers.servers;
        auto it = std::ranges::find_if(list, [&](const Server& s) { return s.name == name; });
        return it == list.end() ? nullptr : &*it;
    }

    // Asked anew on each call, since replies open, replace and close dialogs. Null means that none
    // is open.
    ServerDialog* dlg() { return open_server_dialog(*view); }
    std::string status() const { return view->status.status_text.value_or(""); }

    // Reads the view, not the test server's model, and is also false when server 1 itself is gone
    // from the view.
    bool has_role(std::int64_t id) const {
        const Server* s = view->servers.find_server(1);
        return s && std::ranges::any_of(s->roles, [&](const Role& r) { return r.id == id; });
    }
    // Another admin deletes a role of the first server: the others hear its new role list.
    void delete_role_elsewhere(std::int64_t id) {
        // Changes the stored role list, then broadcasts it as an event. The roles that members
        // hold are left as stored. A failed ASSERT leaves only this function, so callers wrap the
        // call in ASSERT_NO_FATAL_FAILURE to stop as well.
        Json event;
        server.with_model([&](vdrm_test::Model& m) {
            for (Json& srv : m.servers) {
                if (srv.value("id", 0ll) != 1) continue;
                // get_ref reaches the array inside the JSON value, so the erase changes the stored
                // server and not a copy.
                std::erase_if(srv["roles"].get_ref<Json::array_t&>(),
                              [&](const Json& r) { return r.value("id", 0ll) == id; });
                event = {{"t", "roles_updated"},
                         {"server_id", 1},
                         {"roles", srv["roles"]},
                         {"base_perms", srv["base_perms"]}};
            }
        });
        server.hub().broadcast(event);
        // Returns only once the view has applied the list; an answer released after this call is
        // therefore certain to arrive later than the deletion.
        ASSERT_TRUE(run_until([&] { return !has_role(id); }));
    }
};

TEST_F(ServerRequests, ACreatedServerWithABlankNameOpensWithItsInviteDialog) {
    open_add_server_dialog(*view);
    open_create_server_dialog(*view);
    // A name of spaces only is not an error here: the request goes out with a default name
    // instead.
    dialog_input(*view).set_value("   ");
    submit_server_dialog(*view);
    ASSERT_TRUE(wait_sent("POST", "/servers", 1));
    // The first POST under "/servers" is the creation. The invite that follows is posted under the
    // same prefix, which is why the entry is picked by index.
    EXPECT_EQ(body_of(sent("POST", "/servers")[0]), Json({{"name", "Сервер Демо"}}));
    // The creation dialog is replaced by the invite dialog without another user step, so the wait
    // looks at the kind of the open dialog and not for a closed one.
    ASSERT_TRUE(run_until([&] {
        auto* d = dlg();
        return d && std::holds_alternative<dialog::InvitePeople>(d->kind);
    })) << vdrm_test::describe(server.requests());
    EXPECT_EQ(sent("GET", "/state").size(), 1u);
    const Server* made = server_named("Сервер Демо");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(view->servers.current_server, made->id);
    EXPECT_EQ(std::get<dialog::InvitePeople>(dlg()->kind).state.server_id, made->id);
    // The dialog opens before its invite exists; the invite comes with a later answer and is then
    // cached under the server's id.
    ASSERT_TRUE(run_until([&] { return std::get<dialog::InvitePeople>(dlg()->kind).state.invite.has_value(); }));
    EXPECT_TRUE(view->servers.invite_cache.contains(made->id));
}

// A creation reply belongs to the dialog that sent it: a dialog opened meanwhile is neither closed
// nor freed by it.
// A failed creation leaves a dialog opened after it; a made server opens with its invite dialog
// whatever dialog is open, and the other dialog's late reply leaves that one alone.
TEST_F(ServerRequests, ACreationReplyLeavesADialogOpenedAfterItUnlessTheServerWasMade) {
    // Two creations are under way at once, a server and then a category, and the server's answer
    // is let go first. With 500 the category dialog must survive it; with 200 the invite dialog
    // takes its place.
    for (unsigned status : {500u, 200u}) {
        SCOPED_TRACE(status);
        const std::string gate = "create" + std::to_string(status);
        vdrm_test::Fault hold{.hold = gate, .times = 1};
        // For 200 the status stays unset, so the fault only delays the route's own answer and the
        // server is really created.
        if (status != 200) hold.status = status;
        server.inject_fault("POST", std::string(kApi) + "/servers", hold);
        server.inject_fault("POST", std::string(kApi) + "/servers/1/channels",
                            {.hold = gate + "-cat", .times = 1});
        open_create_server_dialog(*view);
        dialog_input(*view).set_value("Первый");
        submit_server_dialog(*view);
        ASSERT_TRUE(wait_sent("POST", "/servers", 1));
        // Opened while the first creation is unanswered, this dialog takes the place of the one
        // that sent it. The late answer must notice that its dialog is no longer the open one.
        open_create_category_dialog(*view, 1);
        dialog_input(*view).set_value("Вторая");
        submit_server_dialog(*view);
        ASSERT_TRUE(wait_sent("POST", "/servers/1/channels", 1));
        // The id tells one opening of a dialog from another, which the kind alone could not do.
        const std::uint64_t second = server_dialog_id(*view);
        server.release(gate);
        if (status == 200) {
            ASSERT_TRUE(run_until(
                [&] { return dlg() && std::holds_alternative<dialog::InvitePeople>(dlg()->kind); }));
            const std::uint64_t invite = server_dialog_id(*view);
            server.release(gate + "-cat");
            ASSERT_TRUE(settled());
            // The category's answer finds an invite dialog that is not its own and must leave it
            // open under the same id.
            EXPECT_EQ(server_dialog_id(*view), invite);
            drop_dialog(*view);
        } else {
            // At most one expected post means that the failed creation has been handled and only
            // the held category request remains.
            ASSERT_TRUE(run_until([&] { return clock.expected_posts() <= 1; }));
            ASSERT_EQ(server_dialog_id(*view), second);
            // Still busy with its own request: the other dialog's failure must not free it for a
            // second submit.
            EXPECT_TRUE(dlg()->busy);
            server.release(gate + "-cat");
            ASSERT_TRUE(run_until([&] { return !dlg(); }));
        }
        server.clear_requests();
    }
}

TEST_F(ServerRequests, ATypedLinkIsLookedUpOncePausedAndJoinSwitchesToTheServer) {
    std::string code;
    // The invite leads to server 2, and the own user is taken off that server first, because
    // joining must be what brings the membership.
    server.with_model([&](vdrm_test::Model& m) {
        m.invites.push_back({{"code", "Join4242"},
                             {"server_id", 2},
                             {"uses", 0},
                             {"max_uses", 0},
                             {"expires_at", nullptr},
                             {"created_at", 1},
                             {"inviter", m.user_brief("100000000000000002")}});
        // The own user is not on the server yet.
        for (Json& s : m.servers)
            if (s["id"] == 2) {
                // erase returns the element after the removed one, so the loop steps forward
                // itself only when it keeps a member.
                Json& members = s["members"];
                for (auto it = members.begin(); it != members.end();)
                    it = (*it)["tid"] == "100000000000000001" ? members.erase(it) : it + 1;
            }
    });
    parse_invite_link(*view, std::nullopt);
    const std::string link = server.base_url() + "/vendrimoor/invite/Join4242";
    // Types the link in stages whose codes are "Joi", "Join4" and "Join4242". Each stage waits 200
    // ms, less than the 280 ms pause, so each new code restarts the pause and no look-up is made
    // for a half-typed one.
    for (std::size_t n : {3u, 5u, 8u}) {
        dialog_input(*view).set_value(link.substr(0, link.size() - 8 + n));
        clock.advance(200ms);
    }
    // A trailing "/" and a query part leave the code as it was: the pause goes on.
    dialog_input(*view).set_value(link + "/?from=chat");
    // 200 ms have passed since the full code was typed. 79 more make 279, still too early, and one
    // more reaches 280. Had the added "/?from=chat" restarted the pause, nothing would be sent
    // here.
    clock.advance(79ms);
    EXPECT_TRUE(sent("GET", "/invites/").empty());
    clock.advance(1ms);
    ASSERT_TRUE(wait_sent("GET", "/invites/Join4242", 1));
    ASSERT_TRUE(run_until([&] {
        auto it = view->servers.invite_previews.find("Join4242");
        return it != view->servers.invite_previews.end() && it->second.invite;
    }));
    // Three codes were typed, but only the last one was looked up.
    EXPECT_EQ(sent("GET", "/invites/").size(), 1u);
    submit_server_dialog(*view);
    ASSERT_TRUE(run_until([&] { return !dlg() && view->servers.current_server == 2; }))
        << vdrm_test::describe(server.requests());
    EXPECT_EQ(sent("POST", "/invites/Join4242/join").size(), 1u);
    // The name stands between U+2068 and U+2069, which isolate its text direction so that a
    // right-to-left name cannot reorder the sentence around it.
    EXPECT_EQ(status(), "Добро пожаловать на «\u2068Игровая\u2069»!");
}

TEST_F(ServerRequests, NoLookUpBeforeThePauseOrAfterTheDialogClosed) {
    parse_invite_link(*view, std::nullopt);
    dialog_input(*view).set_value("Code1234");
    clock.advance(100ms);
    // Submitting before the look-up started does nothing.
    submit_server_dialog(*view);
    // Not busy shows that the submit was ignored. A dialog that had sent something would wait for
    // its answer.
    EXPECT_FALSE(dlg()->busy);
    close_dialog(*view);
    // Far beyond the 280 ms pause: closing the dialog must have cancelled the look-up that was
    // due.
    clock.advance(1000ms);
    ASSERT_TRUE(settled());
    EXPECT_TRUE(sent("GET", "/invites/").empty());

    // Opened from a link, the look-up starts after the pause without typing.
    parse_invite_link(*view, std::string("Code1234"));
    // The same 280 ms hold for a code that was given when the dialog opened, checked one
    // millisecond before and exactly at the end.
    clock.advance(279ms);
    EXPECT_TRUE(sent("GET", "/invites/").empty());
    clock.advance(1ms);
    ASSERT_TRUE(wait_sent("GET", "/invites/Code1234", 1));
    // The server knows no such invite: the preview says so and joining stays off.
    ASSERT_TRUE(run_until([&] {
        // An unknown invite keeps its entry, with loading switched off. The wait looks at that
        // flag, since an invite never arrives.
        auto it = view->servers.invite_previews.find("Code1234");
        return it != view->servers.invite_previews.end() && !it->second.loading;
    }));
    submit_server_dialog(*view);
    EXPECT_FALSE(dlg()->busy);
    EXPECT_TRUE(sent("POST", "/invites/").empty());
}

// Invite replies nested 100,000 deep are refused unread: copying the deep member out of the reply
// would run to the end of the stack. A refused list only means a new invite is made.
TEST_F(ServerRequests, OverDeepInviteRepliesAreRefused) {
    // Brackets in equal number make this valid JSON, so the replies built from it can be refused
    // only for their depth and not for their syntax.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    server.inject_fault("GET", std::string(kApi) + "/invites/Deep0001",
                        {.status = 200, .body = R"({"invite":{"code":"Deep0001","server":)" + deep + "}}"});
    (void)fetch_invite_preview(*view, "Deep0001", false);
    // at() throws for an absent key, so this relies on the look-up having stored its entry, marked
    // as loading, when it was started.
    ASSERT_TRUE(run_until([&] { return !view->servers.invite_previews.at("Deep0001").loading; }));
    const InvitePreviewEntry& preview = view->servers.invite_previews.at("Deep0001");
    EXPECT_FALSE(preview.invite);  // as any reply that does not read: no invite, no error
    EXPECT_FALSE(preview.error);

    server.inject_fault("GET", std::string(kApi) + "/servers/1/invites",
                        {.status = 200, .body = R"({"invites":[)" + deep + "]}"});
    open_invite_dialog(*view, 1);
    // The dialog asks for the existing invites first. This POST shows that it went on to make a
    // new one after the unreadable list instead of stopping.
    ASSERT_TRUE(wait_sent("POST", "/servers/1/invites", 1)) << vdrm_test::describe(server.requests());
    ASSERT_TRUE(
        run_until([&] { return std::get<dialog::InvitePeople>(dlg()->kind).state.invite.has_value(); }));
}

TEST_F(ServerRequests, CreatingAChannelInACategorySendsItsBody) {
    // The dialog starts as a text channel in category 11 and is switched to voice before sending.
    // The body must show the later choice, the trimmed name and the category it was opened with.
    open_create_channel_dialog(*view, 1, "text", std::optional<std::int64_t>(11));
    set_create_channel_kind(*view, "voice");
    dialog_input(*view).set_value("  Эфир  ");
    submit_server_dialog(*view);
    ASSERT_TRUE(wait_sent("POST", "/servers/1/channels", 1));
    EXPECT_EQ(body_of(sent("POST", "/servers/1/channels")[0]),
              Json({{"name", "Эфир"}, {"kind", "voice"}, {"parent_id", 11}}));
    ASSERT_TRUE(run_until([&] { return !dlg(); }));
    const Server* s = view->servers.find_server(1);
    EXPECT_TRUE(std::ranges::any_of(s->channels, [](const Channel& c) { return c.name == "Эфир" && c.parent_id == 11; }));

    // A blank name sends nothing and leaves the dialog free.
    open_create_channel_dialog(*view, 1, "text", std::nullopt);
    dialog_input(*view).set_value(" ");
    // Checked through the busy flag, which a sent request would have set before submit returned.
    submit_server_dialog(*view);
    EXPECT_FALSE(dlg()->busy);
}

// The channel save reply updates the editor only when the editor still shows that channel.
TEST_F(ServerRequests, AChannelSaveReplyTouchesOnlyTheEditorPageThatSentIt) {
    // page and target_id are what the editor shows when the answer for channel 100 comes; updated
    // says whether that answer may touch the editor.
    struct Case {
        const char* name;
        ServerEditorState::Page page;
        std::int64_t target;
        bool updated;
    };
    // Channels and servers have separate ids that can be equal. The last row has the right number
    // on the wrong kind of page, so comparing the number alone would fail it.
    const Case cases[] = {
        {"same channel", ServerEditorState::Page::Channel, 100, true},
        {"other channel", ServerEditorState::Page::Channel, 101, false},
        {"server page with the same id", ServerEditorState::Page::Server, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The editor is set up as if a save were running. An answer that applies clears saving and
        // replaces saved_topic; otherwise both keep the values given here.
        view->servers.editor = ServerEditorState{.page = c.page, .target_id = c.target, .saving = true, .saved_topic = "старая"};
        patch_channel(*view, 100, Json{{"name", "общий"}, {"topic", "Новая тема"}}, "общий", "Новая тема");
        ASSERT_TRUE(wait_sent("PATCH", "/channels/100", 1));
        EXPECT_EQ(body_of(sent("PATCH", "/channels/100").back()), Json({{"name", "общий"}, {"topic", "Новая тема"}}));
        ASSERT_TRUE(run_until([&] { return view->servers.find_channel(100).channel->topic == "Новая тема"; }));
        // The server's "channel_updated" may bring the topic before the reply.
        ASSERT_TRUE(settled());
        // A page that did not send the change stays in its saving state, because that flag belongs
        // to a request of its own.
        EXPECT_EQ(view->servers.editor->saving, !c.updated);
        EXPECT_EQ(view->servers.editor->saved_topic, c.updated ? "Новая тема" : "старая");
        EXPECT_EQ(status(), "Изменения сохранены");
        // Puts the topic back on the test server and in the view. Otherwise the next round's wait
        // for "Новая тема" would be met at once by this round's result.
        server.with_model([](vdrm_test::Model& m) { m.servers[0]["channels"][0]["topic"] = "Обо всём"; });
        view->servers.find_server(1)->channels[0].topic = "Обо всём";
        server.clear_requests();
    }
}

TEST_F(ServerRequests, AServerRenameReplyTouchesOnlyTheEditorPageThatSentIt) {
    using Page = ServerEditorState::Page;
    struct Case {
        const char* name;
        Page page;
        std::int64_t target;
        bool updated;
    };
    // Only the first row has both the page kind and the id of the answered request. The others
    // differ in one of the two, and each difference alone must keep the editor untouched.
    const Case cases[] = {
        {"same server", Page::Server, 1, true},
        {"another server", Page::Server, 2, false},
        {"a channel page with the same id", Page::Channel, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->servers.editor = ServerEditorState{.page = c.page, .target_id = c.target, .saving = true, .saved_name = "старое"};
        save_server_name(*view, 1, "Новое имя");
        // Waits for the name in the server list, which changes in each row; only the editor's
        // fields depend on what page is open.
        ASSERT_TRUE(run_until([&] { return view->servers.find_server(1)->name == "Новое имя"; }));
        ASSERT_TRUE(settled());  // the server's "server_updated" may bring the name before the reply
        EXPECT_EQ(body_of(sent("PATCH", "/servers/1").back()), Json({{"name", "Новое имя"}}));
        EXPECT_EQ(view->servers.editor->saving, !c.updated);
        EXPECT_EQ(view->servers.editor->saved_name, c.updated ? "Новое имя" : "старое");
        // The old name returns to the view, so the wait above needs a fresh answer or event in the
        // next round.
        view->servers.find_server(1)->name = "Тамвекс Лаунж";
        server.clear_requests();
    }
}

TEST_F(ServerRequests, ARoleBatchSendsOneRequestAtATimeAndNamesTheFailedMember) {
    // Holding the first request makes the running batch visible: the dialog must be busy, and the
    // second request must not be sent yet.
    server.inject_fault("PUT", std::string(kApi) + "/servers/1/members/100000000000000002/roles",
                        {.hold = "batch", .times = 1});
    server.inject_fault("PUT", std::string(kApi) + "/servers/1/members/100000000000000003/roles",
                        {.status = 500, .body = R"({"message":"нельзя"})", .times = 1});
    open_role_add_members_dialog(*view, 1, 2);
    // A second click on a row takes the member out again.
    for (const char* tid : {"100000000000000002", "100000000000000003", "100000000000000003",
                            "100000000000000003", "100000000000000004"})
        toggle_role_add_selection(*view, tid);
    // 003 was clicked three times, in, out and in again, so it is selected once. The selection
    // keeps the order in which members were last added, and the requests below follow it.
    ASSERT_EQ(std::get<dialog::AddRoleMembers>(dlg()->kind).selected,
              (std::vector<std::string>{"100000000000000002", "100000000000000003", "100000000000000004"}));
    add_members_to_role(*view);
    ASSERT_TRUE(wait_sent("PUT", "/servers/1/members/", 1));
    ASSERT_NE(dlg(), nullptr);
    EXPECT_TRUE(dlg()->busy);
    // A second start while the dialog is busy must do nothing. If it ran, more than three PUT
    // requests would be logged.
    add_members_to_role(*view);
    server.release("batch");
    // The dialog closes at the end of the batch even though one request failed; the failure is
    // told in the status line.
    ASSERT_TRUE(run_until([&] { return !dlg(); })) << vdrm_test::describe(server.requests());
    const auto puts = sent("PUT", "/servers/1/members/");
    ASSERT_EQ(puts.size(), 3u) << vdrm_test::describe(server.requests());
    EXPECT_EQ(puts[0].path, std::string(kApi) + "/servers/1/members/100000000000000002/roles");
    EXPECT_EQ(puts[1].path, std::string(kApi) + "/servers/1/members/100000000000000003/roles");
    EXPECT_EQ(puts[2].path, std::string(kApi) + "/servers/1/members/100000000000000004/roles");
    // The request carries the member's whole role list and not just the addition: 002 held role 1,
    // so role 2 is appended to it.
    EXPECT_EQ(body_of(puts[0]), Json({{"roles", {1, 2}}}));
    const Server* s = view->servers.find_server(1);
    // Expects the member to be on server 1, since the result of the search is used without a
    // check. The roles are copied in their stored order.
    auto roles_of = [&](const char* tid) {
        auto m = std::ranges::find_if(s->members, [&](const Member& x) { return x.tid.view() == tid; });
        return std::vector<std::int64_t>(m->roles.begin(), m->roles.end());
    };
    EXPECT_EQ(roles_of("100000000000000002"), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(roles_of("100000000000000004"), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(roles_of("100000000000000003"),
              (std::vector<std::int64_t>{2}));  // held it already; its request failed
    // Only 003, Борис, failed. Вера, who came after him in the batch, succeeded, so the batch went
    // on past the failure and her name must be absent.
    EXPECT_NE(status().find("Борис"), std::string::npos) << status();
    EXPECT_EQ(status().find("Вера"), std::string::npos) << status();
}

// Another admin deletes the role while its batch runs: the members not sent yet do not get it, and
// the dialog still closes.
TEST_F(ServerRequests, ARoleBatchStopsWhenItsRoleIsDeleted) {
    // The first member's request is already out when the role goes; the second member's would be
    // sent only after its answer. The hold places the deletion between the two.
    server.inject_fault("PUT", std::string(kApi) + "/servers/1/members/100000000000000002/roles",
                        {.hold = "batch", .times = 1});
    open_role_add_members_dialog(*view, 1, 2);
    for (const char* tid : {"100000000000000002", "100000000000000004"})
        toggle_role_add_selection(*view, tid);
    add_members_to_role(*view);
    ASSERT_TRUE(wait_sent("PUT", "/servers/1/members/", 1));
    ASSERT_NO_FATAL_FAILURE(delete_role_elsewhere(2));
    server.release("batch");
    ASSERT_TRUE(run_until([&] { return !dlg(); })) << vdrm_test::describe(server.requests());
    ASSERT_TRUE(settled());
    // One request in all: the batch looked at the role again before the second member and found it
    // gone.
    EXPECT_EQ(sent("PUT", "/servers/1/members/").size(), 1u) << vdrm_test::describe(server.requests());
}

// A request that never got a thread fails as much as a refused one: the summary names both members.
TEST_F(ServerRequests, ARoleBatchNamesEveryFailedMember) {
    // Two different failures are set up: this one is answered with an error, while the first
    // member's request gets no thread and never reaches the server.
    server.inject_fault("PUT", std::string(kApi) + "/servers/1/members/100000000000000004/roles",
                        {.status = 500, .times = 1});
    open_role_add_members_dialog(*view, 1, 1);
    for (const char* tid : {"100000000000000002", "100000000000000003", "100000000000000004"})
        toggle_role_add_selection(*view, tid);
    {
        // Refuses one thread, which falls on the first request, that of 002. The block ends only
        // after the dialog has closed, so the refusal is in force while the batch starts.
        RefusedIoThreads refused(1);
        add_members_to_role(*view);
        ASSERT_TRUE(run_until([&] { return !dlg(); })) << vdrm_test::describe(server.requests());
    }
    // Three members, but 002's request never left, so the server saw two. The status must name 002
    // and 004 and leave out 003, who succeeded.
    EXPECT_EQ(sent("PUT", "/servers/1/members/").size(), 2u);
    EXPECT_NE(status().find("Алиса"), std::string::npos) << status();
    EXPECT_NE(status().find("Вера"), std::string::npos) << status();
    EXPECT_EQ(status().find("Борис"), std::string::npos) << status();
}

// A request that got no reply at all says so in the status line, and nothing changes.
TEST_F(ServerRequests, ARequestWithoutAReplySaysThereIsNoConnection) {
    {
        // Without a thread the request cannot leave, which the command sees as no reply at all and
        // not as an error status.
        RefusedIoThreads refused(1);
        delete_channel(*view, 100, false);
        ASSERT_TRUE(run_until([&] { return !status().empty(); }));
    }
    EXPECT_EQ(status(), "Нет связи с сервером");
    EXPECT_TRUE(sent("DELETE", "/channels/100").empty());
    // The channel is removed from the view only by an answer or an event, so it is still there
    // after the failed request.
    EXPECT_TRUE(view->servers.find_channel(100).channel);
}

TEST_F(ServerRequests, AFailedEveryoneToggleRollsBackOnlyItsOwnValue) {
    // The first toggle is set to fail, but its answer is held until a second toggle has been made,
    // so the failure arrives late.
    server.inject_fault("PUT", std::string(kApi) + "/servers/1/perms",
                        {.status = 500, .hold = "first", .times = 1});
    // The last value says whether the permission is on now. The toggle turns it the other way, so
    // true here means switching it off.
    const PermissionRow invites{std::nullopt, 1, Permissions::CREATE_INVITES, true, true};
    toggle_role_permission(*view, invites);
    // The view shows the new value at once, before any answer. This is why a failure has to undo
    // it.
    EXPECT_EQ(view->servers.find_server(1)->base_perms, 0x100);
    ASSERT_TRUE(wait_sent("PUT", "/servers/1/perms", 1));
    toggle_role_permission(*view, PermissionRow{std::nullopt, 1, Permissions::MANAGE_SERVER, true, false});
    EXPECT_EQ(view->servers.find_server(1)->base_perms, 0x102);
    ASSERT_TRUE(wait_sent("PUT", "/servers/1/perms", 2));
    // The second request sends the complete mask, 0x100 | 0x2 = 0x102, so it already contains the
    // result of the first toggle.
    EXPECT_EQ(body_of(sent("PUT", "/servers/1/perms")[1]), Json({{"perms", 0x102}}));
    ASSERT_TRUE(run_until([&] { return server.requests_to(std::string(kApi) + "/servers/1/perms").size() == 2; }));
    server.release("first");
    ASSERT_TRUE(settled());
    // The failed first toggle had set 0x100, but the view shows 0x102 by now. Undoing it would
    // discard the second change, so the late failure leaves the value alone.
    EXPECT_EQ(view->servers.find_server(1)->base_perms, 0x102);

    // Alone, a failed toggle puts back the value from before it.
    // (Held, so that the value shown before the answer can be seen.)
    server.inject_fault("PUT", std::string(kApi) + "/servers/1/perms", {.status = 500, .hold = "third", .times = 1});
    toggle_role_permission(*view, PermissionRow{std::nullopt, 1, Permissions::MANAGE_SERVER, true, true});
    // The other direction: 0x102 without 0x2 is 0x100, shown while the answer is held. Nothing has
    // changed it since, so the failure may restore 0x102.
    EXPECT_EQ(view->servers.find_server(1)->base_perms, 0x100);
    ASSERT_TRUE(wait_sent("PUT", "/servers/1/perms", 3));
    server.release("third");
    ASSERT_TRUE(run_until([&] { return view->servers.find_server(1)->base_perms == 0x102; }));
}

// An invite made for one server's dialog never shows in the invite dialog of another.
TEST_F(ServerRequests, AnInviteLandsOnlyInTheDialogOfItsServer) {
    // Holds the invite of server 1 until the dialog of server 2 is open and already has its own,
    // so the late answer meets a foreign dialog.
    server.inject_fault("POST", std::string(kApi) + "/servers/1/invites", {.hold = "first", .times = 1});
    open_invite_dialog(*view, 1);
    ASSERT_TRUE(wait_sent("POST", "/servers/1/invites", 1));
    open_invite_dialog(*view, 2);
    ASSERT_TRUE(wait_sent("POST", "/servers/2/invites", 1));
    ASSERT_TRUE(run_until([&] { return std::get<dialog::InvitePeople>(dlg()->kind).state.invite.has_value(); }));
    // A copy, so that a replacement inside the dialog shows up in the comparison below.
    const Json mine = *std::get<dialog::InvitePeople>(dlg()->kind).state.invite;
    server.release("first");
    // The late invite is not thrown away: it is cached for its own server and just does not enter
    // the open dialog.
    ASSERT_TRUE(run_until([&] { return view->servers.invite_cache.contains(1); }));
    ASSERT_TRUE(settled());
    EXPECT_EQ(std::get<dialog::InvitePeople>(dlg()->kind).state.invite, mine);
    EXPECT_EQ(mine["server_id"], 2);
}

// The demo user's direct messages with Борис.
constexpr const char* kBorisDm = "/channels/1000000002/messages";

TEST_F(ServerRequests, AFriendGetsTheLinkOnceAndRevokingDropsTheCachedInvite) {
    open_invite_dialog(*view, 2);
    ASSERT_TRUE(run_until([&] { return std::get<dialog::InvitePeople>(dlg()->kind).state.invite.has_value(); }));
    // Taken out as text, because the code is needed after the invite has been revoked.
    const std::string code = (*std::get<dialog::InvitePeople>(dlg()->kind).state.invite)["code"];
    invite_friend(*view, "100000000000000003", 2);
    // The second click comes while the first is still being sent and must be ignored. Otherwise
    // two messages with the link would reach the friend.
    invite_friend(*view, "100000000000000003", 2);
    ASSERT_TRUE(run_until([&] {
        return std::get<dialog::InvitePeople>(dlg()->kind).state.sent.contains("100000000000000003");
    }));
    EXPECT_TRUE(std::get<dialog::InvitePeople>(dlg()->kind).state.sending.empty());
    // The link takes two steps: the conversation with the friend is asked for first, then the link
    // is posted into it.
    ASSERT_EQ(sent("POST", "/dms").size(), 1u);
    EXPECT_EQ(body_of(sent("POST", "/dms")[0]), Json({{"tid", "100000000000000003"}}));
    // Only the link goes to the direct messages (a read mark may go to the open channel meanwhile).
    const auto posts = sent("POST", kBorisDm);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(body_of(posts[0]), Json({{"content", server.base_url() + "/vendrimoor/invite/" + code}}));
    // The cached invite was reused: no second invite was asked for.
    EXPECT_EQ(sent("POST", "/servers/2/invites").size(), 1u);
    // Now the friend is marked as sent, a different state from the click above, and the click is
    // ignored for that reason.
    invite_friend(*view, "100000000000000003", 2);
    EXPECT_EQ(sent("POST", "/dms").size(), 1u);

    revoke_invite(*view, code, 2);
    ASSERT_TRUE(run_until([&] { return status() == "Приглашение отозвано"; }));
    // A revoked invite left in the cache would be offered again the next time the dialog of this
    // server opens.
    EXPECT_FALSE(view->servers.invite_cache.contains(2));
}

// A friend's link that arrives after its invite dialog was closed and another one opened marks
// nobody in the new one.
TEST_F(ServerRequests, AFriendsLinkIsMarkedSentOnlyInTheDialogThatSentIt) {
    open_invite_dialog(*view, 2);
    // The invite is cached before the friend is clicked, so the only requests left to follow are
    // the conversation and the message.
    ASSERT_TRUE(run_until([&] { return view->servers.invite_cache.contains(2); }));
    ASSERT_TRUE(settled());
    server.inject_fault("POST", std::string(kApi) + kBorisDm, {.hold = "link", .times = 1});
    invite_friend(*view, "100000000000000003", 2);
    // "/dms" is out and a single post is still expected: the chain has reached the held message,
    // so closing the dialog now falls in the middle of it.
    ASSERT_TRUE(run_until([&] { return clock.expected_posts() == 1 && sent("POST", "/dms").size() == 1; }));
    close_dialog(*view);
    // The same server and the same friend as before: only the opening of the dialog differs, so a
    // check by server id would mark the wrong one.
    open_invite_dialog(*view, 2);
    server.release("link");
    ASSERT_TRUE(settled());
    const InviteDialogState& again = std::get<dialog::InvitePeople>(dlg()->kind).state;
    EXPECT_FALSE(again.sent.contains("100000000000000003"));
    EXPECT_TRUE(again.sending.empty());
}

TEST_F(ServerRequests, LeavingAndDeletingAskFirstAndRemoveTheServer) {
    confirm_leave_server(*view, 2);
    // Nothing may be sent before the question is answered; the command only opens the confirmation
    // layer.
    EXPECT_TRUE(sent("POST", "/servers/2/leave").empty());
    ASSERT_NE(find_layer<DeleteConfirmation>(view->layers), nullptr);
    EXPECT_EQ(find_layer<DeleteConfirmation>(view->layers)->button, "Покинуть");
    accept_confirmation(*view);
    // Two signs are waited for, since an event may take the server away before the answer to
    // leaving has led to the state being fetched.
    ASSERT_TRUE(run_until([&] { return !view->servers.find_server(2) && sent("GET", "/state").size() == 1; }));
    ASSERT_TRUE(settled());
    EXPECT_FALSE(view->servers.find_server(2));

    confirm_delete_server(*view, 1);
    EXPECT_EQ(find_layer<DeleteConfirmation>(view->layers)->button, "Удалить сервер");
    accept_confirmation(*view);
    ASSERT_TRUE(run_until([&] { return !view->servers.find_server(1); }));
    ASSERT_TRUE(settled());  // the server's "server_deleted" may take it away before the reply
    EXPECT_EQ(status(), "Сервер удалён");
    // One DELETE for the server, sent by the accepted confirmation.
    EXPECT_EQ(sent("DELETE", "/servers/1").size(), 1u);
}

TEST_F(ServerRequests, ARefusedRoleOrderFetchesTheStateOnce) {
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused);
        // The plain round runs first, without a fault, to show that an accepted order costs no
        // state request.
        if (refused) server.inject_fault("PUT", std::string(kApi) + "/servers/1/roles/order", {.status = 500, .times = 1});
        put_role_order(*view, 1, {2, 1});
        ASSERT_TRUE(wait_sent("PUT", "/servers/1/roles/order", 1));
        ASSERT_TRUE(settled());
        EXPECT_EQ(body_of(sent("PUT", "/servers/1/roles/order")[0]), Json({{"ids", {2, 1}}}));
        // After a refusal the view cannot know the server's order, so it asks for the state, once.
        EXPECT_EQ(sent("GET", "/state").size(), refused ? 1u : 0u);
        // Both rounds read the first logged order request and count from zero, so the log must not
        // carry over.
        server.clear_requests();
    }
}

TEST_F(ServerRequests, ANewChannelGoesIntoTheDefaultCategoryOfItsKind) {
    struct Case {
        // open is the channel shown in the view when the question is asked, and want is the
        // expected category, with no value for "outside any category".
        std::int64_t server;
        std::optional<std::int64_t> open;
        const char* kind;
        std::optional<std::int64_t> want;
    };
    const Case cases[] = {
        {1, 103, "text", 10},              // the open channel has no category: the first holding text
        {1, 103, "voice", 11},
        {1, 102, "voice", 11},             // the open voice channel's own category
        {1, 100, "text", 10},
        {1, 100, "anything", 10},          // any other kind counts as text
        {2, 200, "text", std::nullopt},    // no categories at all
    };
    for (const Case& c : cases) {
        // Set directly, without opening the channel, so the choice depends on nothing but this id
        // and the channel lists.
        view->servers.current_channel = c.open;
        EXPECT_EQ(default_category_for_kind(*view, c.server, c.kind), c.want) << c.server << " " << c.kind;
    }
    // No category holds a channel of the kind: the first by position.
    view->servers.find_server(1)->channels.erase(view->servers.find_server(1)->channels.begin() + 2);
    view->servers.current_channel = 100;
    EXPECT_EQ(default_category_for_kind(*view, 1, "voice"), 10);
}

TEST_F(ServerRequests, ChannelMenusDeleteAfterConfirmation) {
    struct Case {
        std::int64_t id;
        const char* text;
        const char* status;
    };
    // Each kind has its own wording: a voice channel is named without "#", a text channel with it
    // and with a word about its messages, and a category promises that its channels stay.
    const Case cases[] = {
        {102, "Канал \u2068Болталка\u2069 будет удалён навсегда. Это не отменить.", "Канал удалён"},
        {101, "Канал #\u2068мемы\u2069 будет удалён навсегда вместе со всей перепиской. Это не отменить.",
         "Канал удалён"},
        {10,
         "Категория «\u2068Текстовые\u2069» будет удалена. Её каналы останутся — переедут наверх, вне "
         "категорий.",
         "Категория удалена"},
    };
    // The category comes last, after the two channel deletions, and what became of its remaining
    // channel is checked once the loop ends.
    for (const Case& c : cases) {
        confirm_delete_channel(*view, c.id);
        ASSERT_NE(find_layer<DeleteConfirmation>(view->layers), nullptr);
        EXPECT_EQ(find_layer<DeleteConfirmation>(view->layers)->text, c.text);
        accept_confirmation(*view);
        // Waits for both the status text and the removal, because the server's event may remove
        // the channel before the answer brings the text.
        ASSERT_TRUE(run_until([&] { return status() == c.status && !view->servers.find_channel(c.id).channel; }));
        // The first two rows expect the same text. Left in place, it would meet the next row's
        // wait before its own answer had come.
        view->set_status_text("");
    }
    // The category's channel stays, outside any category.
    EXPECT_EQ(view->servers.find_channel(100).channel->parent_id, std::nullopt);
}

TEST_F(ServerRequests, RemovingTheIconClearsItOnlyWhenTheServerAgrees) {
    for (bool refused : {true, false}) {
        SCOPED_TRACE(refused);
        // The icon is set in the view directly, so each round starts with something to remove,
        // also after the round that removed it.
        view->servers.find_server(1)->icon = "icon.png";
        view->set_status_text("");
        if (refused) server.inject_fault("PATCH", std::string(kApi) + "/servers/1", {.status = 500, .times = 1});
        remove_server_icon(*view, 1);
        ASSERT_TRUE(wait_sent("PATCH", "/servers/1", 1));
        ASSERT_TRUE(settled());
        // Removal is an ordinary change of the server with an empty icon, not a DELETE request.
        EXPECT_EQ(body_of(sent("PATCH", "/servers/1")[0]), Json({{"icon", ""}}));
        // Refusal keeps the file name. Both outcomes are checked after the answer has been
        // handled, so an icon cleared too early and never restored would be noticed.
        EXPECT_EQ(view->servers.find_server(1)->icon, refused ? "icon.png" : "");
        if (refused)
            EXPECT_NE(status(), "Значок убран");
        else
            EXPECT_EQ(status(), "Значок убран");
        // Also after a refusal something must be told. The text was emptied at the start of the
        // round, so it cannot be left over from the round before.
        EXPECT_FALSE(status().empty());
        server.clear_requests();
    }
}

TEST_F(ServerRequests, TheInviteListLoadsNewestFirstIntoTheEditorPageThatAsked) {
    server.with_model([](vdrm_test::Model& m) {
        // Stored out of order: the times 1000, 5000 and 3000 must come out as 5000, 3000, 1000,
        // which neither the stored order nor its reverse would give.
        for (auto [code, at] : {std::pair{"older", 1000}, std::pair{"newer", 5000}, std::pair{"middle", 3000}})
            m.invites.push_back(Json{{"code", code},
                                     {"server_id", 1},
                                     {"uses", 0},
                                     {"max_uses", 0},
                                     {"expires_at", nullptr},
                                     {"created_at", at},
                                     {"inviter", m.user_brief("100000000000000001")}});
        // Has the latest time of all but belongs to server 2. If the lists were mixed, it would
        // come first in the result.
        m.invites.push_back(Json{{"code", "elsewhere"},
                                 {"server_id", 2},
                                 {"uses", 0},
                                 {"max_uses", 0},
                                 {"expires_at", nullptr},
                                 {"created_at", 9000},
                                 {"inviter", m.user_brief("100000000000000001")}});
    });
    using Phase = InviteListState::Phase;
    view->servers.editor = ServerEditorState{.page = ServerEditorState::Page::Server, .target_id = 1};
    load_server_invites(*view, 1);
    // The flag is raised by the call itself, before any answer.
    EXPECT_TRUE(view->servers.editor->invites_loading);
    ASSERT_TRUE(run_until([&] { return view->servers.editor->invite_list.phase == Phase::Loaded; }));
    const InviteListState& list = view->servers.editor->invite_list;
    std::vector<std::string> codes;
    for (const Json& inv : list.invites) codes.push_back(inv["code"].get<std::string>());
    // Three codes, newest first, and nothing from server 2.
    EXPECT_EQ(codes, (std::vector<std::string>{"newer", "middle", "older"}));
    EXPECT_TRUE(list.all);
    EXPECT_FALSE(view->servers.editor->invites_loading);

    // Revoking drops it from the loaded list.
    revoke_invite(*view, "middle", 1);
    ASSERT_TRUE(run_until([&] { return status() == "Приглашение отозвано"; }));
    EXPECT_EQ(view->servers.editor->invite_list.invites.size(), 2u);

    // A page of another server asks for nothing; a page that moved on to another server while the
    // list was on its way leaves the reply alone.
    view->servers.editor = ServerEditorState{.page = ServerEditorState::Page::Server, .target_id = 2};
    load_server_invites(*view, 1);
    // Not loading means that the call was refused because the editor shows server 2 while the list
    // of server 1 was asked for.
    EXPECT_FALSE(view->servers.editor->invites_loading);
    view->servers.editor = ServerEditorState{.page = ServerEditorState::Page::Server, .target_id = 1};
    server.inject_fault("GET", std::string(kApi) + "/servers/1/invites", {.hold = "list", .times = 1});
    load_server_invites(*view, 1);
    // Two requests in all: the first load and this one. The refused call between them added none.
    ASSERT_TRUE(wait_sent("GET", "/servers/1/invites", 2));
    // A fresh editor state for another server replaces the one that asked while its answer is
    // held. It starts as not loaded and must stay so.
    view->servers.editor = ServerEditorState{.page = ServerEditorState::Page::Server, .target_id = 2};
    server.release("list");
    ASSERT_TRUE(settled());
    EXPECT_EQ(view->servers.editor->invite_list.phase, Phase::NotLoaded);

    // A failure shows its text in place of the list.
    view->servers.editor = ServerEditorState{.page = ServerEditorState::Page::Server, .target_id = 1};
    server.inject_fault("GET", std::string(kApi) + "/servers/1/invites", {.status = 500, .times = 1});
    load_server_invites(*view, 1);
    // Failed is a phase of its own, so the page can tell a list that could not be loaded from an
    // empty one.
    ASSERT_TRUE(run_until([&] { return view->servers.editor->invite_list.phase == Phase::Failed; }));
    EXPECT_FALSE(view->servers.editor->invite_list.error.empty());
}

TEST_F(ServerRequests, ARoleIsCreatedWithTheNextPresetAndDeletedFromEveryMember) {
    create_role(*view, 1);
    ASSERT_TRUE(run_until([&] { return view->servers.find_server(1)->roles.size() == 3; }));
    // Two roles already: the third preset colour.
    EXPECT_EQ(body_of(sent("POST", "/servers/1/roles")[0]), Json({{"name", "новая роль"}, {"color", "#3498db"}}));
    // A copy, since the deletions below remove this role from the list that a reference would
    // point into.
    const Role made = view->servers.find_server(1)->roles.back();
    EXPECT_EQ(made.name, "новая роль");

    struct Case {
        std::int64_t role;
        std::size_t roles_left;
    };
    // Deletes the new role first, leaving 2, and then the demo role 2, leaving 1. The second one
    // is held by a member and so shows the clean-up.
    for (const Case c : {Case{made.id, 2}, Case{2, 1}}) {
        delete_role(*view, c.role, 1);
        ASSERT_TRUE(run_until([&] { return view->servers.find_server(1)->roles.size() == c.roles_left; }));
        EXPECT_EQ(sent("DELETE", "/roles/" + std::to_string(c.role)).size(), 1u);
    }
    // Борис held the deleted role 2.
    for (const Member& m : view->servers.find_server(1)->members) EXPECT_EQ(std::ranges::count(m.roles, 2), 0) << m.tid.str();

    // A refused delete keeps the role.
    server.inject_fault("DELETE", std::string(kApi) + "/roles/1", {.status = 403, .times = 1});
    delete_role(*view, 1, 1);
    ASSERT_TRUE(wait_sent("DELETE", "/roles/1", 1));
    ASSERT_TRUE(settled());
    // Of the roles only role 1 is left, and the refused request must not remove it.
    EXPECT_EQ(view->servers.find_server(1)->roles.size(), 1u);
}

TEST_F(ServerRequests, AKickRemovesTheMemberAndClosesTheirRolesDialog) {
    // Looks up the server and its members on each call, because events replace the member list
    // between the checks.
    auto has = [&](const char* tid) {
        const auto& ms = view->servers.find_server(1)->members;
        return std::ranges::any_of(ms, [&](const Member& m) { return m.tid.view() == tid; });
    };
    // The first kick fails, which shows that neither the member nor the open dialog goes before
    // the server has agreed.
    server.inject_fault("DELETE", std::string(kApi) + "/servers/1/members/100000000000000004",
                        {.status = 500, .times = 1});
    open_member_roles_dialog(*view, 1, "100000000000000004");
    kick_member(*view, "100000000000000004", 1);
    ASSERT_TRUE(wait_sent("DELETE", "/servers/1/members/100000000000000004", 1));
    ASSERT_TRUE(settled());
    EXPECT_TRUE(has("100000000000000004"));
    EXPECT_NE(dlg(), nullptr);
    EXPECT_FALSE(status().empty());

    // The same kick again, now without the fault, so that any difference from the checks above
    // comes from the server's consent.
    kick_member(*view, "100000000000000004", 1);
    ASSERT_TRUE(run_until([&] { return !has("100000000000000004"); }));
    ASSERT_TRUE(settled());  // the server's "members_updated" may take the member away before the reply
    EXPECT_EQ(dlg(), nullptr);
    EXPECT_TRUE(has("100000000000000003"));

    // Kicked from one server, the member keeps the roles dialog of another open meanwhile.
    server.inject_fault("DELETE", std::string(kApi) + "/servers/1/members/100000000000000002",
                        {.hold = "kick", .times = 1});
    kick_member(*view, "100000000000000002", 1);
    ASSERT_TRUE(wait_sent("DELETE", "/servers/1/members/100000000000000002", 1));
    // The same member on another server, opened while the kick is held. A dialog matched by member
    // alone would be closed by the answer.
    open_member_roles_dialog(*view, 2, "100000000000000002");
    server.release("kick");
    ASSERT_TRUE(run_until([&] { return !has("100000000000000002"); }));
    ASSERT_TRUE(settled());
    ASSERT_NE(dlg(), nullptr) << "the other server's dialog closed";
    // get_if gives null for another kind of dialog, so a replaced dialog fails the next line
    // instead of throwing.
    const auto* roles = std::get_if<dialog::MemberRoles>(&dlg()->kind);
    ASSERT_NE(roles, nullptr);
    EXPECT_EQ(roles->server_id, 2);
}

TEST_F(ServerRequests, MarkingReadPostsOncePerUnreadTextChannel) {
    // Channels that are not open: the open one is marked by its opening as well.
    view->servers.unread = {{100, 3}, {101, 0}, {102, 5}, {200, 2}};
    // Two of five count: 100 with 3 unread and 200 with 2. 101 has none, 102 is a voice channel
    // and 999 is unknown, so those are passed over without an error.
    EXPECT_EQ(mark_channels_read(*view, {100, 101, 102, 200, 999}), 2u);
    ASSERT_TRUE(run_until([&] {
        return sent("POST", "/channels/100/read").size() == 1 &&
               sent("POST", "/channels/200/read").size() == 1;
    }));
    ASSERT_TRUE(settled());
    EXPECT_TRUE(sent("POST", "/channels/101/read").empty());  // nothing unread
    EXPECT_TRUE(sent("POST", "/channels/102/read").empty());  // a voice channel
    // The view's own counter drops to zero as well, not just the server's mark.
    EXPECT_EQ(view->servers.unread[100], 0);
}

// A command of several requests started from a dialog: the server holds one request, the dialog is
// closed by Escape meanwhile, and once the request is let go the command still runs to its end and
// shows its outcome.
class CommandOutlivesItsDialog;

// One command for the test below: start launches it, the request named by method and path is held
// while its dialog is closed, and check looks at the outcome after release. Both functions get the
// fixture for its log and helpers.
struct OutlivingCase {
    const char* name;
    const char* method;
    const char* path;  // the held request (a prefix under the REST base)
    unsigned status;   // its answer's status (0: the route's own answer)
    std::function<void(CommandOutlivesItsDialog&, AppView&)> start;
    std::function<void(CommandOutlivesItsDialog&, AppView&)> check;
};

// GoogleTest finds this by argument lookup and prints the name. Without it a failing parameter
// would be shown as raw bytes.
void PrintTo(const OutlivingCase& c, std::ostream* os) {
    *os << c.name;
}

// The table's lambdas are not members of the fixture, so the inherited helpers they use are made
// public here.
class CommandOutlivesItsDialog : public ServerRequests, public ::testing::WithParamInterface<OutlivingCase> {
  public:
    using ServerRequests::body_of;
    using ServerRequests::data_dir;
    using ServerRequests::sent;
    using ServerRequests::server;
    using ServerRequests::status;
};

// Each command needs work after the held request or must still tell its failure, so one that ended
// with its dialog would fail its check.
const OutlivingCase kOutliving[] = {
    {"invite to a friend", "POST", "/dms", 0,
     [](CommandOutlivesItsDialog&, AppView& v) {
         // A conversation new to the client: the chain puts it first in the list.
         std::erase_if(v.social.dm_list, [](const Dm& d) { return d.id == 1000000002; });
         // The invite dialog fetches or makes an invite while the friend is clicked at once, so
         // the sending has to wait for the invite on its own.
         open_invite_dialog(v, 2);
         invite_friend(v, "100000000000000003", 2);
     },
     [](CommandOutlivesItsDialog& t, AppView& v) {
         const auto posts = t.sent("POST", kBorisDm);
         ASSERT_EQ(posts.size(), 1u) << vdrm_test::describe(t.server.requests());
         EXPECT_TRUE(t.body_of(posts[0])["content"].get<std::string>().starts_with(t.server.base_url() +
                                                                                   "/vendrimoor/invite/"));
         // Checked before front(), which must not be called on an empty list. The conversation was
         // erased in start, so its presence shows that the chain put it back.
         ASSERT_FALSE(v.social.dm_list.empty());
         EXPECT_EQ(v.social.dm_list.front().id, 1000000002);
     }},
    {"invite that fails", "POST", "/servers/2/invites", 500,
     [](CommandOutlivesItsDialog&, AppView& v) { open_invite_dialog(v, 2); },
     [](CommandOutlivesItsDialog& t, AppView&) {
         // The dialog that would have shown the refusal is closed, so its text must appear in the
         // status line.
         EXPECT_NE(t.status().find("нельзя"), std::string::npos) << t.status();
     }},
    {"server icon", "POST", "/upload", 0,
     [](CommandOutlivesItsDialog& t, AppView& v) {
         // A real image file is written, because the command reads and uploads the chosen file.
         QImage pic(64, 64, QImage::Format_RGBA8888);
         pic.fill(QColor(0, 128, 255));
         const std::string file = (t.data_dir / "icon-picked.png").string();
         ASSERT_TRUE(pic.save(QString::fromStdString(file)));
         // Replaces the file window with an immediate choice. The path is captured by value, since
         // the function stays in the view after start has returned.
         v.chat.pick_files = [file](const OpenFilesRequest&, FilesPicked done) {
             done(std::vector<std::string>{file});
         };
         v.servers.editor = ServerEditorState{.page = ServerEditorState::Page::Server, .target_id = 1};
         upload_server_icon(v, 1);
     },
     [](CommandOutlivesItsDialog& t, AppView& v) {
         // The upload only stores the picture; the PATCH that follows makes it the icon. One PATCH
         // shows that the second step ran after the editor had closed.
         ASSERT_EQ(t.sent("PATCH", "/servers/1").size(), 1u) << vdrm_test::describe(t.server.requests());
         EXPECT_EQ(t.status(), "Значок обновлён");
         EXPECT_FALSE(v.servers.find_server(1)->icon.empty());
     }},
    {"add-to-role batch", "PUT", "/servers/1/members/100000000000000002/roles", 0,
     [](CommandOutlivesItsDialog& t, AppView& v) {
         // Each request's "members_updated" races the next reply, and an earlier one can land after
         // the batch's end with the older list: silenced, the roles can only come from the replies.
         t.server.hub().set_silent(true);
         open_role_add_members_dialog(v, 1, 2);
         for (const char* tid : {"100000000000000002", "100000000000000004"})
             toggle_role_add_selection(v, tid);
         add_members_to_role(v);
     },
     [](CommandOutlivesItsDialog& t, AppView& v) {
         // 004's request leaves only after the held one for 002 is answered, thus after the dialog
         // has closed. Two requests mean the batch did not end with its dialog.
         ASSERT_EQ(t.sent("PUT", "/servers/1/members/").size(), 2u)
             << vdrm_test::describe(t.server.requests());
         const Server* s = v.servers.find_server(1);
         auto m = std::ranges::find_if(s->members,
                                       [](const Member& x) { return x.tid.view() == "100000000000000004"; });
         EXPECT_EQ(std::vector<std::int64_t>(m->roles.begin(), m->roles.end()),
                   (std::vector<std::int64_t>{2}));
     }},
};

TEST_P(CommandOutlivesItsDialog, RunsToItsEndAndShowsItsOutcome) {
    // The parameter is one row of the table. The steps are the same for each: hold, start, wait
    // until the request is out, close everything, release, settle, check.
    const OutlivingCase& c = GetParam();
    vdrm_test::Fault held{.hold = "held", .times = 1};
    // A row with a status gets an error with a message in place of the route's answer. With 0 the
    // fault only delays the real one.
    if (c.status) {
        held.status = c.status;
        held.body = R"({"message":"нельзя"})";
    }
    server.inject_fault(c.method, std::string(kApi) + c.path, held);
    c.start(*this, *view);
    // The server's log is looked at again every few milliseconds: once the held request is out, the
    // view may get nothing that would wake it.
    const auto until = std::chrono::steady_clock::now() + 20s;
    // Short waits of 5 ms are repeated up to 20 seconds, because the request's arrival at the
    // server need not wake the view's loop.
    while (!run_until([&] { return !sent(c.method, c.path).empty(); }, 5ms) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(sent(c.method, c.path).empty()) << vdrm_test::describe(server.requests());
    // The held request must be the only thing outstanding before the dialog is closed; otherwise
    // the test could catch the command at an earlier step.
    ASSERT_TRUE(run_until([&] { return clock.expected_posts() == 1; }));
    // Escape closes what the command was started from (the editor page is closed by its own button).
    for (int i = 0; i < 4 && handle_escape(*view); ++i) {
    }
    close_server_editor(*view);
    // Confirms that closing worked. With the dialog still open, the rest would not test a command
    // that outlived it.
    ASSERT_FALSE(dlg());
    server.release("held");
    ASSERT_TRUE(settled()) << vdrm_test::describe(server.requests());
    // The repeated Escape must have closed layers only and left the user on the main view.
    EXPECT_EQ(view->session.phase, ClientPhase::Main);
    c.check(*this, *view);
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandOutlivesItsDialog, ::testing::ValuesIn(kOutliving),
                         [](const auto& info) {
                             // GoogleTest allows letters, digits and underscores in these names,
                             // so "add-to-role batch" becomes "add_to_role_batch".
                             std::string name = info.param.name;
                             std::replace_if(
                                 name.begin(), name.end(), [](char ch) { return ch == ' ' || ch == '-'; },
                                 '_');
                             return name;
                         });

// Another admin deletes the server while a command on it waits for its answer: the server did the
// change first, and its answer, coming after the deletion, brings nothing of the server back.
TEST_F(ServerRequests, AnAnswerThatCameAfterItsServerWasDeletedBringsNothingBack) {
    // Each row starts one change on server 1. The checks after it are shared, because in all rows
    // the outcome must be the same: server 1 and what belongs to it stay gone.
    struct Case {
        const char* name;
        const char* method;
        const char* path;  // under the REST base
        std::function<void(AppView&)> start;
    };
    const std::vector<Case> cases = {
        {"a channel from its dialog", "POST", "/servers/1/channels",
         [](AppView& v) {
             open_create_channel_dialog(v, 1, "text", std::nullopt);
             dialog_input(v).set_value("новый-канал");
             submit_server_dialog(v);
         }},
        {"a rename", "PATCH", "/servers/1",
         [](AppView& v) {
             v.servers.editor = ServerEditorState{.page = ServerEditorState::Page::Server, .target_id = 1};
             save_server_name(v, 1, "Новое имя");
         }},
        {"a role", "POST", "/servers/1/roles", [](AppView& v) { create_role(v, 1); }},
        {"an invite", "POST", "/servers/1/invites", [](AppView& v) { open_invite_dialog(v, 1); }},
        {"a member's role", "PUT", "/servers/1/members/100000000000000002/roles",
         [](AppView& v) { put_member_roles(v, 1, "100000000000000002", 1, true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clear_requests();
        // hold_midway lets the server carry out the request and keeps back only the answer, unlike
        // hold in the tests above. So the change is stored before the deletion and answered after
        // it.
        server.inject_fault(c.method, std::string(kApi) + c.path, {.hold_midway = c.name, .times = 1});
        c.start(*view);
        ASSERT_TRUE(wait_sent(c.method, c.path, 1)) << vdrm_test::describe(server.requests());
        // Keeps the whole stored server, so it can be put back for the next row.
        Json lounge;
        server.with_model([&](vdrm_test::Model& m) {
            auto it = std::ranges::find_if(m.servers, [](const Json& x) { return x.value("id", 0ll) == 1; });
            lounge = *it;
            m.servers.erase(it);
        });
        server.hub().broadcast({{"t", "server_deleted"}, {"server_id", 1}});
        // The answer is let go only after the view has dropped the server. In the other order the
        // deletion would hide whatever the answer had done.
        ASSERT_TRUE(run_until([&] { return !view->servers.find_server(1); }));
        server.release(c.name);
        ASSERT_TRUE(settled()) << vdrm_test::describe(server.requests());
        EXPECT_FALSE(view->servers.find_server(1));
        EXPECT_NE(view->servers.current_server, std::optional<std::int64_t>(1));
        EXPECT_FALSE(dlg());
        // The editor may be closed or show something else; only a page still aimed at the deleted
        // server is wrong.
        if (auto& e = view->servers.editor) {
            EXPECT_NE(e->target_id, 1);
        }
        // Looks through the servers that are left, in case the late channel was added to another
        // one.
        for (const Server& s : view->servers.servers)
            for (const Channel& ch : s.channels) EXPECT_NE(ch.name, "новый-канал") << s.name;
        EXPECT_EQ(view->session.phase, ClientPhase::Main);
        // The next case has the server again, as it was.
        server.with_model([&](vdrm_test::Model& m) { m.servers.insert(m.servers.begin(), lounge); });
        // No event tells of a restored server, so the view is made to fetch the state; the wait
        // also covers the tasks that the fetch starts.
        reload_state(*view);
        ASSERT_TRUE(run_until([&] { return view->servers.find_server(1) && side_tasks_done(); }));
    }
}

// Another admin deletes a role while the answer to its change is on its way: the answer that comes
// after the deletion does not put the role back.
TEST_F(ServerRequests, ARoleChangeAnsweredAfterTheRoleWasDeletedLeavesItDeleted) {
    // Without the role at the start, its absence at the end would prove nothing.
    ASSERT_TRUE(has_role(2));
    server.inject_fault("PATCH", std::string(kApi) + "/roles/2", {.hold_midway = "patch", .times = 1});
    // The server stores this and holds its answer. The answer describes role 2 as it was then, so
    // applying it blindly after the deletion would add the role again.
    patch_role(*view, 1, 2, Json{{"perms", 0x80}});
    ASSERT_TRUE(wait_sent("PATCH", "/roles/2", 1));
    ASSERT_NO_FATAL_FAILURE(delete_role_elsewhere(2));
    server.release("patch");
    ASSERT_TRUE(settled());
    EXPECT_FALSE(has_role(2)) << "the deleted role came back";
}

// A role made here while another admin's role lists come: the creation's answer, late, keeps the
// role only where the server still has it.
TEST_F(ServerRequests, ARoleCreatedAndDeletedMeanwhileStaysDeleted) {
    // Returns a reference into the model, with Json& spelled out so that no copy is made. Use it
    // only inside a with_model callback.
    const auto lounge = [](vdrm_test::Model& m) -> Json& {
        return *std::ranges::find_if(m.servers, [](const Json& x) { return x.value("id", 0ll) == 1; });
    };
    Json base_perms;
    server.with_model([&](vdrm_test::Model& m) { base_perms = lounge(m)["base_perms"]; });
    const auto roles_event = [&](const Json& roles) {
        return Json{{"t", "roles_updated"}, {"server_id", 1}, {"roles", roles}, {"base_perms", base_perms}};
    };
    struct Case {
        const char* name;
        bool own_list_heard;  // the server told this client of the creation too
        bool deleted;         // another admin deleted the new role before the answer came
    };
    const Case cases[] = {
        {"its own list heard, then the deletion's", true, true},
        {"only the deletion's list heard", false, true},
        {"a list older than the creation heard", false, false},
    };
    // In each round the new role's answer is held while the view hears role lists that may or may
    // not contain it. Whether the role ends up shown must follow the server, not the last list.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json before;
        // The list before the creation serves two ends: its size shows when the new role is
        // stored, and the last row broadcasts it as an outdated event.
        server.with_model([&](vdrm_test::Model& m) { before = lounge(m)["roles"]; });
        server.inject_fault("POST", std::string(kApi) + "/servers/1/roles",
                            {.hold_midway = c.name, .times = 1});
        create_role(*view, 1);
        std::int64_t id = 0;
        // The answer with the id is still held, so the id is read from the model, where a longer
        // list means that the new role stands at its end.
        ASSERT_TRUE(run_until([&] {
            server.with_model([&](vdrm_test::Model& m) {
                const Json& roles = lounge(m)["roles"];
                if (roles.size() > before.size()) id = roles.back().value("id", 0ll);
            });
            return id != 0;
        }));
        if (c.own_list_heard) {
            Json roles;
            server.with_model([&](vdrm_test::Model& m) { roles = lounge(m)["roles"]; });
            server.hub().broadcast(roles_event(roles));
            // The role has to be visible first; only then does its disappearance come from the
            // deletion's list.
            ASSERT_TRUE(run_until([&] { return has_role(id); }));
        }
        if (c.deleted) {
            Json roles;
            server.with_model([&](vdrm_test::Model& m) {
                std::erase_if(lounge(m)["roles"].get_ref<Json::array_t&>(),
                              [&](const Json& r) { return r.value("id", 0ll) == id; });
                roles = lounge(m)["roles"];
            });
            server.hub().broadcast(roles_event(roles));
        } else {
            // Sends a list without the new role although the server has it. The answer must then
            // still bring the role in.
            server.hub().broadcast(roles_event(before));
        }
        const auto lists = view->servers.member_list_changes;
        // In two of the rows the role was not shown before, so its absence alone says nothing; the
        // changed counter proves that the list was taken.
        ASSERT_TRUE(run_until([&] { return view->servers.member_list_changes != lists && !has_role(id); }));
        server.release(c.name);
        ASSERT_TRUE(settled()) << vdrm_test::describe(server.requests());
        // Deleted roles stay away, and the role that only an old list left out appears with the
        // answer.
        EXPECT_EQ(has_role(id), !c.deleted);
    }
}

// The server tells the others of a role change made here, not this client. A role list sent
// before the change and heard only after its answer may put back what the answer showed, or be
// another admin's newer word: the state, fetched once, tells, and later answers count again.
TEST_F(ServerRequests, ARoleListOlderThanAnAnswerHeardAfterItLeavesTheServersRoles) {
    const auto lounge = [](vdrm_test::Model& m) -> Json& {
        return *std::ranges::find_if(m.servers, [](const Json& x) { return x.value("id", 0ll) == 1; });
    };
    // Snapshots the server's present list as an event. Taken before a change and broadcast after
    // it, the same event becomes the outdated list.
    const auto list_event = [&] {
        Json event;
        server.with_model([&](vdrm_test::Model& m) {
            event = Json{{"t", "roles_updated"},
                         {"server_id", 1},
                         {"roles", lounge(m)["roles"]},
                         {"base_perms", lounge(m)["base_perms"]}};
        });
        return event;
    };
    using Named = std::vector<std::pair<std::int64_t, std::string>>;
    // Ids and names in order, built the same way as shown() below, so the two compare directly and
    // a failure prints both lists.
    const auto on_server = [&] {
        Named out;
        server.with_model([&](vdrm_test::Model& m) {
            for (const Json& r : lounge(m)["roles"]) out.emplace_back(r.value("id", 0ll), r.value("name", ""));
        });
        return out;
    };
    const auto shown = [&] {
        Named out;
        for (const Role& r : view->servers.find_server(1)->roles) out.emplace_back(r.id, r.name);
        return out;
    };
    // The counter is read before the broadcast and must differ afterwards, since an ignored or
    // identical list might change nothing else. Settling then covers a state request that the list
    // causes.
    const auto hear = [&](const Json& event) {
        const auto lists = view->servers.member_list_changes;
        server.hub().broadcast(event);
        ASSERT_TRUE(run_until([&] { return view->servers.member_list_changes != lists; }));
        ASSERT_TRUE(settled());
    };
    struct Case {
        const char* name;
        std::function<void(AppView&)> change;
    };
    // The rows build on one another: the deletion removes the demo role 2 that the second row
    // renamed, and the role made in the first is used again after the loop.
    const Case cases[] = {
        {"a role made here", [](AppView& v) { create_role(v, 1); }},
        {"a role renamed here", [](AppView& v) { patch_role(v, 1, 2, Json{{"name", "переименована здесь"}}); }},
        {"a role deleted here", [](AppView& v) { delete_role(v, 2, 1); }},
        {"the base permissions toggled here",
         [](AppView& v) {
             // The row given to the toggle must state the present value, so it is read from the
             // view. A wrong one would send the mask unchanged.
             const bool on = (v.servers.find_server(1)->base_perms.value_or(0) & Permissions::CREATE_INVITES) != 0;
             toggle_role_permission(v, PermissionRow{std::nullopt, 1, Permissions::CREATE_INVITES, true, on});
         }},
    };
    const auto base_on_server = [&] {
        std::int64_t base = 0;
        server.with_model([&](vdrm_test::Model& m) { base = lounge(m)["base_perms"].get<std::int64_t>(); });
        return base;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the change, so it holds exactly what the change replaces.
        const Json older = list_event();
        c.change(*view);
        ASSERT_TRUE(settled());
        // Besides agreement between view and server, the stored list must differ from the old
        // snapshot. If they were equal, hearing it again would test nothing.
        ASSERT_TRUE(run_until([&] {
            return shown() == on_server() && view->servers.find_server(1)->base_perms == base_on_server() &&
                   older != list_event();
        }));
        server.clear_requests();
        ASSERT_NO_FATAL_FAILURE(hear(older));
        EXPECT_EQ(shown(), on_server()) << "the older list stayed";
        EXPECT_EQ(view->servers.find_server(1)->base_perms.value_or(-1), base_on_server()) << "the older list stayed";
        // Cleared just before, the log holds what the old list caused: one state request, which
        // brings the server's roles back.
        EXPECT_EQ(sent("GET", "/state").size(), 1u) << vdrm_test::describe(server.requests());
    }

    // The role made here: a rename's answer is taken, not dropped as of a deleted role.
    const std::int64_t made = view->servers.find_server(1)->roles.back().id;
    patch_role(*view, 1, made, Json{{"name", "после списка"}});
    ASSERT_TRUE(settled());
    ASSERT_EQ(shown(), on_server());
    EXPECT_EQ(shown().back().second, "после списка") << "the rename's answer was dropped";

    // A list heard with no answer taken before it is the server's word: no state is fetched.
    server.clear_requests();
    // The first list repeats what the server holds and the second comes from a deletion by another
    // admin. Neither contradicts an answer, so neither costs a state request.
    ASSERT_NO_FATAL_FAILURE(hear(list_event()));
    ASSERT_NO_FATAL_FAILURE(delete_role_elsewhere(made));
    ASSERT_TRUE(settled());
    EXPECT_EQ(shown(), on_server());
    EXPECT_TRUE(sent("GET", "/state").empty()) << vdrm_test::describe(server.requests());
}

// A channel made here and deleted by another admin before the creation's answer came: the answer
// neither brings it back nor opens it.
TEST_F(ServerRequests, AChannelCreatedAndDeletedMeanwhileStaysDeleted) {
    // Text channels and categories are created through the same request path, but the server
    // stores them in different lists; list names the one to search and erase from.
    struct Case {
        const char* name;
        std::function<void(AppView&)> open;
        const char* list;  // where the server keeps it
    };
    const Case cases[] = {
        {"a text channel", [](AppView& v) { open_create_channel_dialog(v, 1, "text", std::nullopt); },
         "channels"},
        {"a category", [](AppView& v) { open_create_category_dialog(v, 1); }, "categories"},
    };
    // Searches the view's channels and categories, which are separate lists as well, so one check
    // serves both rows.
    const auto holds = [&](std::int64_t id) {
        const Server* s = view->servers.find_server(1);
        const auto has = [&](const std::vector<Channel>& l) {
            return std::ranges::any_of(l, [&](const Channel& c) { return c.id == id; });
        };
        return s && (has(s->channels) || has(s->categories));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.inject_fault("POST", std::string(kApi) + "/servers/1/channels",
                            {.hold_midway = c.name, .times = 1});
        c.open(*view);
        dialog_input(*view).set_value("скоро-нет");
        submit_server_dialog(*view);
        std::int64_t id = 0;
        // The id comes from the model, found by name, because the answer is held. The view must
        // show the channel too: it learned of it from the event, which lets the later deletion be
        // seen.
        ASSERT_TRUE(run_until([&] {
            server.with_model([&](vdrm_test::Model& m) {
                for (const Json& srv : m.servers)
                    if (srv.value("id", 0ll) == 1)
                        for (const Json& ch : srv[c.list])
                            if (ch.value("name", "") == "скоро-нет") id = ch.value("id", 0ll);
            });
            return id != 0 && holds(id);
        })) << "the server tells of the new channel before its answer";
        server.with_model([&](vdrm_test::Model& m) {
            for (Json& srv : m.servers)
                if (srv.value("id", 0ll) == 1)
                    std::erase_if(srv[c.list].get_ref<Json::array_t&>(),
                                  [&](const Json& ch) { return ch.value("id", 0ll) == id; });
        });
        server.hub().broadcast({{"t", "channel_deleted"}, {"channel_id", id}});
        // The deletion must be applied before the answer is released, or the answer would not be
        // the late one this test is about.
        ASSERT_TRUE(run_until([&] { return !holds(id); }));
        server.release(c.name);
        ASSERT_TRUE(settled());
        EXPECT_FALSE(holds(id)) << "the deleted channel came back";
        // A successful creation normally opens the new channel, which here would select one that
        // no longer exists.
        EXPECT_NE(view->servers.current_channel, std::optional<std::int64_t>(id));
        EXPECT_FALSE(dlg()) << "the dialog still closes";
    }
}

// A member's roles answered after another admin deleted one of them, with no member list to
// follow: the member does not keep the role the server no longer has. A role only left out of a
// list older than it, and listed again, is still theirs.
TEST_F(ServerRequests, AMemberRoleAnswerNamingADeletedRoleLeavesItOff) {
    const std::string member = "100000000000000002";
    struct Case {
        const char* name;
        bool deleted;
    };
    // The row without a deletion runs first, because the other takes role 2 out of the model for
    // good.
    for (const Case c :
         {Case{"left out, then listed again", false}, Case{"deleted by another admin", true}}) {
        SCOPED_TRACE(c.name);
        // The answer is fixed to name role 2, whatever the server holds by the time it is
        // released.
        server.inject_fault("PUT", std::string(kApi) + "/servers/1/members/" + member + "/roles",
                            {.body = R"({"roles":[2]})", .hold = c.name, .times = 1});
        put_member_roles(*view, 1, member, 2, true);
        ASSERT_TRUE(
            run_until([&] { return !sent("PUT", "/servers/1/members/" + member + "/roles").empty(); }));
        if (c.deleted) {
            ASSERT_NO_FATAL_FAILURE(delete_role_elsewhere(2));
        } else {
            // Two lists go out in turn, one without role 2 and then the full one. The role's short
            // absence must not be taken for a deletion.
            Json listed, base;
            server.with_model([&](vdrm_test::Model& m) {
                listed = m.servers[0]["roles"];
                base = m.servers[0]["base_perms"];
            });
            Json older = listed;
            std::erase_if(older.get_ref<Json::array_t&>(),
                          [](const Json& r) { return r.value("id", 0ll) == 2; });
            const auto lists = view->servers.member_list_changes;
            for (const Json& roles : {older, listed})
                server.hub().broadcast(
                    {{"t", "roles_updated"}, {"server_id", 1}, {"roles", roles}, {"base_perms", base}});
            // The counter must rise by two: role 2 is there before the first list as well, so
            // has_role alone could be true before either was heard.
            ASSERT_TRUE(
                run_until([&] { return view->servers.member_list_changes >= lists + 2 && has_role(2); }));
        }
        server.release(c.name);
        ASSERT_TRUE(settled());
        const Server* s = view->servers.find_server(1);
        ASSERT_TRUE(s);
        auto m = std::ranges::find_if(s->members, [&](const Member& x) { return x.tid.view() == member; });
        ASSERT_NE(m, s->members.end());
        // The same answer gives two results. The role is kept while the server lists it and left
        // off once it has been deleted.
        EXPECT_EQ(m->roles.contains(2), !c.deleted);
        server.clear_requests();
    }
}

// The server stores a change and tells every member before its answer is out; another admin then
// changes the same thing. The late answer, which knows nothing of theirs, leaves what the events
// since made it.
TEST_F(ServerRequests, AChangeAnsweredAfterAnotherAdminsChangeLeavesTheirs) {
    const std::string guest = "100000000000000003";  // holds role 2
    const auto lounge = [](vdrm_test::Model& m) -> Json& {
        return *std::ranges::find_if(m.servers, [](const Json& x) { return x.value("id", 0ll) == 1; });
    };
    // Each row has two stages that must be reached in turn: own_shown after the own change is
    // stored, then theirs_shown after the other admin's event. The answer, released last, must
    // leave theirs_shown true.
    struct Case {
        const char* name;
        const char* method;
        const char* path;  // under the REST base
        std::function<void(AppView&)> start;
        std::function<bool(const AppView&)> own_shown;
        // Changes the stored server as another admin does; the event it sends.
        std::function<Json(Json& lounge)> theirs;
        std::function<bool(const AppView&)> theirs_shown;
        bool says_so = true;  // its success has a status text
    };
    const auto guest_roles = [guest](const AppView& v) {
        // Starts with -1, so a server or member that is not found gives a list equal to none of
        // the expected ones.
        std::vector<std::int64_t> roles{-1};
        if (const Server* s = v.servers.find_server(1))
            for (const Member& m : s->members)
                if (m.tid.view() == guest) roles.assign(m.roles.begin(), m.roles.end());
        return roles;
    };
    const auto roles_event = [](const Json& srv) {
        return Json{{"t", "roles_updated"},
                    {"server_id", 1},
                    {"roles", srv["roles"]},
                    {"base_perms", srv["base_perms"]}};
    };
    const auto holds_role = [](const AppView& v, const std::function<bool(const Role&)>& is) {
        return std::ranges::any_of(v.servers.find_server(1)->roles, is);
    };
    // Rows run on the same stored data, one after another. The row that makes a role counts on two
    // roles being there, which the rows before it do not change.
    const std::vector<Case> cases = {
        {"a member's role given, another taken", "PUT", "/servers/1/members/100000000000000003/roles",
         [](AppView& v) { put_member_roles(v, 1, "100000000000000003", 1, true); },
         [guest_roles](const AppView& v) {
             // The guest held role 2, and role 1 is added behind it. The other admin then leaves
             // role 1 alone.
             return guest_roles(v) == std::vector<std::int64_t>{2, 1};
         },
         [guest](Json& srv) {
             for (Json& mem : srv["members"])
                 if (mem["tid"] == guest) mem["roles"] = Json::array({1});
             return Json{{"t", "members_updated"}, {"server_id", 1}, {"members", srv["members"]}};
         },
         [guest_roles](const AppView& v) { return guest_roles(v) == std::vector<std::int64_t>{1}; }},
        {"a channel renamed twice", "PATCH", "/channels/100",
         [](AppView& v) {
             // The topic is passed as it already stands, so the name is the only thing that this
             // change alters.
             patch_channel(v, 100, Json{{"name", "наш"}}, "наш", vdrm_test::demo::kGeneralTopic);
         },
         [](const AppView& v) { return v.servers.find_channel(100).channel->name == "наш"; },
         [](Json& srv) {
             Json& ch = srv["channels"][0];
             ch["name"] = "их";
             return Json{{"t", "channel_updated"},
                         {"channel_id", 100},
                         {"name", "их"},
                         {"topic", ch["topic"]},
                         {"parent_id", ch["parent_id"]},
                         {"readonly", ch["readonly"]}};
         },
         [](const AppView& v) { return v.servers.find_channel(100).channel->name == "их"; }},
        {"a server renamed twice", "PATCH", "/servers/1", [](AppView& v) { save_server_name(v, 1, "Наш"); },
         [](const AppView& v) { return v.servers.find_server(1)->name == "Наш"; },
         [](Json& srv) {
             srv["name"] = "Их";
             return Json{{"t", "server_updated"}, {"server_id", 1}, {"name", "Их"}, {"icon", srv["icon"]}};
         },
         [](const AppView& v) { return v.servers.find_server(1)->name == "Их"; }},
        {"a server's icon removed, then another set", "PATCH", "/servers/1",
         [this, lounge](AppView& v) {
             // The icon is given to the model and the view alike, so there is something to remove
             // and the own change shows as an emptied name.
             server.with_model([&](vdrm_test::Model& m) { lounge(m)["icon"] = "a.png"; });
             v.servers.find_server(1)->icon = "a.png";
             remove_server_icon(v, 1);
         },
         [](const AppView& v) { return v.servers.find_server(1)->icon.empty(); },
         [](Json& srv) {
             srv["icon"] = "b.png";
             return Json{{"t", "server_updated"}, {"server_id", 1}, {"name", srv["name"]}, {"icon", "b.png"}};
         },
         [](const AppView& v) { return v.servers.find_server(1)->icon == "b.png"; }},
        // Only the others hear of a role's change: the admin who made it has the answer alone.
        {"a role made, then renamed", "POST", "/servers/1/roles", [](AppView& v) { create_role(v, 1); },
         [this, lounge](const AppView&) {
             // The view cannot show this change yet, since the answer is held and no event comes,
             // so the model is asked: two demo roles and the new one make 3.
             std::size_t roles = 0;
             server.with_model([&](vdrm_test::Model& m) { roles = lounge(m)["roles"].size(); });
             return roles == 3;
         },
         [roles_event](Json& srv) {
             srv["roles"].back()["name"] = "их роль";
             return roles_event(srv);
         },
         [holds_role](const AppView& v) {
             return holds_role(v, [](const Role& r) { return r.name == "их роль"; });
         },
         false},
        {"a role's permissions, then its colour", "PATCH", "/roles/2",
         [](AppView& v) {
             patch_role(v, 1, 2, Json{{"perms", 0x80}});
         },
         [this, lounge](const AppView&) {
             // Asks the model for the same reason as above: the client has heard nothing, and only
             // the stored permissions show that the request was carried out.
             bool stored = false;
             server.with_model([&](vdrm_test::Model& m) {
                 for (const Json& r : lounge(m)["roles"])
                     if (r["id"] == 2) stored = r["perms"] == 0x80;
             });
             return stored;
         },
         [roles_event](Json& srv) {
             for (Json& r : srv["roles"])
                 if (r["id"] == 2) r["color"] = "#123456";
             return roles_event(srv);
         },
         [holds_role](const AppView& v) {
             // Checks the colour and the permissions together. The other admin's list already
             // contains this client's 0x80, so both changes must survive the late answer.
             return holds_role(
                 v, [](const Role& r) { return r.id == 2 && r.color == "#123456" && r.perms == 0x80; });
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The change is stored and its event sent while the answer waits, which leaves room for
        // another admin's change in between.
        server.inject_fault(c.method, std::string(kApi) + c.path, {.hold_midway = c.name, .times = 1});
        c.start(*view);
        ASSERT_TRUE(run_until([&] { return c.own_shown(*view); })) << vdrm_test::describe(server.requests());
        Json event;
        server.with_model([&](vdrm_test::Model& m) { event = c.theirs(lounge(m)); });
        server.hub().broadcast(event);
        ASSERT_TRUE(run_until([&] { return c.theirs_shown(*view); }));
        // Read after both changes are shown and before the release, so a higher number can only
        // come from handling the answer.
        const std::uint64_t told = view->status.status_serial;
        server.release(c.name);
        ASSERT_TRUE(settled());
        EXPECT_TRUE(c.theirs_shown(*view)) << "the late answer undid the other admin's change";
        if (c.says_so) {
            // The answer's data is outdated, but its success is not: the user still gets a message
            // for the change they made.
            EXPECT_GT(view->status.status_serial, told) << "the outcome is still told";
        }
    }
}

// An invite made from the invite dialog shows at once in the invites tab that has its list.
TEST_F(ServerRequests, AnInviteMadeInTheDialogShowsInTheInvitesTab) {
    using Phase = InviteListState::Phase;
    // The invites tab of server 2 is loaded first and is empty, so the one entry found at the end
    // can only be the invite made in the dialog.
    view->servers.editor = ServerEditorState{.page = ServerEditorState::Page::Server, .target_id = 2};
    load_server_invites(*view, 2);
    ASSERT_TRUE(run_until([&] { return view->servers.editor->invite_list.phase == Phase::Loaded; }));
    ASSERT_TRUE(view->servers.editor->invite_list.invites.empty());
    open_invite_dialog(*view, 2);
    ASSERT_TRUE(run_until([&] { return view->servers.invite_cache.contains(2); }));
    ASSERT_TRUE(settled());
    const auto& list = view->servers.editor->invite_list.invites;
    ASSERT_EQ(list.size(), 1u);
    // The tab and the cache must hold the same invite, not two made by separate requests.
    EXPECT_EQ(list.front()["code"], view->servers.invite_cache.at(2)["code"]);
}

}  // namespace
}  // namespace tamvex::testing
