// The activity store and the own list's publication over a real connection to the local test server.
#include "activity_client/activity_helper.h"
#include "app/prefs/commands.h"
#include "app/prefs/state.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "app/social/friends.h"
#include "app/social/state.h"
#include "client/app/app_fixture.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace tamvex::testing {
namespace {

using namespace std::chrono_literals;

class SignedIn : public AppFixture {
  protected:
    // The account's activity sharing off, so that its sign-in starts no helper poller.
    void sharing_off() {
        server.with_model([](vdrm_test::Model& m) {
            m.accounts["100000000000000001"].prefs["activity"] = Json{{"share", false}};
        });
    }
    // Signed in with the demo session, and connected.
    void connect() {
        ASSERT_TRUE(save_demo_session());
        make_view();
        ASSERT_TRUE(
            run_until([&] { return view->session.phase == ClientPhase::Main && view->session.connected; }));
    }
};

class Activity : public SignedIn {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        // A helper poller would replace the snapshots these tests set (the stand-in helper beside
        // this program answers with a game): the account signs in with sharing off, so none starts.
        // Dropping one after the sign-in came too late: while the waits below stand for the server,
        // the virtual clock jumps past the poller's first pause and its answer may already be sent.
        sharing_off();
        ASSERT_NO_FATAL_FAILURE(connect());
        ASSERT_TRUE(run_until([&] { return !sent().empty(); })) << "the connection's first, empty list";
        ASSERT_FALSE(view->social.activity_state.poller.valid());
    }
    // The activity messages the server received, oldest first.
    std::vector<Json> sent() {
        std::vector<Json> out;
        for (const auto& t : server.hub().texts()) {
            Json v = Json::parse(t.text, nullptr, false);
            if (v.is_object() && v.value("t", "") == "activity") out.push_back(v["activities"]);
        }
        return out;
    }
    void playing_at(std::int64_t position) {
        view->social.activity_state.detected = Json{{"media",
                                                     {{"playing", true},
                                                      {"title", "Song"},
                                                      {"app", "Плеер"},
                                                      {"duration", 1'000'000'000'000},
                                                      {"position", position}}}};
        publish_own_activity(*view);
    }
    // Where the track stands now when it plays on from `from` at `start`, plus `jump`.
    std::int64_t on_time(Instant start, std::int64_t from, std::int64_t jump = 0) {
        return from + std::chrono::duration_cast<std::chrono::milliseconds>(view->now() - start).count() +
               jump;
    }
};

TEST_F(Activity, OwnListIsSentOnChangeOrJumpOnly) {
    ASSERT_EQ(sent().back(), Json::array());
    view->prefs.prefs["activity"] = Json{{"share", true}, {"games", true}, {"music", true}};
    playing_at(10'000);
    Instant start = view->now();
    ASSERT_TRUE(run_until([&] { return sent().size() == 2; }));
    EXPECT_EQ(sent().back()[0]["details"], "Song");
    // Playing on in time: nothing; 4 s away from where it should be: nothing; 4.001 s: sent.
    clock.advance(5s);
    playing_at(on_time(start, 10'000));
    playing_at(on_time(start, 10'000, 4000));
    playing_at(on_time(start, 10'000, -4000));
    run_until([] { return false; }, 100ms);
    EXPECT_EQ(sent().size(), 2u);
    const std::int64_t seek = on_time(start, 10'000, 4001);
    playing_at(seek);
    ASSERT_TRUE(run_until([&] { return sent().size() == 3; }));
    EXPECT_EQ(sent().back()[0]["position"], seek);
    // Going invisible sends one empty list, and nothing more while the list stays empty.
    view->session.my_status = "invisible";
    publish_own_activity(*view);
    publish_own_activity(*view);
    ASSERT_TRUE(run_until([&] { return sent().size() == 4; }));
    run_until([] { return false; }, 100ms);
    EXPECT_EQ(sent().size(), 4u);
    EXPECT_EQ(sent().back(), Json::array());
    EXPECT_EQ(view->social.activity_state.own, Json::array());
}

TEST_F(Activity, ANewAccountSharesAndOnlyFalseTurnsASwitchOff) {
    struct Case {
        const char* what;
        Json activity;  // null: no "activity" at all
        bool shared;
    };
    const Case cases[] = {
        {"no activity preferences", nullptr, true},
        {"stray values", Json{{"share", "yes"}, {"music", 1}}, true},
        {"music off", Json{{"music", false}}, false},
        {"sharing off", Json{{"share", false}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.activity.is_null())
            view->prefs.prefs.erase("activity");
        else
            view->prefs.prefs["activity"] = c.activity;
        playing_at(10'000);
        ASSERT_EQ(view->social.activity_state.own.size(), c.shared ? 1u : 0u);
        if (c.shared) {
            EXPECT_EQ(view->social.activity_state.own[0]["details"], "Song");
        }
    }
}

TEST_F(Activity, OtherUsersListsKeepOnlyNonEmptyArraysOfOthers) {
    auto& by_user = view->social.activity_state.by_user;
    const Json game = Json::parse(R"([{"type":"game","name":"Doom"}])");
    apply_activity_update(*view, "100000000000000002", game);
    EXPECT_EQ(by_user.at("100000000000000002"), game);
    for (const Json& removal : {Json::array(), Json(nullptr), Json::object(), Json("x")}) {
        apply_activity_update(*view, "100000000000000002", game);
        apply_activity_update(*view, "100000000000000002", removal);
        EXPECT_FALSE(by_user.contains("100000000000000002")) << removal;
    }
    apply_activity_update(*view, "", game);
    apply_activity_update(*view, view->session.me.tid, game);
    EXPECT_TRUE(by_user.empty());
    EXPECT_EQ(view->social.activity_state.own, Json::array()) << "the own list is built here, not received";
}

// The poller against the stand-in helper beside this program: every 6 s while sharing is on.
class ActivityPoller : public SignedIn {};

TEST_F(ActivityPoller, TheHelpersGameIsPublishedForANewAccountAndNotWithSharingOff) {
    ::setenv("VDRM_HELPER_MODE", "good", 1);
    sharing_off();
    ASSERT_NO_FATAL_FAILURE(connect());
    auto published = [&] {
        for (const auto& t : server.hub().texts())
            if (t.text.find("\"Doom\"") != std::string::npos) return true;
        return false;
    };
    // Sharing off: the helper is never asked.
    clock.advance(7s);
    run_until([] { return false; }, 200ms);
    EXPECT_TRUE(view->social.activity_state.detected.is_null()) << "no query while sharing is off";
    // Unset, as for a new account: everything is on.
    view->prefs.prefs.erase("activity");
    apply_prefs(*view);
    ASSERT_TRUE(run_until([&] {
        clock.advance(1s);
        return published();
    }));
    EXPECT_EQ(view->social.activity_state.own,
              Json::parse(R"([{"type":"game","name":"Doom","started_at":5}])"));
    EXPECT_EQ(view->social.activity_state.detected["request"],
              Json::parse(R"({"games":true,"music":true,"custom":[]})"));
}

// Each answer is checked against what asked for it when it lands: one that comes after the
// activity settings, the user or the visibility changed is dropped (the next one is taken), and
// games and music both switched off drop the answer under way and end the loop.
TEST_F(ActivityPoller, AnAnswerToWhatChangedMeanwhileIsDropped) {
    // The helper is one per process and reads its mode when it starts.
    if (activity_helper().idle_pid() != -1) GTEST_SKIP() << "a helper of another test runs in this process";
    const std::string gate = (std::filesystem::path(data_dir) / "helper-gate").string();
    ::setenv("VDRM_HELPER_MODE", "gated", 1);
    ::setenv("VDRM_HELPER_GATE", gate.c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(connect());
    Json& prefs = view->prefs.prefs;
    prefs["activity"] = Json{{"share", true}, {"games", true}, {"music", true}};
    apply_prefs(*view);
    ASSERT_TRUE(run_until([&] { return clock.expected_posts() == 0; }));
    const ActivityState& a = view->social.activity_state;
    // The stand-in numbers its answers: the one taken last.
    auto taken = [&] { return a.detected.is_object() ? a.detected.value("n", 0) : 0; };
    auto games_sent = [&] {
        std::size_t n = 0;
        for (const auto& t : server.hub().texts()) n += t.text.find("\"Doom\"") != std::string::npos;
        return n;
    };
    // One wake of the poller: its query goes out, `meanwhile` runs while the helper holds its
    // answer, then the helper answers and the answer lands.
    auto poll = [&](const std::function<void()>& meanwhile) {
        clock.advance(kActivityPollInterval);
        EXPECT_GE(clock.expected_posts(), 1) << "a query is under way";
        meanwhile();
        std::ofstream(gate) << "go";
        return run_until([&] { return clock.expected_posts() == 0; });
    };
    ASSERT_TRUE(poll([] {}));
    ASSERT_EQ(taken(), 1);
    // The list goes out over the connection's own thread: waited for in real time, since a wait on
    // the test clock would move on to the next wake.
    for (auto until = std::chrono::steady_clock::now() + 10s; games_sent() == 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(games_sent(), 1u);

    struct Case {
        const char* what;
        std::function<void()> change, undo;
    } cases[] = {
        {"the settings", [&] { prefs["activity"]["music"] = false; },
         [&] { prefs["activity"]["music"] = true; }},
        {"the user", [&] { view->session.me.tid = "100000000000000009"; },
         [&] { view->session.me.tid = "100000000000000001"; }},
        {"invisible", [&] { view->session.my_status = "invisible"; },
         [&] { view->session.my_status = "online"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = taken();
        ASSERT_TRUE(poll(c.change));
        EXPECT_EQ(taken(), before) << "dropped";
        EXPECT_EQ(games_sent(), 1u);
        c.undo();
        ASSERT_TRUE(poll([] {}));
        EXPECT_EQ(taken(), before + 2) << "the dropped answer came, the next one is taken";
    }

    const int before = taken();
    ASSERT_TRUE(poll([&] {
        prefs["activity"]["games"] = false;
        prefs["activity"]["music"] = false;
    }));
    EXPECT_EQ(taken(), before) << "dropped once games and music are off";
    clock.advance(kActivityPollInterval);
    EXPECT_EQ(clock.expected_posts(), 0) << "no query with sharing off";
    EXPECT_TRUE(a.poller.done()) << "the loop ended: no timer wakes an idle client";
}

}  // namespace
}  // namespace tamvex::testing
