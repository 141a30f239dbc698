// The chat state through the application view, against the local test server: navigation, page
// loads, server events and the preference save.
#include "app/chat/chat_pane.h"
#include "app/chat/message_commands.h"
#include "app/chat/panels.h"
#include "app/chat/state.h"
#include "app/environment.h"
#include "app/layers/confirmation.h"
#include "app/layers/layer.h"
#include "app/nav/commands.h"
#include "app/prefs/commands.h"
#include "app/prefs/state.h"
#include "app/servers/commands.h"
#include "app/servers/dialogs.h"
#include "app/servers/state.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "app/social/state.h"
#include "app/status/state.h"
#include "app/voice/commands.h"
#include "app/voice/state.h"
#include "client/app/app_fixture.h"
#include "net/session_file.h"
#include "prefs/prefs.h"
#include "theme/palette.h"

#include <fcntl.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace tamvex::testing {
namespace {

using namespace std::chrono_literals;

// Server 1's first text channel (the own user's messages) and its channel in a category.
using vdrm_test::demo::kGeneral;
using vdrm_test::demo::kRules;
constexpr std::int64_t kAliceDm = 1000000001;
constexpr std::int64_t kBorisDm = 1000000002;

Json message(std::int64_t id, std::int64_t channel, const std::string& author, std::string content = "привет",
             Json extra = Json::object()) {
    Json m{{"id", id},
           {"channel_id", channel},
           {"author", author},
           {"login", author + "-login"},
           {"display", ""},
           {"avatar", ""},
           {"content", content},
           {"attachments", Json::array()},
           {"created_at", id * 10}};
    for (auto& [k, v] : extra.items()) m[k] = v;
    return m;
}

std::vector<std::int64_t> ids_of(const ChannelHistory& h) {
    std::vector<std::int64_t> out;
    for (const auto& m : h.messages) out.push_back(m.id);
    return out;
}

const Message* find_message(const ChannelHistory& h, std::int64_t id) {
    for (const auto& m : h.messages)
        if (m.id == id) return &m;
    return nullptr;
}

class ChatView : public AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
        env_sounds = std::make_shared<std::vector<std::string>>();
        env_flashes = std::make_shared<int>(0);
        AppEnvironment env = environment();
        auto sounds = env_sounds;
        auto flashes = env_flashes;
        env.play_sound = [sounds](const SfxRequest& r) { sounds->emplace_back(r.clip.name); };
        env.window_active = [] { return false; };
        env.flash_taskbar = [flashes] { ++*flashes; };
        view = AppView::create(std::move(env));
        ASSERT_TRUE(run_until([&] {
            auto h = view->chat.histories.find(kRules);
            return view->session.phase == ClientPhase::Main && h != view->chat.histories.end() && h->second.loaded;
        }));
        // The tests start once the start-up has settled, the side tasks' pages included (they do
        // not mark the history as loading).
        ASSERT_TRUE(run_until([&] {
            return view->session.connected && requests("/state") >= 1 && view->session.reload_task &&
                   view->session.reload_task->done() && !view->chat.histories.at(kRules).loading &&
                   side_tasks_done();
        })) << vdrm_test::describe(server.requests());
    }

    void event(Json e) { view->dispatch_server_event(e); }
    ChannelHistory& rules() { return view->chat.histories.at(kRules); }
    std::int64_t newest() { return rules().messages.back().id; }

    std::shared_ptr<std::vector<std::string>> env_sounds;
    std::shared_ptr<int> env_flashes;
};

TEST_F(ChatView, ServerOpensItsFirstTextChannelAndPagesBackToTheTop) {
    EXPECT_EQ(view->servers.current_server, 1);
    EXPECT_EQ(view->servers.current_channel, kRules);
    EXPECT_EQ(view->servers.last_channel_by_server.at(1), kRules);
    ASSERT_EQ(rules().messages.size(), 50u);
    EXPECT_TRUE(rules().has_more);
    const auto latest = server.requests_to(std::string(kApi) + "/channels/103/messages");
    ASSERT_GE(latest.size(), 1u);
    for (const auto& r : latest) EXPECT_EQ(r.target, std::string(kApi) + "/channels/103/messages?limit=50");

    // Far from the top nothing loads; near it the older page goes in front.
    on_history_first_visible(*view, kRules, 20);
    EXPECT_FALSE(rules().loading);
    const std::int64_t oldest = rules().messages.front().id;
    on_history_first_visible(*view, kRules, 3);
    EXPECT_TRUE(rules().loading);
    on_history_first_visible(*view, kRules, 0);  // one request at a time
    ASSERT_TRUE(run_until([&] { return !rules().loading; }));
    const auto pages = server.requests_to(std::string(kApi) + "/channels/103/messages");
    std::vector<std::string> older;
    for (const auto& r : pages)
        if (r.target.find("&before=") != std::string::npos) older.push_back(r.target);
    ASSERT_EQ(older.size(), 1u);
    EXPECT_EQ(older[0],
              std::string(kApi) + "/channels/103/messages?limit=50&before=" + std::to_string(oldest));
    auto ids = ids_of(rules());
    EXPECT_EQ(ids.size(), 60u);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_FALSE(rules().has_more);
    on_history_first_visible(*view, kRules, 0);
    EXPECT_FALSE(rules().loading);

    // Back to the channel: shown again without a request; another server opens its own channel.
    const auto before_switch = server.requests_to(std::string(kApi) + "/channels/103/messages").size();
    open_server_view(*view, 2);
    EXPECT_EQ(view->servers.current_channel, 200);
    open_server_view(*view, 1);
    EXPECT_EQ(view->servers.current_channel, kRules);
    ASSERT_TRUE(run_until([&] { return view->chat.histories.at(200).loaded; }));
    EXPECT_EQ(server.requests_to(std::string(kApi) + "/channels/103/messages").size(), before_switch)
        << vdrm_test::describe(server.requests());
}

TEST_F(ChatView, RefreshAfterReconnectMergesById) {
    // A message older than the newest held arrives only with the refresh page.
    const std::int64_t held_newest = newest();
    server.with_model([&](vdrm_test::Model& m) {
        m.messages[kRules].push_back(
            message(held_newest + 1, kRules, "100000000000000002", "пока вас не было"));
    });
    event({{"t", "message_new"}, {"message", message(held_newest + 5, kRules, "100000000000000003")}});
    refresh_open_channel(*view);
    ASSERT_TRUE(run_until([&] { return find_message(rules(), held_newest + 1) != nullptr; }));
    auto ids = ids_of(rules());
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(ids.back(), held_newest + 5);
    EXPECT_EQ(ids.size(), 52u);
}

// Messages deleted while the link was down come back as gaps in the refresh after the reconnect,
// with no event: what pointed at them lets go as it does at the event, or the reply, the
// confirmation and the forward would each end in the server's refusal. What still stands stays.
TEST_F(ChatView, MessagesDeletedWhileTheLinkWasDownLetGoOfWhatPointedAtThem) {
    ASSERT_TRUE(run_until([&] { return view->session.connected; }));
    const auto ids = ids_of(rules());
    const std::int64_t replied = ids[40], both_gone = ids[41], kept = ids[42], forwarded = ids[43];
    // Set as the composer's reply and the message menu's forward set them (neither input exists here).
    view->chat.reply_to = ReplyTarget{replied, "demo"};
    toggle_message_selection(*view, kRules, both_gone);
    toggle_message_selection(*view, kRules, kept);
    confirm_delete_messages(*view, kRules, {both_gone, kept});
    open_layer(view->layers, ForwardDialog{{forwarded}, kRules, false});
    ASSERT_TRUE(view->chat.reply_to);
    ASSERT_TRUE(find_layer<DeleteConfirmation>(view->layers));

    const auto reloads = requests("/state");
    server.hub().drop_sessions();
    ASSERT_TRUE(run_until([&] { return !view->session.connected; }));
    server.with_model([&](vdrm_test::Model& m) {
        std::erase_if(m.messages[kRules], [&](const Json& j) {
            const std::int64_t id = j.at("id").get<std::int64_t>();
            return id == replied || id == both_gone || id == forwarded;
        });
    });
    ASSERT_TRUE(run_until([&] {
        return view->session.connected && requests("/state") > reloads && !find_message(rules(), forwarded);
    })) << vdrm_test::describe(server.requests());

    EXPECT_FALSE(find_message(rules(), replied));
    EXPECT_TRUE(find_message(rules(), kept));
    EXPECT_FALSE(view->chat.reply_to);
    const DeleteConfirmation* c = find_layer<DeleteConfirmation>(view->layers);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->ids, std::vector<std::int64_t>{kept});
    EXPECT_EQ(c->title, delete_messages_title(1));
    EXPECT_EQ(view->chat.selected_messages.ids, std::vector<std::int64_t>{kept});
    EXPECT_FALSE(find_layer<ForwardDialog>(view->layers));
}

// A channel deleted while the link was down is missing from the reconnect's reload, with no
// event: the client lets go of it as at the event. Left open, its editor saved to a channel that is
// no more, and the chat stayed on it, its history refreshed from a channel the server refuses.
TEST_F(ChatView, AChannelDeletedWhileTheLinkWasDownGoesAsAtItsEvent) {
    ASSERT_TRUE(run_until([&] { return view->session.connected; }));
    open_channel(*view, kGeneral);
    ASSERT_TRUE(run_until([&] {
        auto h = view->chat.histories.find(kGeneral);
        return h != view->chat.histories.end() && h->second.loaded && !h->second.loading;
    }));
    // The channel's editor page, as its opening sets it (its inputs need a widget application).
    view->servers.editor.emplace();
    view->servers.editor->page = ServerEditorState::Page::Channel;
    view->servers.editor->target_id = kGeneral;

    server.hub().drop_sessions();
    ASSERT_TRUE(run_until([&] { return !view->session.connected; }));
    server.with_model([&](vdrm_test::Model& m) {
        for (Json& srv : m.servers) {
            Json& list = srv["channels"];
            for (auto it = list.begin(); it != list.end();)
                it = it->value("id", std::int64_t{0}) == kGeneral ? list.erase(it) : it + 1;
        }
        m.messages.erase(kGeneral);
    });
    server.clear_requests();
    ASSERT_TRUE(run_until([&] {
        return view->session.connected && requests("/state") >= 1 && view->session.reload_task &&
               view->session.reload_task->done();
    })) << vdrm_test::describe(server.requests());

    EXPECT_FALSE(view->servers.find_channel(kGeneral).channel);
    EXPECT_FALSE(view->servers.editor);
    EXPECT_EQ(view->servers.current_server, 1);
    EXPECT_NE(view->servers.current_channel, kGeneral);
    EXPECT_FALSE(view->chat.histories.contains(kGeneral));
    ASSERT_TRUE(run_until([&] {
        return view->servers.current_channel && view->chat.histories.contains(*view->servers.current_channel) &&
               view->chat.histories.at(*view->servers.current_channel).loaded;
    }));
    EXPECT_EQ(requests("/channels/" + std::to_string(kGeneral) + "/messages"), 0u)
        << vdrm_test::describe(server.requests());
}

// A channel shown earlier keeps its history when the user leaves it, and coming back shows it
// without a request. Messages posted or deleted in it while the link was down reach it by no
// event: coming back after the reconnect brings them, where the history stood as before the outage.
TEST_F(ChatView, AChannelLeftBeforeTheLinkDroppedCatchesUpWhenOpenedAgain) {
    ASSERT_TRUE(run_until([&] { return view->session.connected; }));
    open_channel(*view, kGeneral);
    auto general = [&]() -> ChannelHistory& { return view->chat.histories.at(kGeneral); };
    ASSERT_TRUE(run_until([&] { return general().loaded && !general().loading; }));
    ASSERT_FALSE(general().messages.empty());
    const std::int64_t deleted = general().messages.back().id;
    open_channel(*view, kRules);

    server.hub().drop_sessions();
    ASSERT_TRUE(run_until([&] { return !view->session.connected; }));
    std::int64_t posted = 0;
    server.with_model([&](vdrm_test::Model& m) {
        auto& list = m.messages[kGeneral];
        posted = list.back().at("id").get<std::int64_t>() + 1000;
        std::erase_if(list, [&](const Json& j) { return j.at("id").get<std::int64_t>() == deleted; });
        list.push_back(message(posted, kGeneral, "100000000000000002", "пока вас не было"));
    });
    server.clear_requests();
    ASSERT_TRUE(run_until([&] {
        return view->session.connected && requests("/state") >= 1 && view->session.reload_task &&
               view->session.reload_task->done();
    })) << vdrm_test::describe(server.requests());

    open_channel(*view, kGeneral);
    ASSERT_TRUE(run_until([&] { return find_message(general(), posted) != nullptr; }))
        << vdrm_test::describe(server.requests());
    EXPECT_EQ(find_message(general(), deleted), nullptr);
    auto ids = ids_of(general());
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));

    // Once caught up it is shown from what it holds again.
    const std::string pages_path = std::string(kApi) + "/channels/" + std::to_string(kGeneral) + "/messages";
    const auto pages = server.requests_to(pages_path).size();
    open_channel(*view, kRules);
    open_channel(*view, kGeneral);
    EXPECT_FALSE(server.wait_for_requests(pages_path, pages + 1, 300ms)) << vdrm_test::describe(server.requests());
}

// The open channel whose first page failed while the link was down loads once the link is back:
// it went on saying "нет связи" beside a working connection until "Повторить" was pressed.
TEST_F(ChatView, AnOpenChannelWhoseFirstPageFailedLoadsAfterTheReconnect) {
    const std::string pages_path = std::string(kApi) + "/channels/" + std::to_string(kGeneral) + "/messages";
    server.inject_fault("GET", pages_path, vdrm_test::Fault{.status = 503, .times = 1});
    open_channel(*view, kGeneral);
    auto general = [&]() -> ChannelHistory& { return view->chat.histories.at(kGeneral); };
    ASSERT_TRUE(run_until([&] { return general().error.has_value() && !general().loading; }));
    ASSERT_FALSE(general().loaded);

    const auto reloads = requests("/state");
    server.hub().drop_sessions();
    ASSERT_TRUE(run_until([&] { return view->session.connected && requests("/state") > reloads; }))
        << vdrm_test::describe(server.requests());
    ASSERT_TRUE(run_until([&] { return general().loaded; })) << vdrm_test::describe(server.requests());
    EXPECT_FALSE(general().error);
    EXPECT_FALSE(general().messages.empty());
}

// The open pins panel shows what the server pinned when it loaded. A pin or unpin while the link
// was down sends no event: the reconnect reloads the panel, or it went on listing what is no
// longer pinned and missing what is.
TEST_F(ChatView, TheOpenPinsPanelCatchesUpWithPinsChangedWhileTheLinkWasDown) {
    ASSERT_TRUE(run_until([&] { return view->session.connected; }));
    const auto ids = ids_of(rules());
    const std::int64_t was_pinned = ids[45], now_pinned = ids[46];
    server.with_model([&](vdrm_test::Model& m) {
        for (Json& j : m.messages[kRules])
            if (j.at("id").get<std::int64_t>() == was_pinned) j["pinned_at"] = 100;
    });
    toggle_pins_panel(*view);
    auto panel_ids = [&] {
        std::vector<std::int64_t> out;
        if (const PinsPanel* p = find_layer<PinsPanel>(view->layers); p && !p->loading)
            for (const Message& m : p->messages) out.push_back(m.id);
        return out;
    };
    ASSERT_TRUE(run_until([&] { return panel_ids() == std::vector<std::int64_t>{was_pinned}; }));

    server.hub().drop_sessions();
    ASSERT_TRUE(run_until([&] { return !view->session.connected; }));
    server.with_model([&](vdrm_test::Model& m) {
        for (Json& j : m.messages[kRules]) {
            const std::int64_t id = j.at("id").get<std::int64_t>();
            if (id == was_pinned) j.erase("pinned_at");
            if (id == now_pinned) j["pinned_at"] = 200;
        }
    });
    EXPECT_TRUE(run_until([&] { return panel_ids() == std::vector<std::int64_t>{now_pinned}; }))
        << vdrm_test::describe(server.requests());
}

// Messages posted in the open channel while the link was down come back as counts of the state
// reply: the channel in view is read, as at their own events, or its server's dot and the mention
// badge stayed lit over messages on the screen. A channel not in view keeps its counts.
TEST_F(ChatView, TheOpenChannelIsReadAfterTheReconnectsReload) {
    ASSERT_TRUE(run_until([&] { return view->session.connected; }));
    ASSERT_EQ(view->servers.current_channel, kRules);
    server.hub().drop_sessions();
    ASSERT_TRUE(run_until([&] { return !view->session.connected; }));
    const Json to_me{{"mentions", {"100000000000000001"}}};
    std::int64_t posted = 0;  // past every message the demo starts with, all of them read
    server.with_model([&](vdrm_test::Model& m) {
        posted = m.read_by_all_up_to + 1000;
        m.messages[kRules].push_back(message(posted, kRules, "100000000000000002", "эй", to_me));
        m.messages[kGeneral].push_back(message(posted + 1, kGeneral, "100000000000000002", "там", to_me));
    });
    server.clear_requests();
    ASSERT_TRUE(run_until([&] {
        return view->session.connected && requests("/state") >= 1 && view->session.reload_task &&
               view->session.reload_task->done() && find_message(rules(), posted) != nullptr;
    })) << vdrm_test::describe(server.requests());
    EXPECT_FALSE(view->servers.unread.contains(kRules));
    EXPECT_FALSE(view->servers.mentions.contains(kRules));
    EXPECT_EQ(view->servers.unread[kGeneral], 1);
    EXPECT_EQ(view->servers.mentions[kGeneral], 1);
    // The server holds it read too: the next reload brings no count back.
    const auto held_unread = [&] {
        Json unread = Json::object(), mentions = Json::object();
        server.with_model([&](vdrm_test::Model& m) {
            m.count_unread("100000000000000001", kRules, nullptr, unread, mentions);
        });
        return !unread.empty();
    };
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (held_unread() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(held_unread()) << vdrm_test::describe(server.requests());
}

// The counts this client changes while a state reply is on its way are newer than the reply: a
// message counted by its event stays counted, and a channel read stays read. So on each road that
// takes a state reply: the reconnect's reload, the server refresh, and joining a server.
TEST_F(ChatView, CountsChangedWhileTheStateReplyIsOnItsWayStand) {
    ASSERT_TRUE(run_until([&] { return view->session.connected; }));
    // Joining a server the own user is on already: the server answers as for a first join.
    server.with_model([&](vdrm_test::Model& m) { m.invites.push_back({{"code", "Join4242"}, {"server_id", 2}}); });
    // Each road's reply names server 1 anew: the name shows the reply was taken.
    auto rename = [&](const std::string& name) {
        server.with_model([&](vdrm_test::Model& m) {
            for (Json& s : m.servers)
                if (s["id"] == 1) s["name"] = name;
        });
    };
    auto taken = [&](const std::string& name) {
        const Server* s = view->servers.find_server(1);
        return s && s->name == name;
    };
    struct Road {
        const char* name;
        std::function<void()> start;
    };
    const std::vector<Road> roads{
        {"reload", [&] { server.hub().drop_sessions(); }},
        {"refresh", [&] { refresh_state(*view); }},
        {"join", [&] { join_by_invite(*view, "Join4242"); }},
    };
    std::int64_t posted = 0;
    server.with_model([&](vdrm_test::Model& m) { posted = m.read_by_all_up_to + 1000; });
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        posted += 10;  // past every message so far, all of them read
        const Json unread_one = message(posted, vdrm_test::demo::kMemes, "100000000000000002", "не прочитано");
        server.with_model([&](vdrm_test::Model& m) { m.messages[vdrm_test::demo::kMemes].push_back(unread_one); });
        server.hub().broadcast({{"t", "message_new"}, {"server_id", 1}, {"message", unread_one}});
        ASSERT_TRUE(run_until([&] { return view->servers.unread[vdrm_test::demo::kMemes] == 1; }));
        rename(std::string("held ") + road.name);
        const std::string gate = std::string("state-") + road.name;
        server.inject_fault("GET", std::string(kApi) + "/state", vdrm_test::Fault{.hold_midway = gate, .times = 1});
        server.clear_requests();
        road.start();
        ASSERT_TRUE(run_until([&] { return view->session.connected && requests("/state") >= 1; }));
        std::this_thread::sleep_for(100ms);  // the reply is made before it is held

        // Read while the reply is held, then left.
        open_channel(*view, vdrm_test::demo::kMemes);
        ASSERT_TRUE(run_until([&] {
            const auto& h = view->chat.histories.at(vdrm_test::demo::kMemes);
            return h.loaded && !h.messages.empty() && h.messages.back().id == posted;
        }));
        open_channel(*view, kRules);
        // Posted after the reply was made.
        server.hub().broadcast({{"t", "message_new"},
                                {"server_id", 1},
                                {"message", message(posted + 1, kGeneral, "100000000000000002", "эй",
                                                    {{"mentions", {"100000000000000001"}}})}});
        ASSERT_TRUE(run_until([&] { return view->servers.unread[kGeneral] == 1; }));

        server.release(gate);
        ASSERT_TRUE(run_until([&] { return taken(std::string("held ") + road.name); }))
            << vdrm_test::describe(server.requests());
        if (road.name == std::string("reload")) {
            ASSERT_TRUE(run_until([&] { return view->session.reload_task && view->session.reload_task->done(); }));
        }
        EXPECT_EQ(view->servers.unread[kGeneral], 1);
        EXPECT_EQ(view->servers.mentions[kGeneral], 1);
        EXPECT_FALSE(view->servers.unread.contains(vdrm_test::demo::kMemes));

        // A later reply is the server's word again.
        rename(std::string("after ") + road.name);
        refresh_state(*view);
        ASSERT_TRUE(run_until([&] { return taken(std::string("after ") + road.name); }))
            << vdrm_test::describe(server.requests());
        EXPECT_FALSE(view->servers.unread.contains(kGeneral));
        EXPECT_FALSE(view->servers.mentions.contains(kGeneral));
    }
}

TEST_F(ChatView, NewMessagesReachTheOpenHistoryAndTheCountsOfOthers) {
    ASSERT_TRUE(run_until([&] { return view->session.connected; }));
    // Through the real connection first.
    const std::int64_t id = newest() + 1;
    server.hub().broadcast(
        {{"t", "message_new"}, {"server_id", 1}, {"message", message(id, kRules, "100000000000000002")}});
    ASSERT_TRUE(run_until([&] { return newest() == id; }));
    EXPECT_FALSE(view->servers.unread.contains(kRules));
    EXPECT_TRUE(view->chat.highlights.contains(id));
    EXPECT_EQ(*env_sounds, std::vector<std::string>{"glass/msg"});

    set_pref_value(view->prefs.prefs, {"notify", "dndBypass"}, Json::array({"100000000000000002"}));
    view->chat.typing[kGeneral].push_back(TypingEntry{"100000000000000004", "Вера", view->now() + 6s});
    struct Case {
        const char* name;
        Json event;
        std::int64_t channel;
        std::int64_t unread, mentions;
        std::size_t sounds;
    } cases[] = {
        {"plain, elsewhere",
         {{"server_id", 1}, {"message", message(5001, kGeneral, "100000000000000002")}},
         kGeneral,
         1,
         0,
         0},
        {"mentions me",
         {{"server_id", 1},
          {"message",
           message(5002, kGeneral, "100000000000000003", "эй", {{"mentions", {"100000000000000001"}}})}},
         kGeneral,
         2,
         1,
         1},
        {"here",
         {{"server_id", 1},
          {"message", message(5003, kGeneral, "100000000000000003", "все", {{"mentions", {"+"}}})}},
         kGeneral,
         3,
         2,
         1},
        {"own",
         {{"server_id", 1}, {"message", message(5004, kGeneral, "100000000000000001")}},
         kGeneral,
         3,
         2,
         0},
        {"direct", {{"message", message(5005, kBorisDm, "100000000000000003")}}, kBorisDm, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env_sounds->clear();
        Json e = c.event;
        e["t"] = "message_new";
        event(e);
        EXPECT_EQ(view->servers.unread[c.channel], c.unread);
        EXPECT_EQ(view->servers.mentions[c.channel], c.mentions);
        EXPECT_EQ(env_sounds->size(), c.sounds);
        EXPECT_FALSE(view->chat.histories.contains(c.channel));  // never opened: nothing stored
    }
    EXPECT_FALSE(view->chat.typing.contains(kGeneral));
    EXPECT_EQ(view->social.dm_list.front().id, kBorisDm);
    EXPECT_EQ(view->social.dm_list.front().last_at, 50050);
    EXPECT_FALSE(view->status.status_text.has_value());  // Boris may not break through

    // Alice may: her toast names her and points at the channel.
    const int flashes = *env_flashes;
    event({{"t", "message_new"},
           {"message",
            message(5006, kAliceDm, "100000000000000002", "  как\n  дела  ", {{"display", "Алиса"}})}});
    EXPECT_EQ(view->status.status_text, "Алиса: как дела");
    EXPECT_EQ(view->status.status_target, kAliceDm);
    EXPECT_EQ(view->social.dm_list.front().id, kAliceDm);
    EXPECT_GT(*env_flashes, flashes);
    // A mention in it reads as the login the composer writes, not as the stored token.
    event({{"t", "message_new"},
           {"message", message(5008, kAliceDm, "100000000000000002", "<@100000000000000001> глянь",
                               {{"display", "Алиса"}})}});
    EXPECT_EQ(view->status.status_text, "Алиса: @demo глянь");

    // A direct channel the list does not know reloads the list once.
    const auto dms_before = requests("/dms");
    event({{"t", "message_new"}, {"message", message(5007, 1000000077, "100000000000000004")}});
    ASSERT_TRUE(run_until([&] { return requests("/dms") == dms_before + 1; }));
}

TEST_F(ChatView, EditDeletePinAndReactionsChangeTheOpenHistory) {
    const std::int64_t target = newest();
    const std::int64_t reply = target + 1;
    event({{"t", "message_new"},
           {"message",
            message(
                reply, kRules, "100000000000000002", "ответ",
                {{"reply_to", {{"id", target}, {"author", "100000000000000001"}, {"content", "старое"}}}})}});
    ASSERT_NE(find_message(rules(), reply), nullptr);

    std::string long_text;
    for (int i = 0; i < 200; ++i) long_text += "ж";
    event({{"t", "message_edit"}, {"message", message(target, kRules, "100000000000000001", long_text)}});
    EXPECT_EQ(find_message(rules(), target)->content, long_text);
    EXPECT_EQ(find_message(rules(), reply)->reply_to->content.size(), 360u);  // 180 letters of 2 bytes

    event({{"t", "message_pin"}, {"id", target}, {"channel_id", kRules}, {"pinned_at", 777}});
    EXPECT_EQ(find_message(rules(), target)->pinned_at, 777);
    event({{"t", "message_pin"}, {"id", target}, {"channel_id", kRules}, {"pinned_at", nullptr}});
    EXPECT_FALSE(find_message(rules(), target)->pinned_at.has_value());

    event({{"t", "message_reactions"},
           {"id", std::to_string(target)},
           {"channel_id", kRules},
           {"reactions", Json::array({{{"e", "👍"}, {"r", {"100000000000000002"}}}})}});
    ASSERT_EQ(find_message(rules(), target)->reactions.size(), 1u);
    event({{"t", "message_reactions"}, {"id", target}, {"channel_id", kRules}, {"reactions", "нет"}});
    EXPECT_TRUE(find_message(rules(), target)->reactions.empty());

    event({{"t", "message_delete"}, {"id", target}, {"channel_id", kRules}});
    EXPECT_EQ(find_message(rules(), target), nullptr);
    EXPECT_TRUE(find_message(rules(), reply)->reply_to->deleted);
    EXPECT_EQ(find_message(rules(), reply)->reply_to->id, target);

    // Names that only look like events change nothing.
    const auto before = ids_of(rules());
    for (Json t : {Json(5), Json("Message_delete"), Json("message_deletex")})
        event({{"t", t}, {"id", reply}, {"channel_id", kRules}});
    EXPECT_EQ(ids_of(rules()), before);
}

TEST_F(ChatView, ChannelAndServerEventsChangeTheLists) {
    auto s1 = [&]() -> Server& { return view->servers.servers.at(0); };
    auto channel = [&](std::int64_t id) -> const Channel* {
        for (auto* list : {&s1().channels, &s1().categories})
            for (const auto& c : *list)
                if (c.id == id) return &c;
        return nullptr;
    };
    const Json text_channel{
        {"id", 150}, {"server_id", 1}, {"name", "новый"}, {"kind", "text"}, {"position", 5}};
    event({{"t", "channel_new"}, {"server_id", 1}, {"channel", text_channel}});
    event({{"t", "channel_new"}, {"server_id", "1"}, {"channel", text_channel}});  // held already
    event({{"t", "channel_new"},
           {"server_id", 1},
           {"channel", {{"id", 12}, {"server_id", 1}, {"name", "Архив"}, {"kind", "category"}}}});
    EXPECT_EQ(std::count_if(s1().channels.begin(), s1().channels.end(), [](auto& c) { return c.id == 150; }),
              1);
    EXPECT_EQ(s1().categories.back().id, 12);

    event({{"t", "channel_updated"}, {"channel_id", kGeneral}, {"name", "главный"}});
    EXPECT_EQ(channel(kGeneral)->name, "главный");
    EXPECT_EQ(channel(kGeneral)->topic, "Обо всём");
    EXPECT_EQ(channel(kGeneral)->parent_id, 10);
    event({{"t", "channel_updated"},
           {"channel_id", kGeneral},
           {"parent_id", nullptr},
           {"readonly", "yes"},
           {"topic", 5}});
    EXPECT_FALSE(channel(kGeneral)->parent_id.has_value());
    EXPECT_FALSE(channel(kGeneral)->readonly);
    EXPECT_EQ(channel(kGeneral)->topic, "");

    // A layout whose categories do not read replaces only the channels.
    event({{"t", "channels_layout"},
           {"server_id", 1},
           {"channels", Json::array({text_channel})},
           {"categories", 3}});
    EXPECT_EQ(s1().channels.size(), 1u);
    EXPECT_EQ(s1().categories.size(), 3u);

    event({{"t", "server_updated"}, {"server_id", 1}, {"name", "Лаунж"}, {"icon", 7}});
    EXPECT_EQ(s1().name, "Лаунж");
    EXPECT_EQ(s1().icon, "");

    // Role 2 goes away: Boris loses it; a fractional base keeps the old one.
    event({{"t", "roles_updated"},
           {"server_id", 1},
           {"roles", Json::array({{{"id", 1}, {"name", "Модератор"}}})},
           {"base_perms", 1.5}});
    ASSERT_EQ(s1().roles.size(), 1u);
    for (const auto& m : s1().members)
        if (m.tid == "100000000000000003") {
            EXPECT_TRUE(m.roles.empty());
        }
    EXPECT_EQ(s1().base_perms, 0x180);
    event({{"t", "members_updated"},
           {"server_id", 1},
           {"members", Json::array({{{"tid", "100000000000000001"}, {"login", "demo"}}})}});
    EXPECT_EQ(s1().members.size(), 1u);

    // The open channel is deleted: its history and counts go, and the server opens another channel.
    view->servers.unread[kRules] = 4;
    event({{"t", "channel_deleted"}, {"channel_id", kRules}});
    EXPECT_FALSE(view->chat.histories.contains(kRules));
    EXPECT_FALSE(view->servers.unread.contains(kRules));
    EXPECT_NE(view->servers.current_channel, std::optional<std::int64_t>(kRules));

    // Leaving removes quietly; being removed says so.
    view->servers.servers_leaving.insert(2);
    event({{"t", "server_deleted"}, {"server_id", 2}});
    EXPECT_FALSE(view->status.status_text.has_value());
    event({{"t", "server_deleted"}, {"server_id", 1}});
    EXPECT_EQ(view->status.status_text, "Сервер удалён или вас исключили");
    EXPECT_TRUE(view->servers.servers.empty());
    EXPECT_FALSE(view->servers.current_server.has_value());
}

TEST_F(ChatView, ServerTextsInTheStatusLineAreCapped) {
    // A hostile "error" of a megabyte, in two-byte letters, and a short one that stays whole.
    std::string huge;
    for (int i = 0; i < 500'000; ++i) huge += "ж";
    event({{"t", "error"}, {"message", huge}});
    ASSERT_TRUE(view->status.status_text.has_value());
    EXPECT_EQ(*view->status.status_text, huge.substr(0, 600) + "…");
    event({{"t", "error"}, {"message", "нет доступа"}});
    EXPECT_EQ(view->status.status_text, "нет доступа");
    // A cut never splits a character.
    event({{"t", "error"}, {"message", std::string(299, 'a') + "жж"}});
    EXPECT_EQ(view->status.status_text, std::string(299, 'a') + "ж…");
}

// An event whose `key` is nested `depth` arrays deep, built as text: copying or dumping such a
// value would itself recurse, parsing it does not.
Json nested_event(std::string_view kind, std::string_view key, std::size_t depth) {
    std::string text = R"({"t":")" + std::string(kind) + R"(","channel_id":103,"server_id":1,"id":1,")" +
                       std::string(key) + R"(":)";
    text.append(depth, '[');
    text.append(depth, ']');
    text += '}';
    return Json::parse(text);
}

TEST_F(ChatView, ValuesNestedPastTheCapReachNoHandler) {
    const char* kinds[] = {"message_new", "message_edit", "message_delete", "message_pin", "message_reactions",
                           "typing", "hello", "error", "channel_new", "channel_updated", "channel_deleted",
                           "channels_layout", "server_updated", "server_deleted", "roles_updated",
                           "members_updated", "voice_state", "voice_joined", "speaking", "media_started",
                           "media_ended", "quality_ack", "stream_layer", "keyframe_req", "stream_viewers",
                           "presence", "activity", "friend_presence", "profile_updated", "friend_request",
                           "friend_accepted", "friend_removed", "friend_nick", "gif_favs", "stickers_changed"};
    const char* keys[] = {"tid", "message", "channel", "channels", "members", "roles", "categories", "name",
                          "topic", "display", "login", "reactions", "pinned_at", "parent_id", "icon",
                          "base_perms", "readonly", "you", "activities", "user", "status", "ids"};
    const auto servers_before = view->servers.servers.size();
    for (const char* key : keys) {
        // Parsed once per key; only the kind changes, which copies nothing of the deep value.
        Json deep = nested_event("typing", key, 65'000);
        for (const char* kind : kinds) {
            SCOPED_TRACE(std::string(kind) + " / " + key);
            deep["t"] = kind;
            view->dispatch_server_event(deep);
        }
    }
    EXPECT_EQ(view->servers.servers.size(), servers_before);
    EXPECT_TRUE(view->chat.typing[kRules].empty());
    EXPECT_EQ(view->servers.current_channel, kRules);

    // Within the cap the event is read as before.
    event(nested_event("typing", "display", 3));
    ASSERT_EQ(view->chat.typing[kRules].size(), 1u);

    // A REST reply whose kept value nests too deep: the friends list's activities.
    std::string friends = R"({"friends":[],"activities":{"100000000000000002":)";
    friends.append(65'000, '[');
    friends.append(65'000, ']');
    friends += "}}";
    server.inject_fault("GET", std::string(kApi) + "/friends", {.status = 200, .body = friends, .times = 1});
    const auto before = requests("/friends");
    reload_state(*view);
    ASSERT_TRUE(
        run_until([&] { return requests("/friends") > before && view->session.reload_task->done(); }));
    EXPECT_FALSE(view->social.activity_state.by_user.contains("100000000000000002"));
}

TEST_F(ChatView, AStateReplyItCannotReadIsAFailedLoad) {
    struct Case {
        const char* name;
        std::string body;
    } cases[] = {
        {"malformed JSON", R"({"servers":[)"},
        {"servers not a list", R"({"servers":"not a list","unread":{}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto servers_before = view->servers.servers.size();
        ASSERT_GT(servers_before, 0u);
        const auto server_before = view->servers.current_server;
        const auto state_requests = requests("/state");
        server.inject_fault("GET", std::string(kApi) + "/state", {.status = 200, .body = c.body, .times = 1});
        reload_state(*view);
        ASSERT_TRUE(run_until([&] { return view->session.loading_error.has_value(); }));
        EXPECT_EQ(*view->session.loading_error, "Не удалось прочитать ответ сервера (200)");
        // What was shown stays.
        EXPECT_EQ(view->servers.servers.size(), servers_before);
        EXPECT_EQ(view->servers.current_server, server_before);
        EXPECT_EQ(view->servers.current_channel, kRules);
        EXPECT_EQ(view->session.phase, ClientPhase::Main);
        // The retry reads a good reply and the open channel goes on.
        ASSERT_TRUE(run_until([&] {
            return requests("/state") >= state_requests + 2 && !view->session.loading_error &&
                   view->session.reload_task && view->session.reload_task->done();
        }));
        EXPECT_EQ(view->servers.current_channel, kRules);
        EXPECT_EQ(view->servers.servers.size(), servers_before);
    }
}

// The descriptors this test program was started with (the runner's log, its pipes): not the client's.
const std::set<int> g_inherited_at_start = [] {
    std::set<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        fds.insert(std::stoi(entry.path().filename().string()));
    return fds;
}();

// The local and remote port of each TCP socket of this process, by socket inode.
std::map<std::string, std::pair<unsigned, unsigned>> tcp_ports_by_inode() {
    std::map<std::string, std::pair<unsigned, unsigned>> out;
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            auto port = [](const std::string& address) {
                return unsigned(std::stoul(address.substr(address.rfind(':') + 1), nullptr, 16));
            };
            out["socket:[" + inode + "]"] = {port(local), port(remote)};
        }
    }
    return out;
}

TEST_F(ChatView, EveryDescriptorOfTheSignedInClientClosesOnExec) {
    // A REST call and the live socket are open now; the test server's own sockets share the
    // process and are told apart by their local port.
    ASSERT_TRUE(view->session.connected);
    const std::string base = server.base_url();
    const unsigned server_port = unsigned(std::stoul(base.substr(base.rfind(':') + 1)));
    const auto ports = tcp_ports_by_inode();
    std::vector<std::string> inherited;
    int client_sockets = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        if (fd <= 2 || g_inherited_at_start.contains(fd)) continue;
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (ec) continue;  // the listing's own descriptor, closed meanwhile
        if (auto it = ports.find(target); it != ports.end()) {
            if (it->second.first == server_port) continue;
            if (it->second.second == server_port) ++client_sockets;
        }
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) {
            std::string what = std::to_string(fd) + " " + target;
            if (auto it = ports.find(target); it != ports.end())
                what += " ports " + std::to_string(it->second.first) + " -> " + std::to_string(it->second.second);
            inherited.push_back(std::move(what));
        }
    }
    EXPECT_GE(client_sockets, 1) << "the WebSocket at least";
    EXPECT_TRUE(inherited.empty()) << ::testing::PrintToString(inherited);
}

TEST_F(ChatView, NavigationRules) {
    // A direct channel goes home; an unknown server channel keeps the server but still loads.
    open_channel(*view, kAliceDm);
    EXPECT_FALSE(view->servers.current_server.has_value());
    open_server_view(*view, 1);
    open_channel(*view, 555);
    EXPECT_EQ(view->servers.current_server, 1);
    EXPECT_EQ(view->servers.current_channel, 555);
    ASSERT_TRUE(run_until([&] { return view->chat.histories.at(555).loaded; }));

    // A jump to a voice channel shows it and never joins; a click on it joins.
    open_channel_for_jump(*view, 102);
    EXPECT_EQ(view->servers.current_channel, 102);
    EXPECT_FALSE(view->voice.voice_channel.has_value());
    open_channel(*view, 102);
    EXPECT_EQ(view->voice.voice_channel, 102);
    // The remembered voice channel is shown again without a second join.
    leave_voice(*view, false);
    open_server_view(*view, 2);
    open_server_view(*view, 1);
    EXPECT_EQ(view->servers.current_channel, 102);
    EXPECT_FALSE(view->voice.voice_channel.has_value());

    // A typing mark: own ignored, a repeat replaces the first.
    view->dispatch_server_event({{"t", "typing"}, {"channel_id", kGeneral}, {"tid", "100000000000000001"}});
    EXPECT_FALSE(view->chat.typing.contains(kGeneral));
    view->dispatch_server_event({{"t", "typing"}, {"channel_id", kGeneral}, {"tid", 42}, {"display", " "}});
    view->dispatch_server_event({{"t", "typing"}, {"channel_id", kGeneral}, {"tid", 42}, {"login", "x"}});
    ASSERT_EQ(view->chat.typing[kGeneral].size(), 1u);
    EXPECT_EQ(view->chat.typing[kGeneral][0].tid, "42");
    EXPECT_EQ(view->chat.typing[kGeneral][0].name, "x");
}

TEST_F(ChatView, PreferenceWritesCoalesceIntoOneSave) {
    server.with_model(
        [](vdrm_test::Model& m) { m.accounts["100000000000000001"].prefs["fromPhone"] = true; });
    server.clear_requests();
    for (int i = 0; i < 10; ++i) {
        if (i) clock.advance(100ms);
        set_pref_value(view->prefs.prefs, {"animSpeed"}, 1.0 + i * 0.1);
        queue_pref_save(*view, {"animSpeed"}, 600ms);
    }
    clock.advance(599ms);
    EXPECT_EQ(requests("/prefs"), 0u);
    clock.advance(1ms);
    ASSERT_TRUE(run_until([&] { return view->prefs.pref_saver.stored_count() == 1; }));
    const auto calls = server.requests_to(std::string(kApi) + "/prefs");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].method, "GET");
    EXPECT_EQ(calls[1].method, "PUT");
    Json stored;
    server.with_model([&](vdrm_test::Model& m) { stored = m.accounts["100000000000000001"].prefs; });
    EXPECT_EQ(stored["fromPhone"], true);
    EXPECT_DOUBLE_EQ(stored["animSpeed"].get<double>(), 1.9);
    EXPECT_EQ(view->prefs.prefs["fromPhone"], true);
}

TEST_F(ChatView, PendingPreferenceSurvivesStateReplyAndFailedSave) {
    server.inject_fault("PUT", std::string(kApi) + "/prefs", vdrm_test::Fault{.status = 500, .times = 1});
    set_pref_value(view->prefs.prefs, {"theme"}, "light");
    queue_pref_save(*view, {"theme"}, 600ms);
    clock.advance(600ms);
    ASSERT_TRUE(run_until([&] { return view->prefs.pref_saver.failed_count() == 1; }));
    EXPECT_EQ(view->prefs.pending_pref_paths.waiting(), std::vector<PrefPath>{{"theme"}});

    // A reload brings the server copy, which does not know the change yet.
    reload_state(*view);
    ASSERT_TRUE(run_until([&] { return view->session.reload_task->done(); }));
    EXPECT_GE(requests("/state"), 2u);
    EXPECT_EQ(view->prefs.prefs["theme"], "light");
}

TEST_F(ChatView, ThemeFromTheEnvironmentWinsOverTheDocument) {
    set_pref_value(view->prefs.prefs, {"theme"}, "dark");
    setenv("TAMVEX_THEME", "light", 1);
    apply_prefs(*view);
    EXPECT_FALSE(theme_is_dark());
    unsetenv("TAMVEX_THEME");
    apply_prefs(*view);
    EXPECT_TRUE(theme_is_dark());
}

}  // namespace
}  // namespace tamvex::testing
