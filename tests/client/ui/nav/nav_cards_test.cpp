/*
 * Drives the member list, activity lines, profile card, friend removal and voice popup, mostly
 * through clicks on element ids, then checks the view state, the node tree and the server's
 * request log. Served data and routes are changed before open(), since the client loads them at
 * start. Presence, activities and voice members are written straight into the view after open(),
 * and redraw() makes them visible. Requests and replies that take a round trip to the server are
 * awaited, while purely local changes are checked right after settle().
 */
#include "nav_fixture.h"

#include "app/chat/commands.h"
#include "app/layers/commands.h"
#include "app/layers/confirmation.h"
#include "app/layers/layer.h"
#include "app/prefs/state.h"
#include "app/settings/window.h"
#include "app/social/activity.h"
#include "app/social/friend_requests.h"
#include "app/social/state.h"
#include "app/voice/state.h"
#include "ctx_menu/menu_model.h"
#include "prefs/keys.h"
#include "records/voice_member.h"
#include "tfw/input.h"
#include "ui/nav/nav.h"

namespace tamvex::testing {
namespace {

using namespace std::chrono_literals;

class NavCardsTest : public NavFixture {
  protected:
    void open_server(std::int64_t id) {
        tt::click(*main->window, "rail-" + std::to_string(id));
        settle();
    }
    // Answers any user id with that id and the fixed name anna, so Bob's card also gets anna as
    // its profile name; only the relation matters there. The handler keeps the pointer, not a copy
    // of the text, so relation must outlive the route; the callers pass string literals.
    void add_profile_route(const char* relation) {
        server.add_route("GET", std::string(kApi) + "/users/{id}/profile", [relation](const vdrm_test::Request& req) {
            Json p = nav_user(req.params.at("id").c_str(), "anna", "anna");
            p["friend"] = relation;
            return vdrm_test::Response::json({{"profile", p}});
        });
    }
    std::string card_menu_texts() { return texts_under(node("uprof-menu")); }
};

TEST_F(NavCardsTest, MemberListBuildsOnlyTheRowsInView) {
    {
        // The lock is scoped to end before open(): the /state handler takes the same mutex, so
        // holding it there would leave open() waiting for a reply that cannot be built.
        std::lock_guard lock(servers_mutex);
        for (int i = 0; i < 400; ++i) {
            const std::string tid = "m" + std::to_string(i);
            // Numbers 1000 to 1399 all have four digits, so text order agrees with insertion
            // order; with plain 0 to 399, "10" would sort before "2".
            servers[0]["members"].push_back(nav_member(tid.c_str(), ("login" + std::to_string(i)).c_str(),
                                                       ("Яков " + std::to_string(1000 + i)).c_str(), ""));
        }
    }
    open();
    open_server(1);
    ASSERT_TRUE(shown("members"));
    // The fixture's 6 members plus these 400 make 406, and the signed-in user is the one not
    // counted as offline.
    EXPECT_TRUE(has_caption(node("members"), "НЕ В СЕТИ — 405")) << texts_under(node("members"));
    EXPECT_TRUE(shown("mem-m0"));
    EXPECT_FALSE(shown("mem-m399"));
    // Rows exist only near the viewport, so the last one has to be scrolled to. Bounding the loop
    // at 60 turns makes a list that does not scroll fail the check below instead of hanging.
    for (int i = 0; i < 60 && !shown("mem-m399"); ++i) {
        tt::wheel(*main->window, "members", -600);
        settle();
    }
    EXPECT_TRUE(shown("mem-m399"));
    EXPECT_FALSE(shown("mem-m0"));
    // Another server starts at its top.
    open_server(2);
    open_server(1);
    EXPECT_TRUE(shown("mem-m0"));
}

class NavActivityLine : public AppFixture {};

TEST_F(NavActivityLine, FirstActivityMakesTheLine) {
    make_view();
    // An absent line with an icon means the type was recognised but its text was empty. Music
    // takes its text from details, so the fourth case has no line although a name is present; the
    // eighth shows that a first entry without a type is not skipped in favour of the valid one
    // behind it.
    struct Case {
        const char* list;
        std::optional<std::string> line;
        std::string_view icon;
    } cases[] = {
        {R"([{"type":"game","name":"Dota 2"}])", "Играет в Dota 2", "gamepad"},
        {R"([{"type":"music","name":"Плеер","details":"Song"}])", "Слушает Song", "music"},
        {R"([{"type":"watch","name":"Кино"}])", "Смотрит Кино", "play"},
        {R"([{"type":"music","name":"Плеер","details":""}])", std::nullopt, "music"},
        {R"([{"type":"game","name":""}])", std::nullopt, "gamepad"},
        {R"([{"type":"dance","name":"x"}])", std::nullopt, ""},
        {R"([{"type":7,"name":"x"}])", std::nullopt, ""},
        {R"([{"name":"x"},{"type":"game","name":"Later"}])", std::nullopt, ""},
        {R"([])", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        view->social.activity_state.by_user["100000000000000002"] = Json::parse(c.list);
        EXPECT_EQ(format_activity_line(*view, "100000000000000002"), c.line) << c.list;
        EXPECT_EQ(activity_icon(*view, "100000000000000002"), c.icon) << c.list;
        // The stored list comes back unfiltered, malformed entries included.
        EXPECT_EQ(activities_of_user(*view, "100000000000000002"), Json::parse(c.list));
    }
}

TEST_F(NavCardsTest, ActivityLinesInTheMemberListAndFriendRows) {
    {
        std::lock_guard lock(servers_mutex);
        servers[0]["members"][1]["custom_status"] = "  занят  ";  // 100000000000000005
        servers[0]["members"][2]["custom_status"] = "сплю";       // 100000000000000006
    }
    open();
    view->social.activity_state.by_user["100000000000000005"] =
        Json::parse(R"([{"type":"game","name":"Dota 2"}])");
    view->social.activity_state.by_user["100000000000000006"] =
        Json::parse(R"([{"type":"game","name":"Dota 2"}])");
    view->social.activity_state.by_user["100000000000000002"] =
        Json::parse(R"([{"type":"music","name":"Плеер","details":"Song"}])");
    view->social.activity_state.by_user["100000000000000003"] =
        Json::parse(R"([{"type":"game","name":"Chess"}])");
    redraw();
    // Online Bob shows his music; offline alice never shows an activity.
    EXPECT_NE(texts_under(node("fr-f-100000000000000002")).find("Слушает Song"), std::string::npos);
    EXPECT_EQ(texts_under(node("fr-f-100000000000000003")).find("Chess"), std::string::npos);
    open_server(1);
    // The user ending in 05 is put online and the one ending in 06 left out, so the two rows
    // differ in presence while both hold an activity and a custom status.
    view->social.online_by_server[1] = {"100000000000000001", "100000000000000005"};
    redraw();
    EXPECT_NE(texts_under(node("mem-100000000000000005")).find("Играет в Dota 2"), std::string::npos);
    // Online, the activity takes the place of the custom status instead of standing next to it.
    EXPECT_EQ(texts_under(node("mem-100000000000000005")).find("занят"), std::string::npos);
    // Offline: the custom status, not the activity.
    EXPECT_NE(texts_under(node("mem-100000000000000006")).find("сплю"), std::string::npos);
    EXPECT_EQ(texts_under(node("mem-100000000000000006")).find("Dota"), std::string::npos);
}

TEST_F(NavCardsTest, ProfileCardFromAMemberRowActsOnItsUser) {
    add_profile_route("");
    open();
    open_server(1);
    // Opens a text channel so that the mention row later has a composer to write into.
    tt::click(*main->window, "ch-100");
    settle();
    view->social.online_by_server[1] = {"100000000000000001", "100000000000000005"};
    redraw();
    tt::click(*main->window, "mem-100000000000000005");
    // The card can exist before its profile has arrived, and the add button depends on the
    // profile, so both are awaited.
    ASSERT_TRUE(wait([&] { return view->social.profile_card && view->social.profile_card->profile; }));
    ASSERT_TRUE(shown("uprof"));
    // Opened in a server: a message button, and the add button once the profile says "no relation".
    EXPECT_TRUE(shown("uprof-dm"));
    EXPECT_TRUE(shown("uprof-add"));
    EXPECT_FALSE(shown("uprof-edit"));
    // Right of the member list's left edge there is no room: the card opens to its left.
    EXPECT_LE(node("uprof")->x + node("uprof")->w, 1280 - 240 - 12 + 1);

    tt::click(*main->window, "uprof-more");
    settle();
    ASSERT_TRUE(shown("uprof-menu"));
    const std::string rows = card_menu_texts();
    for (const char* want : {"Упомянуть", "Исключить с сервера", "Копировать имя пользователя", "Копировать ID"})
        EXPECT_NE(rows.find(want), std::string::npos) << want << " in " << rows;
    EXPECT_EQ(rows.find("Удалить из друзей"), std::string::npos);

    tfw::TextInput& composer = composer_input(*view);
    composer.set_value("привет кто");
    // Offsets are in bytes. In UTF-8 "привет " takes 13 (six letters of two bytes and a space) and
    // the whole value 19, so 13 to 19 selects "кто", which the mention then replaces.
    composer.set_selection(std::string("привет ").size(), composer.value().size());
    tt::click(*main->window, "mm-900");  // "Упомянуть"
    settle();
    EXPECT_FALSE(view->social.profile_card.has_value());
    EXPECT_EQ(composer.value(), "привет @anna ");

    // The card closes on a press outside it and stays open for one inside.
    tt::click(*main->window, "mem-100000000000000005");
    ASSERT_TRUE(wait([&] { return shown("uprof"); }));
    tt::click(*main->window, "uprof-more");
    settle();
    EXPECT_TRUE(view->social.profile_card.has_value());
    EXPECT_TRUE(view->social.profile_card->menu_open);
    tt::click(*main->window, "side-head");
    settle();
    EXPECT_FALSE(view->social.profile_card.has_value());
    EXPECT_FALSE(shown("uprof"));
}

TEST_F(NavCardsTest, ProfileCardFriendAndOwnActions) {
    add_profile_route("friend");
    open();
    // A friend's card from the friends page: the menu offers the removal, through the confirmation.
    tt::click(*main->window, "fr-av-100000000000000002");
    ASSERT_TRUE(wait([&] { return view->social.profile_card && view->social.profile_card->profile; }));
    EXPECT_TRUE(shown("uprof-dm"));
    EXPECT_FALSE(shown("uprof-add"));
    tt::click(*main->window, "uprof-more");
    settle();
    const std::string rows = card_menu_texts();
    EXPECT_NE(rows.find("Удалить из друзей"), std::string::npos) << rows;
    EXPECT_EQ(rows.find("Упомянуть"), std::string::npos) << rows;  // no server to mention in
    tt::click(*main->window, "mm-902");  // after the friend-name and Do-not-disturb rows
    settle();
    // Points into the layers, so it is read before close_layer() removes the confirmation further
    // down.
    const auto* confirm = find_layer<DeleteConfirmation>(view->layers);
    ASSERT_TRUE(confirm) << rows;
    EXPECT_EQ(confirm->title, "Удалить из друзей?");
    EXPECT_TRUE(view->social.profile_card.has_value());  // only the menu closed
    EXPECT_FALSE(view->social.profile_card->menu_open);

    // "Копировать ID" writes and says so.
    close_layer<DeleteConfirmation>(view->layers);
    redraw();
    tt::click(*main->window, "uprof-more");
    settle();
    // The copy row is found by position, as the last child, and clicked at its centre: x plus half
    // the width, y plus half the height.
    const tfw::Node* last = node("uprof-menu") ? node("uprof-menu")->last : nullptr;
    ASSERT_TRUE(last);
    tt::click_at(*main->window, QPointF(last->x + last->w / 2, last->y + last->h / 2));
    settle();
    EXPECT_EQ(status(), "ID 100000000000000002 скопирован");

    // The own card: only the edit button, which opens the settings.
    open_profile_card(*view, view->session.me, 100, 100, 16, 16);
    settle();
    EXPECT_TRUE(shown("uprof-edit"));
    EXPECT_FALSE(shown("uprof-dm"));
    tt::click(*main->window, "uprof-edit");
    settle();
    EXPECT_FALSE(view->social.profile_card.has_value());
    EXPECT_TRUE(find_layer<SettingsWindow>(view->layers));
}

TEST_F(NavCardsTest, RemovingAFriendAsksFirst) {
    open();
    tt::click(*main->window, "fr-rm-100000000000000002");
    settle();
    const auto* confirm = find_layer<DeleteConfirmation>(view->layers);
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->title, "Удалить из друзей?");
    EXPECT_EQ(confirm->text, "Bob пропадёт из списка друзей.");
    EXPECT_EQ(confirm->button, "Удалить");
    // Nothing may be sent before the confirmation. Since the log is empty here, entry [0] after
    // the wait is the request caused by confirming.
    EXPECT_TRUE(server.requests_to(std::string(kApi) + "/friends/100000000000000002").empty());
    confirm_pending_action(*view);
    ASSERT_TRUE(
        wait([&] { return !server.requests_to(std::string(kApi) + "/friends/100000000000000002").empty(); }));
    EXPECT_EQ(server.requests_to(std::string(kApi) + "/friends/100000000000000002")[0].method, "DELETE");
}

TEST_F(NavCardsTest, VoiceRowsAndTheConnectionPopup) {
    open();
    open_server(1);
    // The 7 ends up in the row's element id, voice-member-7, whereas the menu identifies the
    // member by the user id.
    view->voice.voice_states[102] = {
        VoiceMember{UserBrief{"100000000000000005", "anna", "", "anna", ""}, 7, false}};
    // Set by hand, in place of a real connection, so that the voice block is drawn for channel
    // 102.
    view->voice.voice_channel = 102;
    redraw();
    // A voice member's row opens the voice-member menu for that user.
    ASSERT_TRUE(shown("voice-member-7"));
    tt::click(*main->window, "voice-member-7", Qt::RightButton);
    settle();
    const auto& menu = context_menus(view->layers).context_menu;
    ASSERT_TRUE(menu && menu->voice_member);
    EXPECT_EQ(menu->voice_member->tid, "100000000000000005");
    drop_context_menu(view->layers);
    redraw();

    // The popup opens from the voice block's left edge, its bottom 8 px above the block.
    ASSERT_TRUE(shown("voice-connection-info"));
    const QRectF block = tt::bounds(*main->window, "voice-block");
    tt::click(*main->window, "voice-connection-info");
    settle();
    ASSERT_NE(view->voice.connection_popup_open, 0u);
    ASSERT_TRUE(shown("vc-traffic"));
    EXPECT_FLOAT_EQ(layer_memory(view->layers).sidebar_popups.info_x, float(block.x()));
    EXPECT_FLOAT_EQ(layer_memory(view->layers).sidebar_popups.info_y, float(block.y()) - 8);
    EXPECT_NEAR(tt::bounds(*main->window, "voice-connection-pop").left(), block.left(), 0.5);
    // Clicking the indicator again: the press outside closes, its click does not reopen.
    tt::click(*main->window, "voice-connection-info");
    settle();
    EXPECT_EQ(view->voice.connection_popup_open, 0u);
    // 349 ms is just inside the 350 ms span and one more ms reaches its end. The refused click
    // must not restart the span, or the click at 350 ms would be refused as well.
    clock.advance(349ms);
    tt::click(*main->window, "voice-connection-info");
    settle();
    EXPECT_EQ(view->voice.connection_popup_open, 0u);  // still within 350 ms of that close
    clock.advance(1ms);
    tt::click(*main->window, "voice-connection-info");
    settle();
    EXPECT_NE(view->voice.connection_popup_open, 0u);
    // A press inside the popup leaves it open.
    tt::click(*main->window, "vc-traffic");
    settle();
    EXPECT_NE(view->voice.connection_popup_open, 0u);
    // The low-data row is the media page's switch: it writes the preference and says so.
    tt::click(*main->window, "vc-lowdata");
    settle();
    EXPECT_TRUE(read(view->prefs.prefs, pref::kLowData));
    EXPECT_EQ(status(), "Экономия трафика включена");
}

}  // namespace
}  // namespace tamvex::testing
