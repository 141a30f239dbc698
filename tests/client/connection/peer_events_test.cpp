// What one session's doings show the others: typing relayed to those who see the channel, and
// presence as accounts connect and go.
#include "client/connection/ws_fixture.h"

namespace tamvex::testing {
namespace {

using Json = nlohmann::ordered_json;

// u1 and u2 share a server and are friends; u3 is in another server only.
class PeerEventsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fx.add_account("u2");
        fx.add_account("u3");
        fx.server().with_model([](vdrm_test::Model& m) {
            m.accounts["u2"].display = "Вторая";
            m.accounts["u2"].status = "dnd";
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
            m.servers = {srv(1, 100, {"u1", "u2"}), srv(2, 200, {"u2", "u3"})};
            m.friends["u1"] = {"u2"};
            m.friends["u2"] = {"u1"};
        });
    }

    std::unique_ptr<WsFixture::Client> connect(const std::string& tid) {
        auto c = fx.connect(fx.options(), tid == "u1" ? fx.token() : fx.add_account(tid));
        EXPECT_TRUE(c->wait<SessionEvent::Connected>());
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

    WsFixture fx;
};

TEST_F(PeerEventsTest, TypingReachesThoseWhoSeeTheChannel) {
    auto u1 = connect("u1");
    auto u2 = connect("u2");
    auto u3 = connect("u3");
    ASSERT_TRUE(fx.hub().wait_until([&] { return fx.hub().open_sessions() == 3; }, 2s));
    u2->conn->send_json({{"t", "typing"}, {"channel_id", 100}});
    const auto seen = next(*u1, "typing");
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, (Json{{"t", "typing"},
                           {"channel_id", 100},
                           {"tid", "u2"},
                           {"display", "Вторая"},
                           {"login", "login-u2"}}));
    // A channel of no server, an id that is no number and a message named by no text reach nobody;
    // one of the other server only its members; the typer never hears itself.
    for (const Json& id : {Json(999), Json("100")})
        u1->conn->send_json({{"t", "typing"}, {"channel_id", id}});
    u1->conn->send_json({{"t", 7}, {"channel_id", 100}});  // a name that is no text is passed over
    u2->conn->send_json({{"t", "typing"}, {"channel_id", 200}});
    const auto in_other = next(*u3, "typing");
    ASSERT_TRUE(in_other);
    EXPECT_EQ((*in_other)["channel_id"], 200);
    EXPECT_EQ((*in_other)["tid"], "u2");
    EXPECT_FALSE(next(*u1, "typing", 300ms));
    EXPECT_FALSE(next(*u3, "typing", 100ms));
    // And the bad ones left u1 heard: its next notice is the first u2 gets.
    u1->conn->send_json({{"t", "typing"}, {"channel_id", 100}});
    const auto after = next(*u2, "typing");
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)["tid"], "u1");
}

TEST_F(PeerEventsTest, PresenceFollowsConnections) {
    auto u1 = connect("u1");
    const auto alone = next(*u1, "presence");
    ASSERT_TRUE(alone);
    EXPECT_EQ(
        *alone,
        (Json{{"t", "presence"}, {"server_id", 1}, {"online", {"u1"}}, {"statuses", {{"u1", "online"}}}}));

    auto u2 = connect("u2");
    const auto both = next(*u1, "presence");
    ASSERT_TRUE(both);
    EXPECT_EQ((*both)["online"], Json({"u1", "u2"}));
    EXPECT_EQ((*both)["statuses"], (Json{{"u1", "online"}, {"u2", "dnd"}}));
    const auto friend_on = next(*u1, "friend_presence");
    ASSERT_TRUE(friend_on);
    EXPECT_EQ(*friend_on,
              (Json{{"t", "friend_presence"}, {"tid", "u2"}, {"online", true}, {"status", "dnd"}}));
    // The newcomer learns both of its servers.
    std::set<std::int64_t> servers;
    for (int i = 0; i < 2; ++i)
        if (auto p = next(*u2, "presence")) servers.insert((*p)["server_id"].get<std::int64_t>());
    EXPECT_EQ(servers, (std::set<std::int64_t>{1, 2}));

    // A second session of an account already online tells only itself.
    auto u2_again = connect("u2");
    EXPECT_TRUE(next(*u2_again, "presence"));
    EXPECT_FALSE(next(*u1, "presence", 300ms));

    u2_again->conn->stop_all_media();
    ASSERT_TRUE(fx.hub().wait_until([&] { return fx.hub().open_sessions() == 2; }, 3s));
    EXPECT_FALSE(next(*u1, "presence", 300ms));
    u2->conn->stop_all_media();
    const auto gone = next(*u1, "presence");
    ASSERT_TRUE(gone);
    EXPECT_EQ((*gone)["online"], Json({"u1"}));
    const auto friend_off = next(*u1, "friend_presence");
    ASSERT_TRUE(friend_off);
    EXPECT_EQ((*friend_off)["online"], false);
}

}  // namespace
}  // namespace tamvex::testing
