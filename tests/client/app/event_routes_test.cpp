// Every server event the client knows goes to exactly one feature, and none of them breaks on an
// event that carries nothing but its name.
#include "app/event_routes.h"
#include "app/chat/state.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/social/state.h"
#include "client/app/app_fixture.h"

#include <map>
#include <set>
#include <string>

namespace tamvex::testing {
namespace {

// The server events the client handles, with the feature that handles each.
const std::map<std::string, std::string> kKnownEvents = {
    {"message_new", "chat"},        {"message_edit", "chat"},       {"message_delete", "chat"},
    {"message_pin", "chat"},        {"message_reactions", "chat"},  {"typing", "chat"},
    {"hello", "session"},           {"error", "session"},           {"channel_new", "servers"},
    {"channel_updated", "servers"}, {"channel_deleted", "servers"}, {"channels_layout", "servers"},
    {"server_updated", "servers"},  {"server_deleted", "servers"},  {"roles_updated", "servers"},
    {"members_updated", "servers"}, {"voice_state", "voice"},       {"voice_joined", "voice"},
    {"speaking", "voice"},          {"media_started", "streams"},   {"media_ended", "streams"},
    {"quality_ack", "streams"},     {"stream_layer", "streams"},    {"keyframe_req", "streams"},
    {"stream_viewers", "streams"},  {"presence", "social"},         {"activity", "social"},
    {"friend_presence", "social"},  {"friend_request", "social"},   {"friend_accepted", "social"},
    {"profile_updated", "social"},  {"friend_removed", "social"},   {"friend_nick", "social"},
    {"stickers_changed", "picker"}, {"gif_favs", "picker"},
};

TEST(EventRoutes, EachKnownEventReachesExactlyOneFeature) {
    std::map<std::string, std::vector<std::string>> features_of;
    std::set<std::string> feature_names;
    for (const EventDispatcher& d : event_dispatchers()) {
        EXPECT_TRUE(feature_names.insert(std::string(d.feature)).second) << d.feature;
        for (const EventRoute& r : d.routes()) {
            EXPECT_NE(r.handle, nullptr) << r.name;
            features_of[std::string(r.name)].push_back(std::string(d.feature));
        }
    }
    for (const auto& [name, feature] : kKnownEvents) {
        EXPECT_EQ(features_of[name], std::vector<std::string>{feature}) << name;
        const EventRoute* route = find_event_route(name);
        ASSERT_NE(route, nullptr) << name;
        EXPECT_EQ(route->name, name);
    }
    // A route no one lists here is an event this test does not know of yet.
    for (const auto& [name, features] : features_of) EXPECT_TRUE(kKnownEvents.contains(name)) << name;
    EXPECT_EQ(find_event_route("pong"), nullptr);
    EXPECT_EQ(find_event_route(""), nullptr);
}

class EventRoutesView : public AppFixture {};

// What a signed-in view holds that the server's events write: the servers with their channels,
// members and roles, the loaded histories, the friends and requests, the own user and the open place.
struct Held {
    std::vector<Server> servers;
    std::optional<std::int64_t> server, channel;
    // Messages by value: a refresh that brings the same page again counts as no change.
    std::map<std::int64_t, std::vector<Message>> histories;
    std::vector<UserBrief> friends, incoming, outgoing;
    std::size_t dms = 0;
    UserBrief me;
};

Held held(const AppView& v) {
    Held h{v.servers.servers, v.servers.current_server,   v.servers.current_channel,  {},
           v.social.friends,  v.social.incoming_requests, v.social.outgoing_requests, v.social.dm_list.size(),
           v.session.me};
    for (const auto& [id, history] : v.chat.histories) h.histories[id] = history.messages;
    return h;
}

TEST_F(EventRoutesView, AnEventWithOnlyItsNameChangesNothingItCannotRead) {
    ASSERT_TRUE(save_demo_session());
    make_view();
    ASSERT_TRUE(run_until([&] { return signed_in(); }));
    const Held before = held(*view);
    ASSERT_FALSE(before.servers.empty());
    ASSERT_FALSE(before.histories.empty());
    for (const auto& [name, feature] : kKnownEvents) {
        view->dispatch_server_event(Json{{"t", name}});
        view->dispatch_server_event(Json{{"t", name}, {"server_id", "x"}, {"channel_id", Json::array()}});
    }
    ASSERT_TRUE(run_until([&] { return side_tasks_done(); }));
    const Held after = held(*view);
    EXPECT_TRUE(after.servers == before.servers);
    EXPECT_EQ(after.server, before.server);
    EXPECT_EQ(after.channel, before.channel);
    EXPECT_TRUE(after.histories == before.histories);
    EXPECT_TRUE(after.friends == before.friends);
    EXPECT_TRUE(after.incoming == before.incoming);
    EXPECT_TRUE(after.outgoing == before.outgoing);
    EXPECT_EQ(after.dms, before.dms);
    EXPECT_TRUE(after.me == before.me);
}

}  // namespace
}  // namespace tamvex::testing
