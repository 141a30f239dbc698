/*
 * Puts hand-built JSON replies through the client's state, DM and friends appliers and reads the
 * view's fields back. The tests write starting values straight into the view that the fixture
 * makes, apply a reply, then compare. A full state reply travels with three counters: passing the
 * view's present values means nothing changed since the request, while passing older ones makes
 * parts of the reply yield to newer events. Friends lists use tickets for the same purpose, so the
 * order in which tickets are drawn matters as much as the order in which lists are applied.
 */
#include "app/layers/layer.h"
#include "app/prefs/commands.h"
#include "app/prefs/state.h"
#include "app/servers/state.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "app/settings/window.h"
#include "app/social/friends.h"
#include "app/social/state.h"
#include "app/voice/state.h"
#include "client/app/app_fixture.h"
#include "perf/cpu_sampler.h"

namespace tamvex::testing {
namespace {

using namespace std::chrono_literals;

// Builds a server with every list present, empty unless channels are given. Positions follow the
// order of the pairs, starting at 0.
Json server_json(std::int64_t id, std::vector<std::pair<std::int64_t, std::string>> channels = {}) {
    Json list = Json::array();
    std::int64_t pos = 0;
    for (auto& [cid, kind] : channels)
        list.push_back({{"id", cid}, {"server_id", id}, {"name", "c"}, {"kind", kind}, {"position", pos++}});
    return {{"id", id},
            {"name", "s"},
            {"channels", list},
            {"categories", Json::array()},
            {"members", Json::array()},
            {"roles", Json::array()}};
}

// The view is made once per test, so tests that loop over cases share one view and must set again
// whatever an earlier case changed.
class StateReply : public AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        make_view();
    }
    // Hands over the view's counters as they stand at the call, so nothing counts as newer than
    // the reply. A test about newer events has to call apply_state_response itself with counters
    // saved earlier.
    void apply(const Json& state) {
        apply_state_response(*view, state, view->voice.voice_state_generation, view->voice.stream_generation,
                                   view->social.activity_state.presence_counter);
    }
};

// A selected server that is still listed stays. One that is gone falls back to the first listed,
// or to none when the list is empty. With nothing selected, the phase decides: Main keeps home
// even though a default is named, while Loading takes the default, or the first server if the
// default is null or not listed.
TEST_F(StateReply, ServerSelectionFollowsTheList) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> selected;
        ClientPhase phase;
        Json servers;
        Json default_server;
        std::optional<std::int64_t> want;
        // The open channel is dropped only in the rows where a wanted id, selected or default, was
        // not in the list. Starting from no selection and landing on a listed default, or on the
        // first server with no default named, keeps it.
        bool channel_kept;
    } cases[] = {
        {"kept", 2, ClientPhase::Main, Json::array({server_json(1), server_json(2)}), nullptr, 2, true},
        {"gone: first", 3, ClientPhase::Main, Json::array({server_json(1), server_json(2)}), nullptr, 1,
         false},
        {"gone, empty list", 3, ClientPhase::Main, Json::array(), nullptr, std::nullopt, false},
        {"home stays in main", std::nullopt, ClientPhase::Main, Json::array({server_json(1)}), 1,
         std::nullopt, true},
        {"default first load", std::nullopt, ClientPhase::Loading,
         Json::array({server_json(1), server_json(2)}), 2, 2, true},
        {"no default: first", std::nullopt, ClientPhase::Loading,
         Json::array({server_json(5), server_json(2)}), nullptr, 5, true},
        {"unknown default", std::nullopt, ClientPhase::Loading, Json::array({server_json(5)}), 9, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view->servers.current_server = c.selected;
        // No server in the table has any channels, so 77 surviving shows that the applier does not
        // look the channel up in the chosen server.
        view->servers.current_channel = 77;
        view->session.phase = c.phase;
        apply({{"servers", c.servers}, {"default_server", c.default_server}});
        EXPECT_EQ(view->servers.current_server, c.want);
        EXPECT_EQ(view->servers.current_channel.has_value(), c.channel_kept);
    }
}

// The counters are saved before the bumps, the way a request would have seen them. The stale parts
// of the reply must yield one by one, while channels without a newer event still take its content.
TEST_F(StateReply, EventsNewerThanTheReloadWin) {
    view->voice.voice_states[10] = {VoiceMember{UserBrief{"100000000000000007"}, 5, false}};
    view->voice.voice_since[10] = 111;
    view->voice.voice_states[11] = {VoiceMember{UserBrief{"100000000000000008"}, 6, false}};
    const std::uint64_t copy = view->voice.voice_state_generation;
    // A "voice_state" event about channel 11 came in after the reload started.
    view->voice.voice_state_generation = copy + 1;
    // The per-channel mark is what shields channel 11. Channel 10 has none, so it follows the
    // reply even though the overall voice counter moved too.
    view->voice.voice_channel_generation[11] = copy + 1;
    const std::uint64_t streams_copy = view->voice.stream_generation;
    view->voice.stream_generation = streams_copy + 1;
    view->voice.streams[4] = {{"id", 4}};
    // Kept for the last check: the reply's "now" must not move the offset, because the stream
    // counter it was asked under is out of date.
    const std::int64_t offset = view->session.server_clock_offset;

    // Of the five rows for channel 12 two survive. Stream id 0, the bare number 5 and 4294967296,
    // one past the 32-bit maximum, are dropped row by row without spoiling their neighbours, while
    // 4294967295 still fits. A "muted" that is text rather than a boolean reads as false. The
    // "bad" key in "voice_since" must not stop 42 from landing.
    const Json state = {
        {"now", 5'000'000'000'000},
        {"voice",
         {{"11", Json::array()},
          {"12",
           Json::array({{{"tid", "100000000000000001"}, {"login", "a"}, {"stream_id", 9}, {"muted", true}},
                        {{"tid", "100000000000000002"}, {"stream_id", 0}},
                        Json(5),
                        {{"tid", "100000000000000003"}, {"stream_id", 4294967296ll}},
                        {{"tid", "100000000000000004"}, {"stream_id", 4294967295ll}, {"muted", "yes"}}})}}},
        {"voice_since", {{"12", 42}, {"bad", 1}}},
        {"streams", Json::array({{{"id", 8}}})},
    };
    // Goes around the apply helper on purpose: the helper would read the bumped counters and the
    // reply would look current.
    apply_state_response(*view, state, copy, streams_copy, view->social.activity_state.presence_counter);
    // Channel 10 is known, absent from the reply: emptied, its start time gone.
    EXPECT_TRUE(view->voice.voice_states[10].empty());
    // Asks with contains because indexing a map would create the missing key and hide whether it
    // was removed.
    EXPECT_FALSE(view->voice.voice_since.contains(10));
    // Channel 11 changed after the copy: the reply leaves it alone.
    ASSERT_EQ(view->voice.voice_states[11].size(), 1u);
    const auto& members = view->voice.voice_states[12];
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].user.tid, "100000000000000001");
    EXPECT_TRUE(members[0].muted);
    EXPECT_EQ(members[1].stream_id, 4294967295u);
    EXPECT_FALSE(members[1].muted);
    EXPECT_EQ(view->voice.voice_since[12], 42);
    // The stream list and the clock come from before the newer events: kept.
    EXPECT_TRUE(view->voice.streams.contains(4));
    EXPECT_EQ(view->session.server_clock_offset, offset);
}

TEST_F(StateReply, PrefsWaitingToBeSavedStayLocal) {
    view->prefs.prefs = {{"ui", {{"theme", "light"}}}};
    view->prefs.pending_pref_paths = {{"ui", "theme"}};
    apply({{"prefs", {{"ui", {{"theme", "dark"}}}, {"media", {{"krisp", false}}}}}});
    EXPECT_EQ(view->prefs.prefs["ui"]["theme"], "light");
    EXPECT_TRUE(view->voice.noise_suppression);

    // With nothing waiting, the same krisp value goes through, and it has to reach the voice field
    // as well as the stored preferences.
    view->prefs.pending_pref_paths.clear();
    apply({{"prefs", {{"media", {{"krisp", false}}}}}});
    EXPECT_FALSE(view->voice.noise_suppression);
}

// Where the load chip stands, and a new figure asks for a frame only where the chip is drawn:
// nowhere, or under the settings window's or the server editor's opaque page, no frame comes.
TEST_F(StateReply, TheLoadChipStandsWhereItsPreferenceSaysAndOnlyThereDoItsFiguresAskForAFrame) {
    using enum LoadChipPlace;
    view->session.phase = ClientPhase::Main;
    view->servers.servers.push_back(Server{.id = 1});
    struct Case {
        const char* what;
        Json prefs;
        bool members;  // a server channel is open, with its member list
        LoadChipPlace place;
    };
    const auto chip = [](Json v) { return Json{{"ui", {{"perfChip", std::move(v)}}}}; };
    // Only a real boolean counts as a choice. A missing value, a text or the number 0 gives the
    // default: in the sidebar, but hidden once a member list is open. So 0 is not taken for false,
    // which hides the chip in both layouts, and only true moves it into the member list.
    const Case cases[] = {
        {"no preference", Json::object(), false, Sidebar},
        {"no preference, member list", Json::object(), true, Hidden},
        {"no chip under \"ui\"", {{"ui", Json::object()}}, false, Sidebar},
        {"true", chip(true), false, Sidebar},
        {"true, member list", chip(true), true, MemberList},
        {"a text", chip("да"), false, Sidebar},
        {"a text, member list", chip("да"), true, Hidden},
        {"zero", chip(0), false, Sidebar},
        {"false", chip(false), false, Hidden},
        {"false, member list", chip(false), true, Hidden},
    };
    // Goes up with each sample, so that no sample repeats the figure already stored and a missing
    // frame cannot be put down to an unchanged value.
    float cpu = 1;
    const auto sample_asks_for_frame = [&] {
        // Work posted by earlier steps runs before the count is taken, so the difference comes
        // from this sample alone.
        clock.run_posted();
        const auto before = view->render_requests;
        view->store_cpu_sample(CpuSample{.valid = true, .private_ws_mb = 40, .cpu_percent = cpu++});
        return view->render_requests > before;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view->prefs.prefs = c.prefs;
        view->servers.current_server = c.members ? std::optional<std::int64_t>(1) : std::nullopt;
        view->servers.current_channel = c.members ? std::optional<std::int64_t>(10) : std::nullopt;
        EXPECT_EQ(load_chip_place(*view), c.place);
        EXPECT_EQ(sample_asks_for_frame(), c.place != Hidden);
    }
    // Back to the first row's setup, where the chip stands in the sidebar. From here only the
    // covering page can be the reason that no frame is asked for.
    view->prefs.prefs = Json::object();
    view->servers.current_server.reset();
    view->servers.current_channel.reset();
    open_layer(view->layers, SettingsWindow{});
    EXPECT_FALSE(sample_asks_for_frame()) << "under the settings window";
    // Closed before the editor opens, so that each cover is tested by itself.
    close_layer<SettingsWindow>(view->layers);
    view->servers.editor.emplace();
    EXPECT_FALSE(sample_asks_for_frame()) << "under the server editor";
    view->servers.editor.reset();
    // With both covers gone a sample asks for a frame again, which shows that the two refusals
    // above came from the covers and not from the reset state.
    EXPECT_TRUE(sample_asks_for_frame());
}

// One field of the wrong type refuses the whole reply. The status and preferences beside it are
// well formed, and still must not be applied, so a reader never sees a half-updated view.
TEST_F(StateReply, UnreadableStateChangesNothing) {
    view->servers.servers.push_back(Server{.id = 1});
    view->servers.current_server = 1;
    view->servers.current_channel = 77;
    view->servers.unread[5] = 2;
    view->session.phase = ClientPhase::Main;
    EXPECT_FALSE(apply_state_response(*view, Json{{"servers", "not a list"}, {"me_status", "dnd"}, {"prefs", {{"a", 1}}}},
                                            view->voice.voice_state_generation, view->voice.stream_generation,
                                            view->social.activity_state.presence_counter));
    EXPECT_EQ(view->servers.servers.size(), 1u);
    EXPECT_EQ(view->servers.current_channel, 77);
    EXPECT_EQ(view->servers.unread[5], 2);
    // The test never set this; it is the status the view starts with.
    EXPECT_EQ(view->session.my_status, "online");
    EXPECT_FALSE(view->prefs.prefs.contains("a"));

    // A readable reply replaces the unread map instead of adding to it. The key "x" is no number
    // and is skipped without refusing the rest, so one entry remains and channel 5 goes from 2 to
    // 3.
    apply({{"servers", Json::array()}, {"unread", {{"5", 3}, {"x", 1}}}, {"me_status", "dnd"}});
    EXPECT_EQ(view->servers.unread.size(), 1u);
    EXPECT_EQ(view->servers.unread[5], 3);
    EXPECT_EQ(view->session.my_status, "dnd");
}

// Times 5, 9, 5 give the second conversation first, then the first and third in the order they
// arrived, since equal times must not swap.
TEST_F(StateReply, DirectMessagesSortNewestFirstAndStable) {
    auto dm = [](std::int64_t id, std::int64_t at) {
        return Json{{"id", id}, {"user", {{"tid", "u"}}}, {"last_at", at}};
    };
    apply_dm_list(*view, {{"dms", Json::array({dm(1000000001, 5), dm(1000000002, 9), dm(1000000003, 5)})}});
    ASSERT_EQ(view->social.dm_list.size(), 3u);
    EXPECT_EQ(view->social.dm_list[0].id, 1000000002);
    EXPECT_EQ(view->social.dm_list[1].id, 1000000001);
    EXPECT_EQ(view->social.dm_list[2].id, 1000000003);
    // A "dms" that is not an array leaves the shown list alone rather than emptying it.
    apply_dm_list(*view, {{"dms", "nope"}});
    EXPECT_EQ(view->social.dm_list.size(), 3u);
}

// Presence is merged: "gone" is missing from the reply and stays idle. Nicks are replaced: "old"
// disappears, and the entry whose value is the number 5 is skipped, leaving one name.
TEST_F(StateReply, FriendsPresenceAndNicks) {
    view->social.friend_presence["gone"] = "idle";
    view->social.friend_aliases["old"] = "x";
    apply_friends_presence(*view,
                           {{"friends", Json::array({{{"tid", "f1"}}})},
                            {"presence",
                             {{"a", {{"online", true}}},
                              {"b", {{"online", false}, {"status", "dnd"}}},
                              {"c", {{"online", true}, {"status", "idle"}}}}},
                            {"nicks", {{"f1", "друг"}, {"100000000000000001", 5}}}},
                           friends_list_ticket(*view));
    EXPECT_EQ(view->social.friends.size(), 1u);
    // Being online without a status counts as offline, and so does a status with online set to
    // false. Only "c", which has both, shows its status.
    EXPECT_EQ(view->social.friend_presence["a"], "offline");
    EXPECT_EQ(view->social.friend_presence["b"], "offline");
    EXPECT_EQ(view->social.friend_presence["c"], "idle");
    EXPECT_EQ(view->social.friend_presence["gone"], "idle");
    EXPECT_EQ(view->social.friend_aliases.size(), 1u);
    EXPECT_EQ(view->social.friend_aliases["f1"], "друг");

    // Without a "friends" array the reply is passed over as a whole: the shown friend stays, and
    // the incoming request beside it is not taken either.
    apply_friends_presence(*view, {{"incoming", Json::array({{{"tid", "r"}}})}}, friends_list_ticket(*view));
    EXPECT_EQ(view->social.friends.size(), 1u);
    EXPECT_TRUE(view->social.incoming_requests.empty());
}

// Friends lists land in any order: one asked for before a list already shown changes nothing, and
// one asked for before a friend's name was saved keeps its names to itself.
TEST_F(StateReply, AFriendsListOlderThanTheShownOneOrASavedNameLeavesThemStanding) {
    const auto list = [](std::vector<std::string> tids, Json nicks) {
        Json friends = Json::array();
        for (const std::string& t : tids) friends.push_back({{"tid", t}});
        return Json{{"friends", friends}, {"nicks", nicks}};
    };
    const auto tids = [&] {
        std::vector<std::string> out;
        for (const UserBrief& f : view->social.friends) out.push_back(f.tid);
        return out;
    };
    // The two declarations run left to right, so first is the older ticket. They are then applied
    // in reverse to act out replies that cross on the way.
    const std::uint64_t first = friends_list_ticket(*view), second = friends_list_ticket(*view);
    apply_friends_presence(*view, list({"f1", "f2"}, {{"f2", "два"}}), second);
    apply_friends_presence(*view, list({"f1"}, Json::object()), first);
    EXPECT_EQ(tids(), (std::vector<std::string>{"f1", "f2"})) << "the older list came last";
    EXPECT_EQ(view->social.friend_aliases, (std::unordered_map<std::string, std::string>{{"f2", "два"}}));

    // Asked for before the name is saved, shown after its reply: the new friend comes, the name stays.
    const std::uint64_t before_save = friends_list_ticket(*view);
    // Must come after before_save is drawn, since the order of the two is what marks that list's
    // names as out of date. The alias is then written by hand, as the call only notes the save.
    note_friend_name_saved(*view);
    view->social.friend_aliases["f2"] = "новое";
    // The two halves of one list are judged apart: f3 is new and appears, while the older name for
    // f2 is ignored.
    apply_friends_presence(*view, list({"f1", "f2", "f3"}, {{"f2", "два"}}), before_save);
    EXPECT_EQ(tids(), (std::vector<std::string>{"f1", "f2", "f3"}));
    EXPECT_EQ(view->social.friend_aliases.at("f2"), "новое");

    // A list asked for after the save brings the names again.
    apply_friends_presence(*view, list({"f1"}, Json::object()), friends_list_ticket(*view));
    EXPECT_EQ(tids(), (std::vector<std::string>{"f1"}));
    // A current list replaces the names completely, so an empty "nicks" object clears the saved
    // one.
    EXPECT_TRUE(view->social.friend_aliases.empty());
}

// Equal texts and role lists of one reply share their blocks across members and servers: an update
// of one user reaches that user's entry in every server and nobody else's.
TEST_F(StateReply, AUsersUpdateReachesTheirEntryInEveryServerAndNoOneElses) {
    // Two members built here differ only in tid and in the login made from it. Every other text is
    // equal, and long or non-ASCII, so a write through shared storage would show up in the wrong
    // entry.
    auto member = [](const char* tid, Json roles) {
        return Json{{"tid", tid},
                    {"login", std::string("a-rather-long-login-") + tid},
                    {"avatar", "0123456789abcdef.png"},
                    {"role", "member"},
                    {"display", "Александра Петровна"},
                    {"custom_status", "не беспокоить до вечера"},
                    {"roles", roles}};
    };
    Json servers = Json::array();
    for (std::int64_t id : {1, 2, 3}) {
        Json s = server_json(id);
        s["members"] =
            Json::array({member("100000000000000007", {5, 6}), member("100000000000000008", {5, 6})});
        s["roles"] = Json::array({{{"id", 5}, {"name", "a"}}, {{"id", 6}, {"name", "b"}}});
        servers.push_back(s);
    }
    apply({{"servers", servers}});
    ASSERT_EQ(view->servers.servers.size(), 3u);

    // The event names no server, so it has to reach user 7 in all three.
    view->dispatch_server_event({{"t", "profile_updated"},
                                 {"tid", "100000000000000007"},
                                 {"display", "Саша"},
                                 {"custom_status", "в отпуске до понедельника"},
                                 {"avatar", "fedcba9876543210.png"}});
    // A role gone from server 2 leaves its members there, and the same list elsewhere stays.
    view->dispatch_server_event(
        {{"t", "roles_updated"}, {"server_id", 2}, {"roles", Json::array({{{"id", 6}, {"name", "b"}}})}});
    for (const Server& s : view->servers.servers) {
        SCOPED_TRACE(s.id);
        ASSERT_EQ(s.members.size(), 2u);
        const Member &u7 = s.members[0], &u8 = s.members[1];
        EXPECT_EQ(u7.display, "Саша");
        EXPECT_EQ(u7.custom_status, "в отпуске до понедельника");
        EXPECT_EQ(u7.avatar, "fedcba9876543210.png");
        EXPECT_EQ(u7.login, "a-rather-long-login-100000000000000007");
        EXPECT_EQ(u8.display, "Александра Петровна");
        EXPECT_EQ(u8.custom_status, "не беспокоить до вечера");
        EXPECT_EQ(u8.avatar, "0123456789abcdef.png");
        // The event did not carry this field or the login, and a partial update must leave both as
        // they were.
        EXPECT_EQ(u7.role, "member");
        // Role 5 vanished from server 2 only, so [5, 6] becomes [6] there for both members and
        // stays whole in servers 1 and 3.
        const std::vector<std::int64_t> roles =
            s.id == 2 ? std::vector<std::int64_t>{6} : std::vector<std::int64_t>{5, 6};
        EXPECT_EQ(u7.roles, roles);
        EXPECT_EQ(u8.roles, roles);
    }
}

}  // namespace
}  // namespace tamvex::testing
