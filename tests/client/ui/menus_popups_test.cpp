// The message menu, the quick-reactions bar, the selection bar's actions, the formatting and
// own-status popups and Escape, on a view with seeded state (no server).
#include "app/chat/state.h"
#include "app/environment.h"
#include "app/layers/menus.h"
#include "app/layers/state.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/status/state.h"
#include "app/streams/state.h"
#include "app/voice/state.h"
#include "client/ui/loaded_player.h"
#include "client/ui/others_server.h"
#include "client/ui/view_fixture.h"
#include "server/user_ids.h"
#include "sfx/player.h"

#include "app/chat/commands.h"
#include "app/chat/message_commands.h"
#include "app/chat/panels.h"
#include "app/layers/confirmation.h"
#include "app/layers/popups.h"
#include "app/picker/commands.h"
#include "app/picker/layer.h"
#include "app/servers/editor.h"
#include "app/settings/commands.h"
#include "app/settings/window.h"
#include "app/social/state.h"
#include "client/ui/kit_theme_scope.h"
#include "tfw/input.h"
#include "tfw/testing/harness.h"
#include "theme/palette.h"
#include "theme/theme_state.h"
#include "ui/menus/context_menu.h"
#include "ui/menus/popups.h"
#include "ui/nav/nav_menus.h"
#include "ui/root_steps.h"
#include "ui/root_view.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QResizeEvent>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tamvex::testing {
namespace {

using namespace std::chrono_literals;
using Action = MessageMenuAction;

constexpr std::int64_t kOpen = 100, kReadOnly = 101, kDm = 1000000001;

Message msg(std::int64_t id, std::int64_t channel, std::string author, std::string content = "текст") {
    Message m;
    m.id = id;
    m.channel_id = channel;
    m.author = author;
    m.login = author + "-login";
    m.content = std::move(content);
    m.created_at = 1'700'000'000'000 + id * 60'000;
    return m;
}

std::vector<Action> actions(const std::vector<MessageMenuRow>& rows) {
    std::vector<Action> out;
    for (const auto& r : rows) out.push_back(r.action);
    return out;
}

class MenusTest : public ViewFixture {
  protected:
    // The open channel with sixty messages, more than the view holds, shown at its foot.
    void show_long_chat() {
        app->servers.current_server = 1;
        app->servers.current_channel = kOpen;
        for (std::int64_t id = 10; id < 70; ++id)
            put(msg(id, kOpen, id % 3 ? "100000000000000002" : "100000000000000001",
                    "сообщение " + std::to_string(id)));
        show_root();
    }
    void SetUp() override {
        ViewFixture::SetUp();
        app->session.me.tid = "100000000000000001";
        app->session.me.login = "demo";
        app->session.phase = ClientPhase::Main;
        seed_server(0);
        put(msg(1, kOpen, "100000000000000001"));
        put(msg(2, kOpen, "100000000000000002"));
        put(msg(3, kReadOnly, "100000000000000002"));
        put(msg(4, kDm, "100000000000000002"));
        set_clipboard_writer([this](std::string_view t) {
            if (refuse_clipboard) return false;
            clipboard = std::string(t);
            return true;
        });
    }
    void TearDown() override {
        set_clipboard_writer({});
        ViewFixture::TearDown();
    }
    // Server 1 owned by someone else; the own user's base permissions are `base`.
    void seed_server(std::int64_t base) {
        Channel open;
        open.id = kOpen;
        open.server_id = 1;
        Channel ro = open;
        ro.id = kReadOnly;
        ro.readonly = true;
        app->servers.servers = {others_server(base, {open, ro})};
    }
    void put(Message m) {
        auto& h = app->chat.histories[m.channel_id];
        h.messages.push_back(std::move(m));
        h.loaded = true;
    }
    void show_root() {
        show([](AppView& a, tfw::Window& w) { return ui::render_root_view(a, w); });
    }
    std::vector<Action> rows_of(std::int64_t channel, std::int64_t id) {
        return actions(message_menu_rows(*app, channel, *app->chat.find_message(channel, id)));
    }
    std::string status() { return app->status.status_text.value_or(""); }
    std::vector<std::string> ids_in(std::string_view panel) {
        std::vector<std::string> out;
        std::function<void(tfw::Node*)> walk = [&](tfw::Node* n) {
            for (tfw::Node* c = n->first; c; c = c->next) {
                if (c->id.starts_with("mm-")) out.emplace_back(c->id);
                walk(c);
            }
        };
        if (tfw::Node* p = find(panel)) walk(p);
        return out;
    }

    // The server's two channels laid out anew: the read-only one first, the open one under it.
    void swap_the_channels() {
        using Json = nlohmann::ordered_json;
        const Json open = {{"id", kOpen}, {"server_id", 1}, {"name", ""}, {"kind", "text"}, {"position", 1}};
        Json read_only = open;
        read_only["id"] = kReadOnly;
        read_only["position"] = 0;
        read_only["readonly"] = true;
        app->dispatch_server_event(
            Json{{"t", "channels_layout"}, {"server_id", 1}, {"channels", Json::array({read_only, open})}});
    }

    bool refuse_clipboard = false;
    std::string clipboard = "раньше";
};

TEST_F(MenusTest, RowsFollowAuthorshipChannelKindAndPermissions) {
    using enum MessageMenuAction;
    struct Case {
        const char* what;
        std::int64_t base;
        std::int64_t channel, id;
        std::vector<Action> rows;
    };
    const std::vector<Case> cases{
        {"own, no rights",
         0,
         kOpen,
         1,
         {Select, Reply, React, Forward, Edit, CopyText, CopyLink, CopyId, Delete}},
        {"other's, no rights", 0, kOpen, 2, {Select, Reply, React, Forward, CopyText, CopyLink, CopyId}},
        {"other's, pin only",
         0x100,
         kOpen,
         2,
         {Select, Reply, React, Forward, Pin, CopyText, CopyLink, CopyId}},
        {"other's, manage",
         0x020,
         kOpen,
         2,
         {Select, Reply, React, Forward, Pin, CopyText, CopyLink, CopyId, Delete}},
        {"read-only, no rights", 0, kReadOnly, 3, {Select, React, Forward, CopyText, CopyLink, CopyId}},
        {"read-only, manage",
         0x020,
         kReadOnly,
         3,
         {Select, Reply, React, Forward, Pin, CopyText, CopyLink, CopyId, Delete}},
        {"other's in a DM", 0, kDm, 4, {Select, Reply, React, Forward, Pin, CopyText, CopyLink, CopyId}},
    };
    for (const Case& c : cases) {
        seed_server(c.base);
        EXPECT_EQ(rows_of(c.channel, c.id), c.rows) << c.what;
    }
    // A server channel no server lists: no reply, no pin, no delete for others.
    put(msg(5, 555, "100000000000000002"));
    EXPECT_EQ(rows_of(555, 5), (std::vector<Action>{Select, React, Forward, CopyText, CopyLink, CopyId}));
}

TEST_F(MenusTest, ContentAndStateDecideLabelsEditAndCopy) {
    using enum MessageMenuAction;
    put(msg(6, kOpen, "100000000000000001", "   "));
    put(msg(7, kOpen, "100000000000000001", ""));
    EXPECT_EQ(rows_of(kOpen, 6),
              (std::vector<Action>{Select, Reply, React, Forward, Edit, CopyLink, CopyId, Delete}));
    EXPECT_EQ(rows_of(kOpen, 7),
              (std::vector<Action>{Select, Reply, React, Forward, CopyLink, CopyId, Delete}));

    auto label = [&](std::int64_t ch, std::int64_t id, Action a) {
        for (const auto& r : message_menu_rows(*app, ch, *app->chat.find_message(ch, id)))
            if (r.action == a) return r.label;
        return std::string();
    };
    app->chat.selected_messages = {kOpen, {2}};
    EXPECT_EQ(label(kOpen, 2, Select), "Снять выделение");
    app->chat.selected_messages = {kDm, {2}};
    EXPECT_EQ(label(kOpen, 2, Select), "Выделить") << "the same id selected in another channel";
    app->chat.histories[kDm].messages[0].pinned_at = 5;
    EXPECT_EQ(label(kDm, 4, Pin), "Открепить");
}

TEST_F(MenusTest, PlacementFlipsAndReversesByTheRules) {
    const QSizeF est(218, 300), real(220, 340);
    struct Case {
        const char* what;
        MessageMenu menu;
        ui::MessageMenuPlace want;
    };
    const std::vector<Case> cases{
        {"room below", {0, 0, 100, 100}, {{102, 92}, false, false}},
        {"ending 3 px inside the bottom: back to the margin",
         {0, 0, 100, 465},
         {{102, 800 - 8 - 340}, false, false}},
        {"near the bottom, room above", {0, 0, 100, 760}, {{102, 768 - 340}, true, true}},
        {"near the right edge", {0, 0, 1200, 100}, {{1198 - 220, 92}, false, false}},
        {"button, room below",
         {0, 0, 0, 0, MenuOpenedBy::Button, {600, 100, 30, 20}},
         {{630 - 220, 124}, false, false}},
        {"button near the bottom",
         {0, 0, 0, 0, MenuOpenedBy::Button, {600, 700, 30, 20}},
         {{630 - 220, 696 - 340}, true, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui::place_message_menu(c.menu, est, real, 1280, 800), c.want) << c.what;
    // Too tall for either side: bottom edge at the window's margin, rows in order.
    const ui::MessageMenuPlace squeezed =
        ui::place_message_menu({0, 0, 100, 300}, QSizeF(218, 700), QSizeF(220, 740), 1280, 800);
    EXPECT_EQ(squeezed, (ui::MessageMenuPlace{{102, 800 - 8 - 740}, false, false}));
    // The bar goes above its message, or under it near the top; always 8 px inside the window.
    EXPECT_EQ(ui::place_quick_reactions({300, 400, 100, 30}, QSizeF(200, 50), 1280, 800), QPointF(250, 344));
    EXPECT_EQ(ui::place_quick_reactions({300, 50, 100, 30}, QSizeF(200, 50), 1280, 800), QPointF(250, 86));
    EXPECT_EQ(ui::place_quick_reactions({0, 400, 20, 30}, QSizeF(200, 50), 1280, 800), QPointF(8, 344));
}

TEST_F(MenusTest, RightClickNearTheBottomOpensUpwardWithDeleteOnTop) {
    show_root();
    open_message_menu(*app, kOpen, 1, 400, 760, std::nullopt);
    settle();
    ASSERT_TRUE(shown("mm"));
    const std::vector<std::string> rows = ids_in("mm");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), "mm-99");
    EXPECT_EQ(rows.back(), "mm-0");
    EXPECT_NEAR(bounds("mm").bottom(), 768, 0.5);
    // Near the top the order is the normal one, and the panel's top is 8 px above the pointer.
    open_message_menu(*app, kOpen, 1, 400, 100, std::nullopt);
    settle();
    EXPECT_EQ(ids_in("mm").front(), "mm-0");
    EXPECT_NEAR(bounds("mm").top(), 92, 0.5);
}

// A message with a GIF opens the wider menu that its favourite row needs.
TEST_F(MenusTest, AGifMessageOpensTheWiderMenu) {
    Message gif = msg(5, kOpen, "100000000000000002", "");
    gif.attachments = {MessageAttachment{.file = "up/cat.gif", .name = "cat.gif", .ext = "gif", .size = 10}};
    put(gif);
    show_root();
    auto width_of = [&](std::int64_t id) {
        open_message_menu(*app, kOpen, id, 400, 100, std::nullopt);
        settle();
        EXPECT_TRUE(shown("mm")) << id;
        const double w = bounds("mm").width();
        close_layer<MessageMenu>(app->layers);
        settle();
        return w;
    };
    // 240 with the panel's border; a message without a GIF keeps the narrower menu.
    EXPECT_NEAR(width_of(5), 242, 0.5);
    EXPECT_LT(width_of(2), 240);
}

TEST_F(MenusTest, OutsidePressClosesAndTheButtonDoesNotReopenWithinTheGuard) {
    show_root();
    const AnchorBox button{600, 300, 24, 24};
    open_message_menu(*app, kOpen, 2, 612, 312, button);
    settle();
    ASSERT_TRUE(shown("mm"));
    press_at({50, 50});
    EXPECT_FALSE(shown("mm"));
    // The click that follows the outside press on the same message's button.
    const std::uint64_t frames = app->render_requests;
    open_message_menu(*app, kOpen, 2, 612, 312, button);
    settle();
    EXPECT_FALSE(shown("mm"));
    EXPECT_EQ(app->render_requests, frames) << "an ignored click asks for no frame";
    // Another message is not guarded, and a right click never is.
    open_message_menu(*app, kOpen, 2, 612, 312, std::nullopt);
    settle();
    EXPECT_TRUE(shown("mm"));
    press_at({50, 50});
    clock.advance(350ms);
    open_message_menu(*app, kOpen, 2, 612, 312, button);
    settle();
    EXPECT_TRUE(shown("mm")) << "350 ms after the close the button opens it again";
    // The button of the open menu's message closes it without a guard.
    open_message_menu(*app, kOpen, 2, 612, 312, button);
    EXPECT_FALSE(find_layer<MessageMenu>(app->layers));
    open_message_menu(*app, kOpen, 2, 612, 312, button);
    EXPECT_TRUE(find_layer<MessageMenu>(app->layers));
}

TEST_F(MenusTest, MenuAndBarCloseEachOther) {
    toggle_quick_reactions(*app, kOpen, 2, {10, 300, 30, 20});
    ASSERT_TRUE(find_layer<QuickReactions>(app->layers));
    open_message_menu(*app, kOpen, 2, 10, 300, std::nullopt);
    EXPECT_FALSE(find_layer<QuickReactions>(app->layers));
    toggle_quick_reactions(*app, kOpen, 2, {10, 300, 30, 20});
    EXPECT_FALSE(find_layer<MessageMenu>(app->layers));
    toggle_quick_reactions(*app, kOpen, 2, {10, 300, 30, 20});
    EXPECT_FALSE(find_layer<QuickReactions>(app->layers)) << "the same message's toggle closes it";
}

TEST_F(MenusTest, CopyActionsReportOnlyWhatTheClipboardTook) {
    app->session.api = ApiClient("https://chat.example");
    struct Case {
        Action action;
        std::string text, status;
    };
    const std::vector<Case> cases{
        {Action::CopyText, "текст", "Текст скопирован"},
        {Action::CopyLink, "https://chat.example/vendrimoor/#m/100/2", "Ссылка на сообщение скопирована"},
        {Action::CopyId, "2", "ID 2 скопирован"},
    };
    for (const Case& c : cases) {
        refuse_clipboard = false;
        clipboard.clear();
        run_message_menu_action(*app, kOpen, 2, c.action, false);
        EXPECT_EQ(clipboard, c.text);
        EXPECT_EQ(status(), c.status);
        refuse_clipboard = true;
        run_message_menu_action(*app, kOpen, 2, c.action, false);
        EXPECT_EQ(status(), kClipboardFailedText) << "a refused write is no success";
    }
    refuse_clipboard = true;
    copy_own_id(*app);
    EXPECT_EQ(status(), kClipboardFailedText);
    refuse_clipboard = false;
    copy_own_id(*app);
    EXPECT_EQ(clipboard, "100000000000000001");
    EXPECT_EQ(status(), "ID скопирован");

    // The server's and channel's menus copy through the same writer and say the same.
    const auto menu_row = [](std::vector<CtxMenuItem> rows, std::string_view label) {
        for (CtxMenuItem& r : rows)
            if (r.label == label) return r;
        ADD_FAILURE() << "no row " << label;
        return CtxMenuItem{};
    };
    const std::vector<std::pair<CtxMenuItem, std::string>> nav_rows{
        {menu_row(ui::server_context_menu(*app, 1, false), "Копировать ID сервера"), "1"},
        {menu_row(ui::channel_context_menu(*app, kOpen), "Копировать ID канала"), std::to_string(kOpen)},
    };
    for (const auto& [row, id] : nav_rows) {
        SCOPED_TRACE(row.label);
        refuse_clipboard = true;
        (*row.action)();
        EXPECT_EQ(status(), kClipboardFailedText) << "a refused write is no success";
        refuse_clipboard = false;
        (*row.action)();
        EXPECT_EQ(clipboard, id);
        EXPECT_EQ(status(), "ID " + id + " скопирован");
    }
}

TEST_F(MenusTest, TheSystemClipboardHoldsTheTextWhenSuccessIsReported) {
    set_clipboard_writer({});
    run_message_menu_action(*app, kOpen, 2, Action::CopyId, false);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "2");
    EXPECT_EQ(status(), "ID 2 скопирован");
}

TEST_F(MenusTest, SelectionCopyIsSortedCountedAndLeavesTheClipboardAloneWhenNothingIsLoaded) {
    put(msg(30, kOpen, "100000000000000002", "третье"));
    put(msg(10, kOpen, "100000000000000002", "первое"));
    app->chat.histories[kOpen].messages.back().display = "  ";
    app->chat.selected_messages = {kOpen, {30, 10, 2, 999}};
    copy_selected_messages(*app);
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> out;
        std::string line;
        for (char c : clipboard + "\n")
            if (c == '\n') {
                out.push_back(line.substr(line.find(']') + 2));
                line.clear();
            } else {
                line += c;
            }
        return out;
    }();
    EXPECT_EQ(lines,
              (std::vector<std::string>{"100000000000000002-login: текст", "100000000000000002-login: первое",
                                        "100000000000000002-login: третье"}));
    EXPECT_EQ(status(), "Скопировано: 3 сообщения");
    EXPECT_TRUE(app->chat.selected_messages.channel_id) << "the selection stays";

    clipboard = "раньше";
    app->chat.selected_messages = {kOpen, {998, 999}};
    copy_selected_messages(*app);
    EXPECT_EQ(clipboard, "раньше");
    EXPECT_NE(status().find("Нечего копировать"), std::string::npos);

    app->chat.selected_messages = {kOpen, {2}};
    refuse_clipboard = true;
    copy_selected_messages(*app);
    EXPECT_EQ(status(), kClipboardFailedText);
}

TEST_F(MenusTest, AnActionOnAMessageDeletedWhileTheMenuWasOpenSendsNothingAndSaysSo) {
    show_root();
    open_message_menu(*app, kOpen, 2, 300, 300, std::nullopt);
    settle();
    ASSERT_TRUE(shown("mm-0"));
    app->chat.histories[kOpen].messages.erase(app->chat.histories[kOpen].messages.begin() + 1);
    // The row handlers of the frame drawn before the deletion still run.
    for (Action a : {Action::Select, Action::Forward, Action::Delete, Action::CopyId}) {
        app->status.status_text.reset();
        clipboard = "раньше";
        run_message_menu_action(*app, kOpen, 2, a, false);
        EXPECT_EQ(status(), kMessageGoneText);
        EXPECT_EQ(clipboard, "раньше");
    }
    EXPECT_TRUE(app->chat.selected_messages.ids.empty());
    EXPECT_FALSE(find_layer<ForwardDialog>(app->layers));
    EXPECT_FALSE(find_layer<DeleteConfirmation>(app->layers));
    settle();
    EXPECT_FALSE(shown("mm"));
    run_menu_quick_reaction(*app, kOpen, 2, "👍", false);
    EXPECT_EQ(status(), kMessageGoneText);
}

TEST_F(MenusTest, DeleteAsksUnlessShiftClickedWithTheMouse) {
    show_root();
    open_message_menu(*app, kOpen, 1, 300, 100, std::nullopt);
    settle();
    click("mm-99");
    const DeleteConfirmation* c = find_layer<DeleteConfirmation>(app->layers);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->title, "Удалить сообщение?");
    EXPECT_EQ(c->ids, std::vector<std::int64_t>{1});
    close_layer<DeleteConfirmation>(app->layers);
    app->chat.selected_messages = {kOpen, {2, 1}};
    delete_selected_messages(*app, kOpen, false);
    ASSERT_TRUE(find_layer<DeleteConfirmation>(app->layers));
    EXPECT_EQ(find_layer<DeleteConfirmation>(app->layers)->ids, (std::vector<std::int64_t>{2, 1}));
}

TEST_F(MenusTest, FormattingRowsWrapTheSelectionOrInsertThePair) {
    show_root();
    tfw::TextInput& in = composer_input(*app);
    struct Case {
        std::string_view row;
        std::string before;
        std::size_t sel_start, sel_end;
        std::string after;
        std::size_t caret;
    };
    const std::vector<Case> cases{
        {"md-bold", "say hello now", 4, 9, "say **hello** now", 13},
        {"md-ital", "ab", 1, 1, "a**b", 3},
        {"md-code", "x", 0, 1, "`x`", 3},
        {"md-spoil", "", 0, 0, "||||", 4},
        {"md-strike", "gone", 0, 4, "~~gone~~", 8},
    };
    for (const Case& c : cases) {
        in.set_value(c.before);
        in.set_selection(c.sel_start, c.sel_end);
        open_markdown_menu(*app, 1270, 790);
        settle();
        ASSERT_TRUE(shown("mdmenu")) << c.row;
        const QRectF panel = bounds("mdmenu");
        EXPECT_LE(panel.right(), 1272.5) << "kept 8 px inside";
        EXPECT_LE(panel.bottom(), 792.5);
        click(c.row);
        EXPECT_FALSE(find_layer<MarkdownMenu>(app->layers));
        EXPECT_EQ(in.value(), c.after) << c.row;
        EXPECT_EQ(in.selection(), (std::pair<std::size_t, std::size_t>{c.caret, c.caret})) << c.row;
    }
}

// A message menu opened over the focused composer: its rows that hand over to the composer (reply,
// edit) leave the keys there, and a row that opens a dialog gives them back when the dialog is
// cancelled; the next keys land in the composer.
TEST_F(MenusTest, TheComposerHasTheKeysAfterAMenuRowAndACancelledForward) {
    app->servers.current_server = 1;
    app->servers.current_channel = kOpen;
    show_root();
    tfw::TextInput& in = composer_input(*app);
    QWidget* top = window->widget()->window();
    struct Case {
        std::int64_t message;
        const char* row;
        const char* then;  // a click after the row (the dialog's cancel), or none
    };
    // The last: a reply given up by its bar's cancel button.
    for (const Case& c : {Case{2, "mm-1", nullptr}, Case{1, "mm-5", nullptr}, Case{2, "mm-3", "fwd-1"},
                          Case{2, "mm-3", "escape"}, Case{2, "mm-1", "reply-cancel"}}) {
        SCOPED_TRACE(std::string(c.row) + " " + (c.then ? c.then : ""));
        in.set_value("");
        in.focus();
        settle();
        ASSERT_EQ(top->focusWidget(), in.widget());
        const std::string body = "msgsel-" + std::to_string(c.message) + "-0";
        ASSERT_TRUE(shown(body));
        tfw::testing::click(*window, body, Qt::RightButton);
        settle();
        ASSERT_TRUE(shown("mm"));
        click(c.row);
        settle();
        if (c.then && std::string_view(c.then) == "escape") {
            tfw::testing::key_focused(*window, Qt::Key_Escape);
        } else if (c.then) {
            ASSERT_TRUE(shown(c.then));
            click(c.then);
        }
        for (int i = 0; i < 4; ++i) settle();
        EXPECT_FALSE(shown("mm"));
        EXPECT_FALSE(shown("fwd-body"));
        EXPECT_EQ(top->focusWidget(), in.widget());
        tfw::testing::type_focused(*window, "да");
        EXPECT_TRUE(in.value().ends_with("да")) << in.value();
        if (c.message == 1) cancel_edit(*app);
    }
}

TEST_F(MenusTest, OwnStatusPopupMarksTheCurrentPresenceAndCopiesTheId) {
    app->session.me.display = "   ";
    app->session.my_status = "idle";
    show_root();
    // The sidebar's own-user box gives the popup its place: 8 px above it, at its left edge.
    const QRectF me = bounds("me-box");
    toggle_status_popup(*app);
    settle();
    ASSERT_TRUE(shown("status-pop"));
    EXPECT_NEAR(bounds("status-pop").bottom(), me.top() - 8, 0.5);
    EXPECT_NEAR(bounds("status-pop").left(), me.left(), 0.5);
    EXPECT_EQ(style("st-idle").bg.a, with_alpha(palette().accent, 0.1f));
    EXPECT_NE(style("st-online").bg.a, with_alpha(palette().accent, 0.1f));
    click("st-id");
    EXPECT_EQ(clipboard, "100000000000000001");
    EXPECT_FALSE(shown("status-pop"));
    // An outside press closes it, and the opener within 350 ms does not bring it back.
    toggle_status_popup(*app);
    settle();
    press_at({900, 100});
    EXPECT_FALSE(shown("status-pop"));
    toggle_status_popup(*app);
    EXPECT_FALSE(find_layer<StatusPopup>(app->layers));
}

// The own-user box is tinted while its popup is open, however the popup closed: a row, Escape or
// a press outside it.
TEST_F(MenusTest, TheOwnUserBoxIsTintedExactlyWhileItsPopupIsOpen) {
    show_root();
    const Hsla plain = style("me-box").bg.a, open = palette().tint(0.05f);
    ASSERT_NE(plain, open);
    const std::vector<std::pair<const char*, std::function<void()>>> closers{
        {"the box again", [&] { click("me-box"); }},
        {"a row", [&] { click("st-idle"); }},
        {"Escape",
         [&] {
             tfw::testing::key(*window, Qt::Key_Escape);
             settle();
         }},
        {"a press outside",
         [&] {
             press_at({900, 100});
         }},
    };
    for (const auto& [how, close] : closers) {
        SCOPED_TRACE(how);
        clock.advance(400ms);  // past the guard of the last outside press
        click("me-box");
        ASSERT_TRUE(shown("status-pop"));
        // The box's own hover look is the same tint: looked at with the pointer elsewhere.
        const auto away = [&] {
            tfw::testing::move_to(*window, {900, 400});
            settle();
        };
        away();
        EXPECT_EQ(style("me-box").bg.a, open);
        close();
        away();
        EXPECT_FALSE(shown("status-pop"));
        EXPECT_EQ(style("me-box").bg.a, plain);
    }
}

TEST_F(MenusTest, EscapeClosesOneThingPerPressInPrecedenceOrder) {
    // Every layer kind this view opens, plus a selection, in an order unlike the precedence.
    app->chat.selected_messages = {kOpen, {2}};
    // The context menu first: opening it closes the message's popups.
    ASSERT_TRUE(ui::open_context_menu(*app, {CtxMenuItem{.label = "a"}}, MenuAnchor{}, "t", 1));
    open_layer(app->layers, SettingsWindow{});
    open_layer(app->layers, MarkdownMenu{});
    open_layer(app->layers, ImageMenu{});
    open_layer(app->layers, PinsPanel{kOpen});
    open_layer(app->layers, StatusPopup{});
    open_layer(app->layers, QuickReactions{{}, kOpen, 2});
    open_layer(app->layers, MessageMenu{kOpen, 2});
    open_layer(app->layers, ForwardDialog{{2}, kOpen});
    open_layer(app->layers, DeleteConfirmation{});
    const std::vector<std::string> want{"ctx-menu",   "cf",   "fwd",   "mm",     "qr",
                                        "status-pop", "pins", "imenu", "mdmenu", "settings"};
    std::vector<std::string> closed;
    for (std::size_t i = 0; i < want.size(); ++i) {
        std::vector<std::pair<std::uint64_t, std::string_view>> before;
        for (const Layer& l : app->layers.open_layers) before.emplace_back(l.id, l.kind->element_id);
        ASSERT_TRUE(handle_escape(*app));
        for (const auto& [id, name] : before)
            if (!layer_is_open(app->layers, id)) closed.emplace_back(name);
    }
    EXPECT_EQ(closed, want);
    EXPECT_FALSE(app->chat.selected_messages.ids.empty()) << "the selection outlives every layer";
    EXPECT_TRUE(handle_escape(*app));
    EXPECT_TRUE(app->chat.selected_messages.ids.empty());
    EXPECT_FALSE(handle_escape(*app)) << "nothing open: the key goes on";
}

// With the completion popup open, Escape is the composer's while it has the keys: one press closes
// the popup and leaves the menu. With the keys elsewhere (the menu took them) it closes the menu,
// and the popup waits for the composer.
TEST_F(MenusTest, EscapeKeyReachesTheViewOnlyWithTheCompletionPopupClosedOrTheKeysAway) {
    app->servers.current_server = 1;
    app->servers.current_channel = kOpen;
    show_root();
    window->widget()->show();
    QApplication::setActiveWindow(window->widget());
    settle();
    for (bool composer_keys : {true, false}) {
        SCOPED_TRACE(composer_keys ? "the composer has the keys" : "the keys are away");
        open_layer(app->layers, MarkdownMenu{100, 100});
        app->chat.autocomplete = AutocompleteState{.title = "x", .items = {AutocompleteItem{.label = "a"}}};
        redraw();
        if (composer_keys) {
            composer_input(*app).focus();
            ASSERT_TRUE(composer_input(*app).has_focus());
            tfw::testing::key_focused(*window, Qt::Key_Escape);
        } else {
            window->widget()->setFocus();
            tfw::testing::key(*window, Qt::Key_Escape);
        }
        settle();
        EXPECT_EQ(find_layer<MarkdownMenu>(app->layers) != nullptr, composer_keys);
        EXPECT_EQ(app->chat.autocomplete.has_value(), !composer_keys);
        app->chat.autocomplete.reset();
        redraw();
        tfw::testing::key(*window, Qt::Key_Escape);
        settle();
        EXPECT_FALSE(find_layer<MarkdownMenu>(app->layers)) << "with the popup closed";
    }
    // The keys away and nothing else open (a message menu took them and closed, giving them to no
    // one): the list they left closes, or it would stay over the chat, deaf to every key.
    app->chat.autocomplete = AutocompleteState{.title = "x", .items = {AutocompleteItem{.label = "a"}}};
    redraw();
    window->widget()->setFocus();
    ASSERT_FALSE(composer_input(*app).has_focus());
    tfw::testing::key(*window, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(app->chat.autocomplete.has_value());
}

// A modal opened over the composer while its completion list is up (a dialog a link opened) takes
// the keys: Escape closes it, not nothing, and the list stays for the composer.
TEST_F(MenusTest, EscapeClosesAModalOverTheCompletionList) {
    app->servers.current_server = 1;
    app->servers.current_channel = kOpen;
    show_root();
    const struct {
        const char* name;
        std::function<void()> open;
    } cases[] = {
        {"the forward dialog",
         [&] {
             open_layer(app->layers, ForwardDialog{{1}, kOpen});
         }},
        {"a confirmation", [&] { open_layer(app->layers, DeleteConfirmation{}); }},
        {"the lightbox", [&] { open_lightbox(*app, "http://127.0.0.1:9/p.png"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->chat.autocomplete = AutocompleteState{.title = "x", .items = {AutocompleteItem{.label = "a"}}};
        c.open();
        redraw();
        ASSERT_EQ(app->layers.open_layers.size(), 1u);
        tfw::testing::key_focused(*window, Qt::Key_Escape);
        settle();
        EXPECT_TRUE(app->layers.open_layers.empty());
        EXPECT_TRUE(app->chat.autocomplete);
        close_all_layers(app->layers);
        app->chat.autocomplete.reset();
        redraw();
    }
}

TEST_F(MenusTest, CompletionPopupStandsOverTheLaidOutComposerOnly) {
    app->chat.autocomplete =
        AutocompleteState{.title = "Эмодзи, совпадающие с :sm",
                          .items = {AutocompleteItem{.glyph = "😄", .label = "smile", .detail = ":smile:"},
                                    AutocompleteItem{.glyph = "😏", .label = "smirk", .detail = ":smirk:"}},
                          .selected = 1,
                          .is_emoji = true};
    show_root();
    EXPECT_FALSE(shown("ac-pop")) << "a composer never laid out shows no popup";
    layer_memory(app->layers).composer_bounds = {300, 700, 640, 60};
    redraw();
    ASSERT_TRUE(shown("ac-pop"));
    EXPECT_NEAR(bounds("ac-pop").bottom(), 692, 0.5);
    EXPECT_NEAR(bounds("ac-pop").left(), 300, 0.5);
    EXPECT_NEAR(bounds("ac-pop").width(), 640, 0.5);
    EXPECT_EQ(style("ac-it-1").bg.a, with_alpha(palette().accent, 0.16f));
    EXPECT_NE(style("ac-it-0").bg.a, with_alpha(palette().accent, 0.16f));
}

TEST_F(MenusTest, ImageAndMessageMenuRowsKeepIdsOfTheirOwnWhenBothAreOpen) {
    show_root();
    open_message_menu(*app, kOpen, 1, 200, 100, std::nullopt);
    open_layer(app->layers, ImageMenu{"http://127.0.0.1:9/img.png", "img.png", 1275, 795});
    redraw();
    ASSERT_TRUE(shown("mm-0") && shown("imenu-0") && shown("imenu-1"));
    EXPECT_EQ(text("imenu-0"), "Копировать изображение");
    EXPECT_EQ(text("imenu-1"), "Сохранить в Загрузки");
    EXPECT_EQ(text("mm-0"), "Выделить");
    // Opened at the bottom-right corner: held 8 px inside the window.
    EXPECT_NEAR(bounds("imenu").right(), 1272, 0.5);
    EXPECT_NEAR(bounds("imenu").bottom(), 792, 0.5);
    press_at({600, 400});
    EXPECT_FALSE(shown("imenu")) << "an outside press closes it";
}

// A popup placed at a spot of the window (where the pointer was, or by a row's box of the last
// layout) closes in the very frame of a new window size: the message, member or channel it stood
// by has moved, and a menu left at the old spot floated over other rows.
TEST_F(MenusTest, PopupsPlacedAtASpotCloseInTheFrameOfANewWindowSize) {
    app->servers.current_server = 1;
    app->servers.current_channel = kOpen;
    show_root();
    const QSize first = window->widget()->size();
    const auto right_press = [&](const char* id) {
        return [this, id] {
            ASSERT_TRUE(shown(id)) << id;
            tfw::testing::click(*window, id, Qt::RightButton);
        };
    };
    const auto context_menu_open = [&] { return context_menus(app->layers).context_menu.has_value(); };
    const struct {
        const char* name;
        std::function<void()> open;
        const char* panel;
        std::function<bool()> open_in_state;
    } cases[] = {
        {"a message's menu at the pointer", right_press("msgsel-2-0"), "mm",
         [&] { return find_layer<MessageMenu>(app->layers) != nullptr; }},
        {"a message's menu from its button",
         [&] {
             open_message_menu(*app, kOpen, 2, 900, 300, AnchorBox{880, 280, 24, 24});
         },
         "mm", [&] { return find_layer<MessageMenu>(app->layers) != nullptr; }},
        {"the quick reactions",
         [&] {
             toggle_quick_reactions(*app, kOpen, 2, AnchorBox{880, 280, 24, 24});
         },
         "qr", [&] { return find_layer<QuickReactions>(app->layers) != nullptr; }},
        {"the image menu", [&] { open_image_menu(*app, "https://h/a.png", "a.png", 500, 300); }, "imenu",
         [&] { return find_layer<ImageMenu>(app->layers) != nullptr; }},
        {"a channel's menu", right_press("ch-100"), "ctx-menu", context_menu_open},
        {"a server's menu", right_press("rail-1"), "ctx-menu", context_menu_open},
        {"a member's menu", right_press("mem-100000000000000002"), "ctx-menu", context_menu_open},
        {"the profile card", [&] { click("mem-100000000000000002"); }, "uprof",
         [&] { return app->social.profile_card.has_value(); }},
    };
    for (const auto& c : cases)
        for (const QSize size : {QSize(1400, 900), first}) {
            SCOPED_TRACE(std::string(c.name) + " to " + std::to_string(size.width()));
            c.open();
            settle();
            ASSERT_TRUE(shown(c.panel));
            // A frame of another cause at the same size keeps it.
            redraw();
            ASSERT_TRUE(shown(c.panel));
            // A hidden window hears of its new size only from the event a shown one gets; the
            // event runs the frame the user sees first.
            QWidget* canvas = window->widget();
            const std::uint64_t before = window->frames_built();
            QResizeEvent resized(size, canvas->size());
            canvas->resize(size);
            QApplication::sendEvent(canvas, &resized);
            ASSERT_EQ(window->frames_built(), before + 1);
            EXPECT_FALSE(shown(c.panel));
            EXPECT_FALSE(c.open_in_state());
            settle();
        }
}

// A popup opened on a row of a list stands by that row: when the wheel moves the row under it, or
// the row goes (the message deleted, the member gone), the popup closes, as it would point at
// another row. An older page coming in above keeps the chat's rows where they are, and so the
// popup; so does a frame of another cause.
TEST_F(MenusTest, APopupOnAListRowClosesWhenTheRowMovesOrGoes) {
    using Json = nlohmann::ordered_json;
    show_long_chat();
    constexpr std::int64_t kTarget = 65;
    const auto message_event = [&](std::string_view type, Json body) {
        return [this, type = std::string(type), body = std::move(body)] {
            Json e = body;
            e["t"] = type;
            app->dispatch_server_event(e);
        };
    };
    const auto older_page = [this] {
        auto& h = app->chat.histories[kOpen];
        std::vector<Message> page;
        for (std::int64_t id = 3; id < 10; ++id) page.push_back(msg(id, kOpen, "100000000000000002"));
        h.messages.insert(h.messages.begin(), page.begin(), page.end());
        app->notify();
    };
    const auto menu_open = [this] { return find_layer<MessageMenu>(app->layers) != nullptr; };
    const auto member_menu_open = [this] { return context_menus(app->layers).context_menu.has_value(); };
    const std::string target_text = "msgsel-" + std::to_string(kTarget) + "-0";
    const struct {
        const char* name;
        std::function<void()> open;
        std::string row;  // the element that must stay where it was for the popup to stay
        std::function<bool()> open_in_state;
        std::function<void()> change;
        bool stays;
    } cases[] = {
        {"another frame", [&] { tfw::testing::click(*window, target_text, Qt::RightButton); }, target_text,
         menu_open, [&] { redraw(); }, true},
        {"the wheel", [&] { tfw::testing::click(*window, target_text, Qt::RightButton); }, target_text,
         menu_open, [&] { tfw::testing::wheel(*window, "chat-list", 120); }, false},
        {"an older page", [&] { tfw::testing::click(*window, target_text, Qt::RightButton); }, target_text,
         menu_open, older_page, true},
        {"the wheel, opened by the row's button",
         [&] {
             tfw::testing::hover(*window, target_text);
             settle();
             click(tfw::idf("act-more-", kTarget));
         },
         target_text, menu_open, [&] { tfw::testing::wheel(*window, "chat-list", 120); }, false},
        {"a member gone", [&] { tfw::testing::click(*window, "mem-100000000000000002", Qt::RightButton); },
         "", member_menu_open,
         message_event(
             "members_updated",
             Json{{"server_id", 1},
                  {"members", Json::array({Json{{"tid", "100000000000000001"}, {"login", "demo"}}})}}),
         false},
        // Last: the target is gone for good.
        {"the message deleted", [&] { tfw::testing::click(*window, target_text, Qt::RightButton); }, "",
         menu_open, message_event("message_delete", Json{{"id", kTarget}, {"channel_id", kOpen}}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        settle();
        ASSERT_TRUE(c.open_in_state());
        const QRectF was = c.row.empty() ? QRectF() : bounds(c.row);
        c.change();
        settle();
        if (!c.row.empty()) {
            if (c.stays)
                EXPECT_EQ(bounds(c.row), was) << "the case moved the row";
            else
                EXPECT_NE(bounds(c.row), was) << "the case left the row where it was";
        }
        EXPECT_EQ(c.open_in_state(), c.stays);
        EXPECT_EQ(shown("mm") || shown("ctx-menu"), c.stays);
        // Back to the foot of the chat for the next case.
        close_placed_popups(*app);
        app->chat.histories[kOpen].rows.scroll_to_bottom();
        redraw();
    }
}

// A list the server reorders under a row's context menu (a member coming in above, the channels
// laid out anew) moves the row: the menu stays open, goes along with its row and still acts on
// what it was opened for.
TEST_F(MenusTest, AContextMenuMovesWithItsRowWhenTheServerReordersTheList) {
    using Json = nlohmann::ordered_json;
    show_long_chat();
    const auto event = [this](Json e) { return [this, e] { app->dispatch_server_event(e); }; };
    const struct {
        const char* name;
        const char* row;
        const char* key;  // the menu's own
        std::int64_t id;
        std::function<void()> reorder;
    } cases[] = {
        {"a member coming in above", "mem-100000000000000002", "mctx", 0,
         event(Json{{"t", "members_updated"},
                    {"server_id", 1},
                    {"members", Json::array({Json{{"tid", "100000000000000001"}, {"login", "demo"}},
                                             Json{{"tid", "100000000000000003"}, {"login", "aaron"}},
                                             Json{{"tid", "100000000000000002"}, {"login", "alice"}}})}})},
        {"the channels laid out anew", "ch-100", "chctx", kOpen, [this] { swap_the_channels(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tfw::testing::click(*window, c.row, Qt::RightButton);
        settle();
        ASSERT_TRUE(shown("ctx-menu"));
        const QRectF row_was = bounds(c.row), menu_was = bounds("ctx-menu");
        c.reorder();
        settle();
        const double dy = bounds(c.row).top() - row_was.top();
        ASSERT_GT(dy, 0.5) << "the event left the row where it was";
        ASSERT_TRUE(shown("ctx-menu")) << "the menu closed";
        const auto& menu = context_menus(app->layers).context_menu;
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->key, std::string_view(c.key));
        EXPECT_EQ(menu->id, c.id);
        EXPECT_NEAR(bounds("ctx-menu").top(), menu_was.top() + dy, 0.5);
        EXPECT_NEAR(bounds("ctx-menu").left(), menu_was.left(), 0.5);
        // A frame of another cause leaves it there.
        redraw();
        EXPECT_NEAR(bounds("ctx-menu").top(), menu_was.top() + dy, 0.5);
        close_placed_popups(*app);
        redraw();
    }
}

// A channel's menu with its mute submenu open and the pointer in it, the channels laid out anew
// under it: the submenu stands by its row of the menu once the menu has moved, not where that row
// was.
TEST_F(MenusTest, AnOpenSubmenuGoesWithItsMenuWhenTheRowMoves) {
    show_long_chat();
    tfw::testing::click(*window, "ch-100", Qt::RightButton);
    settle();
    ASSERT_TRUE(shown("ctx-menu"));
    const auto& menu = context_menus(app->layers).context_menu;
    std::size_t parent = 0;
    while (parent < menu->items.size() && menu->items[parent].children.empty()) ++parent;
    ASSERT_LT(parent, menu->items.size()) << "the channel's menu has no submenu";
    const std::string row(tfw::idf("ctx-", parent));
    tfw::testing::hover(*window, row);
    settle();
    ASSERT_TRUE(shown("ctx-sub"));
    const auto beside_its_row = [&](const char* when) {
        SCOPED_TRACE(when);
        const QRectF r = bounds(row), sub = bounds("ctx-sub");
        EXPECT_NEAR(sub.top(), r.top() - 5, 0.5) << "the submenu stands off its row";
        EXPECT_NEAR(sub.left(), r.right() + 2, 0.5);
    };
    beside_its_row("opened");
    // The pointer on its way to a choice, resting in the submenu.
    tfw::testing::hover(*window, "ctx-sub");
    settle();
    ASSERT_TRUE(shown("ctx-sub"));
    const QRectF was = bounds(row);
    swap_the_channels();
    settle();
    ASSERT_GT(bounds(row).top() - was.top(), 0.5) << "the menu did not go with its channel";
    ASSERT_TRUE(shown("ctx-sub"));
    beside_its_row("moved");
    redraw();
    beside_its_row("another frame");
}

// A message arriving at the foot of a chat stuck to it moves every row up, under a menu the user
// is reading: the menu goes up with its row and its rows still act on that message. A row moved
// out of the list's view takes its menu away.
TEST_F(MenusTest, AMessageMenuMovesWithItsRowWhenAMessageArrives) {
    using Json = nlohmann::ordered_json;
    show_long_chat();
    std::int64_t next_id = 200;
    const auto arrive = [&](std::string content) {
        app->dispatch_server_event(Json{{"t", "message_new"},
                                        {"message",
                                         {{"id", next_id},
                                          {"channel_id", kOpen},
                                          {"author", "100000000000000002"},
                                          {"login", "alice"},
                                          {"content", std::move(content)},
                                          {"attachments", Json::array()},
                                          {"created_at", 1'700'000'000'000 + next_id * 60'000}}}});
        ++next_id;
        settle();
    };
    const auto menu_for = [this]() -> std::int64_t {
        const auto* m = find_layer<MessageMenu>(app->layers);
        return m ? m->message_id : 0;
    };
    {
        SCOPED_TRACE("the row stays in view");
        constexpr std::int64_t kTarget = 66;
        const std::string row = "msgsel-" + std::to_string(kTarget) + "-0";
        tfw::testing::click(*window, row, Qt::RightButton);
        settle();
        ASSERT_TRUE(shown("mm"));
        const QRectF row_was = bounds(row), menu_was = bounds("mm");
        const double press_y = find_layer<MessageMenu>(app->layers)->y;
        arrive("новое");
        const double dy = bounds(row).top() - row_was.top();
        ASSERT_LT(dy, -0.5) << "the arrival left the row where it was";
        ASSERT_TRUE(shown("mm")) << "the menu closed";
        EXPECT_EQ(menu_for(), kTarget);
        // It hangs from the pressed point gone up with the row: below it, or above it when it
        // would cross the window's foot.
        const double at = press_y + dy;
        const QRectF menu = bounds("mm");
        EXPECT_TRUE(std::abs(menu.top() - (at - 8)) < 0.5 || std::abs(menu.bottom() - (at + 8)) < 0.5)
            << "the menu stands at " << menu.top() << ".." << menu.bottom() << ", its point at " << at;
        EXPECT_NEAR(menu.left(), menu_was.left(), 0.5);
        // Its first row acts on the message it was opened for.
        const auto& h = app->chat.histories[kOpen];
        const auto target = std::ranges::find(h.messages, kTarget, &Message::id);
        ASSERT_NE(target, h.messages.end());
        ASSERT_EQ(message_menu_rows(*app, kOpen, *target).front().action, MessageMenuAction::Select);
        click("mm-0");
        EXPECT_EQ(app->chat.selected_messages.ids, std::vector<std::int64_t>{kTarget});
        app->chat.selected_messages = {};
        close_placed_popups(*app);
        redraw();
    }
    {
        SCOPED_TRACE("the row leaves the list's view");
        const tfw::Node* top = nullptr;
        for (std::int64_t id = 10; id < 70 && !top; ++id) {
            const tfw::Node* n = window->find("msgsel-" + std::to_string(id) + "-0");
            if (n && n->y >= bounds("chat-list").top()) top = n;
        }
        ASSERT_NE(top, nullptr);
        const std::string row(top->id);
        tfw::testing::click(*window, row, Qt::RightButton);
        settle();
        ASSERT_TRUE(shown("mm"));
        // A tall message: every row above the foot goes up by more than the list's height.
        std::string tall;
        for (int i = 0; i < 80; ++i) tall += "строка\n";
        arrive(tall);
        EXPECT_FALSE(shown("mm"));
        EXPECT_FALSE(find_layer<MessageMenu>(app->layers));
    }
}

// The direct messages of the home sidebar are rows of one column inside their scroll box: a menu
// opened on a conversation stands by that row, not by the column. A message in the other
// conversation puts it on top and this row below it, so the menu goes down with its row instead of
// standing by the other person's row, where its "Профиль" or "Изменить имя" would seem theirs.
TEST_F(MenusTest, AMenuOnADirectMessageRowGoesWithItWhenTheConversationsReorder) {
    using Json = nlohmann::ordered_json;
    constexpr std::int64_t kOther = kDm + 1;
    const auto brief = [](std::string tid, std::string login) {
        UserBrief u;
        u.tid = std::move(tid);
        u.login = std::move(login);
        return u;
    };
    const auto message_in = [](std::int64_t channel, std::int64_t id) {
        return Json{{"t", "message_new"},
                    {"message",
                     {{"id", id},
                      {"channel_id", channel},
                      {"author", "100000000000000003"},
                      {"login", "boris"},
                      {"content", "привет"},
                      {"attachments", Json::array()},
                      {"created_at", 1'700'000'000'000 + id * 60'000}}}};
    };
    const struct {
        const char* name;
        std::int64_t message_in;  // the conversation the message comes to
        bool moves;
    } cases[] = {
        {"a message to the conversation on top: no row moves", kOther, false},
        {"a message to the conversation below: it goes on top", kDm, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->servers.current_server.reset();
        app->servers.current_channel.reset();
        app->social.dm_list = {Dm{kOther, brief("100000000000000003", "boris"), 20},
                               Dm{kDm, brief("100000000000000002", "alice"), 10}};
        show_root();
        const std::string row = "dm-" + std::to_string(kDm);
        ASSERT_TRUE(shown(row));
        tfw::testing::click(*window, row, Qt::RightButton);
        settle();
        ASSERT_TRUE(shown("ctx-menu"));
        const QRectF was = bounds(row), menu_was = bounds("ctx-menu");
        app->dispatch_server_event(message_in(c.message_in, 500));
        settle();
        EXPECT_EQ(bounds(row) != was, c.moves) << "the case did not move the row as it says";
        ASSERT_TRUE(shown("ctx-menu"));
        EXPECT_EQ(bounds("ctx-menu").topLeft() - menu_was.topLeft(), bounds(row).topLeft() - was.topLeft());
        close_placed_popups(*app);
        redraw();
    }
}

// A voice member's card in the stage's grid or its strip, and the member's row under the channel
// in the channel list, is the row its menu stands by: the member before it leaving moves the card
// to that member's place, one coming in above moves the row down, and the menu goes along with it
// instead of standing over another member's card or row.
TEST_F(MenusTest, AMenuOnAVoiceCardGoesWithTheCardWhenItMoves) {
    constexpr std::int64_t kVoice = 102;
    const auto members = [](std::initializer_list<int> ids) {
        std::vector<VoiceMember> out;
        for (int id : ids) {
            VoiceMember m;
            m.user.tid = vdrm_test::user_id(id);
            m.user.login = "login-" + m.user.tid;
            m.stream_id = std::uint32_t(id);
            out.push_back(std::move(m));
        }
        return out;
    };
    Channel voice;
    voice.id = kVoice;
    voice.server_id = 1;
    voice.kind = "voice";
    const struct {
        const char* name;
        const char* row;
        std::optional<std::string> focus;  // the enlarged tile; the others stand in the strip
        std::vector<VoiceMember> after;
        bool moves;
    } cases[] = {
        {"grid: another frame", "voice-card-4", std::nullopt, members({1, 2, 3, 4}), false},
        {"grid: the member before it leaving", "voice-card-4", std::nullopt, members({1, 3, 4}), true},
        {"strip: another frame", "voice-card-4", "user:100000000000000002", members({1, 2, 3, 4}), false},
        {"strip: the member before it leaving", "voice-card-4", "user:100000000000000002", members({2, 3, 4}),
         true},
        {"channel list: another frame", "voice-member-4", std::nullopt, members({1, 2, 3, 4}), false},
        {"channel list: a member coming in above", "voice-member-4", std::nullopt, members({5, 1, 2, 3, 4}),
         true},
        {"channel list: the member before it leaving", "voice-member-4", std::nullopt, members({1, 2, 4}),
         true},
        // Its row goes: checked apart below.
        {"channel list: the member leaving", "voice-member-4", std::nullopt, members({1, 2, 3}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app->servers.servers.front().channels.push_back(voice);
        app->servers.current_server = 1;
        app->servers.current_channel = kVoice;
        app->streams.focused_tile = c.focus;
        app->voice.voice_states[kVoice] = members({1, 2, 3, 4});
        show_root();
        ASSERT_TRUE(shown(c.row));
        tfw::testing::click(*window, c.row, Qt::RightButton);
        settle();
        ASSERT_TRUE(shown("ctx-menu"));
        const QRectF was = bounds(c.row), menu_was = bounds("ctx-menu");
        app->voice.voice_states[kVoice] = c.after;
        app->notify();
        settle();
        if (!shown(c.row)) {
            // The member gone: the menu would stand by the row that takes their place.
            EXPECT_FALSE(shown("ctx-menu"));
            close_placed_popups(*app);
            app->servers.servers.front().channels.pop_back();
            redraw();
            continue;
        }
        EXPECT_EQ(bounds(c.row) != was, c.moves) << "the case did not move the row as it says";
        ASSERT_TRUE(shown("ctx-menu"));
        EXPECT_EQ(bounds("ctx-menu").topLeft() - menu_was.topLeft(), bounds(c.row).topLeft() - was.topLeft());
        close_placed_popups(*app);
        app->servers.servers.front().channels.pop_back();
        redraw();
    }
}

// The picker opened from a message's menu to react to it closes when another user deletes that
// message: left open, its pick went to the server for a message that is no more and came back
// refused. Another message deleted leaves it open.
TEST_F(MenusTest, TheReactionPickerClosesWhenItsMessageIsDeleted) {
    app->servers.current_server = 1;
    app->servers.current_channel = kOpen;
    for (std::int64_t id = 10; id < 14; ++id)
        put(msg(id, kOpen, "100000000000000002", "сообщение " + std::to_string(id)));
    show_root();
    const auto deleted = [this](std::int64_t id) {
        app->dispatch_server_event({{"t", "message_delete"}, {"id", id}, {"channel_id", kOpen}});
        settle();
    };
    tfw::testing::click(*window, "msgsel-12-0", Qt::RightButton);
    settle();
    click("mm-2");
    ASSERT_TRUE(open_picker(*app));
    ASSERT_EQ(open_picker(*app)->anchor, PickerAnchor::message(kOpen, 12));
    ASSERT_TRUE(shown("xp-search-row"));
    deleted(11);
    EXPECT_TRUE(open_picker(*app));
    EXPECT_TRUE(shown("xp-search-row"));
    deleted(12);
    EXPECT_FALSE(open_picker(*app));
    EXPECT_FALSE(shown("xp-search-row"));
}

// The profile card stands by the row it was opened from, but it is read while the lists move on
// their own: it closes when the user wheels its row away or the row goes, and stays when presence
// reorders the members, a message comes in under it, or the wheel moves another list.
TEST_F(MenusTest, TheProfileCardClosesWhenTheWheelMovesItsRowOrTheRowGoes) {
    using Json = nlohmann::ordered_json;
    app->servers.current_server = 1;
    app->servers.current_channel = kOpen;
    for (int i = 10; i < 70; ++i)
        app->servers.servers[0].members.push_back(
            Member{.tid = vdrm_test::user_id(i), .login = "zz" + std::to_string(i)});
    for (std::int64_t id = 10; id < 70; ++id)
        put(msg(id, kOpen, id % 3 ? "100000000000000002" : "100000000000000001"));
    show_root();
    constexpr std::int64_t kAuthorOf =
        67;  // 100000000000000002 after 100000000000000001: a header with the name
    const std::string author = std::string(tfw::idf("author", kAuthorOf));
    const auto event = [this](std::string_view type, Json e) {
        return [this, type = std::string(type), e = std::move(e)]() mutable {
            e["t"] = type;
            app->dispatch_server_event(e);
        };
    };
    const auto member = [](std::string_view tid, std::string_view login) {
        return Json{{"tid", tid}, {"login", login}};
    };
    Json without_u2 = Json::array({member("100000000000000001", "demo")});
    for (int i = 10; i < 70; ++i)
        without_u2.push_back(member(vdrm_test::user_id(i), "zz" + std::to_string(i)));
    const auto open_from_member_row = [&] { click("mem-100000000000000002"); };
    const auto open_from_author = [&] { click(author); };
    const auto open_from_member_menu = [&] {
        tfw::testing::click(*window, "mem-100000000000000002", Qt::RightButton);
        settle();
        for (int i = 0; i < 20; ++i)
            if (const std::string row = "ctx-" + std::to_string(i); shown(row) && text(row) == "Профиль") {
                click(row);
                return;
            }
        FAIL() << "no profile row in the member menu";
    };
    const auto wheel = [&](std::string_view list, float dy) {
        return [&, list = std::string(list), dy] { tfw::testing::wheel(*window, list, dy); };
    };
    const struct {
        const char* name;
        std::function<void()> open;
        std::string row;  // what the card stands by; empty: it is gone
        std::function<void()> change;
        bool moves, stays;
    } cases[] = {
        {"member row, wheel over the members", open_from_member_row, "mem-100000000000000002",
         wheel("members", -120), true, false},
        {"member row, presence reorders the members", open_from_member_row, "mem-100000000000000002",
         event("presence", Json{{"server_id", 1},
                                {"online", Json::array({"100000000000000001", "100000000000000003",
                                                        "100000000000000010", "100000000000000011"})}}),
         true, true},
        {"member row, wheel over the chat", open_from_member_row, "mem-100000000000000002",
         wheel("chat-list", 120), false, true},
        {"member row, the member leaves", open_from_member_row, "",
         event("members_updated", Json{{"server_id", 1}, {"members", without_u2}}), true, false},
        {"member menu, wheel over the members", open_from_member_menu, "mem-100000000000000002",
         wheel("members", -120), true, false},
        {"member menu, another frame", open_from_member_menu, "mem-100000000000000002", [&] { redraw(); },
         false, true},
        {"author, wheel over the chat", open_from_author, author, wheel("chat-list", 120), true, false},
        {"author, a message comes in", open_from_author, author,
         event("message_new", Json{{"message", Json{{"id", 200},
                                                    {"channel_id", kOpen},
                                                    {"author", "100000000000000002"},
                                                    {"login", "alice"},
                                                    {"content", "новое"},
                                                    {"attachments", Json::array()},
                                                    {"created_at", 1'700'000'000'000 + 200 * 60'000}}}}),
         true, true},
        {"author, the message deleted", open_from_author, "",
         event("message_delete", Json{{"id", kAuthorOf}, {"channel_id", kOpen}}), true, false},
    };
    const auto servers = app->servers.servers;
    const auto history = app->chat.histories[kOpen].messages;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        settle();
        ASSERT_TRUE(app->social.profile_card.has_value());
        ASSERT_TRUE(shown("uprof"));
        const QRectF was = c.row.empty() ? QRectF() : bounds(c.row);
        c.change();
        settle();
        if (!c.row.empty()) { EXPECT_EQ(bounds(c.row) != was, c.moves) << "the case did not do what it says"; }
        EXPECT_EQ(app->social.profile_card.has_value(), c.stays);
        EXPECT_EQ(shown("uprof"), c.stays);
        // The next case starts from the same lists, at rest.
        app->social.profile_card.reset();
        app->servers.servers = servers;
        app->social.online_by_server.clear();
        app->chat.histories[kOpen].messages = history;
        app->chat.histories[kOpen].rows.scroll_to_bottom();
        redraw();
        tfw::testing::wheel(*window, "members", 100000);
        settle();
    }
}

TEST(LayerSound, OpeningWinsLargeLayersSoundAndSmallOnesCloseQuietly) {
    struct Case {
        std::uint32_t before, now;
        std::string_view sound;
    };
    constexpr std::uint32_t settings = 1u << 0, confirm = 1u << 1, forward = 1u << 2, menu = 1u << 8,
                            picker = 1u << 9, pins = 1u << 14;
    const std::vector<Case> cases{
        {0, settings, "open"},
        {settings, 0, "close"},
        {0, pins, "pop"},
        {pins, 0, ""},
        {0, picker | confirm, "open"},
        {menu, forward, "open"},
        {menu, menu | pins, "pop"},
        {settings, settings, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui::layer_sound(c.before, c.now), c.sound) << c.before << "->" << c.now;
}

TEST_F(MenusTest, RootPlaysLayerSoundsAndKeepsThePlaceholderInStepWithTheChannel) {
    std::vector<std::string> sounds;
    // The environment is the view's own: the fixture's copy is what it plays through.
    const_cast<AppEnvironment&>(app->env()).play_sound = [&](const SfxRequest& r) {
        const std::string_view clip = r.clip.name;
        sounds.emplace_back(
            clip.substr(clip.find("ui_") == std::string_view::npos ? 0 : clip.find("ui_") + 3));
    };
    app->servers.servers[0].channels[0].name = "общий";
    app->servers.current_channel = kOpen;
    show_root();
    EXPECT_TRUE(sounds.empty());
    // Interface sounds closer than 40 ms to the one before are one sound: the steps lie apart.
    open_layer(app->layers, PinsPanel{kOpen});
    redraw();
    clock.advance(50ms);
    open_layer(app->layers, SettingsWindow{});
    redraw();
    clock.advance(50ms);
    close_layer<PinsPanel>(app->layers);
    redraw();
    clock.advance(50ms);
    close_layer<SettingsWindow>(app->layers);
    redraw();
    EXPECT_EQ(sounds, (std::vector<std::string>{"pop", "open", "close"}));

    auto placeholder = [&] {
        return composer_input(*app).widget()->property("placeholderText").toString().toStdString();
    };
    EXPECT_EQ(placeholder(), "Написать в #\u2068общий\u2069");
    app->servers.current_channel = 4242;
    redraw();
    EXPECT_EQ(placeholder(), "Сообщение");
    app->servers.current_channel.reset();
    redraw();
    EXPECT_EQ(placeholder(), "Сообщение");
    app->chat.pending_composer_text = "оставлено";
    redraw();
    EXPECT_EQ(composer_input(*app).value(), "оставлено");
    EXPECT_FALSE(app->chat.pending_composer_text);
}

// Layers opening over one another and what changes under them (a message coming in, the theme, a
// toast under the lightbox), each frame painted only where it changed, the fades stepped: the
// picture kept from those parts is what a whole paint gives after every step. A menu's shadow cuts
// into the open channel's row, whose tint runs across it.
TEST_F(MenusTest, LayersAndWhatChangesUnderThemRepaintAsAWholePaint) {
    using Json = nlohmann::ordered_json;
    const ScopedTheme theme;
    app->servers.current_server = 1;
    app->servers.current_channel = kOpen;
    for (std::int64_t id = 10; id < 40; ++id)
        put(msg(id, kOpen, id % 3 ? "100000000000000002" : "100000000000000001",
                "сообщение " + std::to_string(id)));
    tfw::set_animations_suppressed(false);
    show([](AppView& a, tfw::Window& w) { return ui::render_root_view(a, w); }, {1280, 800}, &window_clock);
    std::int64_t next_id = 300;
    const auto message_in = [&] {
        app->dispatch_server_event(
            Json{{"t", "message_new"},
                 {"message", Json{{"id", next_id},
                                  {"channel_id", kOpen},
                                  {"author", "100000000000000002"},
                                  {"login", "alice"},
                                  {"content", "новое " + std::to_string(next_id)},
                                  {"attachments", Json::array()},
                                  {"created_at", 1'700'000'000'000 + next_id * 60'000}}}});
        ++next_id;
    };
    const auto right_click = [&](const char* id) {
        return [this, id] { tfw::testing::click(*window, id, Qt::RightButton); };
    };
    const auto then = [&](std::function<void()> change) {
        return [this, change = std::move(change)] {
            change();
            app->notify();
        };
    };
    const auto escape = [&] { tfw::testing::key(*window, Qt::Key_Escape); };
    // A hidden window hears of its new size only from the event a shown one gets.
    const auto resize = [&](QSize size) {
        QWidget* canvas = window->widget();
        QResizeEvent resized(size, canvas->size());
        canvas->resize(size);
        QApplication::sendEvent(canvas, &resized);
    };
    const auto hover_submenu_row = [&] {
        const auto& menu = context_menus(app->layers).context_menu;
        ASSERT_TRUE(menu);
        for (std::size_t i = 0; i < menu->items.size(); ++i)
            if (!menu->items[i].children.empty()) {
                tfw::testing::hover(*window, tfw::idf("ctx-", i));
                settle();
                return tfw::testing::hover(*window, "ctx-sub");
            }
        FAIL() << "no row with a submenu";
    };
    const auto enlarge_player = [&] {
        close_placed_popups(*app);
        app->chat.embeds.youtube_player = enlarged_loaded_player(kOpen);
    };
    // The pointer rests for another 400 ms, past the tip's delay; the next step then checks it is up.
    const auto rest = [] {};
    const auto tip_up = [&] { EXPECT_TRUE(window->tooltip_visible()) << "no tip came"; };
    const struct {
        const char* name;
        std::vector<std::function<void()>> steps;
    } cases[] = {
        {"a message's menu, then a new message", {right_click("msgsel-38-0"), message_in}},
        {"a message's menu, another's, then a channel's",
         {right_click("msgsel-38-0"), right_click("msgsel-37-0"), right_click("ch-100")}},
        {"a toast, the lightbox over it, another toast",
         {then([&] { app->set_status_text("Готово"); }),
          then([&] { open_lightbox(*app, "http://127.0.0.1:9/p.png"); }),
          then([&] { app->set_status_text("Ещё"); })}},
        {"the lightbox, then a toast under it",
         {then([&] { open_lightbox(*app, "http://127.0.0.1:9/p.png"); }),
          then([&] { app->set_status_text("Сохранено"); })}},
        {"the theme under a channel's menu",
         {right_click("ch-100"), then([] { theme_state().dark = false; }),
          then([] { theme_state().dark = true; })}},
        {"a confirmation over a message's menu, then Escape twice",
         {right_click("msgsel-38-0"), then([&] { open_layer(app->layers, DeleteConfirmation{}); }), escape,
          escape}},
        {"a member's card, then a new message",
         {[&] { tfw::testing::click(*window, "mem-100000000000000002"); }, message_in, escape}},
        {"the settings window, the theme changed under it",
         {then([&] { open_settings(*app, SettingsSection{}); }), then([] { theme_state().dark = false; }),
          then([] { theme_state().dark = true; })}},
        {"a channel's menu, the window resized under it",
         {right_click("ch-100"),
          [&] {
              resize({1100, 700});
          }}},
        {"the picker, then a toast",
         {[&] { tfw::testing::click(*window, "xp-emo"); }, then([&] { app->set_status_text("Готово"); })}},
        {"the picker, the theme changed under it",
         {[&] { tfw::testing::click(*window, "xp-emo"); }, then([] { theme_state().dark = false; }),
          then([] { theme_state().dark = true; }), escape}},
        {"a member's card, a confirmation over it, a press in it",
         {[&] { tfw::testing::click(*window, "mem-100000000000000002"); }, then([&] {
              open_layer(app->layers, DeleteConfirmation{.title = "Т", .text = "т", .button = "Да"});
          }),
          [&] {
              tfw::testing::click_at(*window,
                                     tfw::testing::bounds(*window, "cf").topLeft() + QPointF(30, 12));
          },
          escape, escape}},
        {"the settings window and a confirmation over it, the window resized",
         {then([&] { open_settings(*app, SettingsSection{}); }), then([&] {
              open_layer(app->layers, DeleteConfirmation{.title = "Т", .text = "т", .button = "Да"});
          }),
          [&] {
              resize({1100, 700});
          }}},
        {"a toast over the settings window, the theme changed under both",
         {then([&] { open_settings(*app, SettingsSection{}); }),
          then([&] { app->set_status_text("Готово"); }), then([] { theme_state().dark = false; }),
          then([] { theme_state().dark = true; })}},
        {"the lightbox and its picture's menu, the window resized",
         {then([&] { open_lightbox(*app, "http://127.0.0.1:9/p.png"); }),
          then([&] { open_image_menu(*app, "http://127.0.0.1:9/p.png", "p.png", 600, 400); }),
          [&] {
              resize({1100, 700});
          }}},
        {"a channel's menu and its submenu, the channels laid out anew",
         {right_click("ch-100"), hover_submenu_row, [&] { swap_the_channels(); }}},
        {"a button's tip on a message's bar, then a new message",
         {[&] { tfw::testing::hover(*window, "msgsel-38-0"); },
          [&] { tfw::testing::hover(*window, tfw::idf("act-more-", 38)); }, rest,
          [&] {
              tip_up();
              message_in();
          }}},
        {"the reactions bar, then a new message, then a tip on the rail",
         {[&] { tfw::testing::hover(*window, "msgsel-38-0"); },
          [&] { tfw::testing::click(*window, tfw::idf("act-react-", 38)); }, message_in,
          [&] { tfw::testing::hover(*window, "rail-1"); }, rest, tip_up}},
        {"a toast, then the settings window under it",
         {then([&] { app->set_status_text("Готово"); }),
          then([&] { open_settings(*app, SettingsSection{}); })}},
        {"the own-status popup, the theme changed under it",
         {[&] { tfw::testing::click(*window, "me-box"); }, then([] { theme_state().dark = false; }),
          then([] { theme_state().dark = true; })}},
        {"the pins panel, a toast, then a message's menu",
         {then([&] { toggle_pins_panel(*app); }), then([&] { app->set_status_text("Готово"); }),
          right_click("msgsel-38-0")}},
        {"the video player enlarged over a message's menu, a toast under it, then closed",
         {right_click("msgsel-38-0"), then([&] { enlarge_player(); }),
          then([&] { app->set_status_text("Готово"); }),
          then([&] { app->chat.embeds.youtube_player.reset(); })}},
        // Last: the server goes.
        {"the server editor, its server deleted",
         {then([&] { open_server_editor(*app, 1, 0); }),
          [&] {
              app->dispatch_server_event(Json{{"t", "server_deleted"}, {"server_id", 1}});
          }}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settle();
        QImage kept = tfw::testing::paint_whole(*window);
        window->take_repaints();
        const QSize size = window->widget()->size();
        for (std::size_t s = 0; s < c.steps.size(); ++s) {
            c.steps[s]();
            for (int tick = 0; tick < 25; ++tick) {  // 400 ms: past every fade
                window_clock.advance(16);
                settle();
                // A new size asks for the whole window.
                if (window->widget()->size() != kept.size())
                    kept = kept.copy(QRect(QPoint(0, 0), window->widget()->size()));
                window->repaint_part(kept, window->take_repaints());
                const QImage whole = tfw::testing::paint_whole(*window);
                const int differ = tfw::testing::differing_pixels(kept, whole);
                EXPECT_EQ(differ, 0) << "step " << s << " at " << 16 * (tick + 1) << " ms";
                if (differ) {
                    kept = whole;  // one report a step
                    break;
                }
            }
        }
        close_all_layers(app->layers);
        app->status.status_text.reset();
        if (window->widget()->size() != size) resize(size);
        app->notify();
        settle();
    }
    tfw::set_animations_suppressed(true);
}

// A dialog opened from the profile card's menu (removing a friend) stands over the card: a press in
// the dialog or on its backdrop is no press outside the card, as Escape closes the dialog first and
// leaves the card. A press outside both then closes the card.
TEST_F(MenusTest, ADialogOverTheProfileCardLeavesTheCardForAPressOnTheDialog) {
    app->servers.current_server = 1;
    app->servers.current_channel = kOpen;
    show_root();
    const struct {
        const char* name;
        std::function<void()> press;
        bool dialog_stays;
    } cases[] = {
        {"a press in the dialog's panel", [&] { press_at(bounds("cf").topLeft() + QPointF(30, 12)); }, true},
        {"a press on the backdrop", [&] { press_at(QPointF(400, bounds("cf-2").bottom() - 10)); }, false},
        {"Escape",
         [&] {
             tfw::testing::key_focused(*window, Qt::Key_Escape);
             settle();
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        click("mem-100000000000000002");
        ASSERT_TRUE(shown("uprof"));
        open_layer(app->layers, DeleteConfirmation{.title = "Удалить из друзей",
                                                   .text = "Алиса пропадёт из списка друзей.",
                                                   .button = "Удалить",
                                                   .action = [](AppView&) {}});
        redraw();
        ASSERT_TRUE(shown("cf"));
        ASSERT_FALSE(bounds("uprof").contains(QPointF(400, bounds("cf-2").bottom() - 10)));
        c.press();
        EXPECT_EQ(shown("cf"), c.dialog_stays);
        EXPECT_TRUE(app->social.profile_card.has_value());
        EXPECT_TRUE(shown("uprof"));
        close_layer<DeleteConfirmation>(app->layers);
        redraw();
        press_at(QPointF(400, bounds("chat-list").bottom() - 10));
        EXPECT_FALSE(app->social.profile_card.has_value()) << "a press outside both";
        clock.advance(std::chrono::seconds(1));  // past the card's guard against reopening
    }
}

}  // namespace
}  // namespace tamvex::testing
