#include "nav_fixture.h"

#include "app/chat/commands.h"
#include "app/chat/state.h"
#include "app/prefs/state.h"
#include "app/social/friend_requests.h"
#include "app/social/state.h"
#include "app/voice/state.h"
#include "records/profile.h"
#include "records/voice_member.h"
#include "tfw/text.h"
#include "theme/palette.h"
#include "ui/nav/profile_card.h"
#include "ui/text/dates.h"

#include <QFontMetricsF>

#include <fstream>

namespace tamvex::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kJoined = 1'700'000'000'000;

// anna (100000000000000005) as server 1 shows her: three roles, two mutual servers, two mutual friends, an
// about text, a red accent, a game and a track; idle by her profile while the live presence says offline.
Json anna_profile() {
    Json p = nav_user("100000000000000005", "anna", "Анна");
    p["bio"] = "  Рисую и играю  ";
    p["accent"] = "#ff0000";
    p["banner"] = "";
    p["banner_color"] = "";
    p["presence"] = "idle";
    p["friend"] = "";
    p["mutual_servers"] = Json::array({Json{{"id", 2}, {"name", "клуб  любителей чая"}, {"icon", ""}},
                                       Json{{"id", 1}, {"name", "Альфа"}, {"icon", ""}}});
    p["mutual_friends"] = Json::array(
        {nav_user("100000000000000002", "bob", "Bob"), nav_user("100000000000000003", "alice", "alice")});
    p["member"] = Json{{"joined_at", kJoined}, {"roles", {7, 8, 9}}, {"role", ""}};
    p["activities"] = Json::parse(R"([{"type":"game","name":"Dota 2","started_at":null},
        {"type":"music","name":"Плеер","details":"Song","playing":true,"state":"Artist"},
        {"type":"watch","name":"x","details":""}])");
    return p;
}

// A profile as long as a server cares to make it: texts of a megabyte, 100,000 mutual servers and
// friends, 10,000 roles.
Json hostile_profile() {
    Json p = nav_user("100000000000000066", "huge", "Огромный");
    p["display"] = std::string(1 << 20, 'D');
    p["bio"] = std::string(1 << 20, 'b');
    Json servers = Json::array(), friends = Json::array(), roles = Json::array();
    for (int i = 0; i < 100000; ++i) {
        servers.push_back(Json{{"id", i + 1}, {"name", "сервер " + std::to_string(i)}, {"icon", ""}});
        friends.push_back(nav_user(("f" + std::to_string(i)).c_str(), "friend", "Друг"));
    }
    for (int i = 0; i < 10000; ++i) roles.push_back(i + 1);
    p["mutual_servers"] = std::move(servers);
    p["mutual_friends"] = std::move(friends);
    p["member"] = Json{{"joined_at", kJoined}, {"roles", std::move(roles)}, {"role", ""}};
    return p;
}

// Its reply, made once: the test measures what the client holds, not what the server spends.
const std::string& hostile_reply() {
    static const std::string text = Json{{"profile", hostile_profile()}}.dump();
    return text;
}

std::uint64_t status_bytes(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field)) return std::stoull(line.substr(std::string_view(field).size())) * 1024;
    return 0;
}

class ProfileCardTest : public NavFixture {
  protected:
    void SetUp() override {
        NavFixture::SetUp();
        {
            std::lock_guard lock(servers_mutex);
            Json& s1 = servers[0];
            s1["roles"] = Json::array(
                {Json{{"id", 7}, {"name", "Модератор"}, {"color", "#3ba55d"}, {"position", 5}, {"perms", 0}},
                 Json{{"id", 8}, {"name", "Гость"}, {"color", "#zz0000"}, {"position", 9}, {"perms", 0}},
                 Json{{"id", 9}, {"name", "Ветеран"}, {"color", "#faa61a"}, {"position", 9}, {"perms", 0}}});
            s1["members"][1]["roles"] = {9, 7,
                                         8};  // 100000000000000005: shown by position, equal ones in id order
        }
        server.with_model([](vdrm_test::Model& m) {
            auto msg = [](std::int64_t id, std::int64_t ch, const char* tid, const char* login,
                          const char* display) {
                return Json{{"id", id},
                            {"channel_id", ch},
                            {"author", tid},
                            {"login", login},
                            {"display", display},
                            {"avatar", ""},
                            {"content", "хей"},
                            {"attachments", Json::array()},
                            {"created_at", 1'000'000}};
            };
            m.messages[100] = {msg(501, 100, "100000000000000005", "anna", "Анна"),
                               msg(502, 100, "100000000000000007", "boris", "Борис")};
            m.messages[1000000001] = {msg(601, 1000000001, "100000000000000002", "bob", "Bob")};
        });
        server.add_route("GET", std::string(kApi) + "/users/{id}/profile",
                         [this](const vdrm_test::Request& req) {
                             const std::string id = req.params.at("id");
                             if (id == "100000000000000404")
                                 return vdrm_test::Response::error(404, "no such user");
                             if (id == "100000000000000066") {
                                 vdrm_test::Response r;
                                 r.body = hostile_reply();
                                 return r;
                             }
                             Json p =
                                 id == "100000000000000005"   ? anna_profile()
                                 : id == "100000000000000004" ? nav_user("100000000000000004", "carl", "Carl")
                                 : id == "100000000000000002" ? nav_user("100000000000000002", "bob", "Bob")
                                                              : nav_user(id.c_str(), id.c_str(), id.c_str());
                             if (id == "100000000000000004" || id == "100000000000000002")
                                 p["friend"] = "friend";
                             std::lock_guard lock(profile_mutex);
                             if (auto it = relation.find(id); it != relation.end()) p["friend"] = it->second;
                             return vdrm_test::Response::json({{"profile", p}});
                         });
        server.add_route("POST", std::string(kApi) + "/dms", [](const vdrm_test::Request&) {
            return vdrm_test::Response::json({{"dm",
                                               {{"id", 1000000009},
                                                {"user", nav_user("100000000000000004", "carl", "Carl")},
                                                {"last_at", 5}}}});
        });
    }
    void open_channel_100() {
        tt::click(*main->window, "rail-1");
        settle();
        tt::click(*main->window, "ch-100");
        ASSERT_TRUE(wait([&] { return shown("author-av501"); }));
    }
    std::vector<vdrm_test::LoggedRequest> profile_requests(const char* tid) {
        return server.requests_to(std::string(kApi) + "/users/" + tid + "/profile");
    }
    bool card_loaded() { return view->social.profile_card && view->social.profile_card->profile; }
    std::string card_texts() { return texts_under(node("uprof")); }
    std::uint32_t argb(tfw::Hsla c) { return tfw::to_argb(c); }

    std::mutex profile_mutex;
    std::map<std::string, std::string> relation;
};

TEST_F(ProfileCardTest, AuthorClickShowsEverySectionOfTheProfile) {
    open();
    open_channel_100();
    tt::click(*main->window, "author-av501");
    ASSERT_TRUE(wait([&] { return card_loaded(); }));
    ASSERT_EQ(profile_requests("100000000000000005").size(), 1u);
    EXPECT_EQ(profile_requests("100000000000000005")[0].target,
              std::string(kApi) + "/users/100000000000000005/profile?server=1");

    const std::string all = card_texts();
    for (const char* want :
         {"Анна", "@anna", "🎮 Играет в", "Dota 2", "♫ Слушает", "Song", "Artist", "Плеер", "Рисую и играю",
          "Альфа", "клуб  любителей чая", "КЛ", "Гость", "Ветеран", "Модератор"})
        EXPECT_NE(all.find(want), std::string::npos) << want << " in " << all;
    EXPECT_EQ(all.find("Смотрит"), std::string::npos) << "an empty title is left out";
    EXPECT_EQ(all.find("  Рисую"), std::string::npos) << "the about text is trimmed";
    EXPECT_NE(all.find(ui::format_date_full(kJoined)), std::string::npos) << all;
    for (const char* caption :
         {"О СЕБЕ", "УЧАСТНИК СЕРВЕРА С", "РОЛИ", "ОБЩИЕ СЕРВЕРЫ — 2", "ОБЩИЕ ДРУЗЬЯ — 2"})
        EXPECT_TRUE(has_caption(node("uprof"), caption)) << caption;
    // Roles by position, highest first, the two at 9 in the member's order of ids (9, then 8).
    EXPECT_LT(all.find("Ветеран"), all.find("Гость"));
    EXPECT_LT(all.find("Гость"), all.find("Модератор"));
    EXPECT_TRUE(shown("uprof-ms1"));
    EXPECT_TRUE(shown("uprof-mf1"));
    EXPECT_FALSE(shown("uprof-mf2"));
    // The owner may give roles: the "+" stands after the chips.
    EXPECT_TRUE(shown("uprof-role-add"));

    // The red accent: the panel's top tinted, its border at 75 %, the avatar's ring 13 % red.
    const ui::CardLooks looks = ui::card_looks();
    const tfw::Hsla red = tfw::hsla_from_packed(0xFF0000);
    const tfw::Style& panel = tt::style(*main->window, "uprof");
    EXPECT_EQ(panel.bg.kind, tfw::Background::Linear);
    EXPECT_EQ(argb(panel.bg.a), argb(mix_colors(red, looks.card, 0.16f)));
    EXPECT_EQ(argb(panel.border_color), argb(tfw::hsla_from_packed(0xFF0000, 0.75f)));
    EXPECT_EQ(argb(tt::style(*main->window, "uprof-av").bg.a), argb(mix_colors(red, looks.card, 0.13f)));
    // Idle by the profile while offline live: the idle dot, and the activities show.
    EXPECT_EQ(argb(tt::style(*main->window, "uprof-dot").bg.a), argb(presence_color("idle")));
    // No banner: 76 px, the avatar block overlapping its lower edge.
    EXPECT_FLOAT_EQ(float(tt::bounds(*main->window, "uprof-av").y() - tt::bounds(*main->window, "uprof").y()),
                    30 + 1);

    // Too tall for the space under its anchor: the next frame lifts it inside the window.
    redraw();
    const QRectF card = tt::bounds(*main->window, "uprof");
    EXPECT_GE(card.y(), 10);
    EXPECT_LE(card.y() + card.height(), 800 - 10 + 0.5);
    // A mutual server's row closes the card and opens that server.
    tt::click(*main->window, "uprof-ms0");
    settle();
    EXPECT_FALSE(view->social.profile_card.has_value());
    EXPECT_EQ(view->servers.current_server, std::optional<std::int64_t>(2));
}

// Cut while it is read, not after: the client never holds the whole lists, and its peak grows by
// little more than the reply's text (its copies on the server and in the transfer) on the way.
// A card taller than a small window scrolls as one: the avatar over the banner's edge and the
// "more" button go up with the banner and the sections, and do not stay over what scrolls under them.
TEST_F(ProfileCardTest, ACardThatScrollsTakesItsAvatarAndButtonAlong) {
    open();
    main->window->widget()->resize(940, 560);
    open_channel_100();
    tt::click(*main->window, "author-av501");
    ASSERT_TRUE(wait([&] { return card_loaded(); }));
    redraw();
    ASSERT_GT(node("uprof")->max_scroll_y, 0.f) << "the card fits the small window";
    const auto top = [&](const char* id) { return tt::bounds(*main->window, id).top(); };
    const double av = top("uprof-av"), more = top("uprof-more"), row = top("uprof-ms0");
    tt::wheel(*main->window, "uprof", -120);
    settle();
    const double moved = row - top("uprof-ms0");
    ASSERT_GT(moved, 0) << "the wheel scrolled the card";
    EXPECT_DOUBLE_EQ(av - top("uprof-av"), moved);
    EXPECT_DOUBLE_EQ(more - top("uprof-more"), moved);
}

TEST_F(ProfileCardTest, AHostileProfileIsCutToWhatTheCardShows) {
    open();
    const std::uint64_t text = hostile_reply().size();
    const std::uint64_t before = status_bytes("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    open_profile_card(*view, UserBrief{"100000000000000066", "huge", "", "Огромный", ""}, 100, 100, 16, 16);
    // Tens of megabytes to send and read: on a busy machine that takes longer than the ordinary
    // wait allows.
    ASSERT_TRUE(run_until([&] { return card_loaded(); }, std::chrono::seconds(90)));
    const std::uint64_t grown = status_bytes("VmHWM:") - std::min(before, status_bytes("VmHWM:"));
    EXPECT_LT(grown, 4 * text) << "the peak grew " << (grown >> 20) << " MiB for a reply of " << (text >> 20)
                               << " MiB";
    settle();
    const Profile& p = *view->social.profile_card->profile;
    EXPECT_EQ(p.display.size(), kMaxProfileText);
    EXPECT_EQ(p.bio.size(), kMaxProfileBio);
    EXPECT_EQ(p.mutual_servers.size(), kMaxProfileMutuals);
    EXPECT_EQ(p.mutual_friends.size(), kMaxProfileMutuals);
    ASSERT_TRUE(p.member);
    EXPECT_EQ(p.member->roles.size(), kMaxProfileRoles);
    EXPECT_EQ(p.mutual_servers.front().name, "сервер 0");
    settle();
    const std::string last = std::to_string(kMaxProfileMutuals - 1);
    EXPECT_TRUE(shown("uprof-ms" + last));
    EXPECT_FALSE(shown("uprof-ms" + std::to_string(kMaxProfileMutuals)));
    EXPECT_TRUE(shown("uprof-mf" + last));
    EXPECT_FALSE(shown("uprof-mf" + std::to_string(kMaxProfileMutuals)));
    // The cache keeps the cut record too.
    for (const auto& [key, entry] : view->social.profile_cache)
        EXPECT_LE(entry.profile.mutual_friends.size(), kMaxProfileMutuals);
}

// A user id from the server that is "." or "..": form-encoded it stays as it is, and the path would
// reach another route (the own profile, the friends list). Nothing is sent, and the line says so.
TEST_F(ProfileCardTest, AUserIdThatIsADotSegmentSendsNothingAndSaysSo) {
    open();
    for (const char* tid : {"..", "."}) {
        SCOPED_TRACE(tid);
        server.clear_requests();
        view->status.status_text.reset();
        open_profile_card(*view, UserBrief{tid, "dots", "", "Точки", ""}, 100, 100, 16, 16);
        ASSERT_TRUE(wait([&] { return status() == "Запрос не отправлен: недопустимый адрес"; })) << status();
        ASSERT_TRUE(view->social.profile_card.has_value());
        EXPECT_FALSE(card_loaded());
        for (const char* word : {"remove", "accept"}) {
            view->social.profile_card->friend_busy = false;
            profile_friend_action(*view, word);
            ASSERT_TRUE(
                wait([&] { return !view->social.profile_card || !view->social.profile_card->friend_busy; }));
        }
        settle();
        EXPECT_TRUE(server.requests().empty()) << vdrm_test::describe(server.requests());
        close_profile_card(*view);
        clock.advance(1s);
    }
}

TEST_F(ProfileCardTest, ClicksToggleGuardAndUseTheCachePerServer) {
    open();
    open_channel_100();
    tt::click(*main->window, "author-av501");
    ASSERT_TRUE(wait([&] { return card_loaded(); }));
    // Another user's row in place: the press outside closes the first, the click opens the second.
    tt::click(*main->window, "mem-100000000000000007");
    ASSERT_TRUE(
        wait([&] { return card_loaded() && view->social.profile_card->user_id == "100000000000000007"; }));
    EXPECT_TRUE(shown("uprof"));

    // The same user's avatar again: the press outside closes, the click under it does not reopen.
    tt::click(*main->window, "author-av502");
    settle();
    EXPECT_FALSE(view->social.profile_card.has_value());
    // Another opener of the same user within 350 ms does not reopen either.
    clock.advance(349ms);
    tt::click(*main->window, "mem-100000000000000007");
    settle();
    EXPECT_FALSE(view->social.profile_card.has_value()) << "within 350 ms of the close";
    clock.advance(1s);
    tt::click(*main->window, "mem-100000000000000007");
    settle();
    ASSERT_TRUE(card_loaded()) << "from the cache, at once";
    EXPECT_EQ(profile_requests("100000000000000007").size(), 1u);

    // Escape: the card's menu first, then the card; no close mark, so a click reopens at once.
    tt::click(*main->window, "uprof-more");
    settle();
    ASSERT_TRUE(shown("uprof-menu"));
    tt::key(*main->window, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(shown("uprof-menu"));
    EXPECT_TRUE(shown("uprof"));
    tt::key(*main->window, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(shown("uprof"));

    // 60 s after the load the entry is stale: a new request.
    clock.advance(58s);
    tt::click(*main->window, "author-av502");
    settle();
    EXPECT_EQ(profile_requests("100000000000000007").size(), 1u) << "59.x s old: still fresh";
    tt::key(*main->window, Qt::Key_Escape);
    clock.advance(1s);
    tt::click(*main->window, "author-av502");
    ASSERT_TRUE(wait([&] { return profile_requests("100000000000000007").size() == 2u; }));

    // In a direct message the same kind of click asks without a server and keys the cache by id alone.
    tt::key(*main->window, Qt::Key_Escape);
    tt::click(*main->window, "rail-0");
    settle();
    tt::click(*main->window, "dm-1000000001");
    ASSERT_TRUE(wait([&] { return shown("author-av601"); }));
    tt::click(*main->window, "author-av601");
    ASSERT_TRUE(wait([&] { return card_loaded(); }));
    EXPECT_EQ(profile_requests("100000000000000002").back().target,
              std::string(kApi) + "/users/100000000000000002/profile");
    EXPECT_TRUE(view->social.profile_cache.contains("100000000000000002|"));
    EXPECT_FALSE(view->social.profile_card->server.has_value());
    for (const char* m : {"501", "502", "601"})
        EXPECT_TRUE(server.requests_to(std::string(kApi) + "/messages/" + m + "/react").empty())
            << "no click of this test is a double click on message " << m;
}

TEST_F(ProfileCardTest, CardStandsBesideItsAnchorInsideTheWindow) {
    open();
    struct Case {
        float ax, ay, aw, ah;
        float left, top;  // the panel's expected corner; negative: its right edge at -left
    } cases[] = {
        {100, 300, 40, 40, 152, 280},
        {1000, 30, 40, 40, -988, 46},  // no room on the right: to the left of the anchor; never above 46
        {-200, 10, 16, 16, 10, 46},    // pushed back inside by 10 px
    };
    for (const Case& c : cases) {
        open_profile_card(*view, UserBrief{"100000000000000009", "n42", "", "42", ""}, c.ax, c.ay, c.aw,
                          c.ah);
        ASSERT_TRUE(wait([&] { return card_loaded(); }));
        redraw();
        const QRectF b = tt::bounds(*main->window, "uprof");
        if (c.left >= 0)
            EXPECT_FLOAT_EQ(float(b.x()), c.left) << c.ax;
        else
            EXPECT_FLOAT_EQ(float(b.x() + b.width()), -c.left) << c.ax;
        EXPECT_FLOAT_EQ(float(b.y()), c.top) << c.ax;
        close_profile_card(*view);
    }
    // Opened near the bottom: once its height is known it stands 10 px above the window's edge.
    open_profile_card(*view, UserBrief{"100000000000000009", "n42", "", "42", ""}, 100, 780, 16, 16);
    ASSERT_TRUE(wait([&] { return card_loaded(); }));
    redraw();
    redraw();
    const QRectF b = tt::bounds(*main->window, "uprof");
    EXPECT_LE(b.y() + b.height(), 800 - 10 + 0.5);
}

TEST_F(ProfileCardTest, FriendCardWritesOpensADirectMessageAndTogglesDoNotDisturb) {
    open();
    // Carl is a friend without a direct message: the card's menu adds him to the exceptions.
    tt::click(*main->window, "fr-av-100000000000000004");
    ASSERT_TRUE(wait([&] { return card_loaded(); }));
    tt::click(*main->window, "uprof-more");
    settle();
    std::string rows = texts_under(node("uprof-menu"));
    ASSERT_NE(rows.find("Уведомлять в «Не беспокоить»"), std::string::npos) << rows;
    tt::click(*main->window, "mm-901");  // after "Изменить имя"
    settle();
    EXPECT_EQ(status(), "\u2068Carl\u2069: уведомления придут и в «Не беспокоить»");
    EXPECT_EQ(view->prefs.prefs["notify"]["dndBypass"], Json::array({"100000000000000004"}));
    EXPECT_FALSE(view->social.profile_card->menu_open);
    tt::click(*main->window, "uprof-more");
    settle();
    rows = texts_under(node("uprof-menu"));
    EXPECT_NE(rows.find("Не уведомлять в «Не беспокоить»"), std::string::npos) << rows;
    tt::click(*main->window, "mm-901");
    settle();
    EXPECT_EQ(status(), "\u2068Carl\u2069: в «Не беспокоить» — без уведомлений");
    EXPECT_EQ(view->prefs.prefs["notify"]["dndBypass"], Json::array());

    // "Написать" asks the server for the conversation, puts it on top of the list and opens it.
    tt::click(*main->window, "uprof-dm");
    ASSERT_TRUE(
        wait([&] { return view->servers.current_channel == std::optional<std::int64_t>(1000000009); }));
    EXPECT_FALSE(view->social.profile_card.has_value());
    ASSERT_EQ(view->social.dm_list.size(), 3u);
    EXPECT_EQ(view->social.dm_list[0].id, 1000000009);
    EXPECT_TRUE(shown("dm-1000000009"));
}

// "Написать" opens the conversation ready to type in, whether the server makes it first (Carl) or
// it is in the list already (Bob): the card was opened from the friends page, where no composer is.
TEST_F(ProfileCardTest, WriteLeavesTheKeysWithTheConversationsComposer) {
    open(false);
    for (const auto& [avatar, channel] : {std::pair{"fr-av-100000000000000004", 1000000009},
                                          std::pair{"fr-av-100000000000000002", 1000000001}}) {
        SCOPED_TRACE(avatar);
        tt::click(*main->window, "rail-0");
        settle();
        tt::click(*main->window, avatar);
        ASSERT_TRUE(wait([&] { return card_loaded(); }));
        tt::click(*main->window, "uprof-dm");
        ASSERT_TRUE(
            wait([&] { return view->servers.current_channel == std::optional<std::int64_t>(channel); }));
        for (int i = 0; i < 3; ++i) redraw();
        tfw::TextInput& composer = composer_input(*view);
        EXPECT_TRUE(composer.has_focus());
        tt::type_focused(*main->window, "да");
        EXPECT_EQ(composer.value(), "да");
        composer.set_value("");
    }
}

// With a request to answer the card has three buttons: none covers another or leaves the card, and
// each holds its whole label. The menu is as wide as its longest label needs, at least 230.
TEST_F(ProfileCardTest, ButtonsAndMenuRowsHoldTheirWholeLabels) {
    {
        std::lock_guard lock(profile_mutex);
        relation["100000000000000005"] = "incoming";
    }
    open();
    open_channel_100();
    tt::click(*main->window, "author-av501");
    ASSERT_TRUE(wait([&] { return card_loaded(); }));
    settle();
    const QRectF card = tt::bounds(*main->window, "uprof");
    std::vector<std::pair<std::string, QRectF>> buttons;
    for (const char* id : {"uprof-dm", "uprof-acc", "uprof-dec"}) {
        ASSERT_TRUE(shown(id)) << id;
        buttons.emplace_back(id, tt::bounds(*main->window, id));
    }
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const auto& [id, b] = buttons[i];
        EXPECT_GE(b.left(), card.left()) << id;
        EXPECT_LE(b.right(), card.right()) << id;
        for (std::size_t j = i + 1; j < buttons.size(); ++j)
            EXPECT_FALSE(b.intersects(buttons[j].second)) << id << " and " << buttons[j].first;
        // The label (its last child) ends inside the button's 12 px padding.
        const tfw::Node* label = node(id)->last;
        EXPECT_LE(label->x + label->w, b.right() - 12 + 0.5) << id;
        EXPECT_GE(label->x, b.left() + 12 - 0.5) << id;
    }

    tt::click(*main->window, "uprof-more");
    settle();
    ASSERT_TRUE(shown("uprof-menu"));
    const QRectF menu = tt::bounds(*main->window, "uprof-menu");
    EXPECT_GE(menu.width(), 230);
    int rows = 0;
    for (const tfw::Node* row = node("uprof-menu")->first; row; row = row->next) {
        if (!row->first || !row->first->next || !row->first->next->first) continue;  // a separator
        const tfw::Node* t = row->first->next->first;
        const QString label = QString::fromUtf8(t->text.data(), qsizetype(t->text.size()));
        EXPECT_GE(t->w, QFontMetricsF(tfw::make_font(*t->cs)).horizontalAdvance(label) - 0.5)
            << std::string(t->text);
        ++rows;
    }
    EXPECT_GE(rows, 4);
    EXPECT_NE(texts_under(node("uprof-menu")).find("Уведомлять в «Не беспокоить»"), std::string::npos);
}

// A role's name of the longest kind stays on its chip's one line, cut with an ellipsis, inside the
// chip and the card: it wrapped onto a second line below the chip's 24 px.
TEST_F(ProfileCardTest, ALongRoleNameStaysOnItsChipsLine) {
    std::string name;
    for (int i = 0; i < 32; ++i) name += "Щ";
    {
        std::lock_guard lock(servers_mutex);
        servers[0]["roles"][0]["name"] = name;
    }
    open();
    open_channel_100();
    tt::click(*main->window, "author-av501");
    ASSERT_TRUE(wait([&] { return card_loaded(); }));
    settle();
    const std::function<const tfw::Node*(const tfw::Node*)> find_name = [&](const tfw::Node* n) -> const tfw::Node* {
        if (n->text == name) return n;
        for (const tfw::Node* c = n->first; c; c = c->next)
            if (const tfw::Node* f = find_name(c)) return f;
        return nullptr;
    };
    const tfw::Node* t = find_name(node("uprof"));
    ASSERT_TRUE(t && t->block) << texts_under(node("uprof"));
    const tfw::Node* chip = t->parent;
    const QRectF card = tt::bounds(*main->window, "uprof");
    EXPECT_EQ(t->block->layout.lineCount(), 1);
    EXPECT_TRUE(t->block->shown.endsWith(QStringLiteral("…"))) << t->block->shown.toStdString();
    EXPECT_GE(t->y, chip->y);
    EXPECT_LE(t->y + t->h, chip->y + chip->h + 0.5);
    EXPECT_LE(t->x + t->w, chip->x + chip->w - 8 + 0.5) << "inside the chip's padding";
    EXPECT_LE(chip->x + chip->w, card.right()) << "inside the card";
}

TEST_F(ProfileCardTest, ProfileUpdateReachesEveryRecordThatShowsTheUser) {
    open();
    open_channel_100();
    view->voice.voice_states[102] = {
        VoiceMember{UserBrief{"100000000000000005", "anna", "", "anna", ""}, 7, false}};
    view->social.dm_list.push_back(
        Dm{1000000005, UserBrief{"100000000000000005", "anna", "", "anna", ""}, 1});
    server.hub().broadcast(Json{{"t", "profile_updated"},
                                {"tid", "100000000000000005"},
                                {"display", "Анна К."},
                                {"custom_status", "в отпуске"},
                                {"avatar", "anna2.png"}});
    ASSERT_TRUE(wait([&] { return texts_under(node("author501")).find("Анна К.") != std::string::npos; }));
    EXPECT_NE(texts_under(node("mem-100000000000000005")).find("Анна К."), std::string::npos)
        << texts_under(node("mem-100000000000000005"));
    const Server* s1 = view->servers.find_server(1);
    ASSERT_TRUE(s1);
    EXPECT_EQ(s1->members[1].custom_status.view(), "в отпуске");
    EXPECT_EQ(s1->members[1].avatar.view(), "anna2.png");
    EXPECT_EQ(view->voice.voice_states[102][0].user.display, "Анна К.");
    EXPECT_EQ(view->social.dm_list.back().user.custom_status, "в отпуске");
    EXPECT_EQ(view->chat.histories[100].messages[0].avatar.view(), "anna2.png");
    EXPECT_EQ(view->chat.histories[100].messages[1].display.view(), "Борис");

    // The own user: names and status change; a missing avatar keeps the old one.
    const std::string avatar = view->session.me.avatar;
    server.hub().broadcast(Json{{"t", "profile_updated"},
                                {"tid", "100000000000000001"},
                                {"display", "Демо 2"},
                                {"custom_status", 5}});
    ASSERT_TRUE(wait([&] { return view->session.me.display == "Демо 2"; }));
    EXPECT_EQ(view->session.me.custom_status, "");
    EXPECT_EQ(view->session.me.avatar, avatar);
}

TEST_F(ProfileCardTest, AnOpenCardTakesTheUsersNewNameAndStatus) {
    open();
    open_channel_100();
    tt::click(*main->window, "author-av501");
    ASSERT_TRUE(wait([&] { return card_loaded(); }));
    server.hub().broadcast(Json{{"t", "profile_updated"},
                                {"tid", "100000000000000005"},
                                {"display", "Анна К."},
                                {"custom_status", "в отпуске"},
                                {"avatar", "anna2.png"}});
    ASSERT_TRUE(wait([&] { return card_texts().find("Анна К.") != std::string::npos; })) << card_texts();
    EXPECT_NE(card_texts().find("в отпуске"), std::string::npos) << card_texts();
    EXPECT_NE(card_texts().find("Рисую и играю"), std::string::npos) << "what the event does not carry stays";
    EXPECT_EQ(view->social.profile_card->profile->avatar, "anna2.png");
    EXPECT_EQ(view->social.profile_cache.at("100000000000000005|1").profile.display, "Анна К.");

    // Another user's new name leaves the card as it is.
    server.hub().broadcast(Json{{"t", "profile_updated"},
                                {"tid", "100000000000000007"},
                                {"display", "Борис 2"},
                                {"custom_status", ""}});
    ASSERT_TRUE(wait([&] { return texts_under(node("author502")).find("Борис 2") != std::string::npos; }));
    EXPECT_NE(card_texts().find("Анна К."), std::string::npos) << card_texts();
    EXPECT_EQ(card_texts().find("Борис 2"), std::string::npos) << card_texts();
}

TEST_F(ProfileCardTest, AnOpenCardFollowsPresenceEventsNewerThanItsProfile) {
    open();
    open_channel_100();
    tt::click(*main->window, "author-av501");
    ASSERT_TRUE(wait([&] { return card_loaded(); }));
    auto dot = [&] { return argb(tt::style(*main->window, "uprof-dot").bg.a); };
    ASSERT_EQ(dot(), argb(presence_color("idle")));
    struct Step {
        Json event;
        const char* shows;
    };
    const Step steps[] = {
        // Anna comes online busy, then goes invisible: offline to everyone else, not her profile's idle.
        {Json{{"t", "presence"},
              {"server_id", 1},
              {"online", {"100000000000000005"}},
              {"statuses", {{"100000000000000005", "dnd"}}}},
         "dnd"},
        {Json{{"t", "presence"}, {"server_id", 1}, {"online", Json::array()}, {"statuses", Json::object()}},
         "offline"},
        {Json{{"t", "friend_presence"}, {"tid", "100000000000000005"}, {"online", true}, {"status", "idle"}},
         "idle"},
        {Json{{"t", "friend_presence"}, {"tid", "100000000000000005"}, {"online", false}}, "offline"},
    };
    for (const Step& step : steps) {
        server.hub().broadcast(step.event);
        EXPECT_TRUE(wait([&] { return dot() == argb(presence_color(step.shows)); })) << step.event.dump();
    }
    EXPECT_EQ(view->social.profile_cache.at("100000000000000005|1").profile.presence, "offline");
}

TEST_F(ProfileCardTest, AnOpenCardFollowsTheOtherUsersFriendChanges) {
    open();
    // Bob's card, opened on his message in the conversation, which stays whatever the friends are.
    tt::click(*main->window, "dm-1000000001");
    ASSERT_TRUE(wait([&] { return shown("author-av601"); }));
    tt::click(*main->window, "author-av601");
    ASSERT_TRUE(wait([&] { return card_loaded(); }));
    std::mutex lists_mutex;
    Json incoming = Json::array();
    server.add_route("GET", std::string(kApi) + "/friends", [&](const vdrm_test::Request&) {
        std::lock_guard lock(lists_mutex);
        return vdrm_test::Response::json(
            {{"friends", Json::array({nav_user("100000000000000004", "carl", "Carl")})},
             {"incoming", incoming},
             {"outgoing", Json::array()},
             {"presence", Json::object()}});
    });
    auto menu_rows = [&] {
        settle();
        tt::click(*main->window, "uprof-more");
        settle();
        std::string rows = texts_under(node("uprof-menu"));
        close_profile_card_menu(*view);
        settle();
        return rows;
    };
    ASSERT_NE(menu_rows().find("Удалить из друзей"), std::string::npos);

    // Bob removes the friendship: the card offers to add him again and no longer to remove him.
    server.hub().broadcast(Json{{"t", "friend_removed"}});
    ASSERT_TRUE(wait([&] { return shown("uprof-add"); })) << card_texts();
    EXPECT_EQ(menu_rows().find("Удалить из друзей"), std::string::npos);
    for (const auto& [key, cached] : view->social.profile_cache)
        if (key.starts_with("100000000000000002|")) {
            EXPECT_EQ(cached.profile.friend_, "") << key;
        }

    // Then he asks again: the card offers the answer.
    {
        std::lock_guard lock(lists_mutex);
        incoming = Json::array({nav_user("100000000000000002", "bob", "Bob")});
    }
    server.hub().broadcast(
        Json{{"t", "friend_request"}, {"from", nav_user("100000000000000002", "bob", "Bob")}});
    ASSERT_TRUE(wait([&] { return shown("uprof-acc"); })) << card_texts();
    EXPECT_FALSE(shown("uprof-add"));
}

TEST_F(ProfileCardTest, BriefByIdPrefersTheOwnUserThenTheOpenServer) {
    open();
    view->social.dm_list.push_back(
        Dm{1000000007, UserBrief{"100000000000000006", "omega-dm", "", "из лички", ""}, 1});
    view->servers.current_server.reset();
    struct Case {
        const char* id;
        const char* login;
    } at_home[] = {{"100000000000000001", "demo"},
                   {"100000000000000002", "bob"},
                   {"100000000000000006", "omega-dm"},
                   {"100000000000000007", "boris"},
                   {"nobody", ""}};
    for (const Case& c : at_home) EXPECT_EQ(user_brief_by_id(*view, c.id).login, c.login) << c.id;
    EXPECT_EQ(user_brief_by_id(*view, "nobody"), UserBrief{.tid = "nobody"});
    // In server 1 its member record comes before the direct message's user.
    view->servers.current_server = 1;
    EXPECT_EQ(user_brief_by_id(*view, "100000000000000006").login, "omega");
    EXPECT_EQ(user_brief_by_id(*view, "100000000000000001"), view->session.me);
}

}  // namespace
}  // namespace tamvex::testing
