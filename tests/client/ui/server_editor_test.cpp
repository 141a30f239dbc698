// The server settings editor in the real main window against the local test server.
#include "ui/servers/server_editor.h"
#include "app/chat/state.h"
#include "app/layers/confirmation.h"
#include "app/layers/layer.h"
#include "app/layers/state.h"
#include "app/nav/commands.h"
#include "app/picker/commands.h"
#include "app/picker/layer.h"
#include "app/picker/state.h"
#include "app/servers/commands.h"
#include "app/servers/editor.h"
#include "app/servers/state.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "app/status/state.h"
#include "client/images/image_fixtures.h"
#include "client/ui/kit_themes.h"
#include "client/ui/list_rows.h"
#include "client/ui/settings_fixture.h"
#include "ctx_menu/menu_model.h"
#include "net/upload.h"
#include "records/permissions.h"
#include "records/user.h"
#include "testing/png_reads.h"
#include "tfw/emoji_pictures.h"
#include "tfw/input.h"
#include "tfw/testing/harness.h"
#include "theme/palette.h"
#include "theme/theme_state.h"
#include "ui/kit/list_states.h"
#include "ui/layer_kinds.h"
#include "ui/servers/editor/parts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QResizeEvent>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

namespace tamvex::testing {
namespace {

using Page = ServerEditorState::Page;

class ServerEditor : public SettingsFixture {
  protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        open_signed_in();
        server.clear_requests();
    }
    ServerEditorState* ed() { return view->servers.editor ? &*view->servers.editor : nullptr; }
    bool has_text(std::string_view id, std::string_view part) {
        return element_texts(id).find(part) != std::string::npos;
    }
    // Clicks the open context menu's row with this label.
    void choose_menu_row(std::string_view label) {
        const auto& menu = context_menus(view->layers).context_menu;
        ASSERT_TRUE(menu);
        for (std::size_t i = 0; i < menu->items.size(); ++i)
            if (menu->items[i].label == label) return click("ctx-" + std::to_string(i));
        FAIL() << "no menu row " << label;
    }
    Json model_server(std::int64_t id) {
        Json out;
        server.with_model([&](vdrm_test::Model& m) {
            for (const Json& s : m.servers)
                if (s["id"] == id) out = s;
        });
        return out;
    }
    void open_from_rail_menu() {
        tt::click(*main->window, "rail-1", Qt::RightButton);
        settle();
        choose_menu_row("Настройки сервера");
    }
    Server& srv(std::int64_t id) { return *view->servers.find_server(id); }
    // The server's members as another client's change sends them, once the client has them.
    void members_now(const Json& members) {
        // Wait for this list itself: its size alone may match the list before it.
        const auto sent = members_from_json(members);
        ASSERT_TRUE(sent);
        server.hub().broadcast(Json{{"t", "members_updated"}, {"server_id", 1}, {"members", members}});
        ASSERT_TRUE(wait([&] { return srv(1).members == *sent; }));
    }
    // The members tab of server 1 over `members`, a row of which the test takes away.
    void open_members_tab(const Json& members) {
        ASSERT_NO_FATAL_FAILURE(members_now(members));
        open_server_editor(*view, 1, 2);
        settle();
        ASSERT_TRUE(shown("emrow-3"));
    }
    Json without_row(const Json& members, std::string_view row) {
        Json rest = Json::array();
        for (const Json& m : members)
            if (!has_text(row, "@" + m.value("login", ""))) rest.push_back(m);
        return rest;
    }
    // The id of the element Tab's ring is on, empty without a ring.
    std::string ringed() {
        const tfw::Window& w = *main->window;
        const tfw::Node* n = w.find_key(w.focused_key());
        return n && w.focus_ring_shown() ? std::string(n->id) : std::string();
    }
    void tab_to(std::string_view id) {
        for (int i = 0; i < 200 && ringed() != id; ++i) tt::key(*main->window, Qt::Key_Tab);
        ASSERT_EQ(ringed(), id);
    }
    // Clicks one row's control and at once presses the next row's; the click's reply takes the first
    // row away or moves it down (`gone`) before the release at the same spot, where the row after has
    // slid up.
    void release_where_the_next_row_slid(const std::string& clicked, const std::string& pressed,
                                         const std::function<bool()>& gone) {
        tfw::Window& w = *main->window;
        EXPECT_TRUE(tfw::tab_stop(tt::find(w, clicked))) << "Tab reaches " << clicked;
        const QPointF first = tt::bounds(w, clicked).center(), next = tt::bounds(w, pressed).center();
        tt::move_to(w, first);
        tt::click_at(w, first);
        tt::move_to(w, next);
        tt::press_at(w, next);
        ASSERT_TRUE(wait([&] { return gone() && side_tasks_done(); }));
        settle();
        ASSERT_TRUE(tt::bounds(w, pressed).contains(next)) << "the next row did not slide under the pointer";
        tt::release_at(w, next);
        ASSERT_TRUE(wait([&] { return side_tasks_done(); }));
        settle();
    }
    // The server's invites with these codes, made by its owner, listed in the editor's invites tab.
    void open_invites(const std::vector<std::string>& codes) {
        server.with_model([&](vdrm_test::Model& m) {
            std::string owner;
            for (const Json& s : m.servers)
                if (s["id"] == 1) owner = s.value("owner", "");
            for (const std::string& c : codes)
                m.invites.push_back(Json{{"code", c},
                                         {"server_id", 1},
                                         {"uses", 0},
                                         {"max_uses", 0},
                                         {"expires_at", nullptr},
                                         {"valid", true},
                                         {"created_at", 1},
                                         {"inviter", m.user_brief(owner)}});
        });
        open_server_editor(*view, 1, 3);
        ASSERT_TRUE(wait([&] { return ed()->invite_list.phase == InviteListState::Phase::Loaded; }));
    }
    std::vector<std::string> listed_invites() {
        std::vector<std::string> out;
        for (const Json& j : ed()->invite_list.invites) out.push_back(j["code"].get<std::string>());
        return out;
    }
    // The codes the client asked the server to revoke, in order.
    std::vector<std::string> revoked_invites() {
        std::vector<std::string> out;
        for (const auto& r : server.requests_to(std::string(vdrm_test::kApi) + "/invites/"))
            if (r.method == "DELETE") out.push_back(r.path.substr(r.path.rfind('/') + 1));
        return out;
    }
    // A hidden window hears of its new size only from the event a shown one gets, which runs the
    // frame of that size at once.
    void resize_window(QSize size) {
        QWidget* canvas = main->window->widget();
        QResizeEvent resized(size, canvas->size());
        canvas->resize(size);
        QApplication::sendEvent(canvas, &resized);
    }
};

TEST_F(ServerEditor, TheServerMenuOpensTheEditorAndEveryTabIsReachedByAClick) {
    open_from_rail_menu();
    ASSERT_TRUE(shown("editor"));
    EXPECT_TRUE(has_text("ed-content", "Обзор сервера"));
    EXPECT_TRUE(has_text("ed-content", "ID 1 · 4 участника · 4 канала"));
    EXPECT_EQ(drawn("ed-danger"), "УДАЛИТЬСЕРВЕР");
    // The owner sees the crown and the eight rights after it, no separate administrator chip.
    const std::string chips = element_texts("ed-perms");
    EXPECT_EQ(chips.find("👑\nВладелец\nУправлять сервером\n"), 0u) << chips;
    EXPECT_EQ(chips.find("Администратор"), std::string::npos);
    EXPECT_TRUE(server.requests_to(std::string(kApi) + "/servers/1/invites").empty());

    click("ed-tab-1");
    EXPECT_EQ(ed()->tab, 1);
    EXPECT_TRUE(has_text("ed-content", "Роли"));
    EXPECT_TRUE(has_text("role-row-0", "Модератор"));
    EXPECT_TRUE(has_text("role-row-1", "Гость"));
    EXPECT_TRUE(shown("role-everyone"));
    // @everyone is shown first: its one tab, no administrator row.
    EXPECT_TRUE(shown("role-tab-1") && !shown("role-tab-0"));
    EXPECT_FALSE(shown("perm-0"));
    EXPECT_TRUE(shown("perm-8"));

    click("ed-tab-2");
    EXPECT_TRUE(has_text("ed-content", "Участники — 4"));
    EXPECT_TRUE(has_text("emrow-0", "👑\nвладелец"));
    EXPECT_FALSE(shown("em-kick-0"));  // nobody kicks the owner

    click("ed-tab-3");
    ASSERT_TRUE(wait([&] { return ed()->invite_list.phase == InviteListState::Phase::Loaded; }));
    EXPECT_EQ(sent("GET", "/servers/1/invites").size(), 1u);
    EXPECT_TRUE(shown("ed-inv-new"));
    EXPECT_NE(drawn("ed-inv-table").find("ПРИГЛАСИЛ"), std::string::npos);

    // The current tab again: nothing loads anew.
    click("ed-tab-3");
    settle();
    EXPECT_EQ(sent("GET", "/servers/1/invites").size(), 1u);
    click("ed-close");
    EXPECT_FALSE(shown("editor"));
    EXPECT_FALSE(ed());
}

// In the smallest window every tab's page takes the width the editor has: the roles page (800
// wide at most) was laid out at its full width and cut at the window's edge.
TEST_F(ServerEditor, EveryTabsPageFitsTheSmallestWindow) {
    resize_window(QSize(940, 560));
    settle();
    open_from_rail_menu();
    ASSERT_TRUE(shown("ed-content"));
    const double right = tt::bounds(*main->window, "ed-content").right();
    struct Tab {
        const char* tab;
        const char* inside;  // an element at the page's right-hand side
    };
    for (const Tab& t :
         {Tab{"ed-tab-0", "ed-perms"}, Tab{"ed-tab-1", "role-pane-col"}, Tab{"ed-tab-3", "ed-inv-new"}}) {
        click(t.tab);
        settle();
        ASSERT_TRUE(shown(t.inside)) << t.tab;
        EXPECT_LE(tt::bounds(*main->window, t.inside).right(), right - 44 + 0.5) << t.tab;
    }
}

// The roles page is taller than the smallest window: the wheel over the list of roles, which holds
// its rows, moves the page as it does beside the list.
TEST_F(ServerEditor, TheWheelOverTheRolesListMovesTheRolesPage) {
    resize_window(QSize(940, 560));
    settle();
    open_from_rail_menu();
    click("ed-tab-1");
    settle();
    ASSERT_TRUE(shown("role-rows"));
    for (const char* over : {"role-everyone", "role-rows"}) {
        SCOPED_TRACE(over);
        main->window->set_scroll("ed-content", 0);
        settle();
        tt::wheel(*main->window, over, -40);
        settle();
        EXPECT_EQ(main->window->scroll_offset("ed-content"), 40);
    }
}

// A tab's page enters as a page does: it fades in while it slides up from 12 px below its place.
TEST_F(ServerEditor, ATabsPageSlidesInAsAPage) {
    open_from_rail_menu();
    ASSERT_TRUE(shown("ed-tab-1"));
    // Slowed far down, so that however slow the machine the first frame finds the page on its way.
    struct Speed {
        float was = theme_state().animation_speed.exchange(50.f);
        ~Speed() { theme_state().animation_speed = was; }
    } speed;
    tfw::set_animations_suppressed(false);
    click("ed-tab-1");
    settle();
    ASSERT_TRUE(shown("role-everyone"));
    const double entering = tt::bounds(*main->window, "role-everyone").top();
    tfw::set_animations_suppressed(true);
    view->notify();
    settle();
    const double resting = tt::bounds(*main->window, "role-everyone").top();
    EXPECT_GT(entering - resting, 6.0) << "the page did not slide in";
    EXPECT_LE(entering - resting, 12.0);
}

// At the window's smallest every page narrows to the pane: nothing of it runs past the pane's right
// padding (the roles page's columns and the invites page's button did), and the pane scrolls no
// way but down.
TEST_F(ServerEditor, EveryPageFitsThePaneOfTheSmallestWindow) {
    resize_window(QSize(940, 560));
    open_from_rail_menu();
    for (const int tab : {0, 1, 3}) {
        SCOPED_TRACE("tab " + std::to_string(tab));
        click("ed-tab-" + std::to_string(tab));
        settle();
        const tfw::Node* pane = tt::find(*main->window, "ed-content");
        ASSERT_TRUE(pane);
        const double right = pane->x + pane->w - 44;
        double widest = 0;
        std::string what;
        const auto walk = [&](auto&& self, const tfw::Node* n) -> void {
            if (n->x + n->w > widest) widest = n->x + n->w, what = std::string(n->id);
            for (const tfw::Node* c = n->first; c; c = c->next) self(self, c);
        };
        for (const tfw::Node* c = pane->first; c; c = c->next) walk(walk, c->first);
        EXPECT_LE(widest, right + 0.5) << what;
        EXPECT_EQ(pane->max_scroll_x, 0);
    }
}

// The open tab's name and the server's initials in the editor's navigation read in every look
// (white on the light look's pale accent tint did not).
TEST_F(ServerEditor, TheOpenTabsNameAndTheServersInitialsReadInEveryLook) {
    open_from_rail_menu();
    for (const char* id : {"ed-tab-0", "ed-srv-badge"}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(shown(id));
        expect_readable_in_every_look(
            *main->window,
            [&] {
                view->notify();
                settle();
            },
            last_child_of(*main->window, id));
    }
}

TEST_F(ServerEditor, ARenameTypedInTheNameFieldIsSavedAndTheBarGoes) {
    open_from_rail_menu();
    ASSERT_TRUE(ed());
    EXPECT_FALSE(shown("ub"));
    tfw::TextInput& name = *ed()->inputs.name;
    name.focus();
    tt::key_input(name, Qt::Key_End);
    tt::type(name, " Plus");
    settle();
    ASSERT_TRUE(shown("ub"));
    EXPECT_TRUE(has_text("ub", "Осторожно — есть несохранённые изменения!"));
    // The card keeps the saved name while the field is edited.
    EXPECT_TRUE(has_text("ed-srv-card", "Тамвекс Лаунж\n"));

    // Escape with a change: the editor stays and the bar shakes under a new key each time.
    tt::key(*main->window, Qt::Key_Escape);
    settle();
    ASSERT_TRUE(ed());
    const std::uint64_t first = ed()->shake_key;
    EXPECT_NE(first, 0u);
    tt::key(*main->window, Qt::Key_Escape);
    settle();
    ASSERT_TRUE(ed());
    EXPECT_GT(ed()->shake_key, first);

    click("ub-save");
    ASSERT_TRUE(wait([&] { return ed() && !ed()->saving && ed()->saved_name == "Тамвекс Лаунж Plus"; }));
    const auto patches = sent("PATCH", "/servers/1");
    ASSERT_EQ(patches.size(), 1u);
    EXPECT_EQ(Json::parse(patches[0].body), Json({{"name", "Тамвекс Лаунж Plus"}}));
    EXPECT_EQ(model_server(1)["name"], "Тамвекс Лаунж Plus");
    EXPECT_EQ(srv(1).name, "Тамвекс Лаунж Plus");
    EXPECT_EQ(status(), "Название сохранено");
    EXPECT_FALSE(shown("ub"));
    // Saved: Escape closes now.
    tt::key(*main->window, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(ed());
}

TEST_F(ServerEditor, CtrlSSavesAndABlankNameIsRefused) {
    open_server_editor(*view, 1, 0);
    settle();
    tfw::TextInput& name = *ed()->inputs.name;
    name.set_value("   ");
    settle();
    tt::key(*main->window, Qt::Key_S, Qt::ControlModifier);
    settle();
    EXPECT_EQ(status(), "Название не может быть пустым");
    EXPECT_TRUE(sent("PATCH", "/servers/1").empty());
    // Spaces around a name are no change; the reset puts the saved name back.
    name.set_value("  Тамвекс Лаунж ");
    settle();
    EXPECT_FALSE(editor_has_unsaved_changes(*view));
    name.set_value("Лаунж");
    settle();
    click("ub-reset");
    EXPECT_EQ(name.value(), "Тамвекс Лаунж");
    EXPECT_FALSE(shown("ub"));
    name.set_value("Лаунж");
    tt::key(*main->window, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(wait([&] { return srv(1).name == "Лаунж"; }));
}

TEST_F(ServerEditor, AChannelEditFromTheChannelMenuSendsOnlyWhatChanged) {
    click("rail-1");
    tt::click(*main->window, "ch-100", Qt::RightButton);
    settle();
    choose_menu_row("Редактировать канал");
    ASSERT_TRUE(ed());
    EXPECT_EQ(ed()->page, Page::Channel);
    EXPECT_EQ(drawn("ed-danger"), "УДАЛИТЬКАНАЛ");
    EXPECT_NE(drawn("ed-nav").find("ТЕКСТОВЫЕ"), std::string::npos);
    EXPECT_EQ(text("ed-cat"), "Текстовые");
    EXPECT_TRUE(shown("ed-ro"));

    tt::key_input(*ed()->inputs.topic, Qt::Key_End, Qt::ControlModifier);
    tt::type(*ed()->inputs.topic, " and more");
    click("ed-ro");
    click("ed-cat");
    ASSERT_TRUE(context_menus(view->layers).context_menu);
    EXPECT_EQ(context_menus(view->layers).context_menu->key, "edsel");
    EXPECT_FLOAT_EQ(context_menus(view->layers).context_menu->width,
                    float(tt::bounds(*main->window, "ed-cat").width()));
    choose_menu_row("Без категории");
    EXPECT_EQ(text("ed-cat"), "Без категории");
    ASSERT_TRUE(shown("ub"));
    click("ub-save");
    ASSERT_TRUE(wait([&] { return ed() && !ed()->saving && !shown("ub"); }));
    const auto patches = sent("PATCH", "/channels/100");
    ASSERT_EQ(patches.size(), 1u);
    // The name did not change; the keys come in their fixed order.
    EXPECT_EQ(patches[0].body,
              Json({{"topic", "Обо всём and more"}, {"readonly", true}, {"parent_id", nullptr}}).dump());
    const Channel* ch = view->servers.find_channel(100).channel;
    ASSERT_TRUE(ch);
    EXPECT_EQ(ch->topic, "Обо всём and more");
    EXPECT_TRUE(ch->readonly);
    EXPECT_EQ(ch->parent_id, std::nullopt);
    EXPECT_EQ(status(), "Изменения сохранены");
}

// A select's list open while the window goes to its smallest size and back stays under its select
// where the select now stands, exactly as wide as it (a category's long name is cut, it widens
// nothing), and still takes a click.
TEST_F(ServerEditor, AnOpenSelectListFollowsItsSelectThroughAResize) {
    const QSize first = main->window->widget()->size();
    srv(1).categories.push_back(
        Channel{.id = 77, .name = std::string(60, 'W'), .kind = "category", .position = 9});
    const struct {
        const char* name;
        const char* select;
        std::function<void()> open;
    } cases[] = {
        {"the channel page's category", "ed-cat", [&] { open_channel_editor(*view, 100); }},
        {"the new channel's category", "dlg-cat",
         [&] { open_create_channel_dialog(*view, 1, "text", std::nullopt); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        settle();
        ASSERT_TRUE(wait([&] { return shown(c.select); }));
        click(c.select);
        ASSERT_TRUE(shown("ctx-menu"));
        for (const QSize size : {QSize(940, 560), first}) {
            resize_window(size);
            settle();
            const QRectF select = tt::bounds(*main->window, c.select),
                         menu = tt::bounds(*main->window, "ctx-menu");
            EXPECT_EQ(menu.left(), select.left()) << size.width();
            EXPECT_EQ(menu.width(), select.width()) << size.width();
            EXPECT_TRUE(menu.top() == select.bottom() + 4 || menu.bottom() == select.top() - 4)
                << size.width() << ": menu " << menu.top() << ".." << menu.bottom() << ", select "
                << select.top() << ".." << select.bottom();
            EXPECT_LE(menu.bottom(), size.height())
                << menu.top() << " select " << select.top() << ".." << select.bottom();
        }
        tt::click(*main->window, "ctx-0");
        settle();
        EXPECT_FALSE(shown("ctx-menu"));
        view->layers.close_for_escape();
        view->layers.close_for_escape();
        settle();
    }
}

// In the smallest window a topic of many lines grows its field under the unsaved-changes bar: the
// field's editor, a native widget over the window, is cut where the bar lies, so the bar and its
// buttons show and take the pointer.
TEST_F(ServerEditor, AFieldGrownUnderTheUnsavedChangesBarIsCutThere) {
    resize_window(QSize(940, 560));
    settle();
    open_channel_editor(*view, 100);
    settle();
    ASSERT_TRUE(wait([&] { return shown("ed-cat"); }));
    tfw::TextInput& topic = *ed()->inputs.topic;
    topic.focus();
    topic.set_value(
        "раз\nдва\nтри\nчетыре\nпять\nшесть\nсемь\nвосемь\nдевять\nдесять\nодиннадцать\nдвенадцать\nтринадцат"
        "ь");
    tt::key_input(topic, Qt::Key_End);
    tt::type(topic, "!");
    settle();
    ASSERT_TRUE(shown("ub"));
    ASSERT_TRUE(topic.placed());
    const QRect bar = tt::bounds(*main->window, "ub").toAlignedRect();
    QWidget* editor = topic.widget();
    ASSERT_TRUE(editor->geometry().intersects(bar))
        << "the field did not grow under the bar: " << editor->geometry().top() << ".."
        << editor->geometry().bottom() << ", scroll " << main->window->scroll_offset("ed-content");
    QRegion drawn = editor->mask().isEmpty() ? QRegion(editor->rect()) : editor->mask();
    drawn.translate(editor->geometry().topLeft());
    EXPECT_FALSE(drawn.intersects(bar)) << "the editor is drawn over the bar";
    const QPoint save = tt::bounds(*main->window, "ub-save").center().toPoint();
    QWidget* at = main->window->widget()->childAt(save);
    EXPECT_TRUE(at != editor && (!at || !editor->isAncestorOf(at)))
        << "the editor takes the save button's press";
}

TEST_F(ServerEditor, TheChannelPageShowsTheFieldsOfItsKind) {
    struct Case {
        std::int64_t id;
        bool topic, category, readonly;
        const char* caption;
    } cases[] = {
        {100, true, true, true, "НАЗВАНИЕКАНАЛА"},
        {102, false, true, false, "НАЗВАНИЕКАНАЛА"},
        {10, false, false, false, "НАЗВАНИЕКАТЕГОРИИ"},
    };
    for (const Case& c : cases) {
        open_channel_editor(*view, c.id);
        settle();
        ASSERT_TRUE(ed()) << c.id;
        const std::string page = drawn("ed-content");
        EXPECT_NE(page.find(c.caption), std::string::npos) << c.id;
        EXPECT_EQ(page.find("ТЕМАКАНАЛА") != std::string::npos, c.topic) << c.id;
        EXPECT_EQ(shown("ed-cat"), c.category) << c.id;
        EXPECT_EQ(shown("ed-ro"), c.readonly) << c.id;
    }
    EXPECT_EQ(drawn("ed-danger"), "УДАЛИТЬКАТЕГОРИЮ");
    // A category keeps only its name: a changed choice elsewhere counts for nothing.
    ed()->parent = 11;
    EXPECT_FALSE(editor_has_unsaved_changes(*view));
    // The 33rd character of a channel name is not taken.
    open_channel_editor(*view, 102);
    settle();
    ed()->inputs.name->set_value("");
    tt::type(*ed()->inputs.name, std::string(33, 'a'));
    settle();
    EXPECT_EQ(ed()->inputs.name->value().size(), 32u);
    EXPECT_TRUE(has_text("ed-content", "32/32"));
}

TEST_F(ServerEditor, WithoutTheRightToManageChannelsTheChannelPageIsRefused) {
    // In the second demo server the user is a plain member.
    ASSERT_TRUE(view->servers.find_server(2));
    std::int64_t channel = srv(2).channels.at(0).id;
    open_create_category_dialog(*view, 1);
    settle();
    open_channel_editor(*view, channel);
    settle();
    EXPECT_FALSE(ed());
    EXPECT_EQ(status(), "Нужны права администратора сервера");
    // Refused, the editor leaves the open dialog alone; opened, it closes it first.
    EXPECT_TRUE(open_server_dialog(*view));
    open_channel_editor(*view, 100);
    settle();
    EXPECT_TRUE(ed());
    EXPECT_FALSE(open_server_dialog(*view));
    // The server page opens, but the name field takes no typing and says why.
    open_server_editor(*view, 2, 0);
    settle();
    ASSERT_TRUE(ed());
    tt::type(*ed()->inputs.name, "x");
    settle();
    EXPECT_EQ(ed()->inputs.name->value(), "Игровая");
    EXPECT_FALSE(shown("ub") || shown("ed-ic-up"));
    EXPECT_TRUE(
        has_text("ed-content", "Название и значок меняют владелец и роли с правом «Управлять сервером»."));
    EXPECT_EQ(drawn("ed-danger"), "ПОКИНУТЬСЕРВЕР");
}

TEST_F(ServerEditor, ANewRoleGetsAPermissionAndAMember) {
    open_server_editor(*view, 1, 1);
    settle();
    click("role-new");
    ASSERT_TRUE(wait([&] { return ed()->selected_role.has_value(); }));
    const std::int64_t role = *ed()->selected_role;
    const auto posts = sent("POST", "/servers/1/roles");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(Json::parse(posts[0].body), Json({{"name", "новая роль"}, {"color", "#3498db"}}));
    // The form shows the new role with its stored name in the field.
    ASSERT_TRUE(shown("role-form"));
    EXPECT_EQ(ed()->inputs.role_name->value(), "новая роль");

    // A name typed and Enter: sent trimmed.
    ed()->inputs.role_name->set_value("  Ведущий ");
    tt::key_input(*ed()->inputs.role_name, Qt::Key_Return);
    ASSERT_TRUE(wait([&] { return srv(1).roles.back().name == "Ведущий"; }));

    click("role-tab-1");
    ASSERT_TRUE(shown("perm-7"));
    main->window->scroll_to("ed-content", "perm-7");
    settle();
    click("perm-7");
    ASSERT_TRUE(wait([&] {
        const auto& roles = srv(1).roles;
        auto it = std::ranges::find_if(roles, [&](const Role& r) { return r.id == role; });
        return it != roles.end() && (it->perms & Permissions::CREATE_INVITES);
    }));
    const auto patches = sent("PATCH", "/roles/" + std::to_string(role));
    ASSERT_FALSE(patches.empty());
    EXPECT_EQ(Json::parse(patches.back().body)["perms"], Permissions::CREATE_INVITES);

    main->window->set_scroll("ed-content", 0);
    settle();
    click("role-tab-2");
    EXPECT_TRUE(has_text("role-members", "Ни у кого нет этой роли"));
    click("role-add-btn");
    ServerDialog* d = open_server_dialog(*view);
    ASSERT_TRUE(d && std::holds_alternative<dialog::AddRoleMembers>(d->kind));
    toggle_role_add_selection(*view, "100000000000000004");
    add_members_to_role(*view);
    ASSERT_TRUE(wait([&] { return !open_server_dialog(*view); }));
    settle();
    EXPECT_TRUE(shown("rmem-0"));
    Json members = model_server(1)["members"];
    bool given = false;
    for (const Json& m : members)
        if (m["tid"] == "100000000000000004")
            for (const Json& r : m["roles"]) given = given || r == role;
    EXPECT_TRUE(given);
}

// A quick press on the next member's role control while the removal of the role from the member
// above is under way: its reply takes that row away (a role's member list) or moves it down (the
// members tab, ordered by rank), and the control of the member after slides under the pointer. The
// release there takes the role from neither.
TEST_F(ServerEditor, ARoleControlPressedAsTheRowAboveGoesTakesNothingOnItsRelease) {
    constexpr std::int64_t kModerator = 1;
    const auto holders = [&] {
        std::vector<std::string> out;
        for (const Member& m : srv(1).members)
            if (std::ranges::find(m.roles, kModerator) != m.roles.end()) out.emplace_back(m.tid.view());
        return out;
    };
    const struct Case {
        const char* what;
        std::uint8_t tab;
        const char *clicked, *pressed;
    } cases[] = {
        {"a role's members", 1, "rm-x-1", "rm-x-2"},
        {"the members tab", 2, "emx-2-1", "emx-3-1"},
    };
    // A fifth member, so that three plain ones hold the role and the one that loses it sinks below
    // the other two in the members tab.
    Json event;
    server.with_model([&](vdrm_test::Model& m) {
        for (Json& sv : m.servers)
            if (sv["id"] == 1) {
                Json added = sv["members"].back();
                added["tid"] = "100000000000000005";
                added["login"] = "zed";
                added["display"] = "Зед";
                added["roles"] = Json::array();
                sv["members"].push_back(added);
                event = Json{{"t", "members_updated"}, {"server_id", 1}, {"members", sv["members"]}};
            }
    });
    server.hub().broadcast(event);
    ASSERT_TRUE(wait([&] { return srv(1).members.size() == 5; }));
    const char* const plain[] = {"100000000000000003", "100000000000000004", "100000000000000005"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* tid : plain) put_member_roles(*view, 1, tid, kModerator, true);
        ASSERT_TRUE(wait([&] { return holders().size() == 4 && side_tasks_done(); }));
        open_server_editor(*view, 1, c.tab);
        settle();
        ed()->selected_role = kModerator;
        select_role_tab(*view, 2);
        settle();
        ASSERT_TRUE(shown(c.pressed));
        ASSERT_NO_FATAL_FAILURE(
            release_where_the_next_row_slid(c.clicked, c.pressed, [&] { return holders().size() == 3; }));
        EXPECT_EQ(holders().size(), 3u);
        view->servers.editor.reset();
        settle();
    }
}

// A press on a member's "выгнать" or role "+" in the members tab while the member above leaves the
// server: the member after slides under the pointer before the release. The release there opens
// neither the confirm naming that member nor the menu giving them a role.
TEST_F(ServerEditor, AMembersKickOrAddPressedAsTheRowAboveGoesOpensNothingOnItsRelease) {
    const struct Case { const char* pressed; } cases[] = {{"em-kick-2"}, {"em-add-2"}};
    tfw::Window& w = *main->window;
    // No roles: each "+" stands where the one of the row before stood.
    Json all = model_server(1)["members"];
    for (Json& m : all) m["roles"] = Json::array();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pressed);
        ASSERT_NO_FATAL_FAILURE(open_members_tab(all));
        // The member of the row above the pressed one leaves.
        const Json rest = without_row(all, "emrow-1");
        ASSERT_EQ(rest.size() + 1, all.size());
        const QPointF at = tt::bounds(w, c.pressed).center();
        EXPECT_TRUE(tfw::tab_stop(tt::find(w, c.pressed))) << "Tab reaches it";
        tt::move_to(w, at);
        tt::press_at(w, at);
        ASSERT_NO_FATAL_FAILURE(members_now(rest));
        settle();
        ASSERT_TRUE(shown(c.pressed) && tt::bounds(w, c.pressed).contains(at))
            << "the next member did not slide under the pointer";
        tt::release_at(w, at);
        settle();
        EXPECT_EQ(find_layer<DeleteConfirmation>(view->layers), nullptr);
        EXPECT_FALSE(context_menus(view->layers).context_menu);
        view->servers.editor.reset();
        settle();
    }
}

// Tab brought the keys to a member's "выгнать" or role "+" and the member above leaves: the keys stay
// with their member, now a row higher, and Enter opens the confirm naming them or the menu giving
// them a role, not the next member's.
TEST_F(ServerEditor, TheKeysOnAMembersControlStayWithThemWhenTheRowAboveGoes) {
    const struct Case {
        const char *ringed, *moved;
    } cases[] = {{"em-kick-2", "em-kick-1"}, {"em-add-2", "em-add-1"}};
    tfw::Window& w = *main->window;
    Json all = model_server(1)["members"];
    for (Json& m : all) m["roles"] = Json::array();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ringed);
        ASSERT_NO_FATAL_FAILURE(open_members_tab(all));
        const Json rest = without_row(all, "emrow-1");
        Json held;
        for (const Json& m : all)
            if (has_text("emrow-2", "@" + m.value("login", ""))) held = m;
        ASSERT_TRUE(held.is_object());
        ASSERT_NO_FATAL_FAILURE(tab_to(c.ringed));
        ASSERT_NO_FATAL_FAILURE(members_now(rest));
        settle();
        ASSERT_TRUE(has_text("emrow-1", "@" + held.value("login", "")));
        EXPECT_EQ(ringed(), c.moved);
        tt::key(w, Qt::Key_Return);
        settle();
        const std::string tid = held.value("tid", "");
        if (std::string_view(c.ringed).starts_with("em-kick")) {
            const DeleteConfirmation* confirm = find_layer<DeleteConfirmation>(view->layers);
            ASSERT_NE(confirm, nullptr);
            EXPECT_NE(confirm->text.find(held.value("display", "")), std::string::npos) << confirm->text;
            close_layer<DeleteConfirmation>(view->layers);
        } else {
            ASSERT_NO_FATAL_FAILURE(choose_menu_row("Гость"));
            EXPECT_TRUE(server.wait_for_requests(std::string(kApi) + "/servers/1/members/" + tid + "/roles",
                                                 1, std::chrono::seconds(5)));
            ASSERT_TRUE(wait([&] { return side_tasks_done(); }));
        }
        view->servers.editor.reset();
        settle();
    }
}

// A press on a role of the roles tab while another's change takes the role above it away: the next
// role slides under the pointer before the release, which opens neither role.
TEST_F(ServerEditor, ARolePressedAsTheRowAboveGoesOpensNoRoleOnItsRelease) {
    srv(1).roles.push_back(Role{.id = 9, .name = "Новичок", .position = 0});
    open_server_editor(*view, 1, 1);
    settle();
    ASSERT_TRUE(has_text("role-row-0", "Модератор"));
    ASSERT_TRUE(has_text("role-row-2", "Новичок"));
    const auto before = ed()->selected_role;
    tfw::Window& w = *main->window;
    const QPointF at = press_during(
        "role-row-1", [&] { std::erase_if(srv(1).roles, [](const Role& r) { return r.id == 1; }); });
    ASSERT_TRUE(has_text("role-row-1", "Новичок") && tt::bounds(w, "role-row-1").contains(at))
        << "the next role did not slide under the pointer";
    tt::release_at(w, at);
    settle();
    EXPECT_EQ(ed()->selected_role, before);
}

// Tab brought the keys to a member's "выгнать" or role "+" and that member leaves: the control now
// at that place is the next member's, which shows no ring and which Enter leaves alone.
TEST_F(ServerEditor, TheKeysLeaveAMembersControlWhenTheMemberLeaves) {
    tfw::Window& w = *main->window;
    Json all = model_server(1)["members"];
    for (Json& m : all) m["roles"] = Json::array();
    for (const char* control : {"em-kick-2", "em-add-2"}) {
        SCOPED_TRACE(control);
        ASSERT_NO_FATAL_FAILURE(open_members_tab(all));
        const Json rest = without_row(all, "emrow-2");
        ASSERT_EQ(rest.size() + 1, all.size());
        ASSERT_NO_FATAL_FAILURE(tab_to(control));
        ASSERT_NO_FATAL_FAILURE(members_now(rest));
        settle();
        ASSERT_TRUE(shown(control));
        EXPECT_EQ(ringed(), "");
        tt::key(w, Qt::Key_Return);
        settle();
        EXPECT_EQ(find_layer<DeleteConfirmation>(view->layers), nullptr);
        EXPECT_FALSE(context_menus(view->layers).context_menu);
        view->servers.editor.reset();
        settle();
    }
}

// A member's role "+" menu, opened by a click or by Enter, and the menu a right press on their row
// opens go when that member leaves the server: their row's place is the next member's then, and a
// role chosen went to someone no longer there. A menu whose own member stays stays open.
TEST_F(ServerEditor, AMembersMenuGoesWhenTheMemberLeaves) {
    tfw::Window& w = *main->window;
    Json all = model_server(1)["members"];
    for (Json& m : all) m["roles"] = Json::array();
    enum class Open { Click, Enter, RightPress };
    const struct Case {
        const char* what;
        const char* opener;
        Open how;
        const char* leaving_row;
        bool stays;
    } cases[] = {
        {"+ clicked, its member leaves", "em-add-2", Open::Click, "emrow-2", false},
        {"+ by Enter, its member leaves", "em-add-2", Open::Enter, "emrow-2", false},
        {"row's menu, its member leaves", "emrow-2", Open::RightPress, "emrow-2", false},
        {"+ clicked, the member below leaves", "em-add-2", Open::Click, "emrow-3", true},
        {"+ by Enter, the member above leaves", "em-add-2", Open::Enter, "emrow-1", true},
        {"row's menu, the member below leaves", "emrow-2", Open::RightPress, "emrow-3", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(open_members_tab(all));
        const Json rest = without_row(all, c.leaving_row);
        ASSERT_EQ(rest.size() + 1, all.size());
        switch (c.how) {
            case Open::Click:
                click(c.opener);
                break;
            case Open::Enter:
                ASSERT_NO_FATAL_FAILURE(tab_to(c.opener));
                tt::key(w, Qt::Key_Return);
                break;
            case Open::RightPress:
                tt::click(w, c.opener, Qt::RightButton);
                break;
        }
        settle();
        ASSERT_TRUE(context_menus(view->layers).context_menu);
        ASSERT_TRUE(shown("ctx-menu"));
        ASSERT_NO_FATAL_FAILURE(members_now(rest));
        settle();
        EXPECT_EQ(bool(context_menus(view->layers).context_menu), c.stays);
        EXPECT_EQ(shown("ctx-menu"), c.stays);
        drop_context_menu(view->layers);
        view->servers.editor.reset();
        settle();
    }
}

// A member's role "+" menu goes when another device deletes a role it offers: given, the role
// went to the member under no name ("Роль «» выдана"). A role added meanwhile leaves it open.
TEST_F(ServerEditor, AMembersRoleMenuGoesWhenARoleItOffersIsDeleted) {
    Json all = model_server(1)["members"];
    for (Json& m : all) m["roles"] = Json::array();
    const Json roles = model_server(1)["roles"];
    Json without_guest = Json::array(), with_new = roles;
    for (const Json& r : roles)
        if (r.value("id", std::int64_t{0}) != 2) without_guest.push_back(r);
    with_new.push_back(Json{{"id", 9}, {"name", "Новичок"}, {"color", ""}, {"position", 0}, {"perms", 0}});
    const struct Case {
        const char* what;
        const Json& roles_after;
        bool stays;
    } cases[] = {{"a role added", with_new, true}, {"an offered role deleted", without_guest, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(open_members_tab(all));
        click("em-add-2");
        const auto& menu = context_menus(view->layers).context_menu;
        ASSERT_TRUE(menu && shown("ctx-menu"));
        ASSERT_EQ(menu->items.size(), 2u) << "Модератор, Гость";
        view->dispatch_server_event(Json{{"t", "roles_updated"}, {"server_id", 1}, {"roles", c.roles_after}});
        settle();
        ASSERT_EQ(srv(1).roles.size(), c.roles_after.size());
        EXPECT_EQ(bool(context_menus(view->layers).context_menu), c.stays);
        EXPECT_EQ(shown("ctx-menu"), c.stays);
        drop_context_menu(view->layers);
        view->servers.editor.reset();
        view->dispatch_server_event(Json{{"t", "roles_updated"}, {"server_id", 1}, {"roles", roles}});
        settle();
    }
}

TEST_F(ServerEditor, RoleColoursTypedAsHexAreCheckedBeforeTheyGo) {
    open_server_editor(*view, 1, 1);
    settle();
    click("role-row-1");
    ASSERT_EQ(ed()->selected_role, 2);
    click("sw-custom");
    ASSERT_TRUE(shown("hex-ok"));
    struct Case {
        const char* typed;
        const char* sent;  // null: refused
    } cases[] = {{"1abc9c", "#1abc9c"}, {"#ABCDEF", "#ABCDEF"}, {"#abc", nullptr},
                 {"##12345", nullptr},  {"#12345g", nullptr},   {"", nullptr}};
    for (const Case& c : cases) {
        server.clear_requests();
        view->status.status_text.reset();
        ed()->inputs.role_color->set_value(c.typed);
        click("hex-ok");
        if (c.sent) {
            ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/roles/2", 1, std::chrono::seconds(5)))
                << c.typed;
            EXPECT_EQ(Json::parse(sent("PATCH", "/roles/2").at(0).body), Json({{"color", c.sent}}))
                << c.typed;
            settle();
        } else {
            EXPECT_EQ(status(), "Цвет — в виде #rrggbb") << c.typed;
            EXPECT_TRUE(sent("PATCH", "/roles/2").empty()) << c.typed;
        }
    }
}

TEST_F(ServerEditor, TheRoleIconButtonOpensTheEmojiPickerAndItsPickPatchesTheRole) {
    open_server_editor(*view, 1, 1);
    settle();
    click("role-row-1");
    ASSERT_EQ(ed()->selected_role, 2);
    ASSERT_FALSE(shown("role-icon-rm"));
    const QRectF button = tt::bounds(*main->window, "role-icon");
    click("role-icon");
    const ExpressionPicker* picker = open_picker(*view);
    ASSERT_TRUE(picker && shown("xp"));
    EXPECT_EQ(picker->anchor, PickerAnchor::role_icon(1, 2));
    EXPECT_EQ(view->picker.tab, PickerTab::Emoji);
    // The anchor is the 46 px square around the click, which was the button's centre.
    EXPECT_EQ(picker->bounds,
              (AnchorBox{float(button.center().x()) - 23, float(button.center().y()) - 23, 46, 46}));
    // A second click on the button closes it.
    click("role-icon");
    EXPECT_FALSE(open_picker(*view));

    clock.advance(std::chrono::seconds(1));  // past the picker's re-open guard
    click("role-icon");
    ASSERT_TRUE(shown("xp"));
    const std::string emoji = text("xp-e-16");
    ASSERT_FALSE(emoji.empty());
    click("xp-e-16");
    EXPECT_FALSE(open_picker(*view));
    ASSERT_TRUE(wait([&] {
        const auto& roles = srv(1).roles;
        auto it = std::ranges::find_if(roles, [](const Role& r) { return r.id == 2; });
        return it != roles.end() && it->icon == emoji;
    }));
    EXPECT_EQ(Json::parse(sent("PATCH", "/roles/2").at(0).body), Json({{"icon", emoji}}));
    std::string stored;
    server.with_model([&](vdrm_test::Model& m) {
        for (const Json& s : m.servers)
            for (const Json& r : s["roles"])
                if (r.value("id", std::int64_t{0}) == 2) stored = r.value("icon", std::string());
    });
    EXPECT_EQ(stored, emoji) << "the local server keeps the role's new icon";
    // The form draws the new icon and offers its removal.
    settle();
    EXPECT_EQ(text("role-icon"), emoji);
    EXPECT_TRUE(shown("role-icon-rm"));
}

// The picker open for a role's icon goes when another device deletes that role or the server: a
// pick sent the icon to a role no longer there. Another role deleted leaves it open.
TEST_F(ServerEditor, ARoleIconsPickerGoesWithItsRole) {
    const Json roles = model_server(1)["roles"];
    const auto roles_without = [&](std::int64_t id) {
        Json rest = Json::array();
        for (const Json& r : roles)
            if (r.value("id", std::int64_t{0}) != id) rest.push_back(r);
        return Json{{"t", "roles_updated"}, {"server_id", 1}, {"roles", rest}};
    };
    const struct Case {
        const char* what;
        Json event;
        bool stays;
    } cases[] = {
        {"another role deleted", roles_without(1), true},
        {"its role deleted", roles_without(2), false},
        {"its server deleted", Json{{"t", "server_deleted"}, {"server_id", 1}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open_server_editor(*view, 1, 1);
        settle();
        click("role-row-1");
        ASSERT_EQ(ed()->selected_role, 2);
        clock.advance(std::chrono::seconds(1));  // past the picker's re-open guard
        click("role-icon");
        ASSERT_TRUE(open_picker(*view) && shown("xp"));
        view->dispatch_server_event(c.event);
        settle();
        EXPECT_EQ(bool(open_picker(*view)), c.stays);
        EXPECT_EQ(shown("xp"), c.stays);
        if (c.stays) close_expression_picker(*view, false);
        view->servers.editor.reset();
        view->dispatch_server_event(Json{{"t", "roles_updated"}, {"server_id", 1}, {"roles", roles}});
        settle();
    }
    EXPECT_TRUE(sent("PATCH", "/roles/2").empty());
}

TEST_F(ServerEditor, TheArrowsMoveARoleAndSendTheWholeOrder) {
    open_server_editor(*view, 1, 1);
    settle();
    // The arrow takes the click: the row under it is not selected.
    click("role-up-1");
    EXPECT_FALSE(ed()->selected_role.has_value());
    ASSERT_TRUE(
        server.wait_for_requests(std::string(kApi) + "/servers/1/roles/order", 1, std::chrono::seconds(5)));
    EXPECT_EQ(Json::parse(sent("PUT", "/servers/1/roles/order").at(0).body), Json({{"ids", {2, 1}}}));
    settle();
    EXPECT_TRUE(has_text("role-row-0", "Гость"));
    EXPECT_FALSE(shown("role-up-0"));
    EXPECT_FALSE(shown("role-down-1"));
    // Equal positions: by id, and moving renumbers every role.
    srv(1).roles.push_back(Role{.id = 9, .name = "Новичок", .position = 1});
    for (Role& r : srv(1).roles) r.position = r.id == 9 ? 1 : 5;
    server.clear_requests();
    move_role(*view, 1, 9, true);
    ASSERT_TRUE(
        server.wait_for_requests(std::string(kApi) + "/servers/1/roles/order", 1, std::chrono::seconds(5)));
    EXPECT_EQ(Json::parse(sent("PUT", "/servers/1/roles/order").at(0).body), Json({{"ids", {1, 9, 2}}}));
    std::vector<std::int64_t> positions;
    for (const Role& r : srv(1).roles) positions.push_back(r.position);
    EXPECT_EQ(positions, (std::vector<std::int64_t>{3, 1, 2}));
}

// Tab brought the keys to a role's arrow and Enter moved the role: the keys go with it, so the next
// Enter moves the same role on, not the role that took its old place (which moved it back).
TEST_F(ServerEditor, TheKeysOnARolesArrowMoveWithTheRole) {
    srv(1).roles.push_back(Role{.id = 9, .name = "Новичок", .position = 0});
    open_server_editor(*view, 1, 1);
    settle();
    ASSERT_TRUE(has_text("role-row-2", "Новичок"));
    tfw::Window& w = *main->window;
    ASSERT_NO_FATAL_FAILURE(tab_to("role-up-2"));
    const auto order_after_enter = [&] {
        server.clear_requests();
        tt::key(w, Qt::Key_Return);
        EXPECT_TRUE(
            server.wait_for_requests(std::string(kApi) + "/servers/1/roles/order", 1, std::chrono::seconds(5)));
        settle();
        const auto bodies = sent("PUT", "/servers/1/roles/order");
        return bodies.empty() ? Json() : Json::parse(bodies.back().body);
    };
    EXPECT_EQ(order_after_enter(), Json({{"ids", {1, 9, 2}}}));
    EXPECT_EQ(ringed(), "role-up-1");
    EXPECT_EQ(order_after_enter(), Json({{"ids", {9, 1, 2}}}));
    EXPECT_TRUE(has_text("role-row-0", "Новичок"));
    // At the top the role has no ▲: the keys leave the one now at its place, the next role's, and
    // Enter moves nothing. Tab goes on in the role's own row, to its ▼ next.
    EXPECT_EQ(ringed(), "");
    tt::key(w, Qt::Key_Return);
    settle();
    EXPECT_TRUE(has_text("role-row-0", "Новичок"));
    tt::key(w, Qt::Key_Tab);
    EXPECT_EQ(ringed(), "role-row-0");
    tt::key(w, Qt::Key_Tab);
    EXPECT_EQ(ringed(), "role-down-0");
    EXPECT_EQ(order_after_enter(), Json({{"ids", {1, 9, 2}}}));
    ASSERT_TRUE(wait([&] { return side_tasks_done(); }));
}

TEST_F(ServerEditor, TheMembersTabSearchesAndGivesRolesByRank) {
    open_server_editor(*view, 1, 2);
    settle();
    tt::type(*ed()->inputs.member_search, "  ");
    settle();
    EXPECT_TRUE(shown("emrow-3"));
    ed()->inputs.member_search->set_value("ДЕМО");
    settle();
    EXPECT_TRUE(shown("emrow-0"));
    EXPECT_FALSE(shown("emrow-1"));
    ed()->inputs.member_search->set_value("нет такого");
    settle();
    EXPECT_TRUE(has_text("em-list", "Никого не нашли"));
    EXPECT_TRUE(has_text("ed-content", "Участники — 4"));
    ed()->inputs.member_search->set_value("");
    settle();
    // The last row is the member without roles: the owner may give both roles.
    ASSERT_TRUE(shown("em-add-3"));
    click("em-add-3");
    ASSERT_TRUE(context_menus(view->layers).context_menu);
    std::vector<std::string> labels;
    for (const CtxMenuItem& r : context_menus(view->layers).context_menu->items) labels.push_back(r.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"Модератор", "Гость"}));
    choose_menu_row("Гость");
    ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/servers/1/members/100000000000000004/roles", 1,
                                         std::chrono::seconds(5)));
    EXPECT_EQ(Json::parse(sent("PUT", "/servers/1/members/100000000000000004/roles").at(0).body),
              Json({{"roles", {2}}}));
    ASSERT_TRUE(wait([&] { return status() == "Роль «\u2068Гость\u2069» выдана"; }));
}

// A role's name of the longest kind on a member's chip stays on the chip's one line, cut with an
// ellipsis: it wrapped onto a second line drawn below the chip.
TEST_F(ServerEditor, ALongRoleNameStaysOnItsMembersChip) {
    std::string name;
    for (int i = 0; i < 32; ++i) name += "Щ";
    for (Role& r : srv(1).roles)
        if (r.id == 1) r.name = name;
    resize_window(QSize(940, 560));
    open_server_editor(*view, 1, 2);
    settle();
    ASSERT_TRUE(shown("emrow-1"));
    const std::function<const tfw::Node*(const tfw::Node*)> find_name = [&](const tfw::Node* n) -> const tfw::Node* {
        if (n->text == name) return n;
        for (const tfw::Node* c = n->first; c; c = c->next)
            if (const tfw::Node* f = find_name(c)) return f;
        return nullptr;
    };
    const tfw::Node* t = find_name(tt::find(*main->window, "emrow-1"));
    ASSERT_TRUE(t && t->block) << element_texts("emrow-1");
    const tfw::Node* chip = t->parent;
    EXPECT_EQ(t->block->layout.lineCount(), 1);
    EXPECT_GE(t->y, chip->y);
    EXPECT_LE(t->y + t->h, chip->y + chip->h + 0.5);
    EXPECT_LE(chip->x + chip->w, tt::bounds(*main->window, "emrow-1").right() + 0.5);
}

// The tab keeps its order between frames: each change that orders the rows anew shows in the next.
// The order made while the pointer came to the tab is not kept past a change made before the click.
TEST_F(ServerEditor, TheMembersTabReordersWhenANameARoleOrItsPositionChanges) {
    srv(1).roles.push_back(Role{.id = 9, .name = "Новичок", .position = 1});
    for (const char* name : {"Ульяна", "Фёдор", "Борис"})
        srv(1).members.push_back(Member{.tid = std::string("x-") + name, .login = "l", .display = name});
    const auto row_of = [&](std::string_view name) {
        for (std::size_t i = 0; i < srv(1).members.size(); ++i)
            if (has_text("emrow-" + std::to_string(i), name)) return int(i);
        return -1;
    };
    const auto member = [&](std::string_view tid) -> Member& {
        return *std::ranges::find_if(srv(1).members, [&](const Member& m) { return m.tid.view() == tid; });
    };
    open_server_editor(*view, 1, 0);
    settle();
    tt::hover(*main->window, "ed-tab-2");
    settle();
    // Written here as the client's own writers write them: each counts its change.
    member("x-Борис").display = "Фёдоров";
    ++view->servers.member_list_changes;
    click("ed-tab-2");
    settle();
    ASSERT_GE(row_of("Ульяна"), 0);
    EXPECT_EQ(row_of("Фёдор"), row_of("Ульяна") + 1);
    EXPECT_EQ(row_of("Фёдоров"), row_of("Фёдор") + 1);
    const struct {
        const char* what;
        std::function<void()> change;
        const char* above;
        const char* below;
    } steps[] = {
        {"renamed", [&] { member("x-Фёдор").display = "Аркадий"; }, "Аркадий", "Ульяна"},
        {"given a role", [&] { member("x-Ульяна").roles = {9}; }, "Ульяна", "Аркадий"},
        {"its role sinks", [&] { srv(1).roles.back().position = 0; }, "Аркадий", "Ульяна"},
    };
    for (const auto& step : steps) {
        step.change();
        ++view->servers.member_list_changes;
        view->notify();
        settle();
        EXPECT_LT(row_of(step.above), row_of(step.below)) << step.what;
    }
}

// The order is made again by each road a change of the members, their names or the roles takes:
// an event, the client's own edit, a reload. Frames that change none of them, a presence event
// among them, keep it.
TEST_F(ServerEditor, TheMembersOrderIsMadeAgainByEachChangeAndKeptOtherwise) {
    const auto row_of = [&](std::string_view name) {
        for (std::size_t i = 0; i < srv(1).members.size(); ++i)
            if (has_text("emrow-" + std::to_string(i), name)) return int(i);
        return -1;
    };
    Json members = model_server(1)["members"];
    ASSERT_EQ(members.size(), 4u);
    Json joined = members;
    joined.push_back(Json{{"tid", "100000000000000009"}, {"login", "arkady"}, {"display", "Аркадий"},
                          {"avatar", ""}, {"role", ""}, {"roles", Json::array()}});
    open_server_editor(*view, 1, 2);
    settle();
    ASSERT_TRUE(shown("emrow-3"));
    ASSERT_LT(row_of("Борис"), row_of("Вера"));
    const auto guest_at = [](int position) {
        return Json{{"t", "roles_updated"}, {"server_id", 1},
                    {"roles", Json::array({{{"id", 1}, {"name", "Модератор"}, {"color", "#3ba55d"}, {"position", 2}},
                                           {{"id", 2}, {"name", "Гость"}, {"color", "#faa61a"}, {"position", position}}})}};
    };
    const struct {
        const char* what;
        std::function<void()> change;
        std::function<bool()> shown;
    } changes[] = {
        {"a member joins",
         [&] { view->dispatch_server_event({{"t", "members_updated"}, {"server_id", 1}, {"members", joined}}); },
         [&] { return row_of("Аркадий") >= 0 && row_of("Аркадий") < row_of("Вера"); }},
        {"a member renamed",
         [&] {
             view->dispatch_server_event({{"t", "profile_updated"}, {"tid", "100000000000000004"},
                                          {"display", "Алла"}, {"custom_status", ""}});
         },
         [&] { return row_of("Алла") >= 0 && row_of("Алла") < row_of("Аркадий"); }},
        {"a member's role sinks",
         [&] { view->dispatch_server_event(guest_at(0)); },
         [&] { return row_of("Аркадий") < row_of("Борис"); }},
        {"the user moves the role up",
         [&] { move_role(*view, 1, 2, true); },
         [&] { return row_of("Борис") < row_of("Алла"); }},
        {"a member leaves",
         [&] { view->dispatch_server_event({{"t", "members_updated"}, {"server_id", 1}, {"members", members}}); },
         [&] { return row_of("Аркадий") < 0 && row_of("Вера") >= 0 && !shown("emrow-4"); }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        const auto made = ui::server_editor::members_orders_made();
        change.change();
        settle();
        EXPECT_GT(ui::server_editor::members_orders_made(), made);
        EXPECT_TRUE(change.shown()) << element_texts("em-list");
    }
    ASSERT_TRUE(wait([&] { return side_tasks_done(); }));

    // A reload that brings another name and role word: the state reply. As an admin she comes
    // above Борис.
    server.with_model([](vdrm_test::Model& m) {
        for (Json& s : m.servers)
            if (s["id"] == 1)
                for (Json& mem : s["members"])
                    if (mem["tid"] == "100000000000000004") {
                        mem["display"] = "Ангелина";
                        mem["role"] = "admin";
                    }
    });
    auto made = ui::server_editor::members_orders_made();
    reload_state(*view);
    EXPECT_TRUE(wait_framed([&] { return row_of("Ангелина") >= 0 && row_of("Ангелина") < row_of("Борис"); }))
        << element_texts("em-list");
    EXPECT_GT(ui::server_editor::members_orders_made(), made);
    ASSERT_TRUE(wait([&] { return side_tasks_done(); }));

    made = ui::server_editor::members_orders_made();
    view->dispatch_server_event({{"t", "presence"}, {"server_id", 1}, {"online", {"100000000000000004"}}});
    settle();
    for (int i = 0; i < 5; ++i) {
        view->notify();
        settle();
    }
    tt::wheel(*main->window, "em-rows", -120);
    settle();
    EXPECT_EQ(ui::server_editor::members_orders_made(), made) << "a frame that changed no member made the order";
}

// The owner's crown, in the overview's chip and in the members tab's badge, is drawn from a picture
// made once. With the dialogs' looks prepared, as the program prepares them in idle time, the first
// frame of each holds the crown, and neither the openings nor the badge's repaints (the row under
// the pointer and away from it) read the crown from the font on the UI thread, where Qt had read it
// at the badge's layout and at each first paint in a colour.
TEST_F(ServerEditor, TheOwnersCrownIsDrawnFromAPictureMadeAheadAndNeverReadAgain) {
    tfw::Window& w = *main->window;
    w.widget()->show();
    // The pictures come from a thread of their own, through the event loop.
    const auto until = [&](const std::function<bool()>& done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            settle();
        }
        return done();
    };
    // The frame built, then its paint alone: a picture's arrival would paint again.
    const auto first_paint_holds_every_emoji = [&](const char* what) {
        w.flush();
        const std::uint64_t painted = w.frames_painted();
        for (int i = 0; i < 50 && w.frames_painted() == painted; ++i)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        ASSERT_GT(w.frames_painted(), painted) << what;
        EXPECT_FALSE(w.emoji_left_out()) << what << ": the first frame lacked the crown";
    };
    for (const tfw::TextLook& look : ui::dialog_text_looks()) tfw::prepare_text_look(look);
    ASSERT_TRUE(until([] { return tfw::emoji_pictures_pending() == 0; }));
    settle();
    const int reads = testing_png::ui_reads();
    open_server_editor(*view, 1, 0);
    first_paint_holds_every_emoji("the overview");
    ASSERT_TRUE(has_text("ed-perms", "👑\nВладелец"));
    tt::hover(w, "ed-tab-2");
    settle();
    tfw::testing::click(w, "ed-tab-2");
    first_paint_holds_every_emoji("the members tab");
    ASSERT_TRUE(has_text("emrow-0", "👑\nвладелец"));
    for (const char* over : {"emrow-0", "ed-tab-2", "emrow-0"}) {
        const std::uint64_t painted = w.frames_painted();
        tt::hover(w, over);
        ASSERT_TRUE(until([&] { return w.frames_painted() > painted; })) << over;
    }
    EXPECT_FALSE(w.emoji_left_out());
    EXPECT_EQ(testing_png::ui_reads(), reads);
}

TEST_F(ServerEditor, AThousandMembersBuildOnlyTheRowsInViewAndScrollToTheLastInOrder) {
    // Added out of name order: the list sorts them.
    for (int i = 0; i < 1000; ++i) {
        const int n = (i * 7919) % 1000;
        char name[32];
        std::snprintf(name, sizeof name, "Участник %04d", n);
        srv(1).members.push_back(
            Member{.tid = "m" + std::to_string(n), .login = "login" + std::to_string(n), .display = name});
    }
    const std::size_t total = srv(1).members.size();
    const std::string last_id = "emrow-" + std::to_string(total - 1);
    open_server_editor(*view, 1, 2);
    settle();
    EXPECT_TRUE(has_text("ed-content", "Участники — " + std::to_string(total)));
    ASSERT_TRUE(ui::find_window_list(*main->window, "em-rows"));
    const tfw::VirtualList& rows = *ui::find_window_list(*main->window, "em-rows");
    EXPECT_GT(rows.rows_built(), 3u);
    EXPECT_LT(rows.rows_built(), 40u) << "only the rows in view and a margin";
    EXPECT_TRUE(shown("emrow-0"));
    EXPECT_FALSE(shown(last_id));

    // Every member comes by, each row always the same member, top to bottom in name order.
    std::vector<std::string> seen(total);
    std::size_t most_built = 0;
    ASSERT_TRUE(wheel_to_end(
        *main->window, "em-rows", "emrow-", total - 1, [&] { settle(); },
        [&](const auto& drawn) {
            most_built = std::max(most_built, rows.rows_built());
            for (std::size_t k = 0; k < drawn.size(); ++k) {
                ASSERT_LT(drawn[k].index, total);
                if (k > 0) {
                    EXPECT_EQ(drawn[k].index, drawn[k - 1].index + 1) << "rows out of order";
                }
                if (seen[drawn[k].index].empty()) seen[drawn[k].index] = drawn[k].texts;
                EXPECT_EQ(seen[drawn[k].index], drawn[k].texts)
                    << "row " << drawn[k].index << " drew another member";
            }
        }));
    EXPECT_LT(most_built, 40u);
    std::vector<std::string> numbered;
    for (const std::string& t : seen) {
        ASSERT_FALSE(t.empty()) << "a row was never drawn";
        if (t.starts_with("Участник ")) numbered.push_back(t.substr(0, std::strlen("Участник 0000")));
    }
    ASSERT_EQ(numbered.size(), 1000u);
    EXPECT_TRUE(std::ranges::is_sorted(numbered));
    EXPECT_EQ(numbered.front(), "Участник 0000");
    EXPECT_EQ(numbered.back(), "Участник 0999");
    const QRectF list = tt::bounds(*main->window, "em-rows");
    const QRectF last = tt::bounds(*main->window, last_id);
    EXPECT_GE(last.top(), list.top());
    EXPECT_LE(last.bottom(), list.bottom());

    // A search after the scroll shows its one match at the top.
    ed()->inputs.member_search->set_value("Участник 0500");
    settle();
    EXPECT_EQ(drawn_rows(tt::find(*main->window, "em-rows"), "emrow-").size(), 1u);
    EXPECT_TRUE(has_text("emrow-0", "Участник 0500"));
    EXPECT_NEAR(tt::bounds(*main->window, "emrow-0").top(), list.top(), 1.0);
}

TEST_F(ServerEditor, AThousandRolesScrollInTheirOwnListAndTheLastOneOpens) {
    // A short list is exactly as tall as its rows: none is cut.
    open_server_editor(*view, 1, 1);
    settle();
    const QRectF two = tt::bounds(*main->window, "role-rows");
    EXPECT_NEAR(tt::bounds(*main->window, "role-row-0").top(), two.top(), 0.5);
    EXPECT_NEAR(tt::bounds(*main->window, "role-row-1").bottom(), two.bottom(), 0.5);
    close_server_editor(*view);
    settle();

    std::vector<std::string> names;
    for (int k = 0; k < 1000; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "Роль %04d", k);
        names.push_back(name);
        // The highest first: "Роль 0000" on top, above the two roles of the server.
        srv(1).roles.push_back(Role{.id = 100 + k, .name = name, .position = 2000 - k});
    }
    const std::size_t total = srv(1).roles.size();
    open_server_editor(*view, 1, 1);
    settle();
    ASSERT_TRUE(ui::find_window_list(*main->window, "role-rows"));
    const tfw::VirtualList& rows = *ui::find_window_list(*main->window, "role-rows");
    EXPECT_LT(rows.rows_built(), 40u) << "only the rows in view and a margin";
    EXPECT_TRUE(has_text("role-row-0", "Роль 0000"));
    EXPECT_FALSE(shown("role-row-" + std::to_string(total - 1)));
    // The list is as tall as its rows up to a screenful; @everyone stays under it.
    const QRectF list = tt::bounds(*main->window, "role-rows");
    EXPECT_GE(tt::bounds(*main->window, "role-everyone").top(), list.bottom());

    std::vector<std::string> order;
    ASSERT_TRUE(wheel_to_end(
        *main->window, "role-rows", "role-row-", total - 1, [&] { settle(); },
        [&](const auto& drawn) {
            for (const auto& row : drawn) {
                if (row.index >= order.size()) order.resize(row.index + 1);
                if (order[row.index].empty()) order[row.index] = row.texts;
                EXPECT_EQ(order[row.index], row.texts) << "row " << row.index << " drew another role";
            }
            EXPECT_LT(rows.rows_built(), 40u);
        }));
    ASSERT_EQ(order.size(), total);
    for (std::size_t k = 0; k < names.size(); ++k)
        EXPECT_TRUE(order[k].starts_with(names[k])) << k << ": " << order[k];
    const std::string last_id = "role-row-" + std::to_string(total - 1);
    EXPECT_LE(tt::bounds(*main->window, last_id).bottom(), list.bottom() + 0.5);

    // A row far down takes its click: its role opens in the pane.
    click(last_id);
    ASSERT_TRUE(ed()->selected_role.has_value());
    EXPECT_EQ(*ed()->selected_role, 2);  // "Гость", the lowest
    EXPECT_TRUE(order.back().starts_with("Гость"));
}

TEST_F(ServerEditor, TheInvitesTabListsRevokesAndOpensTheInviteDialog) {
    open_invite_dialog(*view, 1);
    ASSERT_TRUE(wait([&] {
        ServerDialog* d = open_server_dialog(*view);
        return d && std::get<dialog::InvitePeople>(d->kind).state.invite.has_value();
    }));
    close_dialog(*view);
    open_server_editor(*view, 1, 3);
    ASSERT_TRUE(wait([&] { return ed()->invite_list.phase == InviteListState::Phase::Loaded; }));
    ASSERT_TRUE(shown("inv-row-0"));
    const std::string code = ed()->invite_list.invites[0]["code"].get<std::string>();
    EXPECT_EQ(text("inv-code-0"), code);
    click("inv-code-0");
    EXPECT_EQ(status(), "Ссылка скопирована");
    ASSERT_TRUE(shown("inv-x-0"));
    click("inv-x-0");
    ASSERT_TRUE(wait([&] { return ed()->invite_list.invites.empty(); }));
    EXPECT_EQ(status(), "Приглашение отозвано");
    EXPECT_TRUE(has_text("ed-inv-table", "Активных приглашений нет"));
    click("ed-inv-new");
    ServerDialog* d = open_server_dialog(*view);
    EXPECT_TRUE(d && std::holds_alternative<dialog::InvitePeople>(d->kind));
}

// A quick press on the next invite's × while the revoke of the one above is under way: its reply
// takes that row away between the press and the release, and the × of the invite after slides under
// the pointer. The release there revokes neither.
TEST_F(ServerEditor, AnInvitesXPressedAsTheRowAboveGoesRevokesNothingOnItsRelease) {
    const std::vector<std::string> codes{"q0", "q1", "q2"};
    ASSERT_NO_FATAL_FAILURE(open_invites(codes));
    const auto listed = [&] { return listed_invites(); };
    const auto deleted = [&] { return revoked_invites(); };
    ASSERT_EQ(listed(), codes);
    ASSERT_NO_FATAL_FAILURE(release_where_the_next_row_slid("inv-x-0", "inv-x-1", [&] { return listed().size() == 2; }));
    EXPECT_EQ(deleted(), std::vector<std::string>{"q0"});
    EXPECT_EQ(listed(), (std::vector<std::string>{"q1", "q2"}));
}

// The same with a press on the next invite's code: the code of the invite after slides under the
// pointer, and the release copies neither link.
// Enter on an invite's × revokes it; the next invite's × that comes to its place is not rung, and
// a second Enter revokes nothing more.
TEST_F(ServerEditor, AnEnterRepeatedOnAnInvitesXRevokesOnlyThatInvite) {
    const std::vector<std::string> codes{"q0", "q1", "q2"};
    ASSERT_NO_FATAL_FAILURE(open_invites(codes));
    tfw::Window& w = *main->window;
    ASSERT_NO_FATAL_FAILURE(tab_to("inv-x-1"));
    tt::key(w, Qt::Key_Return);
    ASSERT_TRUE(wait([&] { return listed_invites().size() == 2; }));
    settle();
    ASSERT_TRUE(shown("inv-x-1"));
    EXPECT_EQ(ringed(), "");
    tt::key(w, Qt::Key_Return);
    settle();
    ASSERT_TRUE(wait([&] { return side_tasks_done(); }));
    EXPECT_EQ(revoked_invites(), std::vector<std::string>{"q1"});
    EXPECT_EQ(listed_invites(), (std::vector<std::string>{"q0", "q2"}));
}

TEST_F(ServerEditor, AnInvitesCodePressedAsTheRowAboveGoesCopiesNothingOnItsRelease) {
    const std::vector<std::string> codes{"c0", "c1", "c2"};
    ASSERT_NO_FATAL_FAILURE(open_invites(codes));
    const auto listed = [&] { return listed_invites(); };
    ASSERT_EQ(listed(), codes);
    ASSERT_NO_FATAL_FAILURE(
        release_where_the_next_row_slid("inv-x-0", "inv-code-1", [&] { return listed().size() == 2; }));
    EXPECT_EQ(text("inv-code-1"), "c2");
    EXPECT_EQ(status(), "Приглашение отозвано") << "a link was copied";
    click("inv-code-1");
    EXPECT_EQ(status(), "Ссылка скопирована");
}

// Revoking takes the row away and the next row's × slides under the pointer: the second click of a
// double click lands on it and must not revoke that invite too. A later single click does.
TEST_F(ServerEditor, TheSecondClickOfADoubleClickOnAnInvitesXRevokesNothing) {
    const std::vector<std::string> codes{"dbl0", "dbl1", "dbl2"};
    ASSERT_NO_FATAL_FAILURE(open_invites(codes));
    const auto listed = [&] { return listed_invites(); };
    ASSERT_EQ(listed(), codes);
    const auto idle = [&] {
        return side_tasks_done();
    };
    tfw::Window& w = *main->window;
    const QPointF at = tt::bounds(w, "inv-x-0").center();
    tt::click_at(w, at);
    ASSERT_TRUE(wait([&] { return listed().size() == 2 && idle(); }));
    settle();
    ASSERT_EQ(listed(), (std::vector<std::string>{"dbl1", "dbl2"}));
    ASSERT_TRUE(tt::bounds(w, "inv-x-0").contains(at)) << "the next row's × did not slide under the pointer";
    // The second press of the double click, and its release.
    QWidget* canvas = w.widget();
    QMouseEvent twice(QEvent::MouseButtonDblClick, at, canvas->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(canvas, &twice);
    tt::release_at(w, at);
    // Whatever the press started has finished: a revoke it sent has had its reply.
    ASSERT_TRUE(wait(idle));
    settle();
    const auto deleted = [&] { return revoked_invites(); };
    EXPECT_EQ(deleted(), std::vector<std::string>{"dbl0"}) << "the second click revoked an invite";
    EXPECT_EQ(listed(), (std::vector<std::string>{"dbl1", "dbl2"}));
    tt::click_at(w, at);
    ASSERT_TRUE(wait([&] { return listed().size() == 1 && idle(); }));
    EXPECT_EQ(listed(), std::vector<std::string>{"dbl2"});
    EXPECT_EQ(deleted(), (std::vector<std::string>{"dbl0", "dbl1"}));
}

TEST_F(ServerEditor, TheDangerRowAsksBeforeItDeletesTheServer) {
    open_server_editor(*view, 1, 0);
    settle();
    click("ed-danger");
    const DeleteConfirmation* c = find_layer<DeleteConfirmation>(view->layers);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->title, "Удалить сервер");
    click("cf-ok");
    ASSERT_TRUE(wait([&] { return !view->servers.find_server(1); }));
    EXPECT_FALSE(ed());
    EXPECT_FALSE(shown("editor"));
}

TEST_F(ServerEditor, DeletingTheEditedChannelClosesTheEditorEvenWithChanges) {
    open_channel_editor(*view, 101);
    settle();
    ed()->inputs.name->set_value("другое");
    settle();
    // Another channel of the server goes: the editor stays.
    remove_channel(*view, 103);
    settle();
    ASSERT_TRUE(ed());
    remove_channel(*view, 101);
    settle();
    EXPECT_FALSE(ed());
    EXPECT_FALSE(shown("editor"));
}

// Another admin renames the channel while its page is open; a save of another field then leaves
// their name in the untouched name field, with no change left to save, and a name typed while the
// save was on its way stays the user's.
TEST_F(ServerEditor, ASaveTakesAnotherAdminsRenameIntoTheFieldsItDidNotChange) {
    for (const bool typed_meanwhile : {false, true}) {
        SCOPED_TRACE(typed_meanwhile ? "a name typed meanwhile" : "the name untouched");
        open_channel_editor(*view, 101);
        settle();
        ASSERT_TRUE(ed());
        const std::string theirs = typed_meanwhile ? "их-второе" : "их-имя";
        server.with_model([&](vdrm_test::Model& m) {
            for (Json& s : m.servers)
                for (Json& c : s["channels"])
                    if (c.value("id", std::int64_t{0}) == 101) c["name"] = theirs;
        });
        server.hub().broadcast(Json{{"t", "channel_updated"}, {"channel_id", 101}, {"name", theirs}});
        ASSERT_TRUE(wait([&] { return view->servers.find_channel(101).channel->name == theirs; }));
        click("ed-ro");
        ASSERT_TRUE(shown("ub"));
        const std::string path = std::string(kApi) + "/channels/101";
        const std::string gate = typed_meanwhile ? "ro-2" : "ro-1";
        server.inject_fault("PATCH", path, vdrm_test::Fault{.hold = gate});
        click("ub-save");
        ASSERT_TRUE(server.wait_for_requests(path, typed_meanwhile ? 2 : 1, std::chrono::seconds(5)));
        if (typed_meanwhile) ed()->inputs.name->set_value("моё");
        server.release(gate);
        ASSERT_TRUE(wait([&] { return ed() && !ed()->saving; }));
        settle();
        EXPECT_FALSE(Json::parse(sent("PATCH", "/channels/101").back().body).contains("name"));
        EXPECT_EQ(ed()->inputs.name->value(), typed_meanwhile ? "моё" : theirs);
        EXPECT_EQ(editor_has_unsaved_changes(*view), typed_meanwhile);
        server.clear_faults();
        reset_server_editor(*view);
        close_server_editor(*view);
        settle();
        ASSERT_FALSE(ed());
    }
}

// A reply that comes once its page is gone changes the server list, never the editor that replaced it.
TEST_F(ServerEditor, ALateRenameReplyLeavesAnotherPageAlone) {
    open_server_editor(*view, 1, 0);
    settle();
    server.inject_fault("PATCH", std::string(kApi) + "/servers/1", vdrm_test::Fault{.hold = "rename"});
    ed()->inputs.name->set_value("Медленно");
    save_server_editor(*view);
    ASSERT_TRUE(ed()->saving);
    ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/servers/1", 1, std::chrono::seconds(5)));
    open_channel_editor(*view, 100);
    settle();
    server.release("rename");
    // The server's "server_updated" may bring the name before the reply: wait for the reply.
    ASSERT_TRUE(wait([&] { return status() == "Название сохранено"; })) << status();
    EXPECT_EQ(srv(1).name, "Медленно");
    ASSERT_TRUE(ed());
    EXPECT_EQ(ed()->page, Page::Channel);
    EXPECT_EQ(ed()->saved_name, "общий");
    EXPECT_FALSE(ed()->saving);
}

TEST_F(ServerEditor, TheIconIsUploadedAsASquarePngAndSet) {
    const std::string path = (std::filesystem::path(data_dir) / "wide.png").string();
    QImage wide(1000, 500, QImage::Format_RGB32);
    wide.fill(Qt::blue);
    ASSERT_TRUE(wide.save(QString::fromStdString(path)));
    std::vector<OpenFilesRequest> asked;
    view->chat.pick_files = [&](const OpenFilesRequest& r, FilesPicked done) {
        asked.push_back(r);
        done(std::vector<std::string>{path});
    };
    open_server_editor(*view, 1, 0);
    settle();
    click("ed-ic-up");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].accept_label, "Значок сервера");
    EXPECT_FALSE(asked[0].multiple);
    ASSERT_TRUE(wait([&] { return status() == "Значок обновлён"; })) << status();
    EXPECT_FALSE(srv(1).icon.empty());
    EXPECT_EQ(model_server(1)["icon"], srv(1).icon);
    EXPECT_FALSE(ed()->icon_uploading);
    ASSERT_TRUE(shown("ed-ic-rm"));
    click("ed-ic-rm");
    // The server's "server_updated" may empty the icon before the reply comes: wait for the reply.
    ASSERT_TRUE(wait([&] { return status() == "Значок убран"; })) << status();
    EXPECT_TRUE(srv(1).icon.empty());
    // A cancelled dialog leaves the status as it was.
    view->chat.pick_files = [](const OpenFilesRequest&, FilesPicked done) {
        done(std::vector<std::string>{});
    };
    click("ed-ic-up");
    settle();
    EXPECT_EQ(status(), "Значок убран");
    EXPECT_FALSE(ed()->icon_uploading);
}

// The three fixes of the requests the editor reaches.
TEST_F(ServerEditor, ARoleForAMemberNotInTheListGoesAlone) {
    put_member_roles(*view, 1, "100000000000000009", 2, true);
    ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/servers/1/members/100000000000000009/roles", 1,
                                         std::chrono::seconds(5)));
    EXPECT_EQ(Json::parse(sent("PUT", "/servers/1/members/100000000000000009/roles").at(0).body),
              Json({{"roles", {2}}}));
    server.clear_requests();
    put_member_roles(*view, 1, "100000000000000009", 2, false);
    ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/servers/1/members/100000000000000009/roles", 1,
                                         std::chrono::seconds(5)));
    EXPECT_EQ(Json::parse(sent("PUT", "/servers/1/members/100000000000000009/roles").at(0).body),
              Json({{"roles", Json::array()}}));
}

TEST_F(ServerEditor, AnEveryoneToggleRepliedBeforeALaterOneLeavesTheLaterValue) {
    const auto row = [&](std::uint64_t bit, bool on) {
        return PermissionRow{std::nullopt, 1, bit, true, on};
    };
    server.inject_fault("PUT", std::string(kApi) + "/servers/1/perms",
                        vdrm_test::Fault{.hold = "second", .times = 1});
    // The first toggle's reply is held; the second goes through at once and owns the value.
    toggle_role_permission(*view, row(Permissions::MENTION_EVERYONE, false));
    ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/servers/1/perms", 1, std::chrono::seconds(5)));
    toggle_role_permission(*view, row(Permissions::MANAGE_MESSAGES, false));
    const std::int64_t both = 0x180 | Permissions::MENTION_EVERYONE | Permissions::MANAGE_MESSAGES;
    EXPECT_EQ(srv(1).base_perms, both);
    ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/servers/1/perms", 2, std::chrono::seconds(5)));
    ASSERT_TRUE(wait([&] { return view->servers.base_perms_toggles.empty(); }));
    server.release("second");
    // The older reply comes back and finds the later toggle's value.
    ASSERT_TRUE(wait([&] {
        return side_tasks_done();
    }));
    EXPECT_EQ(srv(1).base_perms, both);

    // The newest toggle's reply stores what the server says, even when an event moved the value meanwhile.
    server.inject_fault("PUT", std::string(kApi) + "/servers/1/perms",
                        vdrm_test::Fault{.hold = "third", .times = 1});
    toggle_role_permission(*view, row(Permissions::PIN_MESSAGES, true));
    const std::int64_t third = both & ~std::int64_t(Permissions::PIN_MESSAGES);
    ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/servers/1/perms", 3, std::chrono::seconds(5)));
    srv(1).base_perms = 0;
    server.release("third");
    ASSERT_TRUE(wait([&] { return srv(1).base_perms == third; }));
}

TEST_F(ServerEditor, ACreatedServerOpensWithItsInviteDialogWhateverDialogIsOpen) {
    open_create_server_dialog(*view);
    settle();
    dialog_input(*view).set_value("Новый");
    server.inject_fault("GET", std::string(kApi) + "/state", vdrm_test::Fault{.hold = "state", .times = 1});
    submit_server_dialog(*view);
    ASSERT_TRUE(wait([&] { return !open_server_dialog(*view); }));
    // Meanwhile the user opened another dialog.
    open_create_category_dialog(*view, 1);
    settle();
    server.release("state");
    ASSERT_TRUE(wait([&] {
        ServerDialog* d = open_server_dialog(*view);
        return d && std::holds_alternative<dialog::InvitePeople>(d->kind);
    }));
    const std::int64_t made = std::get<dialog::InvitePeople>(open_server_dialog(*view)->kind).state.server_id;
    EXPECT_EQ(view->servers.current_server, made);
}

}  // namespace

// The icon file as it goes: limits held before the file is read whole, the centre square at most
// 256 px, a GIF as it is.
class ServerIconFile : public ::testing::Test {
  protected:
    void SetUp() override {
        tfw::testing::ensure_app();
        dir = std::filesystem::temp_directory_path() / ("tamvex-icon-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string write(const std::string& name, const std::string& bytes) {
        const auto p = dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    std::string png(int w, int h) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(Qt::black);
        // A red column marks the centre square's first column.
        const int side = std::min(w, h);
        for (int y = 0; y < h; ++y) image.setPixel((w - side) / 2, y, qRgb(255, 0, 0));
        return image_fixtures::encode(image, "PNG");
    }
    std::filesystem::path dir;
};

TEST_F(ServerIconFile, PicturesBecomeTheirCentreSquareAndGifsGoAsTheyAre) {
    struct Case {
        int w, h, side;
    } cases[] = {{1000, 500, 256}, {300, 100, 100}, {3, 2, 2}, {6000, 6000, 256}, {9000, 2000, 256}};
    for (const Case& c : cases) {
        auto made = prepare_server_icon(write("p.jpg", png(c.w, c.h)));
        ASSERT_TRUE(made) << c.w << "x" << c.h << ": " << made.error();
        EXPECT_EQ(made->name, "icon.png");
        QImage out;
        ASSERT_TRUE(out.loadFromData(QByteArray::fromStdString(made->bytes), "PNG"));
        EXPECT_EQ(out.width(), c.side) << c.w;
        EXPECT_EQ(out.height(), c.side) << c.w;
        EXPECT_TRUE(out.hasAlphaChannel());
        if (c.side == std::min(c.w, c.h)) {
            EXPECT_EQ(qRed(out.pixel(0, 0)), 255) << c.w;
        }
    }
    // A GIF by its first bytes, whatever the name says, up to 2 MiB exactly.
    std::string gif = "GIF89a" + std::string((2u << 20) - 6, '\0');
    auto kept = prepare_server_icon(write("a.png", gif));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->name, "icon.gif");
    EXPECT_EQ(kept->bytes.size(), gif.size());
    gif.push_back('\0');
    EXPECT_EQ(prepare_server_icon(write("b.jpg", gif)).error(), "GIF больше 2 МБ");
}

TEST_F(ServerIconFile, TooLargeEmptyAndUnreadableFilesAreRefused) {
    // One byte over 20 MiB, made sparse: refused by its length before any reading.
    const auto big = dir / "big.png";
    { std::ofstream(big, std::ios::binary) << png(4, 4); }
    std::filesystem::resize_file(big, (20u << 20) + 1);
    EXPECT_EQ(prepare_server_icon(big.string()).error(), "Картинка слишком большая");
    EXPECT_EQ(prepare_server_icon(write("empty.png", "")).error(), "Не удалось прочитать картинку");
    EXPECT_EQ(prepare_server_icon(write("text.png", "not a picture at all")).error(),
              "Не удалось прочитать картинку");
    EXPECT_FALSE(prepare_server_icon((dir / "missing.png").string()).has_value());
    // A header announcing a canvas its few bytes do not hold fails in the decoder.
    std::string huge = png(1, 1);
    // The PNG header's width sits in bytes 16..19 (big-endian).
    huge[16] = 0, huge[17] = 0, huge[18] = char(0x23), huge[19] = char(0x28);  // 9000
    EXPECT_EQ(prepare_server_icon(write("huge.png", huge)).error(), "Не удалось прочитать картинку");
}

TEST(ServerEditorBuilders, TheCounterTurnsAmberAtNinetyPercentAndRedAboveTheMaximum) {
    tfw::testing::ensure_app();
    struct Case {
        std::uint64_t len, max;
        std::uint32_t rgb;  // 0: the dim text colour
    } cases[] = {{57, 64, 0},      {58, 64, 0xF59E0B}, {64, 64, 0xF59E0B}, {65, 64, 0xEF4444},
                 {28, 32, 0},      {29, 32, 0xF59E0B}, {921, 1024, 0},     {922, 1024, 0xF59E0B},
                 {0, 0, 0xF59E0B}, {1, 0, 0xEF4444}};
    for (const Case& c : cases) {
        tfw::Node* n = tfw::testing::lay_out(ui::char_counter_label(c.len, c.max), 100, 40);
        const tfw::Hsla got = n->cs->color;
        const tfw::Hsla want = c.rgb ? tfw::hsla_from_packed(c.rgb, 1) : palette().fg_dim;
        EXPECT_EQ(got, want) << c.len << "/" << c.max;
        EXPECT_EQ(std::string(n->first->text), std::to_string(c.len) + "/" + std::to_string(c.max));
    }
}

TEST(ServerEditorBuilders, RussianPluralsFollowTheLastTwoDigits) {
    struct Case {
        std::uint64_t n;
        const char* word;
    } cases[] = {{1, "канал"},    {2, "канала"},    {4, "канала"},   {22, "канала"},
                 {0, "каналов"},  {5, "каналов"},   {11, "каналов"}, {12, "каналов"},
                 {14, "каналов"}, {111, "каналов"}, {21, "канал"},   {101, "канал"}};
    for (const Case& c : cases)
        EXPECT_EQ(ui::russian_plural(c.n, "канал", "канала", "каналов"), c.word) << c.n;
}

}  // namespace tamvex::testing
