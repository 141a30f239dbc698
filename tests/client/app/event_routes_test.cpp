// Every server event the client knows goes to exactly one feature, and none of them breaks on an
// event that carries nothing but its name; every session event goes to the features that take it,
// in their order.
#include "app/event_routes.h"
#include "app/chat/commands.h"
#include "app/chat/state.h"
#include "app/nav/commands.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/session_event_routes.h"
#include "app/social/state.h"
#include "client/app/app_fixture.h"

#include <limits>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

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

// The session events by kind (the index in SessionEvent::Kind), with the features that take each in
// the order they run: the session's own state first, the state load after every feature took a loss.
const std::map<std::size_t, std::vector<std::string>> kSessionEventFeatures = {
    {SessionEvent::Kind{SessionEvent::Connected{}}.index(), {"session", "social", "voice", "streams"}},
    {SessionEvent::Kind{SessionEvent::ConnectionLost{}}.index(),
     {"session", "social", "streams", "voice", "session"}},
    {SessionEvent::Kind{SessionEvent::RoundTrip{}}.index(), {"session"}},
    {SessionEvent::Kind{SessionEvent::ServerMessage{}}.index(), {"session"}},
    {SessionEvent::Kind{SessionEvent::SessionExpired{}}.index(), {"session"}},
    {SessionEvent::Kind{SessionEvent::VoiceFailed{}}.index(), {"voice"}},
    {SessionEvent::Kind{SessionEvent::MicFailed{}}.index(), {"voice"}},
    {SessionEvent::Kind{SessionEvent::OutputFallback{}}.index(), {"voice"}},
    {SessionEvent::Kind{SessionEvent::SpeakingLevel{}}.index(), {"voice"}},
    {SessionEvent::Kind{SessionEvent::VoiceNotice{}}.index(), {"voice"}},
    {SessionEvent::Kind{SessionEvent::MetricsLoaded{}}.index(), {"voice"}},
    {SessionEvent::Kind{SessionEvent::Hotkey{}}.index(), {"voice"}},
    {SessionEvent::Kind{SessionEvent::HotkeyRefused{}}.index(), {"voice"}},
    {SessionEvent::Kind{SessionEvent::CaptureStarted{}}.index(), {"streams"}},
    {SessionEvent::Kind{SessionEvent::PreviewReady{}}.index(), {"streams"}},
    {SessionEvent::Kind{SessionEvent::CaptureAudioUnavailable{}}.index(), {"streams"}},
    {SessionEvent::Kind{SessionEvent::CaptureEnded{}}.index(), {"streams"}},
    {SessionEvent::Kind{SessionEvent::WatchFrame{}}.index(), {"streams"}},
    {SessionEvent::Kind{SessionEvent::WatchEnded{}}.index(), {"streams"}},
    {SessionEvent::Kind{SessionEvent::WindowThumbnails{}}.index(), {"streams"}},
};

TEST(SessionEventRoutes, EachKindReachesItsFeaturesInTheirOrder) {
    EXPECT_EQ(kSessionEventFeatures.size(), std::variant_size_v<SessionEvent::Kind>);
    std::map<std::size_t, std::vector<std::string>> features_of;
    for (const SessionEventRoute& r : session_event_table()) {
        EXPECT_NE(r.handle, nullptr) << r.feature;
        EXPECT_LT(r.kind, std::variant_size_v<SessionEvent::Kind>) << r.feature;
        features_of[r.kind].push_back(std::string(r.feature));
    }
    EXPECT_EQ(features_of, kSessionEventFeatures);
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

// Ids the records cannot hold make the record unreadable, and typing in a channel the client does
// not know is dropped: neither leaves anything behind.
TEST_F(EventRoutesView, IdsOutOfRangeAndUnknownChannelsLeaveNothingBehind) {
    ASSERT_TRUE(save_demo_session());
    make_view();
    ASSERT_TRUE(run_until([&] {
        if (view->session.phase == ClientPhase::Main && view->servers.current_channel != 100 &&
            view->servers.find_channel(100).channel)
            open_channel(*view, 100);
        auto h = view->chat.histories.find(100);
        return signed_in() && h != view->chat.histories.end() && h->second.loaded;
    }));
    const auto message = [](Json id, Json channel, std::string content) {
        return Json{{"t", "message_new"},
                    {"server_id", 1},
                    {"message",
                     {{"id", std::move(id)},
                      {"channel_id", std::move(channel)},
                      {"author", "100000000000000002"},
                      {"login", "alice"},
                      {"content", std::move(content)},
                      {"attachments", Json::array()},
                      {"created_at", 1}}}};
    };
    const auto& history = view->chat.histories.at(100).messages;
    const std::size_t before = history.size();
    for (const Json& bad : {Json(std::uint64_t(1) << 63), Json(std::numeric_limits<std::uint64_t>::max()),
                            Json(1e30), Json("99999999999999999999"), Json(Json::array())}) {
        view->dispatch_server_event(message(bad, 100, "не отсюда"));
        view->dispatch_server_event(message(7'000'001, bad, "не отсюда"));
    }
    EXPECT_EQ(history.size(), before);
    view->dispatch_server_event(message(7'000'002, 100, "новое"));
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.back().id, 7'000'002) << "a later message is the newest";

    const auto& channels = view->servers.find_server(1)->channels;
    const std::size_t listed = channels.size();
    // A text that is no number reads as no id at all: a channel without one is none either.
    for (const Json& bad : {Json(std::uint64_t(1) << 63), Json(1e30), Json("99999999999999999999"),
                            Json(true), Json::object()}) {
        view->dispatch_server_event(
            {{"t", "channel_new"},
             {"server_id", 1},
             {"channel", {{"id", bad}, {"server_id", 1}, {"name", "чужой"}, {"kind", "text"}}}});
        view->dispatch_server_event(
            {{"t", "channel_new"},
             {"server_id", 1},
             {"channel", {{"id", 555}, {"server_id", bad}, {"name", "чужой"}, {"kind", "text"}}}});
        view->dispatch_server_event({{"t", "channel_updated"}, {"channel_id", bad}, {"name", "чужой"}});
    }
    view->dispatch_server_event(
        {{"t", "channel_new"},
         {"server_id", 1},
         {"channel", {{"id", "канал"}, {"server_id", 1}, {"name", "чужой"}, {"kind", "text"}}}});
    EXPECT_EQ(channels.size(), listed);
    for (const Channel& c : channels) EXPECT_NE(c.name, "чужой") << c.id;

    for (const std::int64_t channel : {std::int64_t(424242), std::int64_t(100)})
        view->dispatch_server_event(
            {{"t", "typing"}, {"channel_id", channel}, {"tid", "100000000000000002"}, {"login", "alice"}});
    EXPECT_FALSE(view->chat.typing.contains(424242));
    EXPECT_EQ(view->chat.typing[100].size(), 1u);
}

}  // namespace
}  // namespace tamvex::testing
