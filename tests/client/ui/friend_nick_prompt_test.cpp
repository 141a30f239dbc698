// The friend-name prompt opened from the voice-member menu, against the local test server: what it
// shows, what a submission sends and what the reply changes.
#include "app/layers/commands.h"
#include "app/layers/state.h"
#include "app/session/state.h"
#include "app/social/friend_nick.h"
#include "app/social/prompts.h"
#include "app/social/state.h"
#include "app/status/state.h"
#include "client/app/app_fixture.h"

#include "net/session_file.h"
#include "tfw/input.h"
#include "tfw/testing/harness.h"
#include "tfw/window.h"
#include "ui/root_view.h"
#include "ui/voice/voice_stage.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tamvex::testing {
namespace {

namespace tt = tfw::testing;

class FriendNickPrompt : public AppFixture {
  protected:
    void SetUp() override {
        tt::ensure_app();
        tfw::set_animations_suppressed(true);
        AppFixture::SetUp();
        ASSERT_TRUE(save_session(AuthSession{token, "demo", "100000000000000001"}));
        make_view();
        ASSERT_TRUE(
            run_until([&] { return view->session.phase == ClientPhase::Main && view->session.connected; }));
        ASSERT_TRUE(run_until([&] { return side_tasks_done(); }));
        view->social.friends.push_back(UserBrief{"100000000000000002", "boris", "", "Борис", ""});
        tfw::WindowOptions o;
        o.bounds = QRect(0, 0, 1280, 800);
        o.show = false;
        o.focus = false;
        o.clock = nullptr;
        window = std::make_unique<tfw::Window>(
            o, [this](tfw::Window& w) { return ui::render_root_view(*view, w); });
        window->notify();
        settle();
    }
    void TearDown() override {
        window.reset();
        AppFixture::TearDown();
    }
    void settle() {
        clock.run_posted();
        window->notify();
        tt::settle(*window);
    }
    void click(std::string_view id) {
        tt::click(*window, id);
        settle();
    }
    bool shown(std::string_view id) { return tt::find(*window, id) != nullptr; }
    // Opens the prompt the way the user does: the member menu's friend-name row.
    void open_from_member_menu() {
        ui::open_voice_user_menu(*view, UserBrief{"100000000000000002", "boris", "", "Борис", ""}, 200, 200);
        settle();
        ASSERT_TRUE(shown("vm-nick"));
        click("vm-nick");
    }
    std::vector<vdrm_test::LoggedRequest> nick_requests() const {
        return server.requests_to(std::string(vdrm_test::kApi) + "/friends/100000000000000002/nick");
    }
    std::string status() const { return view->status.status_text.value_or(""); }
    tfw::TextInput& input() { return prompt_input(*view); }

    std::unique_ptr<tfw::Window> window;
};

TEST_F(FriendNickPrompt, TheMemberMenuRowOpensThePromptAndATidiedNameIsSaved) {
    open_from_member_menu();
    EXPECT_FALSE(shown("voice-member-menu"));
    ASSERT_TRUE(shown("pr"));
    EXPECT_TRUE(shown("pr-ok"));
    EXPECT_FALSE(shown("pr-clear")) << "no friend name yet";
    EXPECT_TRUE(shown("pr-cancel"));
    EXPECT_EQ(input().value(), "");
    // A friend name holds 32 characters: the 33rd typed is refused.
    tt::type(input(), std::string(33, 'x'));
    EXPECT_EQ(input().value(), std::string(32, 'x'));

    // Runs of blanks fold into one.
    input().set_value("  Боря   Большой ");
    const std::string friends = std::string(vdrm_test::kApi) + "/friends";
    const std::size_t fetched = server.requests_to(friends).size();
    click("pr-ok");
    EXPECT_FALSE(shown("pr")) << "the prompt closes at once";
    // The friends list that the server's word of the change brings back may hold the name before
    // the reply comes: the status waits for the reply.
    ASSERT_TRUE(run_until([&] {
        return view->social.friend_aliases.contains("100000000000000002") && !status().empty();
    })) << "status: "
        << status() << "; requests to the name: " << nick_requests().size()
        << ", to the friends list: " << server.requests_to(friends).size() - fetched;
    const auto sent = nick_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "PUT");
    EXPECT_EQ(Json::parse(sent[0].body), (Json{{"nick", "Боря Большой"}}));
    EXPECT_EQ(view->social.friend_aliases.at("100000000000000002"), "Боря Большой");
    EXPECT_EQ(status(), "Теперь у тебя он «\u2068Боря Большой\u2069»");
    // The server keeps it: the friends list that its word of the change brings back (before or
    // after the reply) holds it.
    ASSERT_TRUE(run_until([&] { return server.requests_to(friends).size() > fetched && side_tasks_done(); }));
    EXPECT_EQ(view->social.friend_aliases.at("100000000000000002"), "Боря Большой");
}

// A friends list asked for before the save (another device renamed someone) that lands after the
// reply and after the list the save's own notice brings back: the saved name stays.
TEST_F(FriendNickPrompt, AListAskedBeforeTheSaveThatLandsLastLeavesTheSavedName) {
    const std::string friends = std::string(vdrm_test::kApi) + "/friends";
    const auto lists = [&] {
        std::size_t n = 0;
        for (const auto& r : server.requests_to(friends)) n += r.method == "GET" && r.path == friends;
        return n;
    };
    const auto alias = [&] {
        const auto it = view->social.friend_aliases.find("100000000000000002");
        return it == view->social.friend_aliases.end() ? std::string("(none)") : it->second;
    };
    const std::size_t before = lists();
    vdrm_test::Fault held;
    held.hold_midway = "older-list";
    held.times = 1;
    server.inject_fault("GET", friends, held);
    server.hub().send_to("100000000000000001", Json{{"t", "friend_nick"}, {"tid", "100000000000000003"}});
    ASSERT_TRUE(run_until([&] { return lists() == before + 1; }));

    open_from_member_menu();
    input().set_value("Боря");
    click("pr-ok");
    // Only the held list is still on its way.
    ASSERT_TRUE(
        run_until([&] { return lists() == before + 2 && !status().empty() && clock.expected_posts() == 1; }));
    EXPECT_EQ(alias(), "Боря");
    server.release("older-list");
    ASSERT_TRUE(run_until([&] { return clock.expected_posts() == 0; }));
    EXPECT_EQ(alias(), "Боря");
}

// The save is stored, its answer is slow, and meanwhile another own device renames the same friend:
// the answer, older than that change, leaves the name the server now has, not its own.
TEST_F(FriendNickPrompt, ASaveAnsweredAfterAnotherDevicesRenameLeavesTheirs) {
    const auto alias = [&] {
        const auto it = view->social.friend_aliases.find("100000000000000002");
        return it == view->social.friend_aliases.end() ? std::string("(none)") : it->second;
    };
    vdrm_test::Fault late;
    late.hold_midway = "late-answer";
    late.times = 1;
    server.inject_fault("PUT", std::string(vdrm_test::kApi) + "/friends/100000000000000002/nick", late);
    open_from_member_menu();
    input().set_value("Боря");
    click("pr-ok");
    // Stored: the list its own notice brings back holds it, while the answer is still on its way.
    ASSERT_TRUE(run_until([&] { return alias() == "Боря" && clock.expected_posts() == 1; }));

    server.with_model([](vdrm_test::Model& m) {
        m.friend_nicks["100000000000000001"]["100000000000000002"] = "Борис Николаевич";
    });
    server.hub().send_to("100000000000000001", Json{{"t", "friend_nick"}, {"tid", "100000000000000002"}});
    ASSERT_TRUE(run_until([&] { return alias() == "Борис Николаевич" && clock.expected_posts() == 1; }));

    server.release("late-answer");
    ASSERT_TRUE(run_until([&] { return !status().empty() && clock.expected_posts() == 0; }));
    EXPECT_EQ(status(), "Теперь у тебя он «\u2068Боря\u2069»") << "the save is still told";
    EXPECT_EQ(alias(), "Борис Николаевич");
}

TEST_F(FriendNickPrompt, AnUnchangedNameSendsNothingAndClearRemovesTheStoredOne) {
    view->social.friend_aliases["100000000000000002"] = "Боря";
    open_from_member_menu();
    ASSERT_TRUE(shown("pr-clear"));
    EXPECT_EQ(input().value(), "Боря");
    input().set_value("  Боря ");
    click("pr-ok");
    EXPECT_FALSE(shown("pr"));
    clock.run_posted();
    EXPECT_TRUE(nick_requests().empty());

    open_from_member_menu();
    click("pr-clear");
    EXPECT_FALSE(shown("pr"));
    // The friends list that the server's word of the change brings back may drop the name before
    // the reply comes: the status waits for the reply.
    ASSERT_TRUE(run_until(
        [&] { return !view->social.friend_aliases.contains("100000000000000002") && !status().empty(); }));
    const auto sent = nick_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "DELETE");
    EXPECT_EQ(status(), "Имя сброшено");
}

TEST_F(FriendNickPrompt, CancelAndEscapeCloseWithoutARequest) {
    open_from_member_menu();
    tt::type(input(), "new");
    click("pr-cancel");
    EXPECT_FALSE(shown("pr"));
    open_from_member_menu();
    ASSERT_TRUE(shown("pr"));
    EXPECT_EQ(input().value(), "") << "each opening starts from the stored name";
    EXPECT_TRUE(view->layers.close_for_escape());
    settle();
    EXPECT_FALSE(shown("pr"));
    // The frame's backdrop and its id close it too.
    open_from_member_menu();
    tt::press_at(*window, QPointF(10, 790));
    settle();
    EXPECT_FALSE(shown("pr"));
    open_from_member_menu();
    close_modal(*view, "pr");
    settle();
    EXPECT_FALSE(shown("pr"));
    clock.run_posted();
    EXPECT_TRUE(nick_requests().empty());
}

// The prompt closes as the name goes out: a refused save is told once, by the error's own text, and
// an expired session leaves the user signed in.
TEST_F(FriendNickPrompt, AFailedSaveIsToldOnceAfterThePromptClosed) {
    struct Case {
        const char* name;
        vdrm_test::Fault fault;
        const char* said;
    };
    const Case cases[] = {
        {"expired session", {.status = 401, .body = kExpired}, "сессия истекла"},
        {"refused", {.status = 403, .body = R"({"message":"not a friend"})"}, "not a friend (403)"},
        {"connection lost", {.drop = true}, "нет связи"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vdrm_test::Fault once = c.fault;
        once.times = 1;
        server.inject_fault("PUT", std::string(vdrm_test::kApi) + "/friends/100000000000000002/nick", once);
        open_from_member_menu();
        input().set_value("Боря");
        const std::uint64_t serial = view->status.status_serial;
        click("pr-ok");
        EXPECT_FALSE(shown("pr"));
        ASSERT_TRUE(run_until([&] { return view->status.status_serial != serial && side_tasks_done(); }));
        settle();
        EXPECT_TRUE(status().starts_with(c.said)) << status();
        EXPECT_EQ(view->status.status_serial, serial + 1) << "told more than once";
        EXPECT_FALSE(view->social.friend_aliases.contains("100000000000000002"));
        EXPECT_EQ(view->session.phase, ClientPhase::Main);
    }
}

TEST(FriendNickText, Tidying) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {" \t\n ", ""},
        {"  a   b\tc ", "a b c"},
        {std::string(40, 'x'), std::string(32, 'x')},
        {"Ж" + std::string(31, 'y') + "ЖЖ", "Ж" + std::string(31, 'y')},
    };
    for (const Case& c : cases) EXPECT_EQ(tidy_friend_nick(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tamvex::testing
