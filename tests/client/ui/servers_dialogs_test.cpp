// The server dialogs in the real main window against the local test server.
#include "app/environment.h"
#include "app/layers/commands.h"
#include "app/layers/layer.h"
#include "app/nav/commands.h"
#include "app/servers/commands.h"
#include "app/servers/dialogs.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/social/state.h"
#include "app/status/state.h"
#include "client/app/app_fixture.h"
#include "client/ui/kit_theme_scope.h"
#include "client/ui/kit_themes.h"
#include "client/ui/main_window_fixture.h"
#include "net/session_file.h"
#include "records/permissions.h"
#include "tfw/input.h"
#include "tfw/testing/harness.h"
#include "tfw/text.h"
#include "theme/palette.h"
#include "ui/kit/widgets.h"
#include "ui/main_window.h"
#include "ui/nav/nav_menus.h"
#include "ui/servers/server_dialogs.h"
#include "ui/window_options.h"
#include "util/bidi.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTextLayout>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace tamvex::testing {
namespace {

namespace tt = tfw::testing;

class ServerDialogs : public MainWindowFixture {
  protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        ASSERT_TRUE(save_demo_session());
        open_main_window();
        ASSERT_TRUE(wait([&] { return signed_in(); }));
        server.clear_requests();
    }
    std::string text(std::string_view id) { return tt::text_of(*main->window, id); }
    ServerDialog* dlg() { return open_server_dialog(*view); }
    const ContextMenuState* menu() const {
        return context_menus(view->layers).context_menu ? &*context_menus(view->layers).context_menu
                                                        : nullptr;
    }
    // The open menu's rows as "icon label" texts.
    std::vector<std::string> menu_rows() const {
        std::vector<std::string> out;
        for (const CtxMenuItem& r : menu()->items) out.push_back(std::string(r.icon) + " " + r.label);
        return out;
    }
    void choose(std::size_t row) {
        ASSERT_TRUE(menu() && row < menu()->items.size() && menu()->items[row].action);
        const MenuAction act = menu()->items[row].action;
        context_menus(view->layers).context_menu.reset();
        sync_context_menu(view->layers);
        (*act)();
        settle();
    }
    Server& srv(std::int64_t id) { return *view->servers.find_server(id); }
};

TEST_F(ServerDialogs, CreateServerFromTheChooserWithEnter) {
    open_add_server_dialog(*view);
    settle();
    ASSERT_TRUE(shown("so-create") && shown("so-join"));
    click("so-create");
    ASSERT_TRUE(dlg() && std::holds_alternative<dialog::CreateServer>(dlg()->kind));
    EXPECT_TRUE(shown("dlg-ok"));
    EXPECT_EQ(text("dlg-cancel"), "Назад");
    tt::key_input(dialog_input(*view), Qt::Key_Return);
    ASSERT_TRUE(wait([&] { return dlg() && std::holds_alternative<dialog::InvitePeople>(dlg()->kind); }))
        << vdrm_test::describe(server.requests());
    const auto posts = server.requests_to(std::string(kApi) + "/servers");
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(Json::parse(posts[0].body), Json({{"name", "Сервер Демо"}}));
    EXPECT_EQ(requests("/state"), 1u);
    const std::int64_t made = std::get<dialog::InvitePeople>(dlg()->kind).state.server_id;
    EXPECT_EQ(view->servers.current_server, made);
    ASSERT_TRUE(wait([&] { return std::get<dialog::InvitePeople>(dlg()->kind).state.invite.has_value(); }));
    EXPECT_TRUE(shown("inv-copy"));
    EXPECT_EQ(text("inv-copy"), "Копировать");
}

// Enter held on the chooser's create option that Tab reached: its first press opens the create
// dialog, whose name field takes the keys; its repeats there create no server (an empty name
// creates one under the default name), a press of its own does.
TEST_F(ServerDialogs, AHeldEnterThatOpensTheCreateDialogCreatesNoServerWithItsRepeats) {
    tfw::Window& w = *main->window;
    w.widget()->show();
    QApplication::setActiveWindow(w.widget());
    open_add_server_dialog(*view);
    settle();
    const auto ringed = [&] {
        const tfw::Node* n = w.find_key(w.focused_key());
        return w.focus_ring_shown() && n ? std::string(n->id) : std::string();
    };
    for (int i = 0; i < 12 && ringed() != "so-create"; ++i) {
        tt::key(w, Qt::Key_Tab);
        settle();
    }
    ASSERT_EQ(ringed(), "so-create");
    const auto enter = [&](QEvent::Type type, bool repeat) {
        w.flush();
        QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : w.widget();
        QKeyEvent e(type, Qt::Key_Return, Qt::NoModifier, "\r", repeat);
        QApplication::sendEvent(to, &e);
        settle();
    };
    enter(QEvent::KeyPress, false);
    ASSERT_TRUE(dlg() && std::holds_alternative<dialog::CreateServer>(dlg()->kind));
    ASSERT_TRUE(dialog_input(*view).has_focus());
    for (int i = 0; i < 4; ++i) {
        enter(QEvent::KeyRelease, true);
        enter(QEvent::KeyPress, true);
    }
    enter(QEvent::KeyRelease, false);
    ASSERT_TRUE(dlg() && std::holds_alternative<dialog::CreateServer>(dlg()->kind));
    EXPECT_FALSE(dlg()->busy) << "no creation under way";
    enter(QEvent::KeyPress, false);
    enter(QEvent::KeyRelease, false);
    ASSERT_TRUE(wait([&] { return dlg() && std::holds_alternative<dialog::InvitePeople>(dlg()->kind); }))
        << vdrm_test::describe(server.requests());
    // The invite dialog asks for a link under the new server's path on its own time: only the
    // creations are counted.
    const std::string create = std::string(kApi) + "/servers";
    const auto posts = server.requests_to(create);
    EXPECT_EQ(std::count_if(posts.begin(), posts.end(),
                            [&](const auto& r) { return r.method == "POST" && r.path == create; }),
              1)
        << vdrm_test::describe(posts);
}

TEST_F(ServerDialogs, EveryDialogThatAsksForFocusTakesTheKeysInTheShownWindow) {
    main->window->widget()->show();
    QApplication::setActiveWindow(main->window->widget());
    settle();
    struct Case {
        const char* name;
        std::function<void()> open;
    } cases[] = {
        {"create server", [&] { open_add_server_dialog(*view), settle(), click("so-create"); }},
        {"join", [&] { open_add_server_dialog(*view), settle(), click("so-join"); }},
        {"create channel", [&] { open_create_channel_dialog(*view, 1, "text", std::nullopt); }},
        {"create category", [&] { open_create_category_dialog(*view, 1); }},
    };
    for (const Case& c : cases) {
        c.open();
        settle();
        ASSERT_TRUE(dlg()) << c.name;
        // Typed where Qt sends the keys: into the widget that holds the window's focus.
        tt::type_focused(*main->window, "abc");
        settle();
        EXPECT_EQ(dialog_input(*view).value(), "abc") << c.name;
        EXPECT_EQ(main->window->widget()->focusWidget(), dialog_input(*view).widget()) << c.name;
        close_dialog(*view);
        settle();
    }
    // Enter in the focused name input creates the server.
    open_add_server_dialog(*view);
    settle();
    click("so-create");
    tt::type_focused(*main->window, "Zeta");
    tt::key_focused(*main->window, Qt::Key_Return);
    ASSERT_TRUE(wait([&] { return dlg() && std::holds_alternative<dialog::InvitePeople>(dlg()->kind); }));
    const auto posts = server.requests_to(std::string(kApi) + "/servers");
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(Json::parse(posts[0].body), Json({{"name", "Zeta"}}));
}

TEST_F(ServerDialogs, CopyPutsTheInviteLinkOnTheClipboard) {
    open_invite_dialog(*view, 1);
    ASSERT_TRUE(
        wait([&] { return dlg() && std::get<dialog::InvitePeople>(dlg()->kind).state.invite.has_value(); }));
    // Alice and Boris are members already: nobody to offer.
    EXPECT_FALSE(shown("inv-friends"));
    const Json invite = *std::get<dialog::InvitePeople>(dlg()->kind).state.invite;
    click("inv-copy");
    const std::string want = server.base_url() + "/vendrimoor/invite/" + invite["code"].get<std::string>();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), want);
    EXPECT_EQ(text("inv-copy"), "Скопировано");
    EXPECT_NE(text("inv-link").find(want), std::string::npos);
}

TEST_F(ServerDialogs, TheCreateChannelDialogFollowsItsKindAndName) {
    open_create_channel_dialog(*view, 1, "text", std::nullopt);
    settle();
    EXPECT_EQ(text("dlg-cat"), "Текстовые");
    EXPECT_EQ(tt::style(*main->window, "dlg-ok").opacity, 0.5f);
    click("mk-type-voice");
    EXPECT_EQ(std::get<dialog::CreateChannel>(dlg()->kind).kind, "voice");
    EXPECT_EQ(std::get<dialog::CreateChannel>(dlg()->kind).parent, 11);
    dialog_input(*view).set_value("Эфир");
    settle();
    EXPECT_EQ(tt::style(*main->window, "dlg-ok").opacity, 1.f);
    click("dlg-ok");
    ASSERT_TRUE(wait([&] { return !dlg(); }));
    const auto posts = server.requests_to(std::string(kApi) + "/servers/1/channels");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(Json::parse(posts[0].body), Json({{"name", "Эфир"}, {"kind", "voice"}, {"parent_id", 11}}));
}

TEST_F(ServerDialogs, TheCategorySelectListsNoneThenTheCategoriesInOrder) {
    // A third category placed first by position: the menu follows positions, not the list order.
    Channel first{.id = 12, .name = "Архив", .kind = "category", .position = -1};
    srv(1).categories.push_back(first);
    open_create_channel_dialog(*view, 1, "text",
                               std::optional<std::optional<std::int64_t>>(std::in_place, std::nullopt));
    settle();
    EXPECT_EQ(text("dlg-cat"), "Без категории");
    click("dlg-cat");
    ASSERT_TRUE(menu());
    EXPECT_EQ(menu()->key, "dlgsel");
    EXPECT_EQ(menu()->id, 0);
    EXPECT_FLOAT_EQ(menu()->width, static_cast<float>(tt::bounds(*main->window, "dlg-cat").width()));
    EXPECT_EQ(menu_rows(), (std::vector<std::string>{"diamond Без категории", "diamond-o Архив",
                                                     "diamond-o Текстовые", "diamond-o Голосовые"}));
    choose(3);
    EXPECT_EQ(std::get<dialog::CreateChannel>(dlg()->kind).parent, 11);
    EXPECT_EQ(text("dlg-cat"), "Голосовые");
    // Picked by hand: the kind change keeps it.
    click("mk-type-voice");
    click("mk-type-text");
    EXPECT_EQ(std::get<dialog::CreateChannel>(dlg()->kind).parent, 11);
    click("dlg-cat");
    ASSERT_TRUE(menu());
    EXPECT_EQ(menu_rows()[0], "diamond-o Без категории");
    EXPECT_EQ(menu_rows()[3], "diamond Голосовые");
    choose(0);
    EXPECT_EQ(std::get<dialog::CreateChannel>(dlg()->kind).parent, std::nullopt);

    // Without a dialog, or for a dialog without selects, nothing opens.
    drop_dialog(*view);
    ui::open_dialog_select_menu(*view, 0);
    EXPECT_FALSE(menu());
    open_create_category_dialog(*view, 1);
    settle();
    ui::open_dialog_select_menu(*view, 0);
    EXPECT_FALSE(menu());
}

TEST_F(ServerDialogs, TheInviteSelectsListTheirChoicesAndStoreThePick) {
    open_invite_dialog(*view, 1);
    ASSERT_TRUE(
        wait([&] { return dlg() && std::get<dialog::InvitePeople>(dlg()->kind).state.invite.has_value(); }));
    click("inv-edit");
    ASSERT_TRUE(shown("inv-age") && shown("inv-uses"));
    struct Case {
        const char* select;
        std::int64_t slot;
        std::vector<std::string> labels;
        std::size_t marked, pick;
        std::int64_t stored;
        const char* shown;
    };
    const Case cases[] = {
        {"inv-age",
         1,
         {"30 минут", "1 час", "6 часов", "12 часов", "1 день", "7 дней", "30 дней", "Бессрочно"},
         5,
         7,
         0,
         "Бессрочно"},
        {"inv-uses",
         2,
         {"Без ограничений", "1 раз", "5 раз", "10 раз", "25 раз", "50 раз", "100 раз"},
         0,
         3,
         10,
         "10 раз"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.select);
        click(c.select);
        ASSERT_TRUE(menu());
        EXPECT_EQ(menu()->id, c.slot);
        ASSERT_EQ(menu()->items.size(), c.labels.size());
        for (std::size_t i = 0; i < c.labels.size(); ++i) {
            EXPECT_EQ(menu()->items[i].label, c.labels[i]);
            EXPECT_EQ(menu()->items[i].icon, i == c.marked ? "diamond" : "diamond-o") << i;
        }
        choose(c.pick);
        EXPECT_EQ(text(c.select), c.shown);
    }
    const InviteSettings& set = std::get<dialog::InvitePeople>(dlg()->kind).state.settings;
    EXPECT_EQ(set.max_age, 0);
    EXPECT_EQ(set.max_uses, 10);
}

TEST_F(ServerDialogs, RoleSwitchesFollowWhoMayGiveWhichRole) {
    // A third role below both, so a manager of rank 2 has something to give.
    srv(1).roles.push_back(Role{.id = 3, .name = "Новичок", .color = "nope", .position = 0});
    auto as_manager = [&] {
        Server& s = srv(1);
        s.owner = "100000000000000009";
        s.role = "";
        Member& me = *std::ranges::find_if(
            s.members, [](const Member& m) { return m.tid.view() == "100000000000000001"; });
        me.role = "";
        me.roles = {1};
        std::ranges::find_if(s.roles, [](const Role& r) { return r.id == 1; })->perms |=
            Permissions::MANAGE_ROLES;
    };
    // The member list the server sends after every role change holds the user as a manager would be,
    // whenever it lands: the owner is told by the server's owner, which that list does not carry.
    server.with_model([](vdrm_test::Model& m) {
        for (nlohmann::ordered_json& mem : m.servers[0]["members"])
            if (mem["tid"] == "100000000000000001") {
                mem["role"] = "";
                mem["roles"] = {1};
            }
    });
    struct Case {
        const char* name;
        bool manager;
        const char* member;
        std::vector<bool> active;  // Модератор, Гость, Новичок
    };
    const Case cases[] = {
        {"the owner switches every role", false, "100000000000000003", {true, true, true}},
        {"the owner over an admin", false, "100000000000000002", {true, true, true}},
        {"a manager of rank 2: only below it", true, "100000000000000004", {false, true, true}},
        {"a manager over a higher member: nothing", true, "100000000000000002", {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.manager) as_manager();
        open_member_roles_dialog(*view, 1, c.member);
        settle();
        ASSERT_TRUE(shown("mroles"));
        for (std::size_t i = 0; i < c.active.size(); ++i) {
            const std::string id = "mrole-" + std::to_string(i);
            const bool locked =
                element_texts(id).find("Эта роль выше твоей — выдать или снять нельзя") != std::string::npos;
            EXPECT_EQ(!locked, c.active[i]) << id;
        }
        // A locked row sends nothing; an open one sends the member's list with the role switched.
        const auto first_open = std::ranges::find(c.active, true);
        server.clear_requests();
        if (!c.active[0]) {
            click("mrole-0");
            clock.run_posted();
            EXPECT_TRUE(
                server.requests_to(std::string(kApi) + "/servers/1/members/" + c.member + "/roles").empty());
        }
        if (first_open != c.active.end()) {
            click("mrole-" + std::to_string(first_open - c.active.begin()));
            EXPECT_TRUE(wait([&] {
                return !server.requests_to(std::string(kApi) + "/servers/1/members/" + c.member + "/roles")
                            .empty();
            }));
        }
        drop_dialog(*view);
    }
}

// A press on a member's role switch while another's change takes the role above it away: the next
// role's row slides under the pointer before the release, which switches neither role.
TEST_F(ServerDialogs, ARoleSwitchPressedAsTheRowAboveGoesSwitchesNothingOnItsRelease) {
    srv(1).roles.push_back(Role{.id = 3, .name = "Новичок", .position = 0});
    open_member_roles_dialog(*view, 1, "100000000000000003");
    settle();
    ASSERT_TRUE(shown("mrole-2"));
    ASSERT_NE(element_texts("mrole-0").find("Модератор"), std::string::npos);
    ASSERT_NE(element_texts("mrole-2").find("Новичок"), std::string::npos);
    tfw::Window& w = *main->window;
    const QPointF at = press_during(
        "mrole-1", [&] { std::erase_if(srv(1).roles, [](const Role& r) { return r.id == 1; }); });
    ASSERT_TRUE(shown("mrole-1") && tt::bounds(w, "mrole-1").contains(at));
    ASSERT_NE(element_texts("mrole-1").find("Новичок"), std::string::npos) << "the next role slid up";
    tt::release_at(w, at);
    ASSERT_TRUE(wait([&] { return side_tasks_done(); }));
    EXPECT_TRUE(
        server.requests_to(std::string(kApi) + "/servers/1/members/100000000000000003/roles").empty());
}

TEST_F(ServerDialogs, AServerWithoutRolesShowsOnlyTheHint) {
    open_member_roles_dialog(*view, 2, "100000000000000005");
    settle();
    EXPECT_TRUE(shown("dlg"));
    EXPECT_FALSE(shown("mroles"));
    EXPECT_NE(element_texts("dlg").find("На сервере пока нет ролей. Создай их в «Настройки сервера → Роли»."),
              std::string::npos);
}

TEST_F(ServerDialogs, TheAddToRoleListOffersOnlyWhomTheUserMayGiveTheRoleSorted) {
    open_role_add_members_dialog(*view, 1, 2);
    settle();
    // Борис holds the role already; the rest sorted by name, the own user last (Демо).
    auto rows = [&] {
        std::vector<std::string> out;
        for (int i = 0; shown("ra-" + std::to_string(i)); ++i)
            out.push_back(element_texts("ra-" + std::to_string(i)));
        return out;
    };
    auto names = rows();
    ASSERT_EQ(names.size(), 3u);
    EXPECT_NE(names[0].find("Алиса"), std::string::npos);
    EXPECT_NE(names[1].find("Вера"), std::string::npos);
    EXPECT_NE(names[2].find("@demo"), std::string::npos);
    click("ra-1");
    dialog_search_input(*view).set_value("ALI");
    settle();
    names = rows();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_NE(names[0].find("Алиса"), std::string::npos);
    dialog_search_input(*view).set_value("никто");
    settle();
    EXPECT_NE(element_texts("role-add").find("Некого добавить"), std::string::npos);
    // The tick made before the search still counts.
    EXPECT_EQ(tt::style(*main->window, "ra-ok").opacity, 1.f);
    EXPECT_EQ(std::get<dialog::AddRoleMembers>(dlg()->kind).selected,
              (std::vector<std::string>{"100000000000000004"}));
}

// A press on a member in the add-to-role list while a member above leaves the server: the member
// after slides under the pointer before the release, and the release ticks neither.
TEST_F(ServerDialogs, AMemberPressedInTheAddToRoleListAsTheRowAboveGoesTicksNobody) {
    open_role_add_members_dialog(*view, 1, 2);
    settle();
    ASSERT_TRUE(shown("ra-2"));
    ASSERT_NE(element_texts("ra-0").find("Алиса"), std::string::npos);
    tfw::Window& w = *main->window;
    EXPECT_TRUE(tfw::tab_stop(tt::find(w, "ra-1"))) << "Tab reaches it";
    Json rest = Json::array();
    std::size_t all = 0;
    server.with_model([&](vdrm_test::Model& m) {
        for (const Json& sv : m.servers)
            if (sv["id"] == 1)
                for (const Json& member : sv["members"]) {
                    ++all;
                    if (member.value("display", "") != "Алиса") rest.push_back(member);
                }
    });
    ASSERT_EQ(rest.size() + 1, all);
    // Low in the row: the dialog, one row shorter, stands a little lower.
    const QRectF pressed = tt::bounds(w, "ra-1");
    const QPointF at(pressed.center().x(), pressed.bottom() - 8);
    tt::move_to(w, at);
    tt::press_at(w, at);
    server.hub().broadcast(Json{{"t", "members_updated"}, {"server_id", 1}, {"members", rest}});
    ASSERT_TRUE(wait([&] { return srv(1).members.size() == rest.size(); }));
    settle();
    ASSERT_TRUE(shown("ra-1") && !shown("ra-2") && tt::bounds(w, "ra-1").contains(at))
        << "the next member did not slide under the pointer";
    tt::release_at(w, at);
    settle();
    ASSERT_TRUE(dlg());
    EXPECT_TRUE(std::get<dialog::AddRoleMembers>(dlg()->kind).selected.empty());
}

TEST_F(ServerDialogs, TopicEditClosesTheTopicDialog) {
    open_channel_topic_dialog(*view, 100);
    settle();
    EXPECT_NE(text("topic-text").find("Обо всём"), std::string::npos);
    dlg()->busy = true;
    click("topic-edit");
    EXPECT_EQ(dlg(), nullptr);
    // Without the right to manage channels there is no edit button.
    ASSERT_FALSE(member_permissions(srv(2), "100000000000000001", "100000000000000001")
                     .has(Permissions::MANAGE_CHANNELS));
    open_channel_topic_dialog(*view, 200);
    settle();
    EXPECT_TRUE(shown("topic-text"));
    EXPECT_FALSE(shown("topic-edit"));
}

TEST_F(ServerDialogs, ANonManagersTextChannelMenuHoldsTheMemberRows) {
    const Server& s = srv(2);
    ASSERT_FALSE(
        member_permissions(s, "100000000000000001", "100000000000000001").has(Permissions::MANAGE_CHANNELS));
    std::vector<CtxMenuItem> rows = drop_redundant_separators(ui::channel_context_menu(*view, 200));
    std::vector<std::string> got;
    for (const CtxMenuItem& r : rows)
        got.push_back(r.separator ? "---" : std::string(r.icon) + " " + r.label);
    EXPECT_EQ(got,
              (std::vector<std::string>{"read Отметить как прочитанное", "---",
                                        "user-plus Пригласить на сервер", "link Копировать ссылку", "---",
                                        "bell-off Заглушить канал", "---", "tag Копировать ID канала"}));
    EXPECT_TRUE(rows[0].disabled);  // nothing unread
    EXPECT_TRUE(rows[2].accent);
    EXPECT_FALSE(rows[5].children.empty());
}

// "Отправлено" shows in the invite dialog that sent the link, never in one opened after it closed.
TEST_F(ServerDialogs, AFriendIsMarkedSentOnlyInTheInviteDialogThatSentTheLink) {
    // The friend's button in the open invite dialog: its node and the text it shows.
    auto button = [&]() -> const tfw::Node* {
        const tfw::Node* row = tt::find(*main->window, "inv-fr-100000000000000003");
        auto walk = [&](auto&& self, const tfw::Node* n) -> const tfw::Node* {
            for (const tfw::Node* c = n ? n->first : nullptr; c; c = c->next) {
                if (c->kind == tfw::Kind::Text && (c->text == "Пригласить" || c->text == "Отправлено"))
                    return c;
                if (const tfw::Node* found = self(self, c)) return found;
            }
            return nullptr;
        };
        return walk(walk, row);
    };
    auto press_invite = [&] {
        const tfw::Node* b = button();
        ASSERT_TRUE(b);
        tt::click_at(*main->window, b->rect().center());
        settle();
    };
    auto open_dialog_of_server_2 = [&] {
        open_invite_dialog(*view, 2);
        ASSERT_TRUE(wait([&] { return view->servers.invite_cache.contains(2) && button(); }));
    };
    const std::string dm_post = std::string(kApi) + "/channels/1000000002/messages";

    open_dialog_of_server_2();
    server.inject_fault("POST", dm_post, {.hold = "link", .times = 1});
    press_invite();
    ASSERT_TRUE(wait([&] { return clock.expected_posts() == 1 && !server.requests_to(dm_post).empty(); }));
    tt::key(*main->window, Qt::Key_Escape);
    settle();
    ASSERT_FALSE(shown("dlg"));
    open_dialog_of_server_2();
    server.release("link");
    ASSERT_TRUE(wait([&] { return clock.expected_posts() == 0 && side_tasks_done(); }));
    EXPECT_EQ(std::string(button()->text), "Пригласить");

    // Sent from this dialog, the link marks it here.
    press_invite();
    ASSERT_TRUE(wait([&] { return std::string(button()->text) == "Отправлено"; }));
}

// Every server dialog stands in the common modal frame: it fades in, its backdrop leaves the title
// bar free, a press on the backdrop closes it (not while it sends), a press in its panel does not.
TEST_F(ServerDialogs, EveryServerDialogIsDrawnInTheCommonModalFrame) {
    struct Case {
        const char* name;
        std::function<void()> open;
    } cases[] = {
        {"add server", [&] { open_add_server_dialog(*view); }},
        {"create server", [&] { open_create_server_dialog(*view); }},
        {"join", [&] { parse_invite_link(*view, std::nullopt); }},
        {"create channel", [&] { open_create_channel_dialog(*view, 1, "text", std::nullopt); }},
        {"create category", [&] { open_create_category_dialog(*view, 1); }},
        {"topic", [&] { open_channel_topic_dialog(*view, 100); }},
        {"member roles", [&] { open_member_roles_dialog(*view, 1, "100000000000000003"); }},
        {"add to role", [&] { open_role_add_members_dialog(*view, 1, 2); }},
        {"invite", [&] { open_invite_dialog(*view, 1); }},
    };
    const tfw::Hsla panel_bg = tfw::hsla_from_packed(theme_is_dark() ? 0x140D11 : 0xFBF6F8);
    // The entry runs on the window's real clock: slowed far down, so that a machine that keeps the
    // test off its core between the first frame and the look at it still finds the panel fading in.
    ScopedTheme keep;
    theme_state().animation_speed = 50.f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tfw::set_animations_suppressed(false);
        c.open();
        settle();
        ASSERT_TRUE(shown("dlg") && shown("dlg-1") && shown("dlg-2"));
        EXPECT_LT(tt::style(*main->window, "dlg").opacity, 1.f) << "no entry animation";
        tfw::set_animations_suppressed(true);
        settle();
        const QRectF backdrop = tt::bounds(*main->window, "dlg-2"), panel = tt::bounds(*main->window, "dlg");
        EXPECT_EQ(backdrop, QRectF(0, 36, 1280, 764));
        EXPECT_EQ(tfw::to_argb(tt::style(*main->window, "dlg").bg.a), tfw::to_argb(panel_bg));
        EXPECT_EQ(tfw::to_argb(tt::style(*main->window, "dlg-2").bg.a),
                  tfw::to_argb(tfw::hsla_from_packed(0x040203, 0.72f)));

        // The title bar and the panel's own padding keep the dialog; a busy one keeps it on the backdrop.
        tt::click_at(*main->window, QPointF(640, 18));
        tt::click_at(*main->window, panel.topLeft() + QPointF(4, 4));
        settle();
        ASSERT_TRUE(dlg());
        dlg()->busy = true;
        tt::press_at(*main->window, QPointF(backdrop.left() + 10, backdrop.bottom() - 10));
        settle();
        ASSERT_TRUE(dlg());
        dlg()->busy = false;
        // Closed at the press, before any release.
        tt::press_at(*main->window, QPointF(backdrop.left() + 10, backdrop.bottom() - 10));
        EXPECT_EQ(dlg(), nullptr);
        tt::release_at(*main->window, QPointF(backdrop.left() + 10, backdrop.bottom() - 10));
        settle();
        EXPECT_FALSE(shown("dlg"));

        // The frame's close button (at the press) and the frame's id close it too.
        c.open();
        settle();
        tt::press_at(*main->window, tt::bounds(*main->window, "dlg-1").center());
        EXPECT_EQ(dlg(), nullptr);
        tt::release_at(*main->window, tt::bounds(*main->window, "dlg-1").center());
        settle();
        c.open();
        settle();
        close_modal(*view, "dlg");
        settle();
        EXPECT_FALSE(shown("dlg"));
    }
}

// The x at which each UTF-16 position of a drawn text sits, as the text's own layout places it.
std::vector<float> cursor_xs(const tfw::Node* t) {
    const QString s = QString::fromUtf8(t->text.data(), qsizetype(t->text.size()));
    QTextLayout layout(s, tfw::make_font(*t->cs));
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(10000);
    layout.endLayout();
    std::vector<float> out;
    for (int i = 0; i <= s.size(); ++i) out.push_back(float(line.cursorToX(i)));
    return out;
}

// The join preview names the inviter as the user calls them, and a name from outside is drawn
// isolated: its direction override does not turn the rest of the line around.
TEST_F(ServerDialogs, TheJoinPreviewNamesTheInviterAsTheUserCallsThemAndIsolatesOutsideNames) {
    const std::string rlo = "\u202E";
    struct Case {
        const char* name;
        const char* alias;  // none: no friend name
        std::string display;
        std::string shown;
    } cases[] = {
        {"a friend name", "Бобби", "Боб", "Бобби"},
        {"an override in the display name", nullptr, rlo + "Боб", rlo + "Боб"},
    };
    const std::int64_t expires = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count() +
                                 5 * 3600 * 1000;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->social.friend_aliases.clear();
        if (c.alias) view->social.friend_aliases["100000000000000002"] = c.alias;
        const std::string code = "Preview" + std::to_string(++n);
        const Json invite{
            {"invite",
             {{"code", code},
              {"valid", true},
              {"member", false},
              {"server", {{"id", 7}, {"name", "Сервер"}, {"online", 1}, {"members", 3}}},
              {"inviter",
               {{"tid", "100000000000000002"}, {"login", "bob"}, {"display", c.display}, {"avatar", ""}}},
              {"expires_at", expires}}}};
        server.inject_fault("GET", std::string(kApi) + "/invites/" + code,
                            vdrm_test::Fault{.status = 200, .body = invite.dump()});
        open_add_server_dialog(*view);
        settle();
        click("so-join");
        tt::type_focused(*main->window, code);
        const tfw::Node* line = nullptr;
        ASSERT_TRUE(wait_framed([&] {
            line = nullptr;
            auto walk = [&](auto&& self, const tfw::Node* x) -> void {
                if (!x) return;
                if (x->kind == tfw::Kind::Text && std::string_view(x->text).starts_with("Приглашает "))
                    line = x;
                for (const tfw::Node* k = x->first; k; k = k->next) self(self, k);
            };
            walk(walk, tt::find(*main->window, "join-preview"));
            return line != nullptr;
        }));
        // A one-word server name gives its first two letters on the tile.
        EXPECT_NE(("\n" + element_texts("join-preview")).find("\nСЕ\n"), std::string::npos)
            << element_texts("join-preview");
        const std::string text(line->text);
        const QString q = QString::fromUtf8(text.data(), qsizetype(text.size()));
        const QString name = QString::fromUtf8(c.shown.data(), qsizetype(c.shown.size()));
        const int at = q.indexOf(name), dot = q.indexOf(QStringLiteral("·"));
        ASSERT_GE(at, 0) << text;
        ASSERT_GT(dot, at) << text;
        // Drawn left to right: "Приглашает", the name, then the time left, whatever the name holds.
        const std::vector<float> xs = cursor_xs(line);
        for (int i = at; i <= at + int(name.size()); ++i) {
            EXPECT_GT(xs[std::size_t(i)], xs[0]) << i;
            EXPECT_LT(xs[std::size_t(i)], xs[std::size_t(dot)] + 0.5f) << i;
        }
        EXPECT_LT(xs[std::size_t(dot)], xs[std::size_t(q.size() - 1)]);
        close_dialog(*view);
        settle();
    }
}

// The join preview's tile names the server by its initials, which read in every look (white on
// the light look's pale accent tint did not).
TEST_F(ServerDialogs, TheJoinPreviewsInitialsReadInEveryLook) {
    const Json invite{{"invite",
                       {{"code", "Looks1"},
                        {"valid", true},
                        {"member", false},
                        {"server", {{"id", 7}, {"name", "Игровой клуб"}, {"online", 1}, {"members", 3}}}}}};
    server.inject_fault("GET", std::string(kApi) + "/invites/Looks1",
                        vdrm_test::Fault{.status = 200, .body = invite.dump()});
    open_add_server_dialog(*view);
    settle();
    click("so-join");
    tt::type_focused(*main->window, "Looks1");
    const auto initials = [&]() -> std::optional<QRectF> {
        const tfw::Node* found = nullptr;
        auto walk = [&](auto&& self, const tfw::Node* x) -> void {
            if (!x) return;
            if (x->kind == tfw::Kind::Text && std::string_view(x->text) == "ИК") found = x;
            for (const tfw::Node* k = x->first; k; k = k->next) self(self, k);
        };
        walk(walk, tt::find(*main->window, "join-preview"));
        if (!found) return std::nullopt;
        return found->rect();
    };
    ASSERT_TRUE(wait_framed([&] { return initials().has_value(); })) << element_texts("join-preview");
    expect_readable_in_every_look(
        *main->window,
        [&] {
            view->notify();
            settle();
        },
        initials);
}

// An unknown code shows a card as wide as the dialog with its reason on one line; a reason too
// long for the window scrolls inside the panel, which stays within the window.
TEST_F(ServerDialogs, TheJoinDialogsErrorIsReadableAndTheDialogStaysInTheWindow) {
    main->window->widget()->show();
    QApplication::setActiveWindow(main->window->widget());
    const std::string long_reason = [] {
        std::string r;
        for (int i = 0; i < 120; ++i) r += "Причина номер " + std::to_string(i) + " ";
        return r + "конец";
    }();
    struct Case {
        const char* name;
        const char* code;
        std::optional<vdrm_test::Fault> reply;
        std::string reason;
    } cases[] = {
        {"unknown code", "NoSuchCode1", std::nullopt, "Приглашение не найдено"},
        {"long reason", "LongReason1",
         vdrm_test::Fault{.status = 200,
                          .body = Json{{"invite", {{"valid", false}, {"reason", long_reason}}}}.dump()},
         long_reason},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.reply) server.inject_fault("GET", std::string(kApi) + "/invites/" + c.code, *c.reply);
        open_add_server_dialog(*view);
        settle();
        click("so-join");
        tt::type_focused(*main->window, c.code);
        ASSERT_TRUE(wait_framed([&] {
            return element_texts("join-preview").find("Приглашение недействительно") != std::string::npos;
        }));
        const QRectF panel = tt::bounds(*main->window, "dlg"),
                     card = tt::bounds(*main->window, "join-preview");
        const QRectF field = tt::bounds(*main->window, "join-body");
        EXPECT_GE(panel.top(), 36);
        EXPECT_LE(panel.bottom(), 800);
        EXPECT_NEAR(card.width(), field.width() - 6, 1) << "the card spans the dialog";
        // The reason is laid out in the card's width, not a column of single letters.
        const tfw::Node* reason = nullptr;
        auto walk = [&](auto&& self, const tfw::Node* n) -> void {
            for (const tfw::Node* k = n->first; k; k = k->next) {
                if (k->kind == tfw::Kind::Text && std::string_view(k->text) == c.reason) reason = k;
                self(self, k);
            }
        };
        walk(walk, tt::find(*main->window, "join-preview"));
        ASSERT_TRUE(reason) << element_texts("join-preview").substr(0, 300);
        EXPECT_GT(reason->w, card.width() / 2);
        if (c.reply) {
            // Too long for the window: the body scrolls under the wheel.
            const float before = main->window->scroll_offset("join-body");
            tt::wheel(*main->window, "join-body", -240);
            settle();
            EXPECT_GT(main->window->scroll_offset("join-body"), before);
        } else {
            EXPECT_LT(reason->h, 24) << "one line";
        }
        close_dialog(*view);
        settle();
    }
}

// The server dialogs sound "open" and "close"; the profile card and its menu "pop" as they appear
// and go quietly.
TEST_F(ServerDialogs, DialogsOpenAndCloseAudiblyAndTheProfileCardPops) {
    std::vector<std::string> sounds;
    const_cast<AppEnvironment&>(view->env()).play_sound = [&](const SfxRequest& r) {
        const std::string_view clip = r.clip.name;
        const auto at = clip.find("ui_");
        const std::string_view name = at == std::string_view::npos ? clip : clip.substr(at + 3);
        if (name != "click") sounds.emplace_back(name);  // the clicks on cards and buttons
    };
    // Interface sounds closer than 40 ms to the one before are one sound: the steps lie apart.
    auto step = [&](std::function<void()> act) {
        clock.advance(std::chrono::milliseconds(200));
        act();
        settle();
    };
    step([&] { click("rail-add"); });
    ASSERT_TRUE(shown("dlg"));
    step([&] { click("so-create"); });  // another kind in the same layer: no sound
    // Escape: the close sound (a click on the close button plays the click instead, the two
    // within 40 ms being one sound).
    step([&] { tt::key(*main->window, Qt::Key_Escape); });
    ASSERT_FALSE(shown("dlg"));
    step([&] { click("mem-100000000000000002"); });
    ASSERT_TRUE(shown("uprof"));
    // The profile's reply moves the menu button: it is pressed where it stays.
    ASSERT_TRUE(wait_framed([&] { return view->social.profile_card && view->social.profile_card->profile; }));
    step([&] { click("uprof-more"); });
    ASSERT_TRUE(shown("uprof-menu"));
    step([&] { tt::key(*main->window, Qt::Key_Escape); });
    step([&] { tt::key(*main->window, Qt::Key_Escape); });
    EXPECT_FALSE(shown("uprof"));
    EXPECT_EQ(sounds, (std::vector<std::string>{"open", "close", "pop", "pop"}));
}

// Each dialog's name field takes as many characters as its opener allows, an emoji counting as one;
// the next one typed is refused.
TEST_F(ServerDialogs, EachDialogsInputTakesItsOwnNumberOfCharacters) {
    struct Case {
        const char* name;
        std::function<void()> open;
        std::size_t limit;
    } cases[] = {
        {"create server", [&] { open_create_server_dialog(*view); }, 64},
        {"join", [&] { parse_invite_link(*view, std::nullopt); }, 300},
        {"create channel", [&] { open_create_channel_dialog(*view, 1, "text", std::nullopt); }, 32},
        {"create category", [&] { open_create_category_dialog(*view, 1); }, 32},
    };
    auto type_one = [&](const QString& text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
        QApplication::sendEvent(dialog_input(*view).widget(), &press);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        settle();
        tfw::TextInput& in = dialog_input(*view);
        in.focus();
        for (std::size_t i = 0; i + 1 < c.limit; ++i) type_one("a");
        type_one(QString::fromUtf8("😀"));
        type_one("b");
        EXPECT_EQ(in.value(), std::string(c.limit - 1, 'a') + "😀");
        close_dialog(*view);
        settle();
    }
}

// A channel's right-press menu is a popup: a modal opened while it is up lies over it. A dialog's
// own select list lies over its dialog, where it can be chosen from.
TEST_F(ServerDialogs, TheContextMenuLiesUnderModalsAndASelectListOverItsDialog) {
    auto on_top = [&](QPointF at, std::string_view id) {
        for (const tfw::Node* n = main->window->hit_test(at); n; n = n->parent)
            if (n->id == id) return true;
        return false;
    };
    auto menu_centre = [&] {
        const tfw::Node* row = tt::find(*main->window, "ctx-0");
        return row ? row->rect().center() : QPointF();
    };
    tt::click(*main->window, "ch-100", Qt::RightButton);
    settle();
    ASSERT_TRUE(shown("ctx-menu") && shown("ctx-0"));
    EXPECT_TRUE(on_top(menu_centre(), "ctx-menu"));
    open_confirmation(*view, "Удалить?", "Точно?", "Удалить", [](AppView&) {});
    settle();
    ASSERT_TRUE(shown("cf") && shown("ctx-menu"));
    EXPECT_TRUE(on_top(menu_centre(), "cf-2")) << "the modal's backdrop covers the menu";
    EXPECT_FALSE(on_top(menu_centre(), "ctx-menu"));
    // The backdrop's press closes the modal; the menu under it stays for the next press.
    close_modal(*view, "cf");
    context_menus(view->layers).context_menu.reset();
    sync_context_menu(view->layers);
    settle();

    open_create_channel_dialog(*view, 1, "text", std::nullopt);
    settle();
    click("dlg-cat");
    ASSERT_TRUE(shown("ctx-menu") && shown("ctx-1"));
    const QPointF row = tt::bounds(*main->window, "ctx-1").center();
    EXPECT_TRUE(on_top(row, "ctx-menu"));
    tt::click_at(*main->window, row);
    settle();
    ASSERT_TRUE(dlg());
    EXPECT_TRUE(std::get<dialog::CreateChannel>(dlg()->kind).parent.has_value()) << "the category was chosen";
}

// In a server without channels, Enter on "Создать канал" opens the dialog, whose name field takes
// the keys; its Enter creates the channel, whose row takes the button's place: the keys and the
// next Tab go on there, not from the window's first stop.
TEST_F(ServerDialogs, TheCreatedChannelsRowTakesTheKeysFromTheButtonItReplaced) {
    tfw::Window& w = *main->window;
    w.widget()->show();
    QApplication::setActiveWindow(w.widget());
    open_server_view(*view, 1);
    std::vector<std::int64_t> ids;
    for (const Channel& c : srv(1).channels) ids.push_back(c.id);
    for (const Channel& c : srv(1).categories) ids.push_back(c.id);
    for (std::int64_t id : ids) remove_channel(*view, id);
    settle();
    ASSERT_TRUE(shown("nav-mk"));
    auto focused = [&] {
        const tfw::Node* n = w.find_key(w.focused_key());
        return n ? std::string(n->id) : std::string();
    };
    for (int i = 0; i < 40 && focused() != "nav-mk"; ++i) {
        tt::key_focused(w, Qt::Key_Tab, {}, "\t");
        settle();
    }
    ASSERT_EQ(focused(), "nav-mk");
    tt::key_focused(w, Qt::Key_Return);
    settle();
    ASSERT_TRUE(dlg() && std::holds_alternative<dialog::CreateChannel>(dlg()->kind));
    tt::type_focused(w, "alpha");
    tt::key_focused(w, Qt::Key_Return);
    ASSERT_TRUE(wait([&] { return !dlg() && !srv(1).channels.empty(); }))
        << vdrm_test::describe(server.requests());
    settle();
    ASSERT_FALSE(shown("nav-mk"));
    const std::string row(ui::indexed_id("ch", std::uint64_t(srv(1).channels.front().id)));
    ASSERT_TRUE(shown(row));
    tt::key_focused(w, Qt::Key_Tab, {}, "\t");
    settle();
    EXPECT_EQ(focused(), row);
    EXPECT_TRUE(w.focus_ring_shown());
}

TEST_F(ServerDialogs, ADialogWhoseServerIsGoneClosesItself) {
    open_create_category_dialog(*view, 2);
    settle();
    EXPECT_TRUE(shown("dlg"));
    remove_server(*view, 2, true);
    settle();
    EXPECT_FALSE(shown("dlg"));
    EXPECT_EQ(dlg(), nullptr);
}

}  // namespace
}  // namespace tamvex::testing

namespace tamvex::testing {
namespace {

// A dialog takes the window's front: the own-status popup, a profile card and a prompt opened by
// the user give way to it, as the menus do.
TEST_F(ServerDialogs, ADialogClosesThePopupTheProfileCardAndThePromptOverTheWindow) {
    struct Case {
        const char* name;
        std::function<void()> open;
        const char* layer;
    };
    const Case cases[] = {
        {"own status popup", [&] { click("me-box"); }, "status-pop"},
        {"profile card", [&] { click("mem-100000000000000002"); }, "uprof"},
        {"status prompt", [&] { click("me-box"), click("st-status"); }, "pr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        ASSERT_TRUE(wait([&] { return shown(c.layer); }));
        // What an invite link opened in the client does.
        parse_invite_link(*view, std::string("Abc1234"));
        settle();
        ASSERT_TRUE(dlg() && std::holds_alternative<dialog::JoinServer>(dlg()->kind));
        EXPECT_TRUE(shown("dlg"));
        EXPECT_FALSE(shown(c.layer));
        EXPECT_FALSE(view->social.profile_card.has_value());
        close_dialog(*view);
        settle();
    }
}

// "Создать новую ссылка" says when the link is ready, also when its dialog was closed meanwhile:
// the link is made and kept for the next opening either way.
TEST_F(ServerDialogs, ANewLinkIsReportedReadyAlsoAfterItsDialogClosed) {
    open_invite_dialog(*view, 1);
    ASSERT_TRUE(
        wait([&] { return dlg() && std::get<dialog::InvitePeople>(dlg()->kind).state.invite.has_value(); }));
    const std::string path = std::string(kApi) + "/servers/1/invites";
    const std::size_t before = server.requests_to(path).size();
    server.inject_fault("POST", path, vdrm_test::Fault{.hold = "invite"});
    click("inv-edit");
    click("inv-make");
    ASSERT_TRUE(server.wait_for_requests(path, before + 1, std::chrono::seconds(5)));
    tt::key(*main->window, Qt::Key_Escape);
    settle();
    ASSERT_FALSE(dlg());
    server.release("invite");
    ASSERT_TRUE(wait([&] { return view->status.status_text == "Новая ссылка готова"; }))
        << view->status.status_text.value_or("");
    ASSERT_TRUE(view->servers.invite_cache.contains(1));
}

// A role switched in a member's dialog is the user's command, not the dialog's: closed with Escape
// while the request is out, the dialog leaves it to land and say so in the status line, once, and a
// connection lost under it says that once instead.
struct RoleSwitchEnd {
    const char* name;
    bool lost;  // the server takes the request and closes the connection without an answer
};

void PrintTo(const RoleSwitchEnd& c, std::ostream* os) {
    *os << c.name;
}

class RoleSwitchAfterItsDialog : public ServerDialogs, public ::testing::WithParamInterface<RoleSwitchEnd> {};

TEST_P(RoleSwitchAfterItsDialog, IsReportedOnce) {
    const RoleSwitchEnd& c = GetParam();
    const auto u3_moderates = [&] {
        const Server& s = srv(1);
        const Member& m = *std::ranges::find_if(
            s.members, [](const Member& x) { return x.tid.view() == "100000000000000003"; });
        return m.roles.contains(1);
    };
    ASSERT_FALSE(u3_moderates());
    const std::string path = std::string(kApi) + "/servers/1/members/100000000000000003/roles";
    server.inject_fault("PUT", path, vdrm_test::Fault{.drop = c.lost, .hold = "role", .times = 1});
    open_member_roles_dialog(*view, 1, "100000000000000003");
    settle();
    ASSERT_TRUE(shown("mroles"));
    click("mrole-0");  // "Модератор", which 100000000000000003 has not
    ASSERT_TRUE(server.wait_for_requests(path, 1, std::chrono::seconds(5)));
    tt::key(*main->window, Qt::Key_Escape);
    settle();
    ASSERT_FALSE(dlg());

    const std::uint64_t serial = view->status.status_serial;
    server.release("role");
    ASSERT_TRUE(wait([&] { return view->status.status_serial != serial; }));
    const std::string said = view->status.status_text.value_or("");
    if (c.lost)
        EXPECT_TRUE(said.starts_with("нет связи")) << said;
    else
        EXPECT_EQ(said, "Роль «" + isolated("Модератор") + "» выдана");
    // The member list the server sends after the change may come meanwhile: the status stays.
    run_until([] { return false; }, std::chrono::milliseconds(300));
    settle();
    EXPECT_EQ(view->status.status_serial, serial + 1) << view->status.status_text.value_or("");
    EXPECT_EQ(u3_moderates(), !c.lost);
    EXPECT_EQ(server.requests_to(path).size(), 1u) << "a request that went out is never sent again";
}

INSTANTIATE_TEST_SUITE_P(Ends, RoleSwitchAfterItsDialog,
                         ::testing::Values(RoleSwitchEnd{"Answered", false},
                                           RoleSwitchEnd{"ConnectionLost", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamvex::testing
