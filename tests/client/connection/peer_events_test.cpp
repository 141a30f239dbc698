// What one session's doings show the others: typing relayed to those who see the channel, presence
// as accounts connect and go, a share's watchers, and sticker pack edits.
#include "client/connection/ws_fixture.h"
#include "net/api_client.h"

namespace tamvex::testing {
namespace {

using Json = nlohmann::ordered_json;

// 100000000000000001 and 100000000000000002 share a server and are friends; 100000000000000003 is in another
// server only.
class PeerEventsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fx.add_account("100000000000000002");
        fx.add_account("100000000000000003");
        fx.server().with_model([](vdrm_test::Model& m) {
            m.accounts["100000000000000002"].display = "Вторая";
            m.accounts["100000000000000002"].status = "dnd";
            const auto srv = [](int id, int channel, std::vector<const char*> tids) {
                Json members = Json::array();
                for (const char* t : tids)
                    members.push_back({{"tid", t}, {"role", ""}, {"roles", Json::array()}});
                return Json{
                    {"id", id},
                    {"name", "s"},
                    {"channels", Json::array({{{"id", channel}, {"server_id", id}, {"kind", "text"}}})},
                    {"categories", Json::array()},
                    {"members", members}};
            };
            m.servers = {srv(1, 100, {"100000000000000001", "100000000000000002"}),
                         srv(2, 200, {"100000000000000002", "100000000000000003"})};
            m.friends["100000000000000001"] = {"100000000000000002"};
            m.friends["100000000000000002"] = {"100000000000000001"};
        });
    }

    std::unique_ptr<WsFixture::Client> connect(const std::string& tid) {
        auto c = fx.connect(fx.options(), tid == "100000000000000001" ? fx.token() : fx.add_account(tid));
        EXPECT_TRUE(c->wait<SessionEvent::Connected>());
        // The client sees its handshake done before the hub has filed the session, and what the
        // test asks next of the server may come between.
        EXPECT_TRUE(fx.hub().wait_until([&] { return fx.hub().connected(tid); }, 3s)) << tid;
        return c;
    }

    // The next server event named `t`; those of other names are passed over.
    static std::optional<Json> next(WsFixture::Client& c, const std::string& t,
                                    std::chrono::milliseconds timeout = 3s) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            auto e =
                c.wait<SessionEvent::ServerMessage>(std::chrono::duration_cast<std::chrono::milliseconds>(
                    until - std::chrono::steady_clock::now()));
            if (!e) break;
            if (e->value.value("t", "") == t) return e->value;
        }
        return std::nullopt;
    }

    static void join_voice(std::initializer_list<WsFixture::Client*> clients, std::int64_t channel) {
        for (auto* c : clients) c->conn->send_json({{"t", "join_voice"}, {"channel_id", channel}});
    }

    // `owner` shares: the stream's record as `other` heard of it.
    static std::optional<Json> share(WsFixture::Client& owner, WsFixture::Client& other) {
        owner.conn->send_json({{"t", "media_start"}, {"video", {{"codec", "avc1.42e01f"}}}});
        auto started = next(other, "media_started");
        return started ? std::optional<Json>((*started)["stream"]) : std::nullopt;
    }

    // The next notice of who watches, without its name.
    static std::optional<Json> viewers(WsFixture::Client& c) {
        auto e = next(c, "stream_viewers");
        if (e) e->erase("t");
        return e;
    }

    WsFixture fx;
};

TEST_F(PeerEventsTest, TypingReachesThoseWhoSeeTheChannel) {
    auto u1 = connect("100000000000000001");
    auto u2 = connect("100000000000000002");
    auto u3 = connect("100000000000000003");
    ASSERT_TRUE(fx.hub().wait_until([&] { return fx.hub().open_sessions() == 3; }, 2s));
    u2->conn->send_json({{"t", "typing"}, {"channel_id", 100}});
    const auto seen = next(*u1, "typing");
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, (Json{{"t", "typing"},
                           {"channel_id", 100},
                           {"tid", "100000000000000002"},
                           {"display", "Вторая"},
                           {"login", "login-100000000000000002"}}));
    // A channel of no server, an id that is no number and a message named by no text reach nobody;
    // one of the other server only its members; the typer never hears itself.
    for (const Json& id : {Json(999), Json("100")})
        u1->conn->send_json({{"t", "typing"}, {"channel_id", id}});
    u1->conn->send_json({{"t", 7}, {"channel_id", 100}});  // a name that is no text is passed over
    u2->conn->send_json({{"t", "typing"}, {"channel_id", 200}});
    const auto in_other = next(*u3, "typing");
    ASSERT_TRUE(in_other);
    EXPECT_EQ((*in_other)["channel_id"], 200);
    EXPECT_EQ((*in_other)["tid"], "100000000000000002");
    EXPECT_FALSE(next(*u1, "typing", 300ms));
    EXPECT_FALSE(next(*u3, "typing", 100ms));
    // And the bad ones left 100000000000000001 heard: its next notice is the first 100000000000000002 gets.
    u1->conn->send_json({{"t", "typing"}, {"channel_id", 100}});
    const auto after = next(*u2, "typing");
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)["tid"], "100000000000000001");
}

TEST_F(PeerEventsTest, PresenceFollowsConnections) {
    auto u1 = connect("100000000000000001");
    const auto alone = next(*u1, "presence");
    ASSERT_TRUE(alone);
    EXPECT_EQ(*alone, (Json{{"t", "presence"},
                            {"server_id", 1},
                            {"online", {"100000000000000001"}},
                            {"statuses", {{"100000000000000001", "online"}}}}));

    auto u2 = connect("100000000000000002");
    const auto both = next(*u1, "presence");
    ASSERT_TRUE(both);
    EXPECT_EQ((*both)["online"], Json({"100000000000000001", "100000000000000002"}));
    EXPECT_EQ((*both)["statuses"], (Json{{"100000000000000001", "online"}, {"100000000000000002", "dnd"}}));
    const auto friend_on = next(*u1, "friend_presence");
    ASSERT_TRUE(friend_on);
    EXPECT_EQ(
        *friend_on,
        (Json{{"t", "friend_presence"}, {"tid", "100000000000000002"}, {"online", true}, {"status", "dnd"}}));
    // The newcomer learns both of its servers.
    std::set<std::int64_t> servers;
    for (int i = 0; i < 2; ++i)
        if (auto p = next(*u2, "presence")) servers.insert((*p)["server_id"].get<std::int64_t>());
    EXPECT_EQ(servers, (std::set<std::int64_t>{1, 2}));

    // A second session of an account already online tells only itself.
    auto u2_again = connect("100000000000000002");
    EXPECT_TRUE(next(*u2_again, "presence"));
    EXPECT_FALSE(next(*u1, "presence", 300ms));

    u2_again->conn->stop_all_media();
    ASSERT_TRUE(fx.hub().wait_until([&] { return fx.hub().open_sessions() == 2; }, 3s));
    EXPECT_FALSE(next(*u1, "presence", 300ms));
    u2->conn->stop_all_media();
    const auto gone = next(*u1, "presence");
    ASSERT_TRUE(gone);
    EXPECT_EQ((*gone)["online"], Json({"100000000000000001"}));
    const auto friend_off = next(*u1, "friend_presence");
    ASSERT_TRUE(friend_off);
    EXPECT_EQ((*friend_off)["online"], false);
}

TEST_F(PeerEventsTest, AShareHearsWhoWatchesItAsWatchersComeAndGo) {
    auto u1 = connect("100000000000000001");
    auto u2 = connect("100000000000000002");
    auto u3 = connect("100000000000000003");
    join_voice({u1.get(), u2.get(), u3.get()}, 300);
    const auto started = share(*u1, *u2);
    ASSERT_TRUE(started);
    const Json stream = (*started)["id"];

    u2->conn->send_json({{"t", "watch"}, {"stream_id", stream}, {"q", "src"}});
    const Json u2_joined{{"stream_id", stream},
                         {"viewers", 1},
                         {"tids", {"100000000000000002"}},
                         {"join", "100000000000000002"}};
    EXPECT_EQ(viewers(*u1), u2_joined);
    EXPECT_EQ(viewers(*u2), u2_joined);
    // A second watch of the same stream (a change of layer) and a watch of no stream tell nobody.
    u2->conn->send_json({{"t", "watch"}, {"stream_id", stream}, {"q", "low"}});
    u2->conn->send_json({{"t", "watch"}, {"stream_id", 424242}, {"q", "src"}});
    u3->conn->send_json({{"t", "watch"}, {"stream_id", stream}, {"q", "src"}});
    EXPECT_EQ(viewers(*u1), (Json{{"stream_id", stream},
                                  {"viewers", 2},
                                  {"tids", {"100000000000000002", "100000000000000003"}},
                                  {"join", "100000000000000003"}}));

    u2->conn->send_json({{"t", "unwatch"}, {"stream_id", stream}});
    EXPECT_EQ(viewers(*u1), (Json{{"stream_id", stream},
                                  {"viewers", 1},
                                  {"tids", {"100000000000000003"}},
                                  {"leave", "100000000000000002"}}));
    // A watcher whose connection goes leaves the count as an unwatch would.
    u3->conn->stop_all_media();
    EXPECT_EQ(viewers(*u1), (Json{{"stream_id", stream},
                                  {"viewers", 0},
                                  {"tids", Json::array()},
                                  {"leave", "100000000000000003"}}));
    EXPECT_FALSE(next(*u1, "stream_viewers", 300ms));
}

TEST_F(PeerEventsTest, LeavingVoiceEndsTheSessionsWatches) {
    auto u1 = connect("100000000000000001");
    auto u2 = connect("100000000000000002");
    join_voice({u1.get(), u2.get()}, 100);
    const auto started = share(*u2, *u1);
    ASSERT_TRUE(started);
    const Json stream = (*started)["id"];
    u1->conn->send_json({{"t", "watch"}, {"stream_id", stream}, {"q", "src"}});
    ASSERT_TRUE(viewers(*u2));

    // No "unwatch" first: the leave itself ends the watch, and the share's owner hears it.
    u1->conn->send_json({{"t", "leave_voice"}});
    EXPECT_EQ(viewers(*u2), (Json{{"stream_id", stream},
                                  {"viewers", 0},
                                  {"tids", Json::array()},
                                  {"leave", "100000000000000001"}}));
    // Back in the call, a watch is a new one again.
    join_voice({u1.get()}, 100);
    u1->conn->send_json({{"t", "watch"}, {"stream_id", stream}, {"q", "src"}});
    EXPECT_EQ(viewers(*u2), (Json{{"stream_id", stream},
                                  {"viewers", 1},
                                  {"tids", {"100000000000000001"}},
                                  {"join", "100000000000000001"}}));
}

// What a session that signs in during a call loads: the calls and shares of its own servers' channels,
// as the sessions hold them, beside the members the model seats there.
TEST_F(PeerEventsTest, TheStateReplyHoldsTheCallsAndSharesOfTheAccountsServers) {
    fx.server().with_model([](vdrm_test::Model& m) {
        m.voice["200"] =
            Json::array({Json{{"tid", "100000000000000009"}, {"login", "kept"}, {"stream_id", 7}}});
        m.voice_since["200"] = 12345;
        m.voice["999"] =
            Json::array({Json{{"tid", "100000000000000009"}, {"stream_id", 8}}});  // a channel of no server
    });
    auto u1 = connect("100000000000000001");
    auto u2 = connect("100000000000000002");
    auto u3 = connect("100000000000000003");
    join_voice({u1.get(), u2.get()}, 100);
    join_voice({u3.get()}, 200);
    u3->conn->send_json({{"t", "muted"}, {"muted", true}});
    const auto started = share(*u2, *u1);
    ASSERT_TRUE(started);
    const Json stream = *started;
    u1->conn->send_json({{"t", "watch"}, {"stream_id", stream["id"]}, {"q", "src"}});
    ASSERT_TRUE(fx.hub().wait_until(
        [&] {
            const vdrm_test::WsCalls calls = fx.hub().calls();
            return calls.seats.size() == 3 && calls.seats.back().muted && calls.streams.size() == 1 &&
                   calls.streams[0]["viewers"] == 1;
        },
        3s));

    const auto state = [&](const std::string& tid) -> Json {
        ApiClient c(fx.server().base_url(), ApiClientOptions{fx.server().ca_file()});
        c.set_token(tid == "100000000000000001" ? fx.token() : fx.add_account(tid));
        ApiResult r = c.get("/state");
        return r.has_value() ? *r : Json();
    };
    const auto seat = [](const char* tid, const char* display, const Json& stream_id, bool muted) {
        return Json{{"tid", tid},          {"login", std::string("login-") + tid},
                    {"avatar", ""},        {"display", display},
                    {"custom_status", ""}, {"stream_id", stream_id},
                    {"muted", muted}};
    };
    const Json one = state("100000000000000001");
    ASSERT_TRUE(one["voice"].is_object());
    ASSERT_EQ(one["voice"].size(), 1u) << one["voice"].dump();
    const Json& in_call = one["voice"]["100"];
    ASSERT_EQ(in_call.size(), 2u);
    EXPECT_EQ(in_call[1], seat("100000000000000002", "Вторая", in_call[1]["stream_id"], false));
    EXPECT_GE(in_call[0]["stream_id"].get<std::int64_t>(), 1);
    EXPECT_NE(in_call[0]["stream_id"], in_call[1]["stream_id"]);
    EXPECT_GT(one["voice_since"]["100"].get<std::int64_t>(), 0);
    EXPECT_FALSE(one["voice_since"].contains("200"));
    Json shared = stream;
    shared["viewers"] = 1;
    shared["viewerTids"] = {"100000000000000001"};
    EXPECT_EQ(one["streams"], Json::array({shared}));

    // 100000000000000003 is in the other server only: its call, the model's member first, and none of the
    // share.
    const Json three = state("100000000000000003");
    ASSERT_EQ(three["voice"].size(), 1u) << three["voice"].dump();
    const Json& other = three["voice"]["200"];
    ASSERT_EQ(other.size(), 2u);
    EXPECT_EQ(other[0], (Json{{"tid", "100000000000000009"}, {"login", "kept"}, {"stream_id", 7}}));
    EXPECT_EQ(other[1], seat("100000000000000003", "", other[1]["stream_id"], true));
    EXPECT_EQ(three["voice_since"], (Json{{"200", 12345}}));
    EXPECT_EQ(three["streams"], Json::array());

    // The share's end and a leave show in the next load.
    u2->conn->send_json({{"t", "leave_voice"}});
    ASSERT_TRUE(fx.hub().wait_until([&] { return fx.hub().calls().seats.size() == 2; }, 3s));
    const Json after = state("100000000000000002");
    EXPECT_EQ(after["voice"]["100"].size(), 1u);
    EXPECT_EQ(after["voice"]["100"][0]["tid"], "100000000000000001");
    EXPECT_EQ(after["voice"]["200"].size(), 2u);
    EXPECT_EQ(after["streams"], Json::array());
}

// The invite preview counts the members of the server that are online as others see them.
TEST_F(PeerEventsTest, TheInvitePreviewCountsTheMembersOnline) {
    fx.server().with_model([](vdrm_test::Model& m) {
        m.invites.push_back(Json{{"code", "Count2"},
                                 {"server_id", 2},
                                 {"max_uses", 0},
                                 {"uses", 0},
                                 {"expires_at", nullptr},
                                 {"inviter", m.user_brief("100000000000000002")}});
    });
    ApiClient viewer(fx.server().base_url(), ApiClientOptions{fx.server().ca_file()});
    viewer.set_token(fx.token());  // not a member of server 2
    const auto preview = [&]() -> Json {
        ApiResult r = viewer.get("/invites/Count2");
        return r.has_value() ? (*r)["invite"]["server"] : Json();
    };
    EXPECT_EQ(preview()["online"], 0) << "no member has a session open";
    EXPECT_EQ(preview()["members"], 2);
    auto u2 = connect("100000000000000002");
    EXPECT_EQ(preview()["online"], 1) << "a member in do-not-disturb is online";
    fx.server().with_model(
        [](vdrm_test::Model& m) { m.accounts["100000000000000003"].status = "invisible"; });
    auto u3 = connect("100000000000000003");
    EXPECT_EQ(preview()["online"], 1) << "an invisible member is offline to others";
    u2->conn->stop_all_media();
    ASSERT_TRUE(fx.hub().wait_until([&] { return !fx.hub().connected("100000000000000002"); }, 3s));
    EXPECT_EQ(preview()["online"], 0);
}

// The state reply counts, per channel, the messages of others after the account's read mark, and of
// those the ones that mention it (by its id, everyone, those here or a role it holds; every message
// of a conversation is to it).
TEST_F(PeerEventsTest, TheStateReplyCountsWhatEachAccountHasNotRead) {
    constexpr std::int64_t kDm = 1000000005;
    const auto post = [&](std::int64_t channel, const char* tid, Json mentions = Json::array()) {
        fx.server().with_model([&](vdrm_test::Model& m) {
            Json msg = m.new_message(channel, tid, "x", 1);
            msg["mentions"] = mentions;
            m.messages[channel].push_back(std::move(msg));
        });
    };
    fx.server().with_model([&](vdrm_test::Model& m) {
        m.servers[0]["members"][0]["roles"] = {7};
        m.dms = {Json{{"id", kDm}, {"user", m.user_brief("100000000000000002")}, {"last_at", 1}}};
    });
    post(100, "100000000000000002");
    post(100, "100000000000000001", {"100000000000000001"});  // its own: never unread
    post(100, "100000000000000002", {"&7"});
    post(100, "100000000000000002", {"&8", "100000000000000003"});
    post(100, "100000000000000002", {"*"});
    post(100, "100000000000000002", {"+"});
    post(200, "100000000000000002", {"*"});  // a server 100000000000000001 is not in
    post(kDm, "100000000000000002");
    const auto counts = [&](const std::string& tid) -> Json {
        ApiClient c(fx.server().base_url(), ApiClientOptions{fx.server().ca_file()});
        c.set_token(tid == "100000000000000001" ? fx.token() : fx.add_account(tid));
        ApiResult r = c.get("/state");
        return r.has_value() ? Json{(*r)["unread"], (*r)["mentions"]} : Json();
    };
    EXPECT_EQ(counts("100000000000000001"),
              Json::parse(R"([{"100": 5, "1000000005": 1}, {"100": 3, "1000000005": 1}])"));
    EXPECT_EQ(counts("100000000000000002"), Json::parse(R"([{"100": 1}, {}])"));
    EXPECT_EQ(counts("100000000000000003"), Json::parse(R"([{"200": 1}, {"200": 1}])"));

    // A read mark covers what the channel holds then; a later message counts again.
    ApiClient one(fx.server().base_url(), ApiClientOptions{fx.server().ca_file()});
    one.set_token(fx.token());
    ASSERT_TRUE(one.send_json(HttpMethod::Post, "/channels/100/read", Json::object()).has_value());
    EXPECT_EQ(counts("100000000000000001"), Json::parse(R"([{"1000000005": 1}, {"1000000005": 1}])"));
    EXPECT_EQ(counts("100000000000000002"), Json::parse(R"([{"100": 1}, {}])")) << "another's mark";
    post(100, "100000000000000002");
    EXPECT_EQ(counts("100000000000000001"),
              Json::parse(R"([{"100": 1, "1000000005": 1}, {"1000000005": 1}])"));
}

TEST_F(PeerEventsTest, APackEditReachesEveryoneWhoListsThePackAndAnInstallOnlyTheInstaller) {
    const std::string t2 = fx.add_account("100000000000000002"), t3 = fx.add_account("100000000000000003");
    fx.server().with_model([](vdrm_test::Model& m) {
        m.sticker_packs = {
            Json{{"id", 7}, {"name", "коты"}, {"owner", "100000000000000001"}, {"stickers", Json::array()}},
            Json{{"id", 8}, {"name", "псы"}, {"owner", "100000000000000003"}, {"stickers", Json::array()}}};
        m.sticker_packs_for_all = {7};
        m.sticker_uninstalls["100000000000000003"] = {
            7};  // 100000000000000003 took the shared pack off its list
    });
    auto u1 = connect("100000000000000001");
    auto u2 = fx.connect(fx.options(), t2);
    auto u3 = fx.connect(fx.options(), t3);
    ASSERT_TRUE(u2->wait<SessionEvent::Connected>() && u3->wait<SessionEvent::Connected>());
    ASSERT_TRUE(fx.hub().wait_until([&] { return fx.hub().open_sessions() == 3; }, 2s));
    const auto api = [&](const std::string& token) {
        ApiClient c(fx.server().base_url(), ApiClientOptions{fx.server().ca_file()});
        c.set_token(token);
        return c;
    };

    ASSERT_TRUE(api(fx.token()).send_json(HttpMethod::Patch, "/stickers/packs/7", Json{{"name", "кошки"}}));
    EXPECT_TRUE(next(*u1, "stickers_changed"));
    EXPECT_TRUE(next(*u2, "stickers_changed"));
    EXPECT_FALSE(next(*u3, "stickers_changed", 300ms));

    // Taking a pack changes only the taker's own list.
    ASSERT_TRUE(api(t2).send_json(HttpMethod::Post, "/stickers/packs/8/install", Json::object()));
    EXPECT_TRUE(next(*u2, "stickers_changed"));
    EXPECT_FALSE(next(*u1, "stickers_changed", 300ms));
    EXPECT_FALSE(next(*u3, "stickers_changed", 100ms));

    // The owner deletes a pack: those who listed it hear, though it is gone from every list now.
    ASSERT_TRUE(api(t3).send_json(HttpMethod::Delete, "/stickers/packs/8", Json::object()));
    EXPECT_TRUE(next(*u3, "stickers_changed"));
    EXPECT_TRUE(next(*u2, "stickers_changed"));
    EXPECT_FALSE(next(*u1, "stickers_changed", 300ms));
}

}  // namespace
}  // namespace tamvex::testing
