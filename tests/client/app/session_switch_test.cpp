// Two accounts one after the other in one view: a command the first started sends nothing once
// the second is signed in, and nothing the first cached is shown to the second.
#include "app/chat/commands.h"
#include "app/chat/message_commands.h"
#include "app/chat/panels.h"
#include "app/chat/state.h"
#include "app/embeds/commands.h"
#include "app/layers/commands.h"
#include "app/layers/state.h"
#include "app/picker/commands.h"
#include "app/picker/state.h"
#include "app/servers/commands.h"
#include "app/servers/dialogs.h"
#include "app/servers/state.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "app/settings/commands.h"
#include "app/settings/state.h"
#include "app/settings/window.h"
#include "app/social/friend_requests.h"
#include "app/social/state.h"
#include "app/status/state.h"
#include "client/app/app_fixture.h"
#include "images/image_cache.h"
#include "net/session_file.h"
#include "tfw/testing/harness.h"

#include <algorithm>

namespace tamvex::testing {
namespace {

using vdrm_test::Json;

// Server 1's first text channel (the own user's messages) and its channel in a category.
using vdrm_test::demo::kGeneral;
using vdrm_test::demo::kRules;

class SessionSwitch : public AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        tfw::testing::ensure_app();
        second_token = server.add_account("100000000000000002", "alice");
        // What a profile says of the friendship depends on who asks, as the friends lists do.
        server.with_model(
            [](vdrm_test::Model& m) { std::erase(m.friends["100000000000000002"], "100000000000000003"); });
        server.add_route("GET", std::string(kApi) + "/users/{id}/profile", [](const vdrm_test::Request& req) {
            const std::string& id = req.params.at("id");
            return vdrm_test::Response::json(
                {{"profile",
                  {{"tid", id},
                   {"login", "boris"},
                   {"display", "Борис"},
                   {"friend", req.tid == "100000000000000001" ? "friend" : ""}}}});
        });
        ASSERT_TRUE(save_demo_session());
        make_view();
        ASSERT_TRUE(settle(0)) << vdrm_test::describe(server.requests());
    }

    // Signed in, the open channel loaded, and nothing under way but `held` replies.
    bool settle(int held) {
        return run_until([&] {
            auto h = view->chat.histories.find(kRules);
            return signed_in() && h != view->chat.histories.end() && h->second.loaded && !h->second.loading &&
                   side_tasks_done() && clock.expected_posts() == held;
        });
    }

    void sign_in_second_account(int held) {
        log_out(*view);
        resume_session(*view, AuthSession{second_token, "alice", "100000000000000002"});
        ASSERT_TRUE(run_until([&] { return signed_in() && clock.expected_posts() <= held; }))
            << vdrm_test::describe(server.requests());
    }

    // The account a logged request was sent as.
    std::string sender(const vdrm_test::LoggedRequest& r) const {
        constexpr std::string_view kBearer = "Bearer ";
        if (!r.authorization.starts_with(kBearer)) return {};
        return server.tid_of_token(r.authorization.substr(kBearer.size()));
    }

    std::string second_token;
};

struct SwitchCase {
    const char* name;
    const char* held_method;
    const char* held_path;  // the request held across the switch
    std::function<void(AppView&)> start;
    const char* later_method;
    const char* later_path;  // a request the command would make next
};

void PrintTo(const SwitchCase& c, std::ostream* os) {
    *os << c.name;
}

class MultiStepCommand : public SessionSwitch, public ::testing::WithParamInterface<SwitchCase> {};

const SwitchCase kCommands[] = {
    {"forward of two messages", "POST", "/channels/100/messages",
     [](AppView& v) {
         const auto& rows = v.chat.histories.at(kRules).messages;
         open_forward_dialog(v, kRules, {rows[rows.size() - 2].id, rows.back().id});
         send_forward(v, kGeneral, "general");
     },
     "POST", "/channels/100/messages"},
    // The first account's direct messages with Борис.
    {"invite sent to a friend", "POST", "/dms", [](AppView& v) { invite_friend(v, "100000000000000003", 1); },
     "POST", "/channels/1000000002/messages"},
    {"invite looked up, then made", "GET", "/servers/1/invites", [](AppView& v) { open_invite_dialog(v, 1); },
     "POST", "/servers/1/invites"},
};

TEST_P(MultiStepCommand, SendsNothingAfterTheSwitch) {
    const SwitchCase& c = GetParam();
    if (std::string_view(c.name) == "invite sent to a friend") {
        open_invite_dialog(*view, 1);
        ASSERT_TRUE(run_until([&] { return view->servers.invite_cache.contains(1) && side_tasks_done(); }))
            << vdrm_test::describe(server.requests());
    }
    server.inject_fault(c.held_method, std::string(kApi) + c.held_path, {.hold = c.name, .times = 1});
    c.start(*view);
    // Held at the server: a request not sent yet when the session ends is never sent.
    const auto held_at_server = [&] {
        for (const auto& r : server.requests_to(std::string(kApi) + c.held_path))
            if (r.method == c.held_method) return true;
        return false;
    };
    ASSERT_TRUE(run_until([&] { return clock.expected_posts() == 1 && held_at_server(); }))
        << vdrm_test::describe(server.requests());

    sign_in_second_account(1);
    const std::size_t before = server.requests().size();
    server.release(c.name);
    ASSERT_TRUE(run_until([&] { return clock.expected_posts() == 0 && side_tasks_done(); }));
    const auto all = server.requests();
    for (std::size_t i = before; i < all.size(); ++i) {
        const auto& r = all[i];
        const bool later = r.method == c.later_method && r.path.starts_with(std::string(kApi) + c.later_path);
        EXPECT_FALSE(later) << c.name << ": " << r.method << " " << r.target << " as " << sender(r);
    }
    EXPECT_EQ(view->session.me.tid, "100000000000000002");
}

INSTANTIATE_TEST_SUITE_P(Kinds, MultiStepCommand, ::testing::ValuesIn(kCommands), [](const auto& info) {
    std::string name = info.param.name;
    std::ranges::replace_if(
        name, [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
    return name;
});

// Transfers the previous account had under way end with its session, without waiting for their
// replies: no byte of it comes in afterwards, and nothing of it reaches the next account.
struct TransferCase {
    const char* name;
    const char* method;
    const char* path;  // absolute, held at the server across the switch
    std::function<void(AppView&, const std::string& base)> start;
    std::function<bool(const AppView&)> landed;  // something of it reached the next session
};

void PrintTo(const TransferCase& c, std::ostream* os) {
    *os << c.name;
}

class TransferAtTheSwitch : public SessionSwitch, public ::testing::WithParamInterface<TransferCase> {};

constexpr const char* kPicturePath = "/pictures/old.png";
ImageSize picture_size() {
    return ImageSize::fit(32, 32);
}

const TransferCase kTransfers[] = {
    {"picture", "GET", kPicturePath,
     [](AppView& v, const std::string& base) {
         const std::string url = base + kPicturePath;
         (void)v.images->get(image_cache_key(url, picture_size()), url, picture_size(), false);
     },
     [](const AppView& v) { return v.images->entry_count() > 0; }},
    {"attachment download", "GET", "/api/vendrimoor/files/doc.pdf",
     [](AppView& v, const std::string&) { open_file_attachment(v, "doc.pdf", "doc.pdf"); },
     [](const AppView& v) { return !v.chat.downloads.empty(); }},
    {"upload", "POST", "/api/vendrimoor/upload",
     [](AppView& v, const std::string&) {
         attach_files(v, kRules, {UploadFile{"a.txt", "abc"}});
     },
     [](const AppView& v) { return !v.chat.pending_sends.empty(); }},
    {"gif search", "GET", "/api/vendrimoor/gifs/", [](AppView& v, const std::string&) { load_gifs(v, true); },
     [](const AppView& v) { return !v.picker.gif_items.empty() || v.picker.gif_loading; }},
};

TEST_P(TransferAtTheSwitch, EndsWithItsSession) {
    const TransferCase& c = GetParam();
    // Never sent: the answer is held until the switch is over.
    server.add_static_file(kPicturePath, "picture", "image/png");
    server.inject_fault(c.method, c.path, {.hold = c.name, .times = 1});
    c.start(*view, server.base_url());
    ASSERT_TRUE(run_until([&] { return !server.requests_to(c.path).empty() && clock.expected_posts() == 1; }))
        << vdrm_test::describe(server.requests());

    // Ended by the client itself: the server still holds its answer.
    log_out(*view);
    resume_session(*view, AuthSession{second_token, "alice", "100000000000000002"});
    EXPECT_TRUE(run_until([&] { return signed_in() && clock.expected_posts() == 0 && side_tasks_done(); },
                          std::chrono::seconds(5)))
        << c.name << " is still under way";
    server.release(c.name);
    ASSERT_TRUE(run_until([&] { return clock.expected_posts() == 0 && side_tasks_done(); }));
    EXPECT_FALSE(c.landed(*view)) << c.name;
    EXPECT_EQ(server.requests_to(c.path).size(), 1u) << vdrm_test::describe(server.requests());
}

INSTANTIATE_TEST_SUITE_P(Kinds, TransferAtTheSwitch, ::testing::ValuesIn(kTransfers), [](const auto& info) {
    std::string name = info.param.name;
    std::ranges::replace(name, ' ', '_');
    return name;
});

TEST_F(SessionSwitch, AProfileCardAsksAgainForTheNextAccount) {
    const std::string path = std::string(kApi) + "/users/100000000000000003/profile";
    open_profile_card(*view, UserBrief{.tid = "100000000000000003", .login = "boris"}, 10, 10, 30, 30);
    ASSERT_TRUE(run_until([&] { return view->social.profile_card && view->social.profile_card->profile; }));
    EXPECT_EQ(view->social.profile_card->profile->friend_, "friend");
    close_profile_card(*view);

    // Within the minute the first account's card stays fresh.
    open_invite_dialog(*view, 1);
    server.clear_requests();
    log_out(*view);
    // Whom the first account knows and the dialog it had open go with it.
    EXPECT_TRUE(view->social.friends.empty());
    EXPECT_TRUE(view->social.friend_presence.empty());
    EXPECT_FALSE(find_layer<ServerDialog>(view->layers));
    resume_session(*view, AuthSession{second_token, "alice", "100000000000000002"});
    open_profile_card(*view, UserBrief{.tid = "100000000000000003", .login = "boris"}, 10, 10, 30, 30);
    // Nothing of the first account's cached card is shown while the second's is on its way.
    ASSERT_TRUE(view->social.profile_card);
    EXPECT_FALSE(view->social.profile_card->profile);
    ASSERT_TRUE(run_until([&] { return view->social.profile_card->profile.has_value(); }));
    EXPECT_EQ(view->social.profile_card->profile->friend_, "");
    const auto asked = server.requests_to(path);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(sender(asked[0]), "100000000000000002");
}

// A look-up the previous account started is asked again for the next one, even when its reply comes
// after the switch, and that late reply fills nothing.
struct LookUpCase {
    const char* name;
    const char* path;
    std::function<void(AppView&)> look_up;
    std::function<bool(const AppView&)> filled;
};

void PrintTo(const LookUpCase& c, std::ostream* os) {
    *os << c.name;
}

class CachedLookUp : public SessionSwitch, public ::testing::WithParamInterface<LookUpCase> {};

const LookUpCase kLookUps[] = {
    {"video title", "/embed/youtube/abcdefghijk",
     [](AppView& v) { (void)fetch_youtube_meta(v, "abcdefghijk"); },
     [](const AppView& v) {
         auto it = v.chat.embeds.youtube_meta.find("abcdefghijk");
         return it != v.chat.embeds.youtube_meta.end() && it->second.reply.has_value();
     }},
    {"invite preview", "/invites/nocode", [](AppView& v) { (void)fetch_invite_preview(v, "nocode", false); },
     [](const AppView& v) {
         auto it = v.servers.invite_previews.find("nocode");
         return it != v.servers.invite_previews.end() && !it->second.loading &&
                (it->second.invite || it->second.error);
     }},
    {"sticker packs", "/stickers", [](AppView& v) { load_picker_stickers(v); },
     [](const AppView& v) { return v.picker.packs_loaded || v.picker.packs_error; }},
    {"gif favourites", "/gifs/favorites", [](AppView& v) { load_gif_favorites(v); },
     [](const AppView& v) { return v.picker.gif_favorites_loaded; }},
    {"gif search", "/gifs/trending", [](AppView& v) { load_gifs(v, true); },
     [](const AppView& v) {
         return !v.picker.gif_loading && (!v.picker.gif_items.empty() || v.picker.gif_error);
     }},
};

TEST_P(CachedLookUp, IsAskedAgainByTheNextAccount) {
    const LookUpCase& c = GetParam();
    const std::string path = std::string(kApi) + c.path;
    server.inject_fault("GET", path, {.hold = c.name, .times = 1});
    c.look_up(*view);
    ASSERT_TRUE(run_until([&] { return server.requests_to(path).size() == 1; }));

    sign_in_second_account(1);
    server.release(c.name);
    ASSERT_TRUE(run_until([&] { return clock.expected_posts() == 0 && side_tasks_done(); }));
    EXPECT_FALSE(c.filled(*view)) << c.name << ": the previous account's reply filled the cache";
    c.look_up(*view);
    ASSERT_TRUE(run_until([&] { return c.filled(*view); })) << vdrm_test::describe(server.requests());
    const auto asked = server.requests_to(path);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(sender(asked[1]), "100000000000000002");
}

INSTANTIATE_TEST_SUITE_P(Caches, CachedLookUp, ::testing::ValuesIn(kLookUps), [](const auto& info) {
    std::string name = info.param.name;
    std::ranges::replace(name, ' ', '_');
    return name;
});

// What the ended session's link still had queued at the sign-out lands in no session: the sign-in
// card asks for no state and keeps its one notice, and the next account's window is neither cut off
// nor signed out by it. Its own link's events still apply.
TEST_F(SessionSwitch, TheEndedLinksQueuedEventsChangeNothing) {
    ASSERT_TRUE(run_until([&] { return view->session.connected; }));
    const std::uint64_t ended = view->session.connection_link;
    const auto from = [](std::uint64_t link, SessionEvent e) {
        e.link = link;
        return e;
    };
    const auto state_asks = [&] { return server.requests_to(std::string(kApi) + "/state").size(); };

    expire_session(*view);
    const std::size_t asked = state_asks();
    view->handle_session_event(from(ended, SessionEvent::Connected{}));
    view->handle_session_event(from(ended, SessionEvent::SessionExpired{}));
    ASSERT_TRUE(run_until([&] { return side_tasks_done() && clock.expected_posts() == 0; }));
    EXPECT_EQ(state_asks(), asked) << "the sign-in card asked for a state";
    EXPECT_FALSE(view->session.connected);
    EXPECT_EQ(view->session.login_state.error, kSessionExpiredText);

    resume_session(*view, AuthSession{second_token, "alice", "100000000000000002"});
    ASSERT_TRUE(run_until([&] { return signed_in() && view->session.connected; }));
    ASSERT_NE(view->session.connection_link, ended);
    view->handle_session_event(from(ended, SessionEvent::ConnectionLost{.reason = "закрыто"}));
    view->handle_session_event(from(ended, SessionEvent::SessionExpired{}));
    view->handle_session_event(from(view->session.connection_link, SessionEvent::RoundTrip{.ms = 42}));
    EXPECT_EQ(view->session.phase, ClientPhase::Main) << "the next account was signed out";
    EXPECT_TRUE(view->session.connected);
    EXPECT_EQ(view->session.connection_lost_reason, "");
    EXPECT_EQ(view->session.last_rtt_ms, 42u) << "the live link's own event";
}

// The ended session's dialogs and panels stay closed for the next account: the settings window would
// show the previous account's profile texts and save them as the next one's.
TEST_F(SessionSwitch, NoDialogOrPanelOfTheEndedSessionOpensOverTheNextOne) {
    open_settings(*view, SettingsSection::Profile);
    open_invite_dialog(*view, 1);
    open_lightbox(*view, server.base_url() + "/picture.png");
    ASSERT_TRUE(find_layer<SettingsWindow>(view->layers));
    ASSERT_TRUE(find_layer<Lightbox>(view->layers));
    sign_in_second_account(0);
    EXPECT_FALSE(find_layer<SettingsWindow>(view->layers));
    EXPECT_FALSE(find_layer<ServerDialog>(view->layers));
    EXPECT_FALSE(find_layer<Lightbox>(view->layers));
    EXPECT_TRUE(view->layers.open_layers.empty());
}

// A friend request still under way at the log-out: its reply is dropped, and the next account's
// add button is not left waiting for it.
TEST_F(SessionSwitch, AFriendRequestUnderWayAtTheLogOutLeavesTheNextAccountFreeToAsk) {
    const std::string path = std::string(kApi) + "/friends";
    server.add_route("POST", path, [](const vdrm_test::Request&) {
        return vdrm_test::Response::json({{"outcome", "sent"}});
    });
    const auto asked = [&] {
        std::vector<vdrm_test::LoggedRequest> posts;
        for (auto& r : server.requests_to(path))
            if (r.method == "POST" && r.path == path) posts.push_back(std::move(r));
        return posts;
    };
    server.inject_fault("POST", path, {.hold = "add", .times = 1});
    friend_add_input(*view).set_value("carl");
    send_friend_request(*view);
    ASSERT_TRUE(run_until([&] { return asked().size() == 1; }));

    sign_in_second_account(1);
    server.release("add");
    friend_add_input(*view).set_value("boris");
    send_friend_request(*view);
    ASSERT_TRUE(run_until([&] { return asked().size() == 2 && side_tasks_done(); }))
        << vdrm_test::describe(server.requests());
    ASSERT_EQ(asked().size(), 2u);
    EXPECT_EQ(sender(asked()[1]), "100000000000000002");
    EXPECT_EQ(asked()[1].body, R"({"login":"boris"})");
    EXPECT_FALSE(view->social.friend_add_busy);
}

// A saved session the log-out can neither remove nor empty would sign the next start in as this
// account again: the sign-in card says so, after a log-out and after an expired session alike.
TEST_F(SessionSwitch, ALogOutThatCannotRemoveTheSavedSessionSaysSo) {
    const std::filesystem::path file = data_dir / kSessionFileName;
    const std::pair<const char*, std::function<void()>> ends[] = {
        {"log-out", [&] { log_out(*view); }},
        {"expired", [&] { expire_session(*view); }},
    };
    for (const auto& [name, end] : ends) {
        SCOPED_TRACE(name);
        if (!signed_in()) {
            resume_session(*view, AuthSession{second_token, "alice", "100000000000000002"});
            ASSERT_TRUE(run_until([&] { return signed_in() && side_tasks_done(); }));
        }
        // What stands where the file is takes no removal and no write (the test runs as root, whom
        // a read-only folder would not stop).
        std::filesystem::remove_all(file);
        std::filesystem::create_directories(file / "held");
        end();
        EXPECT_EQ(view->session.phase, ClientPhase::Login);
        ASSERT_TRUE(view->session.login_state.error);
        EXPECT_NE(
            view->session.login_state.error->find("не удалось удалить файл сессии (" + file.string() + ")"),
            std::string::npos)
            << *view->session.login_state.error;
        if (std::string_view(name) == "expired") {
            EXPECT_TRUE(view->session.login_state.error->starts_with(kSessionExpiredText));
        }
        // Once it can go, the next log-out says nothing more.
        std::filesystem::remove_all(file);
        resume_session(*view, AuthSession{second_token, "alice", "100000000000000002"});
        ASSERT_TRUE(run_until([&] { return signed_in() && side_tasks_done(); }));
        ASSERT_TRUE(save_session(AuthSession{second_token, "alice", "100000000000000002"}));
        view->session.login_state.error.reset();
        log_out(*view);
        EXPECT_FALSE(view->session.login_state.error);
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

// The toast of the ended session (a direct message's first words, and the conversation a click on
// it opens) goes with it: neither the sign-in card nor the next account's window shows it.
TEST_F(SessionSwitch, TheEndedSessionsToastGoesWithIt) {
    // As a message's toast is made: its text, then the channel it opens.
    view->set_status_string("Борис: пароль от почты — 1234");
    view->status.status_target = 1000000002;
    log_out(*view);
    EXPECT_FALSE(view->status.status_text) << *view->status.status_text;
    EXPECT_FALSE(view->status.status_target);
    resume_session(*view, AuthSession{second_token, "alice", "100000000000000002"});
    ASSERT_TRUE(run_until([&] { return signed_in() && side_tasks_done(); }));
    EXPECT_FALSE(view->status.status_text) << *view->status.status_text;
    EXPECT_FALSE(view->status.status_target);
}

// While the next account's own user is on its way, nothing of the previous one's stands in for it.
TEST_F(SessionSwitch, TheNextAccountShowsNothingOfThePreviousOnesOwnUserWhileItLoads) {
    set_presence_status(*view, "dnd");
    ASSERT_TRUE(run_until([&] { return side_tasks_done(); }));
    ASSERT_EQ(view->session.me.display, "Демо");
    ASSERT_EQ(view->session.my_status, "dnd");
    server.add_route("GET", std::string(kApi) + "/me", [](const vdrm_test::Request& req) {
        return vdrm_test::Response::json(
            {{"user", {{"tid", req.tid}, {"login", "alice"}, {"display", "Алиса"}}}});
    });
    server.inject_fault("GET", std::string(kApi) + "/me", {.hold = "me", .times = 1});
    server.clear_requests();

    log_out(*view);
    resume_session(*view, AuthSession{second_token, "alice", "100000000000000002"});
    ASSERT_TRUE(run_until([&] { return !server.requests_to(std::string(kApi) + "/me").empty(); }));
    EXPECT_EQ(view->session.me.tid, "100000000000000002");
    EXPECT_EQ(view->session.me.login, "alice");
    EXPECT_EQ(view->session.me.display, "");
    EXPECT_EQ(view->session.my_status, "online");
    server.release("me");
    ASSERT_TRUE(run_until([&] { return view->session.me.display == "Алиса"; }));
}

}  // namespace
}  // namespace tamvex::testing
