// What a command leaves behind against the local test server: the one rule for an expired session,
// a forward that outlives its dialog, a profile save that never erases what it has not seen, a send
// settled by a history page, and what a log-out hands to the next account.
#include "app/chat/commands.h"
#include "app/chat/message_commands.h"
#include "app/chat/panels.h"
#include "app/chat/state.h"
#include "app/layers/layer.h"
#include "app/layers/menus.h"
#include "app/nav/commands.h"
#include "app/picker/commands.h"
#include "app/prefs/commands.h"
#include "app/prefs/state.h"
#include "app/servers/commands.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "app/settings/commands.h"
#include "app/settings/state.h"
#include "app/social/friend_requests.h"
#include "app/social/prompts.h"
#include "app/social/state.h"
#include "app/status/state.h"
#include "app/update/commands.h"
#include "app/update/state.h"
#include "client/app/app_fixture.h"
#include "net/session_file.h"
#include "prefs/prefs.h"
#include "tfw/input.h"
#include "tfw/testing/harness.h"
#include "theme/theme_state.h"

#include <algorithm>
#include <functional>

namespace tamvex::testing {
namespace {

using namespace std::chrono_literals;

// Server 1's first text channel (the own user's messages) and its channel in a category.
using vdrm_test::demo::kGeneral;
using vdrm_test::demo::kRules;

class CommandOutcome : public AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        tfw::testing::ensure_app();
        ASSERT_TRUE(save_demo_session());
        make_view();
        settle();
        server.clear_requests();
    }

    // Signed in, the channel with the own messages open and loaded, nothing under way.
    void settle() {
        ASSERT_TRUE(run_until([&] {
            if (view->session.phase == ClientPhase::Main && view->servers.current_channel != kRules &&
                view->servers.find_channel(kRules).channel)
                open_channel(*view, kRules);
            auto h = view->chat.histories.find(kRules);
            return view->session.phase == ClientPhase::Main && view->session.connected &&
                   view->session.reload_task && view->session.reload_task->done() &&
                   h != view->chat.histories.end() && h->second.loaded && !h->second.loading &&
                   side_tasks_done() && clock.expected_posts() == 0;
        })) << vdrm_test::describe(server.requests());
    }
    bool idle() {
        return run_until([&] { return side_tasks_done() && clock.expected_posts() == 0; });
    }
    std::vector<vdrm_test::LoggedRequest> sent(std::string_view method, std::string_view path) const {
        std::vector<vdrm_test::LoggedRequest> out;
        for (auto& r : server.requests_to(std::string(kApi) + std::string(path)))
            if (r.method == method) out.push_back(r);
        return out;
    }
    std::vector<std::int64_t> own_messages() const {
        std::vector<std::int64_t> ids;
        for (const Message& m : view->chat.histories.at(kRules).messages)
            if (m.author == "100000000000000001") ids.push_back(m.id);
        return ids;
    }
    std::string status() const { return view->status.status_text.value_or(""); }
};

// One rule for a 401: only the state reply, history pages and posted messages sign out; every other
// command reads "… сессия истекла" and the user stays signed in.
struct ExpiryCase {
    const char* name;
    const char* method;
    const char* path;  // a prefix under the REST base
    bool signs_out;
    std::function<void(AppView&, std::int64_t own)> start;
};

void PrintTo(const ExpiryCase& c, std::ostream* os) {
    *os << c.name;
}

class ExpiredSession : public CommandOutcome, public ::testing::WithParamInterface<ExpiryCase> {};

const ExpiryCase kExpiry[] = {
    {"send", "POST", "/channels/103/messages", true,
     [](AppView& v, std::int64_t) {
         composer_input(v).set_value("просрочено");
         submit_composer(v);
     }},
    {"older page", "GET", "/channels/103/messages", true,
     [](AppView& v, std::int64_t) { on_history_first_visible(v, kRules, 0); }},
    {"history", "GET", "/channels/100/messages", true,
     [](AppView& v, std::int64_t) { open_channel(v, kGeneral); }},
    {"state", "GET", "/state", true, [](AppView& v, std::int64_t) { reload_state(v); }},
    {"delete", "DELETE", "/messages/", false,
     [](AppView& v, std::int64_t own) { delete_messages(v, kRules, {own}); }},
    {"reaction", "POST", "/messages/", false,
     [](AppView& v, std::int64_t own) { toggle_reaction(v, own, "👍", true); }},
    {"edit", "PATCH", "/messages/", false,
     [](AppView& v, std::int64_t own) {
         begin_edit_message(v, kRules, own);
         composer_input(v).set_value("правка");
         submit_composer(v);
     }},
    {"forward", "POST", "/channels/100/messages", false,
     [](AppView& v, std::int64_t own) {
         open_forward_dialog(v, kRules, {own});
         send_forward(v, kGeneral, "general");
     }},
    {"presence", "PUT", "/presence", false, [](AppView& v, std::int64_t) { set_presence_status(v, "dnd"); }},
    {"friend", "DELETE", "/friends/", false,
     [](AppView& v, std::int64_t) { friend_action(v, "100000000000000002", "remove"); }},
    {"friend request", "POST", "/friends", false,
     [](AppView& v, std::int64_t) {
         friend_add_input(v).set_value("gleb");
         send_friend_request(v);
     }},
    {"direct message", "POST", "/dms", false,
     [](AppView& v, std::int64_t) { open_dm(v, "100000000000000004"); }},
    {"profile card friend", "POST", "/friends", false,
     [](AppView& v, std::int64_t) {
         open_profile_card(v, UserBrief{"100000000000000004", "gleb", "", "Глеб", ""}, 10, 10, 10, 10);
         profile_friend_action(v, "add");
     }},
    {"leave server", "POST", "/servers/2/leave", false, [](AppView& v, std::int64_t) { leave_server(v, 2); }},
    {"update check", "GET", "/updates/", false, [](AppView& v, std::int64_t) { check_updates(v, true); }},
    {"metrics", "GET", "/metrics", false, [](AppView& v, std::int64_t) { request_network_metrics(v); }},
    {"profile", "PUT", "/profile", false,
     [](AppView& v, std::int64_t) {
         open_settings(v, SettingsSection::Profile);
         settings_state(v)->display_name_input->set_value("Новое имя");
         save_profile(v);
     }},
};

TEST_P(ExpiredSession, SignsOutOnlyWhereItSaysSo) {
    const ExpiryCase& c = GetParam();
    server.inject_fault(c.method, std::string(kApi) + c.path, {.status = 401, .body = kExpired, .times = 1});
    const auto before = sent(c.method, c.path).size();
    c.start(*view, own_messages().back());
    // What a command says as it starts ("Запрашиваю…") is not its outcome.
    const std::uint64_t serial = view->status.status_serial;
    ASSERT_TRUE(run_until([&] {
        return sent(c.method, c.path).size() > before && side_tasks_done() && clock.expected_posts() == 0 &&
               (!view->session.reload_task || view->session.reload_task->done());
    })) << vdrm_test::describe(server.requests());
    if (c.signs_out) {
        EXPECT_EQ(view->session.phase, ClientPhase::Login);
        EXPECT_EQ(view->session.login_state.error.value_or(""), kSessionExpiredText);
        return;
    }
    EXPECT_EQ(view->session.phase, ClientPhase::Main);
    EXPECT_FALSE(view->session.login_state.error);
    EXPECT_EQ(view->session.api.token(), token);
    EXPECT_TRUE(status().ends_with("сессия истекла")) << status();
    EXPECT_EQ(view->status.status_serial, serial + 1) << "told more than once";
    // What the user typed stays.
    if (SettingsState* s = settings_state(*view)) {
        EXPECT_EQ(s->display_name_input->value(), "Новое имя");
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, ExpiredSession, ::testing::ValuesIn(kExpiry), [](const auto& info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
});

// Escape while a forward of two messages sends: both still go, the outcome shows, the selection empties.
TEST_F(CommandOutcome, AForwardOfSeveralMessagesOutlivesItsDialog) {
    const auto own = own_messages();
    ASSERT_GE(own.size(), 2u);
    const std::vector<std::int64_t> ids{own[own.size() - 2], own.back()};
    for (std::int64_t id : ids) toggle_message_selection(*view, kRules, id);
    server.inject_fault("POST", std::string(kApi) + "/channels/100/messages", {.hold = "first", .times = 1});
    open_forward_dialog(*view, kRules, ids);
    send_forward(*view, kGeneral, "general");
    ASSERT_TRUE(run_until(
        [&] { return clock.expected_posts() == 1 && sent("POST", "/channels/100/messages").size() == 1; }));
    ASSERT_TRUE(handle_escape(*view));
    EXPECT_FALSE(find_layer<ForwardDialog>(view->layers));
    server.release("first");
    ASSERT_TRUE(idle());
    const auto posts = sent("POST", "/channels/100/messages");
    ASSERT_EQ(posts.size(), 2u) << vdrm_test::describe(server.requests());
    EXPECT_EQ(Json::parse(posts[1].body)["fwd_from"], ids[1]);
    EXPECT_EQ(status(), "Переслано 2 в \u2068general\u2069");
    EXPECT_TRUE(view->chat.selected_messages.ids.empty());
}

// The about text is sent only once the stored one is known: a save before the profile loaded, or
// after its load failed, leaves it as it is on the server.
TEST_F(CommandOutcome, AProfileSaveNeverErasesAnAboutTextItHasNotSeen) {
    server.with_model([](vdrm_test::Model& m) { m.accounts["100000000000000001"].bio = "Люблю котов"; });
    const auto stored_bio = [&] {
        std::string bio;
        server.with_model([&](vdrm_test::Model& m) { bio = m.accounts["100000000000000001"].bio; });
        return bio;
    };
    for (const bool load_fails : {false, true}) {
        SCOPED_TRACE(load_fails);
        server.clear_requests();
        view->status.status_text.reset();
        server.inject_fault("GET", std::string(kApi) + "/users/100000000000000001/profile",
                            load_fails ? vdrm_test::Fault{.status = 500, .times = 1}
                                       : vdrm_test::Fault{.hold = "profile", .times = 1});
        open_settings(*view, SettingsSection::Profile);
        if (load_fails) {
            ASSERT_TRUE(idle());
        }
        settings_state(*view)->display_name_input->set_value(load_fails ? "Второе" : "Первое");
        save_profile(*view);
        ASSERT_TRUE(run_until([&] { return status() == "Профиль сохранён"; })) << status();
        const auto puts = sent("PUT", "/profile");
        ASSERT_EQ(puts.size(), 1u);
        EXPECT_FALSE(Json::parse(puts[0].body).contains("bio")) << puts[0].body;
        EXPECT_EQ(stored_bio(), "Люблю котов");
        server.release("profile");
        ASSERT_TRUE(idle());
        close_settings(*view);
    }

    // Once loaded, the about text goes with the save, and the own profile card shows it at once.
    Profile cached;
    cached.tid = "100000000000000001";
    cached.bio = "Люблю котов";
    view->social.profile_cache[profile_cache_key("100000000000000001", std::nullopt)] = {view->now(), cached};
    open_settings(*view, SettingsSection::Profile);
    ASSERT_TRUE(run_until([&] { return settings_state(*view)->about_loaded; }));
    settings_state(*view)->about_input->set_value("Люблю собак");
    save_profile(*view);
    ASSERT_TRUE(run_until([&] { return stored_bio() == "Люблю собак" && side_tasks_done(); }));
    EXPECT_EQ(
        view->social.profile_cache.at(profile_cache_key("100000000000000001", std::nullopt)).profile.bio,
        "Люблю собак");
}

// The own message changes (deleted by a moderator or the server's own filter, edited again from
// another device, reacted to) while the answer to its post or its edit is still on its way: the
// answer, which knows nothing of the change, does not undo it.
TEST_F(CommandOutcome, AnAnswerThatCameAfterItsMessageChangedLeavesTheChange) {
    struct Command {
        const char* name;
        const char* method;
        const char* path;  // under the REST base
        // Starts it with a text of its own (an edit: of the newest own message).
        std::function<void(AppView&, const std::string&)> start;
    };
    const std::vector<Command> commands = {
        {"send", "POST", "/channels/103/messages",
         [](AppView& v, const std::string& text) {
             composer_input(v).set_value(text);
             submit_composer(v);
         }},
        {"send with a file", "POST", "/channels/103/messages",
         [](AppView& v, const std::string& text) {
             attach_files(v, kRules, {UploadFile{text, "abc"}});
         }},
        {"edit", "PATCH", "/messages/",
         [](AppView& v, const std::string& text) {
             begin_edit_message(v, kRules, v.chat.histories.at(kRules).messages.back().id);
             composer_input(v).set_value(text);
             submit_composer(v);
         }},
    };
    struct Change {
        const char* name;
        std::function<Json(Json& stored)> apply;  // changes the stored message; the event it sends
        std::function<bool(const Message*)> shows;
    };
    const std::vector<Change> changes = {
        {"deleted",
         [](Json& m) {
             return Json{{"t", "message_delete"}, {"id", m["id"]}, {"channel_id", kRules}};
         },
         [](const Message* m) { return m == nullptr; }},
        {"edited elsewhere",
         [](Json& m) {
             m["content"] = "исправлено с телефона";
             m["edited_at"] = m.value("edited_at", std::int64_t(0)) + 1000;
             return Json{{"t", "message_edit"}, {"message", m}};
         },
         [](const Message* m) {
             return m && std::string_view(m->content.view()) == "исправлено с телефона";
         }},
        {"reacted",
         [](Json& m) {
             m["reactions"] = Json::array({Json{{"e", "👍"}, {"r", Json::array({"100000000000000002"})}}});
             return Json{{"t", "message_reactions"},
                         {"id", m["id"]},
                         {"channel_id", kRules},
                         {"reactions", m["reactions"]}};
         },
         [](const Message* m) { return m && m->reactions.size() == 1; }},
    };
    for (const Command& command : commands) {
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(command.name) + ", " + change.name);
            // The server stored it and told every client before its answer was out.
            const auto held = [&] {
                const auto& list = view->chat.histories.at(kRules).messages;
                const Message& m = list.back();
                return std::pair{m.id,
                                 std::string(m.content.view()) + std::to_string(m.edited_at.value_or(0))};
            };
            const auto [last, look] = held();
            const std::string gate = std::string(command.name) + change.name;
            server.inject_fault(command.method, std::string(kApi) + command.path,
                                {.hold_midway = gate, .times = 1});
            command.start(*view, gate);
            ASSERT_TRUE(run_until([&] {
                return held() != std::pair{last, look};
            })) << vdrm_test::describe(server.requests());
            const std::int64_t id = held().first;
            Json event;
            server.with_model([&](vdrm_test::Model& m) {
                auto& list = m.messages[kRules];
                auto it =
                    std::ranges::find_if(list, [&](const Json& msg) { return msg.value("id", 0ll) == id; });
                event = change.apply(*it);
                if (event["t"] == "message_delete") list.erase(it);
            });
            server.hub().broadcast(event);
            ASSERT_TRUE(run_until([&] { return change.shows(view->chat.find_message(kRules, id)); }));
            server.release(gate);
            ASSERT_TRUE(idle());
            EXPECT_TRUE(change.shows(view->chat.find_message(kRules, id))) << "the answer undid the change";
            EXPECT_TRUE(view->chat.pending_sends.empty());
        }
    }
}

// A pin or unpin the server stored and told every client of, then undone by a moderator elsewhere
// before its answer came: the late answer leaves the message as that moderator left it.
TEST_F(CommandOutcome, APinAnsweredAfterAModeratorUndidItLeavesTheirs) {
    const std::int64_t id = own_messages().back();
    const auto pinned = [&] {
        const Message* m = view->chat.find_message(kRules, id);
        return m && m->pinned_at.has_value();
    };
    // A moderator on another client pins or unpins it.
    const auto elsewhere = [&](bool on) {
        Json event{{"t", "message_pin"}, {"id", id}, {"channel_id", kRules}, {"pinned_at", Json()}};
        server.with_model([&](vdrm_test::Model& m) {
            for (Json& msg : m.messages[kRules]) {
                if (msg.value("id", 0ll) != id) continue;
                if (on)
                    event["pinned_at"] = msg["pinned_at"] = 1'700'000'000'000;
                else
                    msg.erase("pinned_at");
            }
        });
        server.hub().broadcast(event);
        return run_until([&] { return pinned() == on; });
    };
    for (const bool pin : {true, false}) {
        SCOPED_TRACE(pin ? "pinned, then unpinned elsewhere" : "unpinned, then pinned again elsewhere");
        ASSERT_TRUE(elsewhere(!pin));
        const std::string gate = pin ? "pin" : "unpin";
        server.inject_fault("POST", std::string(kApi) + "/messages/" + std::to_string(id) + "/pin",
                            {.hold_midway = gate, .times = 1});
        set_message_pinned(*view, kRules, id);
        ASSERT_TRUE(run_until([&] { return pinned() == pin; })) << vdrm_test::describe(server.requests());
        ASSERT_TRUE(elsewhere(!pin));
        const std::uint64_t told = view->status.status_serial;
        server.release(gate);
        ASSERT_TRUE(idle());
        EXPECT_EQ(pinned(), !pin) << "the late answer undid the moderator's change";
        EXPECT_GT(view->status.status_serial, told) << "the outcome is still told";
    }
}

// A send whose reply was lost shows "Не отправлено" and gives its text back; a history page that holds
// the stored message settles it, as its arrival would have: the text goes, the failure text too.
TEST_F(CommandOutcome, AHistoryPageHoldingTheOwnMessageSettlesAFailedSend) {
    server.inject_fault("POST", std::string(kApi) + "/channels/103/messages", {.status = 502, .times = 1});
    composer_input(*view).set_value("дошло ли");
    submit_composer(*view);
    ASSERT_TRUE(run_until([&] { return status().starts_with("Не отправлено"); })) << status();
    ASSERT_EQ(composer_input(*view).value(), "дошло ли");
    // The server had stored it after all: an older own message of the same text does not count.
    server.with_model([](vdrm_test::Model& m) {
        auto& list = m.messages[kRules];
        Json stored = list.back();
        stored["id"] = stored["id"].get<std::int64_t>() + 1000;
        stored["author"] = "100000000000000001";
        stored["content"] = "дошло ли";
        list.push_back(stored);
    });
    refresh_open_channel(*view);
    ASSERT_TRUE(idle());
    EXPECT_EQ(composer_input(*view).value(), "");
    EXPECT_FALSE(view->status.status_text) << status();
    EXPECT_TRUE(view->chat.text_sends.empty());
    submit_composer(*view);
    ASSERT_TRUE(idle());
    EXPECT_EQ(sent("POST", "/channels/103/messages").size(), 1u) << "Enter does not post it again";
}

// What a log-out leaves: no draft for the next account, the theme the user had on the sign-in screen,
// and an update button that can install again.
TEST_F(CommandOutcome, ALogOutHandsNothingOfTheAccountToTheNext) {
    set_pref_value(view->prefs.prefs, {"theme"}, "light");
    apply_prefs(*view);
    ASSERT_FALSE(theme_state().dark.load());
    composer_input(*view).set_value("черновик первого");
    // Every input the view keeps between sessions holds what this account typed.
    const std::vector<std::pair<const char*, tfw::TextInput*>> inputs{
        {"composer", &composer_input(*view)},       {"forward search", &forward_search_input(*view)},
        {"chat search", &chat_search_input(*view)}, {"friend add", &friend_add_input(*view)},
        {"prompt", &prompt_input(*view)},           {"bug report", &bug_report_input(*view)},
        {"server dialog", &dialog_input(*view)},    {"server dialog search", &dialog_search_input(*view)},
        {"picker search", &picker_input(*view)}};
    for (const auto& [name, input] : inputs)
        if (input->value().empty()) input->set_value("от первого");
    view->updates.update_state = UpdateState{UpdateStateKind::Installing, UpdateManifest{.version = "9.9"}};

    log_out(*view);
    for (const auto& [name, input] : inputs) EXPECT_EQ(input->value(), "") << name;
    EXPECT_FALSE(theme_state().dark.load()) << "the sign-in screen keeps the look the user had";
    EXPECT_EQ(view->updates.update_state.kind, UpdateStateKind::Available);
    EXPECT_EQ(view->updates.update_state.offer.version, "9.9");
    const std::string other = server.add_account("100000000000000002", "alice");
    resume_session(*view, AuthSession{other, "alice", "100000000000000002"});
    ASSERT_TRUE(run_until(
        [&] { return view->session.phase == ClientPhase::Main && view->session.reload_task->done(); }));
    EXPECT_EQ(composer_input(*view).value(), "");
    // Enter in "Добавить друга" sends no request as the next account.
    send_friend_request(*view);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(sent("POST", "/friends").empty());
    // The theme is the process's: the next tests start dark again.
    set_pref_value(view->prefs.prefs, {"theme"}, "dark");
    apply_prefs(*view);
}

// A history that fails to load posts no read mark; once it loads, the mark goes.
TEST_F(CommandOutcome, AFailedHistoryLoadPostsNoReadMark) {
    server.inject_fault("GET", std::string(kApi) + "/channels/100/messages", {.status = 500, .times = 1});
    open_channel(*view, kGeneral);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(view->chat.histories.at(kGeneral).error);
    EXPECT_TRUE(sent("POST", "/channels/100/read").empty());
    load_channel_messages(*view, kGeneral, true);
    ASSERT_TRUE(run_until([&] { return !sent("POST", "/channels/100/read").empty(); }));
}

}  // namespace
}  // namespace tamvex::testing
