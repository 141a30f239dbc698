#include "app/chat/state.h"
#include "app/layers/state.h"
#include "app/servers/commands.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/status/state.h"
#include "app/voice/state.h"
#include "client/ui/loaded_player.h"
#include "client/ui/view_fixture.h"

#include "app/chat/commands.h"
#include "app/chat/message_commands.h"
#include "app/chat/panels.h"
#include "app/layers/commands.h"
#include "app/layers/confirmation.h"
#include "app/layers/menus.h"
#include "app/layers/popups.h"
#include "app/servers/dialogs.h"
#include "app/settings/window.h"
#include "app/streams/stream_picker.h"
#include "app/voice/mixer_panel.h"
#include "tfw/clock.h"
#include "tfw/input.h"
#include "tfw/testing/harness.h"
#include "tfw/testing/test_windows.h"
#include "tfw/window.h"
#include "theme/theme_state.h"
#include "ui/chrome.h"
#include "ui/layer_kinds.h"
#include "ui/root_view.h"
#include "ui/kit/spot_targets.h"
#include "app/settings/commands.h"
#include "app/picker/commands.h"

#include <QApplication>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tamvex::testing {
namespace {

namespace tt = tfw::testing;

// Each open layer as a 50 px square panel of its own in a row, named by its kind's element id.
std::optional<tfw::Element> square(AppView& app, tfw::Window&, const Layer& layer) {
    float x = 20;
    for (const Layer& l : app.layers.open_layers) {
        if (&l == &layer) break;
        x += 60;
    }
    return tfw::div(layer.kind->element_id)
        .absolute()
        .left(x)
        .top(200)
        .size(50)
        .bg(tfw::hsla_from_packed(0x303030));
}

// The real views, each checked: the stack it is drawn from is the same after it drew.
std::vector<std::uint64_t> stack_at_first_view;
std::vector<std::string> changed_by;
std::vector<std::uint64_t> ids_of(const AppView& a) {
    std::vector<std::uint64_t> ids;
    for (const Layer& l : a.layers.open_layers) ids.push_back(l.id);
    return ids;
}
std::optional<tfw::Element> checked_view(AppView& a, tfw::Window& w, const Layer& layer) {
    if (stack_at_first_view.empty()) stack_at_first_view = ids_of(a);
    const std::string_view name = layer.kind->element_id;
    std::optional<tfw::Element> e = ui::draw_layer(a, w, layer);
    if (ids_of(a) != stack_at_first_view) changed_by.emplace_back(name);
    return e;
}

class RootLayers : public ViewFixture {
  protected:
    void open_all() {
        open_layer(app->layers, ImageMenu{"u", "f"});
        open_layer(app->layers, PinsPanel{10});
        open_layer(app->layers, DeleteConfirmation{});
        open_layer(app->layers, QuickReactions{{}, 10, 42});
        open_layer(app->layers, SettingsWindow{0});
        open_layer(app->layers, ForwardDialog{{1}, 10});
        open_layer(app->layers, MessageMenu{});
    }
    // The main phase in the one text channel of a server, its history loaded.
    void open_a_channel() {
        app->session.phase = ClientPhase::Main;
        app->session.connected = true;
        Server s;
        s.id = 1;
        s.name = "Сервер";
        s.owner = "100000000000000001";
        s.channels.push_back(Channel{100, 1, "общий", "text", 0, std::nullopt, "", false});
        app->servers.servers.push_back(s);
        app->servers.current_server = 1;
        app->servers.current_channel = 100;
        app->chat.histories[100].loaded = true;
    }
    // A video player of the open channel, enlarged over the window, its page loaded.
    void open_enlarged_player() {
        app->chat.embeds.youtube_player = enlarged_loaded_player(app->servers.current_channel);
        app->notify();
    }
    // A message of the open channel's loaded history.
    void add_message(std::int64_t id, std::string author, std::string login, std::string content) {
        Message m;
        m.id = id;
        m.channel_id = 100;
        m.author = std::move(author);
        m.login = std::move(login);
        m.content = std::move(content);
        m.created_at = 1'700'000'000'000 + id * 60'000;
        app->chat.histories[100].messages.push_back(std::move(m));
    }
    void show_root(ui::DrawLayer draw) {
        this->draw = std::move(draw);
        show([this](AppView& a, tfw::Window& w) { return ui::render_root_view(a, w, this->draw); });
    }
    // The root's children after the window frame, named by their id or their first child's.
    std::vector<std::string> stacked() {
        std::vector<std::string> out;
        bool past_content = false;
        for (tfw::Node* n = find("root")->first; n; n = n->next) {
            if (past_content) out.emplace_back(!n->id.empty() ? n->id : n->first ? n->first->id : "");
            past_content = past_content || n->id == "frame";
        }
        return out;
    }
    QPointF centre(std::string_view id) { return bounds(id).center(); }

    ui::DrawLayer draw;
};

TEST_F(RootLayers, PopupsThenTheToastThenModalsInTheirFixedOrder) {
    app->session.phase = ClientPhase::Main;
    app->status.status_text = "Готово";
    open_all();
    show_root(&square);
    EXPECT_EQ(stacked(),
              (std::vector<std::string>{"settings", "qr", "mm", "pins", "toast", "fwd", "cf", "imenu"}));
    // And they paint in that order: each a layer above the one before.
    std::vector<int> priorities;
    bool past_content = false;
    for (tfw::Node* n = find("root")->first; n; n = n->next) {
        if (past_content) {
            const tfw::Node* l = n;
            while (l && l->layer < 0) l = l->first;
            priorities.push_back(l ? l->layer : -1);
        }
        past_content = past_content || n->id == "frame";
    }
    ASSERT_FALSE(priorities.empty());
    EXPECT_GE(priorities.front(), 0);
    EXPECT_EQ(std::adjacent_find(priorities.begin(), priorities.end(), std::greater_equal<int>()),
              priorities.end())
        << ::testing::PrintToString(priorities);

    // Outside the main phase no layer is drawn, open or not.
    app->session.phase = ClientPhase::Loading;
    redraw();
    EXPECT_EQ(stacked(), (std::vector<std::string>{"toast"}));
}

TEST_F(RootLayers, APressOutsideClosesTheDrawnPopupsAndNothingElse) {
    app->session.phase = ClientPhase::Main;
    open_all();
    show_root([](AppView& a, tfw::Window& w, const Layer& l) -> std::optional<tfw::Element> {
        if (l.is<MessageMenu>()) return std::nullopt;  // its target is gone: not drawn
        return square(a, w, l);
    });

    // A press inside one popup is outside the others.
    press_at(centre("pins"));
    EXPECT_TRUE(find_layer<PinsPanel>(app->layers));
    EXPECT_FALSE(find_layer<QuickReactions>(app->layers));
    EXPECT_FALSE(find_layer<ImageMenu>(app->layers));

    press_at(QPointF(1000, 600));
    EXPECT_FALSE(find_layer<PinsPanel>(app->layers));
    EXPECT_TRUE(find_layer<MessageMenu>(app->layers)) << "not drawn";
    EXPECT_TRUE(find_layer<SettingsWindow>(app->layers) && find_layer<ForwardDialog>(app->layers) &&
                find_layer<DeleteConfirmation>(app->layers));
    EXPECT_EQ(stacked(), (std::vector<std::string>{"settings", "fwd", "cf"}));

    // The pins button pressed right after reopens nothing; a moment later it does.
    app->servers.current_channel = 10;
    toggle_pins_panel(*app);
    EXPECT_FALSE(find_layer<PinsPanel>(app->layers));
}

// Every kind registered by its view file: one panel id and one Escape rank each, so no two kinds
// tie for the root's press test or for Escape; each draws through a view.
TEST_F(RootLayers, EveryRegisteredKindHasItsOwnPanelIdAndEscapeRankAndAView) {
    ui::register_layer_kinds();
    const auto kinds = registered_layer_kinds();
    ASSERT_GE(kinds.size(), 15u);
    std::set<std::string_view> ids;
    std::set<int> ranks;
    for (const LayerKind* k : kinds) {
        EXPECT_FALSE(k->element_id.empty());
        EXPECT_TRUE(ids.insert(k->element_id).second) << k->element_id;
        EXPECT_TRUE(ranks.insert(k->escape_rank).second)
            << k->element_id << " shares rank " << int(k->escape_rank);
        EXPECT_NE(k->view, nullptr) << k->element_id;
    }
    EXPECT_EQ(layer_kind_of<ForwardDialog>().element_id, "fwd");
    EXPECT_EQ(layer_kind_of<ContextMenuLayer>().group, LayerGroup::Popup);
}

// A layer whose subject went is closed before the stack is drawn, so the layers drawn after it are
// still the ones listed.
TEST_F(RootLayers, LayersWhoseSubjectWentCloseBeforeTheStackIsDrawn) {
    // Kept by the views between frames: an earlier run of this test in the same program left its own.
    stack_at_first_view.clear();
    changed_by.clear();
    app->session.phase = ClientPhase::Main;
    Server s;
    s.id = 1;
    s.name = "Сервер";
    s.channels.push_back(Channel{100, 1, "общий", "text", 0, std::nullopt, "", false});
    app->servers.servers.push_back(s);
    app->voice.voice_channel = 7;
    open_layer(app->layers, VoiceMixer{7});
    open_create_channel_dialog(*app, 1, "text", std::nullopt);
    open_lightbox(*app, "http://127.0.0.1:9/p.png");
    show_root(&checked_view);
    ASSERT_TRUE(shown("vmix-dlg") && shown("dlg") && shown("lightbox"));

    // The channel is left and the server goes in one turn: the mixer and the dialog close, the
    // lightbox drawn after them stays.
    app->voice.voice_channel.reset();
    app->servers.servers.clear();
    stack_at_first_view.clear();
    redraw();
    EXPECT_TRUE(changed_by.empty()) << changed_by.front();
    EXPECT_FALSE(shown("vmix-dlg"));
    EXPECT_FALSE(shown("dlg"));
    EXPECT_TRUE(shown("lightbox"));
    EXPECT_EQ(find_layer<VoiceMixer>(app->layers), nullptr);
    EXPECT_EQ(find_layer<ServerDialog>(app->layers), nullptr);
    EXPECT_NE(find_layer<Lightbox>(app->layers), nullptr);
}

// The composer is a native widget above the canvas: only a layer can cover or veil it, so every
// modal, and the video player enlarged over the window, must stand as one, from its first frame on.
TEST_F(RootLayers, AnOpenModalCoversTheComposerInput) {
    open_a_channel();
    show([](AppView& a, tfw::Window& w) { return ui::render_root_view(a, w); });
    const tfw::TextInput& composer = composer_input(*app);
    ASSERT_TRUE(shown("composer-input"));
    ASSERT_TRUE(composer.placed());

    struct Case {
        const char* name;
        const char* panel;
        std::function<void()> open, close;
    };
    const Case cases[] = {
        {"add-server", "dlg", [&] { open_add_server_dialog(*app); }, [&] { drop_dialog(*app); }},
        {"invite", "dlg", [&] { open_invite_dialog(*app, 1); }, [&] { drop_dialog(*app); }},
        {"stream picker", "stream-pick",
         [&] {
             app->voice.voice_session = 5;
             open_layer(app->layers, StreamPicker{});
         },
         [&] { close_layer<StreamPicker>(app->layers); }},
        {"lightbox", "lightbox", [&] { open_lightbox(*app, "http://127.0.0.1:9/p.png"); },
         [&] { close_layer<Lightbox>(app->layers); }},
        {"the enlarged video player", "yt-layer", [&] { open_enlarged_player(); },
         [&] { app->chat.embeds.youtube_player.reset(); }},
    };
    // Under a modal's dim backdrop the composer is drawn dimmed as the window around it, and the
    // pointer there is the modal's; under an opaque panel it is not drawn.
    const QPoint middle = bounds("composer-input").center().toPoint();
    for (const Case& c : cases) {
        c.open();
        redraw();
        ASSERT_TRUE(shown(c.panel)) << c.name;
        if (composer.placed()) {
            EXPECT_GT(composer.shown_veil(), 0.5f) << c.name;
            EXPECT_EQ(window->widget()->childAt(middle), nullptr) << c.name;
        }
        c.close();
        redraw();
        EXPECT_TRUE(composer.placed()) << c.name;
        EXPECT_EQ(composer.shown_veil(), 0) << c.name;
        EXPECT_NE(window->widget()->childAt(middle), nullptr)
            << c.name << ": the composer takes the pointer again";
    }
}

// A dialog's scrolling body on a short window: its scrollbar runs in the panel's padding, beside the
// rows (the screen picker's sound switch, the forward list's "здесь" mark, a server's name of the
// longest kind over its channels), and they keep the body's width.
TEST_F(RootLayers, ADialogsScrollbarRunsBesideItsRows) {
    open_a_channel();
    app->session.me.tid = "100000000000000001";
    std::string widest_name;
    for (int i = 0; i < 64; ++i) widest_name += "Ш";
    app->servers.servers[0].name = widest_name;
    for (int i = 0; i < 12; ++i)
        app->servers.servers[0].channels.push_back(
            Channel{101 + i, 1, "канал-" + std::to_string(i), "text", 0, std::nullopt, "", false});
    add_message(7, "100000000000000001", "demo", "пересылаемое");
    app->voice.voice_session = 5;
    struct Case {
        const char* name;
        const char* panel;
        const char* body;
        std::function<void()> open, close;
    };
    const Case cases[] = {
        {"screen picker", "stream-pick", "sp-body",
         [&] {
             StreamPicker picker;
             picker.listing = false;
             picker.windows = {{"Терминал", 1}, {"Редактор", 2}, {"Браузер", 3}};
             open_layer(app->layers, std::move(picker));
         },
         [&] { close_layer<StreamPicker>(app->layers); }},
        {"forward", "fwd", "fwd-list", [&] { open_forward_dialog(*app, 100, {7}); },
         [&] { close_layer<ForwardDialog>(app->layers); }},
    };
    show([](AppView& a, tfw::Window& w) { return ui::render_root_view(a, w); }, QSize(940, 560));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.open();
        redraw();
        redraw();
        const tfw::Node* body = find(c.body);
        ASSERT_TRUE(body);
        ASSERT_GT(body->max_scroll_y, 0) << "the body scrolls at this size";
        // The bar's strip: the right 12 px of the box, where it paints and takes the pointer.
        const double strip = body->x + body->w - 12;
        double widest = 0;
        int rows = 0;
        for (const tfw::Node* row = body->first; row; row = row->next, ++rows) {
            EXPECT_LE(row->x + row->w, strip + 0.01) << "row " << rows << " " << row->id;
            for (const tfw::Node* in = row->first; in; in = in->next)
                EXPECT_LE(in->x + in->w, row->x + row->w + 0.01) << "inside row " << rows << " " << row->id;
            widest = std::max(widest, double(row->x + row->w));
        }
        EXPECT_GT(rows, 3);
        const std::string close = std::string(c.panel) + "-1";
        EXPECT_NEAR(widest, bounds(close).right(), 0.5) << "as wide as the title row";
        EXPECT_LE(body->x + body->w, bounds(c.panel).right() - 1) << "the bar stays inside the panel";
        c.close();
        redraw();
    }
}

// A plain toast takes no pointer input: the wheel over it still scrolls the chat beneath, and a
// message under it still shows its hover looks. A toast of a new message takes the pointer, since a
// click on it opens that channel.
TEST_F(RootLayers, APlainToastLetsThePointerReachTheChatUnderIt) {
    open_a_channel();
    ChannelHistory& h = app->chat.histories[100];
    for (int i = 1; i <= 80; ++i) {
        Message m;
        m.id = i;
        m.channel_id = 100;
        m.author = "100000000000000002";
        m.login = "alice";
        m.content = "строка " + std::to_string(i);
        m.created_at = 1'700'000'000'000 + i * 60'000;
        h.messages.push_back(m);
    }
    show([](AppView& a, tfw::Window& w) { return ui::render_root_view(a, w); });
    for (const bool channel : {false, true}) {
        SCOPED_TRACE(channel ? "a new message's toast" : "a plain toast");
        h.rows.scroll_to_bottom();
        app->set_status_text("Сообщение закреплено");
        if (channel) app->status.status_target = 100;
        redraw();
        ASSERT_TRUE(shown("toast"));
        ASSERT_FALSE(bounds("toast").intersects(bounds("composer-box"))) << "over the chat";
        const QPointF over = bounds("toast").center();
        const std::size_t first = h.rows.first_visible();
        QWheelEvent ev(over, window->widget()->mapToGlobal(over), QPoint(0, 300), QPoint(0, 720),
                       Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QApplication::sendEvent(window->widget(), &ev);
        settle();
        EXPECT_EQ(h.rows.first_visible() < first, !channel) << "the wheel over the toast";
        app->status.status_text.reset();
        redraw();
    }
}

// A draft of several lines grows the composer up to where the toast stands: the toast rises with
// the composer's top as each new line comes, so it hides none of the lines being typed (the editor
// under it would be cut out and show nothing there), and goes back down when the draft is cleared.
// The same over the completion list.
TEST_F(RootLayers, TheToastStandsOverAComposerGrownUpToIt) {
    open_a_channel();
    for (const QSize size : {QSize(1280, 800), QSize(940, 560)}) {
        SCOPED_TRACE(size.width());
        show([](AppView& a, tfw::Window& w) { return ui::render_root_view(a, w); }, size);
        window->widget()->show();
        QApplication::setActiveWindow(window->widget());
        tfw::TextInput& composer = composer_input(*app);
        composer.focus();
        settle();
        app->set_status_text("Сообщение закреплено");
        redraw();
        ASSERT_TRUE(shown("toast"));
        const double low = bounds("toast").bottom();
        EXPECT_NEAR(low, size.height() - 96, 0.5) << "its place over a one-line composer";
        composer.set_value("раз\nдва\nтри\nчетыре");
        composer.set_caret(composer.value().size());
        redraw();
        for (int line = 0; line < 4; ++line) {
            SCOPED_TRACE(line);
            const std::uint64_t before = window->frames_built();
            tt::key_focused(*window, Qt::Key_Return, Qt::ShiftModifier);
            if (window->frames_built() == before) window->flush();
            if (window->frames_built() == before) window->run_frame();
            // The key's own frame, before any second one could mend it.
            const QRectF toast = bounds("toast");
            const QRectF box = bounds("composer-box");
            EXPECT_LE(toast.bottom(), box.top() - 8 + 0.5) << "over the composer";
            EXPECT_LE(toast.bottom(), low + 0.5);
            const QRect editor = bounds("composer-input").toAlignedRect();
            EXPECT_TRUE(composer.widget()->mask().isEmpty() ||
                        composer.widget()->mask().contains(editor.center() - editor.topLeft()))
                << "nothing of the editor is cut";
        }
        EXPECT_LT(bounds("toast").bottom(), low - 20) << "the draft reached the toast's place";
        composer.set_value("");
        redraw();
        settle();
        EXPECT_NEAR(bounds("toast").bottom(), low, 0.5) << "back down with the draft gone";
        // The completion list the arrow keys move through stands on the composer: the toast stands
        // over it, and comes down again when it closes.
        tt::type(composer, ":smi");
        settle();
        ASSERT_TRUE(shown("ac-pop"));
        EXPECT_LE(bounds("toast").bottom(), bounds("ac-pop").top() - 8 + 0.5) << "over the completion list";
        tt::key_focused(*window, Qt::Key_Escape);
        settle();
        ASSERT_FALSE(shown("ac-pop"));
        EXPECT_NEAR(bounds("toast").bottom(), low, 0.5) << "back down with the list gone";
        app->status.status_text.reset();
        redraw();
        window.reset();
    }
}

// The bars over the composer's box (the reply, the edit, an upload going up) and the typing line
// over them: the toast stands over the typing line, 8 px or more over the bars, from the very frame
// a bar comes, so it hides neither who is typing nor the bars' texts and cancel buttons, and comes
// down again once they go.
TEST_F(RootLayers, TheToastStandsOverTheComposersBarsAndTypingLine) {
    open_a_channel();
    add_message(7, "100000000000000002", "alice", "исходное");
    struct Case {
        const char* name;
        bool reply, edit, upload;
        const char* draft;
        std::vector<std::string_view> bars;
    };
    const Case cases[] = {
        {"a reply", true, false, false, "", {"reply-bar"}},
        {"an edit", false, true, false, "", {"edit-bar"}},
        {"an upload", false, false, true, "", {"up-bar"}},
        {"an upload and a reply", true, false, true, "", {"up-bar", "reply-bar"}},
        {"a reply over a draft of four lines", true, false, false, "раз\nдва\nтри\nчетыре", {"reply-bar"}},
        {"a draft of four lines", false, false, false, "раз\nдва\nтри\nчетыре", {}},
    };
    for (const QSize size : {QSize(1280, 800), QSize(940, 560)}) {
        show([](AppView& a, tfw::Window& w) { return ui::render_root_view(a, w); }, size);
        app->set_status_text("Сообщение закреплено");
        redraw();
        ASSERT_TRUE(shown("toast"));
        const double low = bounds("toast").bottom();
        ASSERT_NEAR(low, size.height() - 96, 0.5);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(size.width()));
            if (c.reply) app->chat.reply_to = ReplyTarget{7, "Алиса"};
            if (c.edit) app->chat.edit_target = EditTarget{7, 100};
            if (c.upload)
                app->chat.pending_sends.push_back(
                    PendingSend{"закат.png", std::make_shared<bool>(false), 1, 100, SendPhase::Uploading});
            composer_input(*app).set_value(c.draft);
            app->notify();
            window->run_frame();
            // The frame the bars came in, before any second one could mend it.
            for (const std::string_view bar : c.bars) {
                ASSERT_TRUE(shown(bar)) << bar;
                EXPECT_LE(bounds("toast").bottom(), bounds(bar).top() - 8 + 0.5) << bar;
            }
            EXPECT_LE(bounds("toast").bottom(), bounds("typing-line").top() + 0.5);
            EXPECT_LE(bounds("toast").bottom(), bounds("composer-box").top() - 8 + 0.5);
            settle();
            EXPECT_LE(bounds("toast").bottom(), bounds("typing-line").top() + 0.5) << "at rest";
            app->chat.reply_to.reset();
            app->chat.edit_target.reset();
            app->chat.pending_sends.clear();
            composer_input(*app).set_value("");
            redraw();
            EXPECT_NEAR(bounds("toast").bottom(), low, 0.5) << "back down with the bars gone";
        }
        app->status.status_text.reset();
        redraw();
        window.reset();
    }
}

// A press on a layer is no press outside the layers drawn under it: the lightbox opened from a
// pinned picture closes by its backdrop or its button and leaves the pins panel open, as Escape
// does. A press outside both still closes the panel.
TEST_F(RootLayers, APressOnTheLightboxLeavesThePinsPanelUnderIt) {
    open_a_channel();
    layer_memory(app->layers).pins_button_bounds = {900, 40, 32, 32};
    show([](AppView& a, tfw::Window& w) { return ui::render_root_view(a, w); });
    struct Case {
        const char* name;
        std::function<void()> press;
        bool pins_stay;
    };
    const Case cases[] = {
        {"the backdrop", [&] { tt::click_at(*window, QPointF(60, 400)); }, true},
        {"its close button", [&] { click("lb-x"); }, true},
        {"Escape", [&] { tt::key(*window, Qt::Key_Escape); }, true},
        {"the title bar, outside both", [&] { tt::click_at(*window, QPointF(400, 18)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!find_layer<PinsPanel>(app->layers)) open_layer(app->layers, PinsPanel{100});
        open_lightbox(*app, "http://127.0.0.1:9/p.png");
        redraw();
        ASSERT_TRUE(shown("pins") && shown("lightbox"));
        c.press();
        settle();
        EXPECT_EQ(find_layer<PinsPanel>(app->layers) != nullptr, c.pins_stay);
        if (c.pins_stay) { EXPECT_FALSE(find_layer<Lightbox>(app->layers)); }
        close_layer<Lightbox>(app->layers);
        redraw();
    }
}

// Tab reaches the buttons of the window: the chat header's, the title bar's window buttons last;
// over the lightbox only its own two, and Enter on its close button closes the picture.
TEST_F(RootLayers, TabReachesTheButtonsOfTheWindowAndOfTheLightbox) {
    open_a_channel();
    show([](AppView& a, tfw::Window& w) { return ui::render_root_view(a, w); });
    // One round of Tab from where the keys are, each stop by its id, until it comes round again.
    auto round = [&] {
        std::vector<std::string> seen;
        for (int i = 0; i < 200; ++i) {
            tt::key_focused(*window, Qt::Key_Tab, {}, "\t");
            settle();
            const tfw::Node* n = window->find_key(window->focused_key());
            const std::string id = n ? std::string(n->id) : "";
            if (!seen.empty() && id == seen.front()) break;
            seen.push_back(id);
        }
        return seen;
    };
    const std::vector<std::string> main_round = round();
    ASSERT_GE(main_round.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(main_round.end() - 3, main_round.end()),
              (std::vector<std::string>{"tb-min", "tb-max", "tb-close"}));
    for (const char* id : {"toggle-pins", "bug-report", "toggle-members", "composer-input"})
        EXPECT_NE(std::find(main_round.begin(), main_round.end(), id), main_round.end())
            << id << " not in " << ::testing::PrintToString(main_round);

    open_lightbox(*app, "http://127.0.0.1:9/p.png");
    redraw();
    ASSERT_TRUE(shown("lightbox"));
    EXPECT_EQ(round(), (std::vector<std::string>{"lb-open", "lb-x"})) << "the lightbox keeps Tab";
    while (window->find_key(window->focused_key()) != find("lb-x")) tt::key(*window, Qt::Key_Tab);
    ASSERT_TRUE(window->focus_ring_shown());
    tt::key(*window, Qt::Key_Return);
    settle();
    EXPECT_FALSE(find_layer<Lightbox>(app->layers));
}

// Each open layer over the whole window under the title bar.
std::optional<tfw::Element> cover(AppView&, tfw::Window&, const Layer& layer) {
    return tfw::div(layer.kind->element_id)
        .absolute()
        .top(36)
        .left(0)
        .right(0)
        .bottom(0)
        .bg(tfw::hsla_from_packed(0x203040));
}

// The toast lies over the popups (the settings window is one) and under every modal layer: the
// lightbox and its picture's menu cover it as the dialogs do.
TEST_F(RootLayers, TheToastShowsOverThePopupsAndUnderTheModals) {
    app->session.phase = ClientPhase::Main;
    app->set_status_text("Сохранено: /tmp/tamvex-p.png");
    app->status.status_target = 100;  // a toast that takes the pointer: the hit finds it on top
    show_root(&cover);
    struct Case {
        const char* name;
        std::function<void()> open;
        bool toast_on_top;
    };
    const Case cases[] = {
        {"the lightbox", [&] { open_layer(app->layers, Lightbox{"u"}); }, false},
        {"the lightbox and its picture's menu",
         [&] {
             open_layer(app->layers, Lightbox{"u"});
             open_layer(app->layers, ImageMenu{"u", "f"});
         },
         false},
        {"the settings window", [&] { open_layer(app->layers, SettingsWindow{0}); }, true},
        {"the forward dialog", [&] { open_layer(app->layers, ForwardDialog{{1}, 10}); }, false},
        {"the confirmation", [&] { open_layer(app->layers, DeleteConfirmation{}); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        close_all_layers(app->layers);
        c.open();
        redraw();
        ASSERT_TRUE(shown("toast"));
        const QPointF at = centre("toast");
        bool in_toast = false;
        for (const tfw::Node* n = window->hit_test(at); n; n = n->parent) in_toast |= n->id == "toast";
        EXPECT_EQ(in_toast, c.toast_on_top);
        // And it is painted so: its panel's colour at its middle, or the layer's over it.
        const QImage shot = tt::render(*window);
        const QColor layer_colour = tfw::to_qcolor(tfw::hsla_from_packed(0x203040));
        EXPECT_EQ(shot.pixelColor(at.toPoint()).rgb() != layer_colour.rgb(), c.toast_on_top);
    }
}

// A draft of several lines grows the composer round its buttons: the attach button's tooltip
// below it lands on the editor, which is cut there for as long as the tooltip shows.
TEST_F(RootLayers, TheAttachTooltipStandsOverTheGrownComposer) {
    open_a_channel();
    show([](AppView& a, tfw::Window& w) { return ui::render_root_view(a, w); }, {1280, 800}, &window_clock);
    redraw();
    tfw::TextInput& composer = composer_input(*app);
    composer.set_value("Первая строка\nвторая строка\nтретья строка\nчетвёртая строка");
    redraw();
    ASSERT_TRUE(composer.placed());
    const QRectF field = bounds("composer-input");
    tfw::testing::hover(*window, "attach");
    window_clock.advance(600);
    settle();
    ASSERT_EQ(text("tfw-tooltip"), "Прикрепить файл");
    const QRectF over = bounds("tfw-tooltip") & field;
    ASSERT_FALSE(over.isEmpty()) << "the tooltip no longer reaches the editor: the case is gone";
    const QPoint on = over.center().toPoint();
    EXPECT_NE(window->widget()->childAt(on), composer.widget()) << "the editor hides the tooltip";
    tfw::testing::move_to(*window, QPointF(640, 300));
    settle();
    EXPECT_FALSE(shown("tfw-tooltip"));
    EXPECT_TRUE(composer.widget()->mask().isEmpty()) << "the editor stays cut after the tooltip";
}

// Each button of a message's hover bar names what it does once the pointer rests on it.
TEST_F(RootLayers, TheMessageHoverBarButtonsShowTheirTooltips) {
    open_a_channel();
    app->session.me.tid = "100000000000000001";
    add_message(7, "100000000000000001", "demo", "своё сообщение");
    show([](AppView& a, tfw::Window& w) { return ui::render_root_view(a, w); }, {1280, 800}, &window_clock);
    redraw();
    const struct {
        const char* id;
        const char* text;
    } cases[] = {
        {"act-react-7", "Реакция"},
        {"act-reply-7", "Ответить"},
        {"act-edit-7", "Редактировать (↑ в пустом поле)"},
        {"act-del-7", "Удалить (Shift — без подтверждения)"},
        {"act-more-7", "Ещё"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        tfw::testing::move_to(*window, QPointF(640, 300));
        settle();
        tfw::testing::hover(*window, "msg7");
        settle();
        ASSERT_TRUE(shown(c.id));
        tfw::testing::hover(*window, c.id);
        window_clock.advance(600);
        settle();
        ASSERT_TRUE(shown("tfw-tooltip"));
        EXPECT_EQ(text("tfw-tooltip"), c.text);
    }
}

// A press in the chat's search field, left or right, is a press outside the popup open over the
// window: the popup closes and the field keeps the press.
TEST_F(RootLayers, APressInTheSearchFieldClosesAnOpenPopupWhicheverTheButton) {
    open_a_channel();
    show([](AppView& a, tfw::Window& w) { return ui::render_root_view(a, w); });
    toggle_chat_search(*app);
    redraw();
    tfw::TextInput& search = chat_search_input(*app);
    ASSERT_TRUE(search.placed());
    for (Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton}) {
        SCOPED_TRACE(b == Qt::LeftButton ? "left" : "right");
        toggle_status_popup(*app);
        redraw();
        ASSERT_TRUE(shown(kOwnStatusLayer));
        const QPoint at = bounds("chat-search-input").center().toPoint();
        QWidget* target = window->widget()->childAt(at);
        ASSERT_EQ(target, search.widget());
        QTest::mouseClick(target, b, {}, target->mapFrom(window->widget(), at));
        settle();
        EXPECT_FALSE(shown(kOwnStatusLayer)) << "the popup stayed open";
        EXPECT_TRUE(search.placed());
        clock.advance(std::chrono::seconds(1));  // past the guard against reopening at once
    }
}

// Where a toast that would lie over the line the user last pressed stands instead: a card 38 px
// high over x 360..920 whose own place starts at 666, in an 800 px window.
TEST(ToastOffTheWork, ItStandsUnderTheLineWhenThereIsRoomElseOverIt) {
    struct Case {
        const char* name;
        QRectF line;
        float max_bottom;
        float top;
    };
    const Case cases[] = {
        {"a line higher up: its own place", QRectF(294, 500, 620, 60), 792, 666},
        {"a line ending where it starts: its own place", QRectF(294, 606, 620, 60), 792, 666},
        {"a line beside it: its own place", QRectF(0, 660, 72, 48), 792, 666},
        {"over the line, room under it: 8 px under it", QRectF(294, 670, 620, 60), 792, 738},
        {"no room under the line: 8 px over it", QRectF(294, 690, 620, 80), 792, 644},
        {"a composer under it: 8 px over the line", QRectF(294, 650, 620, 40), 704, 604},
        {"no room either side: its own place", QRectF(294, 60, 620, 720), 792, 666},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(ui::toast_top_clear_of(666, 38, 360, 920, 44, c.max_bottom, c.line), c.top) << c.name;
}

// The toast comes in as the user's animation settings say: off, the speed factor and the style.
TEST_F(RootLayers, TheToastFollowsTheAnimationSettings) {
    tfw::set_animations_suppressed(false);
    struct Case {
        const char* name;
        bool on;
        float speed;
        std::uint8_t style;  // 0 slide, 1 fade
        int at_ms;
        bool moving;  // still animating then
        float dx;     // its offset from its place then; negative: some way right of it
    };
    const Case cases[] = {
        {"off: in place at once", false, 1, 0, 0, false, 0},
        {"slide: from 14 px right", true, 1, 0, 0, true, 14},
        {"slide: still on its way after 250 ms", true, 1, 0, 250, true, -1},
        {"slide: in place after 300 ms", true, 1, 0, 310, false, 0},
        {"twice as slow: on its way after 500 ms", true, 2, 0, 500, true, -1},
        {"fade: no slide", true, 1, 1, 0, true, 0},
    };
    for (const Case& c : cases) {
        theme_state().animations_on = c.on;
        theme_state().animation_speed = c.speed;
        theme_state().animation_style = c.style;
        app->status.status_text = "Скопировано";
        ++app->status.status_serial;
        tfw::testing::TestWindows on_clock;
        auto w = on_clock.open(
            [this](tfw::Window& win) {
                return tfw::div("root").size_full().relative().child(*ui::render_toast(*app, win));
            },
            {.bounds = QRect(0, 0, 800, 400), .focus = false, .show = false});
        w->notify();
        tfw::testing::settle(*w);
        if (c.at_ms > 0) {
            on_clock.clock.advance(c.at_ms);
            w->notify();
            tfw::testing::settle(*w);
        }
        const float left = float(tfw::testing::bounds(*w, "toast").left());
        const float opacity = tfw::testing::style(*w, "toast").opacity;
        on_clock.clock.advance(5000);
        w->notify();
        tfw::testing::settle(*w);
        const float rest = float(tfw::testing::bounds(*w, "toast").left());
        EXPECT_FLOAT_EQ(tfw::testing::style(*w, "toast").opacity, 1.f) << c.name;
        EXPECT_EQ(opacity < 1.f || left - rest > 0.01f, c.moving)
            << c.name << ": " << opacity << ", " << left - rest;
        if (c.dx >= 0)
            EXPECT_NEAR(left - rest, c.dx, 0.01) << c.name;
        else
            EXPECT_GT(left - rest, 0.01) << c.name;
    }
    theme_state().animations_on = true;
    theme_state().animation_speed = 1.f;
    theme_state().animation_style = 0;
}

// The ascii style sets its monospace font on the whole window; the others the sans one.
TEST_F(RootLayers, TheAsciiStyleSetsItsFontOnTheWholeWindow) {
    show_root({});
    struct Case {
        std::uint8_t style;
        const char* family;
    };
    for (const Case c :
         {Case{2, "Consolas"}, Case{0, "Segoe UI"}, Case{1, "Segoe UI"}, Case{3, "Segoe UI"}}) {
        theme_state().ui_style = c.style;
        redraw();
        EXPECT_EQ(style("root").font_family, c.family) << int(c.style);
    }
    theme_state().ui_style = 0;
}

// A toast takes no keys: the composer keeps them while one comes and goes. Over a field of the
// settings window (the toast stands above the popups), a press on a plain toast is the field's, as
// the toast takes no pointer input of its own: the field takes the keys.
TEST_F(RootLayers, AToastNeitherTakesTheKeysNorKeepsAPressFromTheFieldUnderIt) {
    open_a_channel();
    add_message(1, "100000000000000002", "alice", "привет");
    show([](AppView& a, tfw::Window& w) { return ui::render_root_view(a, w); }, {940, 560}, &window_clock);
    window->widget()->show();
    QApplication::setActiveWindow(window->widget());
    settle();
    tfw::TextInput& composer = composer_input(*app);
    composer.focus();
    settle();
    for (const bool channel : {false, true}) {
        SCOPED_TRACE(channel ? "a new message's toast" : "a plain toast");
        app->set_status_text("Сообщение закреплено");
        if (channel) app->status.status_target = 100;
        redraw();
        ASSERT_TRUE(shown("toast"));
        tt::type_focused(*window, "a");
        app->status.status_text.reset();
        app->status.status_target.reset();
        redraw();
        tt::type_focused(*window, "b");
        settle();
    }
    EXPECT_EQ(composer.value(), "abab");
    open_settings(*app, SettingsSection::Profile);
    app->set_status_text("Профиль сохранён");
    redraw();
    ASSERT_TRUE(shown("toast"));
    const QPointF on_toast = bounds("toast").center();
    // The page scrolled until one of its fields runs under the toast.
    const auto field_under_toast = [&]() -> tfw::TextInput* {
        tfw::TextInput* found = nullptr;
        std::function<void(tfw::Node*)> walk = [&](tfw::Node* n) {
            for (tfw::Node* c = n->first; c && !found; c = c->next) {
                if (c->kind == tfw::Kind::Input && c->input && c->rect().contains(on_toast)) found = c->input;
                walk(c);
            }
        };
        walk(find("settings"));
        return found;
    };
    for (int step = 0; step < 12 && !field_under_toast(); ++step) {
        QWheelEvent ev(QPointF(600, 300), window->widget()->mapToGlobal(QPointF(600, 300)), QPoint(0, -30),
                       QPoint(0, -60), Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QApplication::sendEvent(window->widget(), &ev);
        settle();
    }
    tfw::TextInput* field = field_under_toast();
    ASSERT_TRUE(field);
    ASSERT_EQ(window->hit_test(on_toast)->input, field) << "the toast lets the pointer through";
    const std::string before = field->value();
    tt::click_at(*window, on_toast);
    settle();
    EXPECT_TRUE(field->has_focus());
    tt::type_focused(*window, "z");
    EXPECT_EQ(field->value(), before + "z");
    EXPECT_EQ(composer.value(), "abab");
    // The field pressed is what the user works on: the next toast keeps clear of it.
    app->set_status_text("Профиль сохранён");
    redraw();
    ASSERT_TRUE(shown("toast"));
    EXPECT_FALSE(bounds("toast").contains(on_toast)) << "over the field pressed";
    // The next toast slides in over the field being typed in: the letters typed while it fades in
    // are the field's, as those typed once it stands. The keys came back to the field without a
    // press on it (as Tab brings them) after a press beside the heading, on nothing that acts: the
    // toast keeps clear of no line.
    tt::click_at(*window, QPointF(bounds("set-close").left() - 60, bounds("set-close").center().y()));
    field->focus();
    settle();
    ASSERT_TRUE(field->has_focus());
    app->status.status_text.reset();
    redraw();
    tfw::set_animations_suppressed(false);
    app->set_status_text("Профиль сохранён");
    redraw();
    window_clock.advance(30);
    settle();
    ASSERT_GT(field->shown_veil(), 0.f) << "the toast is still fading in over the field";
    tt::type_focused(*window, "x");
    window_clock.advance(1000);
    settle();
    EXPECT_EQ(field->shown_veil(), 0.f);
    tt::type_focused(*window, "y");
    EXPECT_TRUE(field->has_focus());
    EXPECT_EQ(field->value(), before + "zxy");
    tfw::set_animations_suppressed(true);
}

// The menu of the lightbox's picture (its right press) goes with the lightbox: Escape closes the
// lightbox first, and the menu left over the chat would stand for a picture no longer shown. A
// picture's menu opened in the chat stays through the frames.
TEST_F(RootLayers, TheMenuOfTheLightboxsPictureGoesWithTheLightbox) {
    open_a_channel();
    add_message(1, "100000000000000002", "alice", "привет");
    show([](AppView& a, tfw::Window& w) { return ui::render_root_view(a, w); });
    const std::string url = "http://127.0.0.1:9/files/p.png";
    open_lightbox(*app, url);
    redraw();
    open_image_menu(*app, url, "p.png", 600, 400);
    redraw();
    ASSERT_TRUE(shown("imenu"));
    redraw();
    EXPECT_TRUE(shown("imenu")) << "a frame of another cause";
    tt::key(*window, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(shown("lightbox"));
    EXPECT_FALSE(shown("imenu"));
    EXPECT_EQ(find_layer<ImageMenu>(app->layers), nullptr);
    open_image_menu(*app, url, "p.png", 600, 400);
    redraw();
    redraw();
    EXPECT_TRUE(shown("imenu")) << "opened in the chat";
}

// A press that comes at once after Escape closed a dialog, the pointer resting on the composer's
// emoji button all the while, is the button's: the picker opens from the first click, with the
// entry animations at rest or still running, and the press takes the button's tip away.
TEST_F(RootLayers, APressAtOnceAfterADialogClosesReachesTheButtonUnderIt) {
    open_a_channel();
    show([](AppView& a, tfw::Window& w) { return ui::render_root_view(a, w); }, {1280, 800}, &window_clock);
    window->widget()->show();
    QApplication::setActiveWindow(window->widget());
    composer_input(*app).focus();
    settle();
    for (const bool animated : {false, true}) {
        SCOPED_TRACE(animated ? "animations on" : "animations at rest");
        tfw::set_animations_suppressed(!animated);
        open_invite_dialog(*app, 1);
        redraw();
        ASSERT_TRUE(shown("dlg"));
        const QPoint at = bounds("xp-emo").center().toPoint();
        tt::move_to(*window, at);
        window_clock.advance(300);
        tt::key_focused(*window, Qt::Key_Escape);
        // What Qt gives the press to: the canvas, unless a native input lies there.
        QWidget* under = window->widget()->childAt(at);
        EXPECT_EQ(under, nullptr) << under->metaObject()->className();
        QWidget* target = under ? under : window->widget();
        QTest::mousePress(target, Qt::LeftButton, {}, target->mapFrom(window->widget(), at));
        window_clock.advance(300);  // the tip's delay runs out between the press and the release
        QTest::mouseRelease(target, Qt::LeftButton, {}, target->mapFrom(window->widget(), at));
        settle();
        EXPECT_FALSE(shown("dlg"));
        EXPECT_TRUE(shown("xp")) << "the first click after the close opened nothing";
        EXPECT_FALSE(shown("tfw-tooltip"));
        close_expression_picker(*app, false);
        clock.advance(std::chrono::seconds(1));  // past the picker's guard against reopening
        window_clock.advance(1000);
        redraw();
    }
    tfw::set_animations_suppressed(true);
}

// The open picker is what the user works in: its grid, and its preview row naming the emoji under
// the pointer. A toast keeps clear of its panel from the frame it comes: over it where there is
// room, else beside it at its own height; and back at its own place once the picker closes.
TEST_F(RootLayers, AToastKeepsClearOfTheOpenPicker) {
    open_a_channel();
    const char* texts[] = {
        "Сообщение закреплено",
        "Не удалось отправить стикер: сервер не ответил вовремя, попробуй ещё раз чуть позже"};
    for (const QSize size : {QSize(1280, 800), QSize(940, 560), QSize(1280, 560)}) {
        show([](AppView& a, tfw::Window& w) { return ui::render_root_view(a, w); }, size);
        for (const char* t : texts) {
            SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()) + " " + t);
            app->set_status_text(t);
            redraw();
            const QRectF own = bounds("toast");
            click("xp-emo");
            ASSERT_TRUE(shown("xp-preview"));
            app->set_status_text(t);
            app->notify();
            window->run_frame();
            // Its first frame, before any second one could mend it; and at rest.
            for (int frame = 0; frame < 2; ++frame) {
                const QRectF toast = bounds("toast");
                EXPECT_FALSE(toast.intersects(bounds("xp"))) << "frame " << frame;
                EXPECT_TRUE(QRectF(0, 36, size.width(), size.height() - 36).contains(toast))
                    << "frame " << frame;
                settle();
            }
            close_expression_picker(*app, false);
            clock.advance(std::chrono::seconds(1));  // past the picker's guard against reopening
            redraw();
            EXPECT_EQ(bounds("toast"), own) << "back at its own place";
        }
        app->status.status_text.reset();
        window.reset();
    }
}

// A field the keys reach by Tab is what the user works on as much as one pressed: a toast that
// stands over it moves off its line, as off a pressed one, and the field shows whole.
TEST_F(RootLayers, AToastKeepsClearOfTheFieldTabReaches) {
    open_a_channel();
    show([](AppView& a, tfw::Window& w) { return ui::render_root_view(a, w); }, {940, 560}, &window_clock);
    window->widget()->show();
    QApplication::setActiveWindow(window->widget());
    open_settings(*app, SettingsSection::Profile);
    app->set_status_text("Профиль сохранён");
    redraw();
    const QRectF own = bounds("toast");
    const auto focused_field = [&]() -> const tfw::Node* {
        const tfw::Node* found = nullptr;
        std::function<void(const tfw::Node*)> walk = [&](const tfw::Node* n) {
            for (const tfw::Node* c = n->first; c && !found; c = c->next) {
                if (c->kind == tfw::Kind::Input && c->input && c->input->has_focus()) found = c;
                walk(c);
            }
        };
        walk(find("settings"));
        return found;
    };
    // Tab on through the page's fields, each brought into view, until one stands where the toast does.
    const tfw::Node* field = nullptr;
    for (int step = 0; step < 40 && !field; ++step) {
        tt::key_focused(*window, Qt::Key_Tab);
        settle();
        const tfw::Node* f = focused_field();
        if (f && f->rect().intersects(own)) field = f;
    }
    settle();
    ASSERT_TRUE(field) << "no field came under the toast";
    for (const char* which : {"the toast it came under", "the next toast"}) {
        SCOPED_TRACE(which);
        field = focused_field();
        ASSERT_TRUE(field);
        EXPECT_FALSE(bounds("toast").intersects(field->rect()));
        EXPECT_TRUE(field->input->widget()->mask().isEmpty()) << "the field is cut";
        app->set_status_text("Профиль сохранён");
        redraw();
    }
}

}  // namespace
}  // namespace tamvex::testing
