// The pinned-messages panel: its rows, states and thumbnails on a seeded view, and pinning,
// unpinning and jumping in the real main window against the local test server.
#include "app/chat/state.h"
#include "app/layers/layer.h"
#include "app/layers/menus.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/social/state.h"
#include "app/status/state.h"
#include "client/app/app_fixture.h"
#include "client/ui/main_window_fixture.h"
#include "client/ui/others_server.h"
#include "client/ui/view_fixture.h"

#include "app/chat/message_commands.h"
#include "app/chat/panels.h"
#include "app/nav/commands.h"
#include "net/session_file.h"
#include "tfw/testing/harness.h"
#include "ui/main_window.h"
#include "ui/menus/pins_panel.h"
#include "ui/root_view.h"
#include "ui/window_options.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace tamvex::testing {
namespace {

namespace tt = tfw::testing;
using namespace std::chrono_literals;

constexpr std::int64_t kText = 100, kDm = 1000000001;
constexpr std::int64_t kPinRights = 0x100;

Message msg(std::int64_t id, std::int64_t channel, std::string content = "текст") {
    Message m;
    m.id = id;
    m.channel_id = channel;
    m.author = "100000000000000002";
    m.login = "alice";
    m.content = std::move(content);
    m.created_at = 1'700'000'000'000 + id * 60'000;
    return m;
}

MessageAttachment file(std::string name, std::string ext, bool sticker = false, bool gone = false) {
    return MessageAttachment{"up/" + name + "." + ext, name, ext, 10, gone, sticker};
}

// ---- The panel on a view with seeded state -------------------------------------------------

class PinsView : public ViewFixture {
  protected:
    void SetUp() override {
        ViewFixture::SetUp();
        app->session.me.tid = "100000000000000001";
        app->session.me.login = "demo";
        app->session.phase = ClientPhase::Main;
        // The GIF pictures come from loopback, where nothing answers, never from the GIF service.
        app->chat.gif_media_host = "http://127.0.0.1:9";
        seed_server(0);
        Dm dm;
        dm.id = kDm;
        dm.user = UserBrief{"100000000000000002", "alice", "", "Алиса", ""};
        app->social.dm_list = {dm};
        app->servers.current_channel = kText;
    }
    void seed_server(std::int64_t base) {
        Channel c;
        c.id = kText;
        c.server_id = 1;
        c.name = "общий";
        app->servers.servers = {others_server(base, {c})};
    }
    // The panel as an open layer with these contents (no load asked).
    PinsPanel& open_panel(std::vector<Message> pins, std::int64_t channel = kText) {
        layer_memory(app->layers).pins_button_bounds = {900, 10, 32, 32};
        return open_layer(app->layers, PinsPanel{channel, std::move(pins), std::nullopt, false});
    }
    void show_root(QSize size = {1280, 800}) {
        show([](AppView& a, tfw::Window& w) { return ui::render_root_view(a, w); }, size);
    }
    // Every text under an element, joined with single spaces.
    std::string all_text(std::string_view id) {
        std::string out;
        std::function<void(tfw::Node*)> walk = [&](tfw::Node* n) {
            if (n->kind == tfw::Kind::Text) {
                if (!out.empty()) out += ' ';
                out += n->text;
            }
            for (tfw::Node* c = n->first; c; c = c->next) walk(c);
        };
        if (tfw::Node* p = find(id)) walk(p);
        return out;
    }
    std::vector<std::string> ids_in(std::string_view panel, std::string_view prefix) {
        std::vector<std::string> out;
        std::function<void(tfw::Node*)> walk = [&](tfw::Node* n) {
            for (tfw::Node* c = n->first; c; c = c->next) {
                if (c->id.starts_with(prefix)) out.emplace_back(c->id);
                walk(c);
            }
        };
        if (tfw::Node* p = find(panel)) walk(p);
        return out;
    }
};

TEST_F(PinsView, BodyFollowsLoadingErrorAndEmptyStates) {
    PinsPanel& panel = open_panel({});
    panel.loading = true;
    show_root();
    EXPECT_EQ(all_text("pins-list"), "Загрузка…");

    struct Case {
        const char* what;
        bool loading;
        std::optional<std::string> error;
        bool rows;
        std::string body;  // empty: the rows are shown
    };
    const std::vector<Case> cases{
        {"error, nothing listed", false, "нет сети", false, "нет сети"},
        {"error, rows listed", false, "нет сети", true, ""},
        {"reload while rows are listed", true, std::nullopt, true, ""},
        {"nothing pinned", false, std::nullopt, false,
         "Пока ничего не закреплено ПКМ по сообщению → «Закрепить» — и оно появится здесь."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PinsPanel& p = *find_layer<PinsPanel>(app->layers);
        p.loading = c.loading;
        p.error = c.error;
        p.messages = c.rows ? std::vector<Message>{msg(1, kText)} : std::vector<Message>{};
        redraw();
        EXPECT_EQ(shown("pin-it-0"), c.rows);
        if (!c.rows) {
            EXPECT_EQ(all_text("pins-list"), c.body);
        } else {
            EXPECT_EQ(all_text("pins-list").find("Загрузка"), std::string::npos);
            EXPECT_EQ(all_text("pins-list").find("нет сети"), std::string::npos);
        }
    }
}

TEST_F(PinsView, DrawnOnlyForTheCurrentChannelAndHungUnderTheButton) {
    open_panel({msg(1, kText)});
    show_root();
    ASSERT_TRUE(shown("pins"));
    EXPECT_EQ(all_text("pins").find("#\u2068общий\u2069") != std::string::npos, true) << all_text("pins");
    redraw();  // placed by the size it was laid out at
    const QRectF button = shown("toggle-pins") ? bounds("toggle-pins") : QRectF(900, 10, 32, 32);
    EXPECT_NEAR(bounds("pins").right(), button.right(), 0.5);
    EXPECT_NEAR(bounds("pins").top(), button.bottom() + 6, 0.5);

    app->servers.current_channel = kDm;
    redraw();
    EXPECT_FALSE(shown("pins"));
    ASSERT_NE(find_layer<PinsPanel>(app->layers), nullptr) << "the state stays";

    EXPECT_FLOAT_EQ(ui::pins_panel_max_height(600), 420);
    EXPECT_FLOAT_EQ(ui::pins_panel_max_height(900), 560);
}

// One pinned message fits the panel: its list shows no scroll bar.
TEST_F(PinsView, AFewRowsThatFitLeaveTheListNothingToScroll) {
    for (std::size_t rows = 1; rows <= 3; ++rows) {
        std::vector<Message> pins;
        for (std::size_t i = 0; i < rows; ++i)
            pins.push_back(msg(std::int64_t(i) + 1, kText, "Привет всем тест"));
        if (PinsPanel* open = find_layer<PinsPanel>(app->layers))
            open->messages = pins;
        else
            open_panel(pins);
        if (!window) show_root();
        redraw();
        ASSERT_TRUE(shown("pins-list"));
        EXPECT_EQ(find("pins-list")->max_scroll_y, 0.f) << rows << " rows";
    }
}

TEST_F(PinsView, RowTextsAndLabels) {
    app->social.dm_list[0].user.tid = "100000000000000002";
    struct Case {
        const char* what;
        std::string content;
        std::string preview;
    };
    const std::vector<Case> cases{
        {"runs of white space and line breaks", "  раз\n\n два \t три  ", "раз два три"},
        {"only a GIF link", " https://giphy.com/gifs/cat-AbCd1234 ", ""},
        {"a GIF link among words", "смотри https://giphy.com/gifs/AbCd1234 ха", "смотри ха"},
        {"a link that is no GIF id stays", "https://giphy.com/gifs/ab%2F..",
         "https://giphy.com/gifs/ab%2F.."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui::pin_preview_text(*app, msg(1, kText, c.content), kText), c.preview) << c.what;

    struct Files {
        std::vector<MessageAttachment> atts;
        std::optional<std::string> label;
    };
    const std::vector<Files> files{
        {{}, std::nullopt},
        {{file("", "zip")}, "файл"},
        {{file("отчёт", "pdf")}, "отчёт"},
        {{file("a", "pdf"), file("b", "zip"), file("c", "txt")}, "3"},
        {{file("a", "pdf", false, true), file("b", "png"), file("s", "gif", true)}, std::nullopt},
    };
    for (const Files& f : files) {
        Message m = msg(1, kText, "");
        m.attachments = f.atts;
        EXPECT_EQ(ui::pin_file_label(m), f.label);
    }
    // GIF ids go into the service's address only when they are letters and digits.
    EXPECT_EQ(ui::pin_gif_address(*app, "AbCd1234"), app->chat.gif_media_host + "/media/AbCd1234/200w.gif");
    EXPECT_EQ(ui::pin_gif_address(*app, "ab/../x"), "");
    EXPECT_EQ(ui::pin_gif_address(*app, "ab?x=1"), "");
}

TEST_F(PinsView, ThumbnailsBadgeAndNames) {
    auto with = [](std::int64_t id, std::vector<MessageAttachment> atts, std::string content = "") {
        Message m = msg(id, kText, std::move(content));
        m.attachments = std::move(atts);
        return m;
    };
    std::vector<MessageAttachment> five, seven;
    for (int i = 0; i < 7; ++i) (i < 5 ? five : seven).push_back(file("p" + std::to_string(i), "png"));
    seven.insert(seven.end(), five.begin(), five.end());
    Message named = msg(4, kText);
    named.display = "   ";
    Message spaced = msg(5, kText);
    spaced.display = " Алиса ";
    open_panel({with(1, {file("a", "png"), file("b", "jpg"), file("c", "webp"), file("d", "gif", true)}),
                with(2, five, "https://giphy.com/gifs/AbCd1234"),
                with(3, seven,
                     "https://giphy.com/gifs/AAAA1111 https://giphy.com/gifs/BBBB2222 "
                     "https://giphy.com/gifs/CCCC3333"),
                named, spaced});
    show_root();
    EXPECT_EQ(ids_in("pin-it-0", "pp-thumb"),
              (std::vector<std::string>{"pp-thumb-0", "pp-thumb-1", "pp-thumb-2", "pp-thumb-3"}));
    EXPECT_EQ(all_text("pin-it-0").find('+'), std::string::npos) << "4 pictures: no badge";
    // Row 1: 4 pictures, its GIF after them, then "+1".
    EXPECT_EQ(ids_in("pin-it-1", "pp-thumb"),
              (std::vector<std::string>{"pp-thumb-32", "pp-thumb-33", "pp-thumb-34", "pp-thumb-35",
                                        "pp-thumb-42"}));
    EXPECT_NE(all_text("pin-it-1").find("+1"), std::string::npos);
    // Row 2: two of the three GIFs and "+3"; the links leave no text behind.
    EXPECT_EQ(ids_in("pin-it-2", "pp-thumb").size(), 6u);
    EXPECT_TRUE(shown("pp-thumb-75"));
    EXPECT_FALSE(shown("pp-thumb-76"));
    EXPECT_NE(all_text("pin-it-2").find("+3"), std::string::npos);
    EXPECT_EQ(all_text("pin-it-2").find("giphy"), std::string::npos);
    // A blank display name gives the login; one with spaces is shown as stored.
    EXPECT_NE(all_text("pin-it-3").find("alice "), std::string::npos) << all_text("pin-it-3");
    EXPECT_NE(all_text("pin-it-4").find(" Алиса "), std::string::npos) << all_text("pin-it-4");
    // A picture not loaded yet is a 72 x 72 placeholder.
    EXPECT_NEAR(bounds("pp-thumb-0").height(), 72, 0.5);
    EXPECT_NEAR(bounds("pp-thumb-0").width(), 72, 0.5);
}

// Another member edits a pinned message while the panel is open: its row shows the new text at
// once, whether or not the channel's history is loaded; an edit of a message the panel does not
// list leaves the rows as they were.
TEST_F(PinsView, AnEditOfAPinnedMessageReachesTheOpenPanel) {
    auto edit = [](std::int64_t id, const std::string& content) {
        return Json{{"t", "message_edit"},
                    {"message", Json{{"id", id},
                                     {"channel_id", kText},
                                     {"author", "100000000000000002"},
                                     {"login", "alice"},
                                     {"display", ""},
                                     {"avatar", ""},
                                     {"content", content},
                                     {"attachments", Json::array()},
                                     {"created_at", 1'700'000'000'000},
                                     {"edited_at", 1'700'000'100'000},
                                     {"pinned_at", 1'700'000'050'000}}}};
    };
    for (const bool loaded : {false, true}) {
        SCOPED_TRACE(loaded ? "history loaded" : "no history");
        app->chat.histories.clear();
        if (loaded) {
            ChannelHistory& h = app->chat.histories[kText];
            h.loaded = true;
            h.messages = {msg(1, kText, "первое"), msg(2, kText, "второе")};
        }
        close_layer<PinsPanel>(app->layers);
        open_panel({msg(1, kText, "первое"), msg(2, kText, "второе")});
        show_root();
        ASSERT_NE(all_text("pin-it-1").find("второе"), std::string::npos) << all_text("pin-it-1");

        app->dispatch_server_event(edit(2, "второе, исправленное"));
        redraw();
        EXPECT_NE(all_text("pin-it-1").find("второе, исправленное"), std::string::npos)
            << all_text("pin-it-1");
        EXPECT_NE(all_text("pin-it-0").find("первое"), std::string::npos) << all_text("pin-it-0");

        app->dispatch_server_event(edit(7, "чужое"));
        redraw();
        EXPECT_EQ(all_text("pins-list").find("чужое"), std::string::npos) << all_text("pins-list");
        ASSERT_EQ(find_layer<PinsPanel>(app->layers)->messages.size(), 2u);
    }
}

TEST_F(PinsView, UnpinButtonFollowsRights) {
    struct Case {
        const char* what;
        std::int64_t base;
        std::int64_t channel;
        bool button;
    };
    const std::vector<Case> cases{
        {"server channel, no rights", 0, kText, false},
        {"server channel, may pin", kPinRights, kText, true},
        {"server channel, may manage", 0x020, kText, true},
        {"direct messages", 0, kDm, true},
        {"a channel no joined server has", kPinRights, 555, false},
    };
    show_root();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seed_server(c.base);
        app->servers.current_channel = c.channel;
        open_panel({msg(1, c.channel)}, c.channel);
        redraw();
        ASSERT_TRUE(shown("pin-it-0"));
        EXPECT_EQ(shown("pin-un-0"), c.button);
        if (c.button) {
            EXPECT_FLOAT_EQ(style("pin-un-0").opacity, 0.f) << "hidden until the row is hovered";
        }
    }
}

TEST_F(PinsView, OutsidePressClosesAndTheButtonWaits350ms) {
    show_root();
    toggle_pins_panel(*app);  // the load fails at once: nothing listens there
    settle();
    ASSERT_TRUE(shown("pins"));
    const std::uint64_t first = layer_id<PinsPanel>(app->layers);
    press_at({100, 700});
    EXPECT_EQ(find_layer<PinsPanel>(app->layers), nullptr);
    clock.advance(349ms);
    toggle_pins_panel(*app);
    EXPECT_EQ(find_layer<PinsPanel>(app->layers), nullptr) << "the press that closed it cannot reopen it";
    clock.advance(1ms);
    toggle_pins_panel(*app);
    ASSERT_NE(find_layer<PinsPanel>(app->layers), nullptr);
    EXPECT_GT(layer_id<PinsPanel>(app->layers), first) << "a new opening animates anew";
    // The button toggles it shut; Escape closes it when nothing above is open.
    toggle_pins_panel(*app);
    EXPECT_EQ(find_layer<PinsPanel>(app->layers), nullptr);
    toggle_pins_panel(*app);
    EXPECT_TRUE(handle_escape(*app));
    EXPECT_EQ(find_layer<PinsPanel>(app->layers), nullptr);
}

TEST_F(PinsView, ThumbnailClickOpensTheViewerUnlessSelecting) {
    Message m = msg(1, kText);
    m.attachments = {file("a", "png")};
    open_panel({m});
    show_root();
    app->chat.selected_messages = {kText, {7}};
    click("pp-thumb-0");
    EXPECT_EQ(find_layer<Lightbox>(app->layers), nullptr);
    EXPECT_NE(find_layer<PinsPanel>(app->layers), nullptr) << "the click does not reach the row";
    app->chat.selected_messages = {};
    click("pp-thumb-0");
    ASSERT_NE(find_layer<Lightbox>(app->layers), nullptr);
    EXPECT_EQ(find_layer<Lightbox>(app->layers)->url, app->session.api.file_url("up/a.png"));
    EXPECT_NE(find_layer<PinsPanel>(app->layers), nullptr);
}

TEST_F(PinsView, MessageGifItem) {
    struct Case {
        const char* what;
        std::string content;
        std::vector<MessageAttachment> atts;
        std::optional<GifItem> item;
    };
    const std::vector<Case> cases{
        {"one link with spaces around",
         "  https://giphy.com/gifs/AbCd1234#320x240 ",
         {},
         GifItem{"AbCd1234", "", "", "", 320, 240}},
        {"a link and one more word", "https://giphy.com/gifs/AbCd1234 ха", {}, std::nullopt},
        {"a no-break space inside", "https://giphy.com/gifs/AbCd1234\u00A0x", {}, std::nullopt},
        {"text is not read with attachments",
         "https://giphy.com/gifs/AbCd1234",
         {file("a", "png")},
         std::nullopt},
        {"upper case, sticker and removed passed over",
         "",
         {file("a", "GIF"), file("s", "gif", true), file("r", "gif", false, true), file("ok", "gif")},
         GifItem{"f:up/ok.gif", "ok", "", "up/ok.gif", 0, 0}},
        {"a hostile id", "https://giphy.com/gifs/a%2F..%2Fb", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        Message m = msg(1, kText, c.content);
        m.attachments = c.atts;
        EXPECT_EQ(ui::message_gif_item(*app, m), c.item) << c.what;
    }
}

// ---- Against the test server --------------------------------------------------------------

constexpr std::int64_t kRules = 103;  // the demo history's channel of the own user's messages

class PinsOnServer : public MainWindowFixture {
  protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        ASSERT_TRUE(save_demo_session());
        open_main_window();
        ASSERT_TRUE(wait([&] {
            auto h = view->chat.histories.find(kRules);
            return view->session.phase == ClientPhase::Main && h != view->chat.histories.end() &&
                   h->second.loaded && !h->second.messages.empty();
        }));
        ASSERT_TRUE(wait([&] { return start_up_settled(); }));
        if (view->servers.current_channel != kRules) open_channel(*view, kRules);
        ASSERT_TRUE(wait([&] { return view->servers.current_channel == kRules && busy() == 0; }));
    }
    const PinsPanel* panel() const { return find_layer<PinsPanel>(view->layers); }
    std::int64_t nth_newest(std::size_t n) const {
        const auto& ms = view->chat.histories.at(kRules).messages;
        return ms[ms.size() - 1 - n].id;
    }
    std::size_t busy() const {
        return std::count_if(view->session.side_tasks.begin(), view->session.side_tasks.end(),
                             [](const UiTask& t) { return !t.done(); });
    }
    // What the client's copy of the history says after the pin reply.
    bool pinned(std::int64_t id) const {
        for (const Message& m : view->chat.histories.at(kRules).messages)
            if (m.id == id) return m.pinned_at.has_value();
        return false;
    }
    std::size_t pins_requests() { return requests("/channels/" + std::to_string(kRules) + "/pins"); }
    // Pins a message and waits for its reply and for the server's "message_pin" event, which would
    // otherwise reload a panel opened after them.
    void pin(std::int64_t id) {
        const auto serial = view->status.status_serial;
        set_message_pinned(*view, kRules, id);
        // The event alone marks the message too: the reply has come when its status text has.
        ASSERT_TRUE(wait([&] {
            return pinned(id) && view->status.status_serial != serial &&
                   view->status.status_text == "Сообщение закреплено";
        }));
        // Events come in order: one sent after the pin's event lands after it.
        view->chat.typing.erase(kRules);
        server.hub().broadcast(
            {{"t", "typing"}, {"channel_id", kRules}, {"tid", "100000000000000002"}, {"login", "alice"}});
        ASSERT_TRUE(wait([&] { return view->chat.typing.contains(kRules); }));
        view->chat.typing.erase(kRules);
    }
};

TEST_F(PinsOnServer, PinShowUnpinAndJump) {
    const std::int64_t older = nth_newest(5), newer = nth_newest(1);
    ASSERT_NO_FATAL_FAILURE(pin(older));
    ASSERT_NO_FATAL_FAILURE(pin(newer));

    // The header's pins button opens the panel under it.
    click("toggle-pins");
    ASSERT_TRUE(wait([&] { return panel() && !panel()->loading; }));
    settle();
    ASSERT_TRUE(shown("pin-it-1"));
    ASSERT_EQ(panel()->messages.size(), 2u);
    EXPECT_EQ(panel()->messages[0].id, newer) << "newest pin first";
    EXPECT_NEAR(tt::bounds(*main->window, "pins").right(), tt::bounds(*main->window, "toggle-pins").right(),
                0.5);

    // Unpin: the row stays until the reload's reply, the panel stays open.
    const std::size_t before = pins_requests();
    click("pin-un-0");
    ASSERT_TRUE(wait([&] { return pins_requests() > before && panel() && panel()->messages.size() == 1; }));
    EXPECT_EQ(panel()->messages[0].id, older);
    EXPECT_FALSE(pinned(newer));

    // A row click closes the panel and jumps to the message.
    click("pin-it-0");
    EXPECT_EQ(panel(), nullptr);
    EXPECT_TRUE(view->chat.highlights.contains(older));
}

// The unpin button shows only while its row is hovered; the keys reach it all the same. Tab from a
// row goes to its button, which shows while the ring is on it wherever the pointer is, Shift+Tab
// goes back to its row, Enter unpins; a press elsewhere hides it again.
TEST_F(PinsOnServer, TheKeysReachAndShowTheHoverOnlyUnpin) {
    const std::int64_t older = nth_newest(5), newer = nth_newest(1);
    ASSERT_NO_FATAL_FAILURE(pin(older));
    ASSERT_NO_FATAL_FAILURE(pin(newer));
    tfw::Window& w = win();
    click("toggle-pins");
    ASSERT_TRUE(wait([&] { return panel() && !panel()->loading && panel()->messages.size() == 2; }));
    settle();
    const QPointF away = tt::bounds(w, "toggle-pins").center();
    tt::move_to(w, away);
    settle();
    const auto ringed = [&]() -> std::string {
        const tfw::Node* n = w.find_key(w.focused_key());
        return n && w.focus_ring_shown() ? std::string(n->id) : std::string();
    };
    // The look the button is painted with (the test's kit draws no icon pictures to read).
    const auto drawn = [&](const char* id) { return tt::style(w, id).opacity > 0; };
    tt::hover(w, "pin-it-0");
    EXPECT_TRUE(drawn("pin-un-0")) << "the hover shows it";
    tt::move_to(w, away);
    settle();
    ASSERT_FALSE(drawn("pin-un-0")) << "hidden while neither the pointer nor the keys are on its row";
    for (int i = 0; i < 12 && ringed() != "pin-it-0"; ++i) tt::key(w, Qt::Key_Tab);
    ASSERT_EQ(ringed(), "pin-it-0");
    tt::key(w, Qt::Key_Tab);
    ASSERT_EQ(ringed(), "pin-un-0") << "Tab from the row goes to its button";
    EXPECT_TRUE(drawn("pin-un-0")) << "the ring stands round the button, not round an empty square";
    EXPECT_FALSE(drawn("pin-un-1")) << "only the row the keys are in";
    // The pointer passing over the other row and leaving it leaves the button shown.
    tt::move_to(w, tt::bounds(w, "pin-it-1").center());
    tt::move_to(w, away);
    settle();
    EXPECT_TRUE(drawn("pin-un-0"));
    tt::key(w, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(ringed(), "pin-it-0") << "Shift+Tab goes back to the button's own row";
    tt::key(w, Qt::Key_Tab);
    ASSERT_EQ(ringed(), "pin-un-0");
    tt::key(w, Qt::Key_Return);
    ASSERT_TRUE(wait([&] { return panel() && panel()->messages.size() == 1; }));
    EXPECT_FALSE(pinned(newer));
    EXPECT_TRUE(pinned(older));
    // A press puts the keys away from the rows: the hover alone shows the button again.
    settle();
    tt::click_at(w, tt::bounds(w, "pins").topLeft() + QPointF(4, 4));
    tt::move_to(w, away);
    settle();
    ASSERT_TRUE(panel() && shown("pin-un-0"));
    EXPECT_FALSE(drawn("pin-un-0"));
}

// A quick press on the next pin's unpin button, its row or its picture, while the unpin of the row
// above is under way: the panel's reload takes that row away between the press and the release, and
// the pin after slides under the pointer. The release there unpins and opens neither.
TEST_F(PinsOnServer, APinPressedAsTheRowAboveGoesTakesNoClickOnItsRelease) {
    const std::int64_t a = nth_newest(5), b = nth_newest(3), c = nth_newest(1);
    tfw::Window& w = *main->window;
    server.with_model([&](vdrm_test::Model& m) {
        for (Json& msg : m.messages[kRules])
            if (msg["id"] == a || msg["id"] == b || msg["id"] == c)
                msg["attachments"] = Json::array({Json{{"file", "demo/sunset.png"}, {"name", "закат.png"}}});
    });
    for (const char* pressed : {"pin-un-1", "pin-it-1", "pp-thumb-32"}) {
        SCOPED_TRACE(pressed);
        for (const std::int64_t id : {a, b, c})
            if (!pinned(id)) {
                ASSERT_NO_FATAL_FAILURE(pin(id));
            }
        if (!panel()) click("toggle-pins");
        ASSERT_TRUE(wait([&] { return panel() && !panel()->loading && panel()->messages.size() == 3; }));
        settle();
        ASSERT_EQ(panel()->messages[1].id, b);
        EXPECT_TRUE(tfw::tab_stop(tt::find(w, pressed))) << "Tab reaches it";
        const std::size_t a_pins = requests("/messages/" + std::to_string(a) + "/pin");
        const QPointF first = tt::bounds(w, "pin-un-0").center();
        const QRectF row = tt::bounds(w, pressed);
        // Near the picture's corner: a loaded one is wider than the placeholder of one still loading.
        const QPointF next = std::string_view(pressed).starts_with("pp-")
                                 ? row.topLeft() + QPointF(12, 12)
                                 : QPointF(row.center().x(), row.top() + 12);
        tt::move_to(w, first);
        tt::click_at(w, first);
        tt::move_to(w, next);
        tt::press_at(w, next);
        ASSERT_TRUE(wait([&] { return panel() && panel()->messages.size() == 2 && busy() == 0; }));
        settle();
        ASSERT_TRUE(tt::bounds(w, pressed).contains(next)) << "the last pin did not slide under the pointer";
        tt::release_at(w, next);
        ASSERT_TRUE(wait([&] { return busy() == 0; }));
        settle();
        EXPECT_FALSE(pinned(c));
        EXPECT_TRUE(pinned(b)) << "the press was on it, its release elsewhere";
        EXPECT_TRUE(pinned(a)) << "the release was on it, its press elsewhere";
        EXPECT_EQ(requests("/messages/" + std::to_string(a) + "/pin"), a_pins);
        EXPECT_NE(panel(), nullptr) << "no row was opened";
        EXPECT_EQ(find_layer<Lightbox>(view->layers), nullptr) << "no picture was opened";
        EXPECT_FALSE(view->chat.highlights.contains(a));
    }
}

TEST_F(PinsOnServer, FailuresAndUnreadableRepliesOfTheLoad) {
    ASSERT_NO_FATAL_FAILURE(pin(nth_newest(0)));
    const std::string pins_path = std::string(kApi) + "/channels/" + std::to_string(kRules) + "/pins";

    server.inject_fault("GET", pins_path,
                        vdrm_test::Fault{.status = 500, .body = R"({"error":"сломалось"})", .times = 1});
    toggle_pins_panel(*view);
    ASSERT_TRUE(wait([&] { return panel() && !panel()->loading; }));
    ASSERT_TRUE(panel()->error.has_value());
    EXPECT_TRUE(panel()->messages.empty());
    EXPECT_FALSE(shown("pin-it-0"));

    // A later good reload replaces the error with the rows.
    pins_changed(*view, kRules);
    ASSERT_TRUE(wait([&] { return panel()->messages.size() == 1; }));
    EXPECT_FALSE(panel()->error.has_value());

    // With rows listed, a failure keeps them and shows no error text.
    server.inject_fault("GET", pins_path, vdrm_test::Fault{.status = 503, .times = 1});
    std::size_t n = pins_requests();
    pins_changed(*view, kRules);
    ASSERT_TRUE(wait([&] { return pins_requests() > n && panel()->error.has_value(); }));
    EXPECT_EQ(panel()->messages.size(), 1u);
    EXPECT_TRUE(shown("pin-it-0"));

    // Replies that are no page of messages give the empty box, never an error or a crash.
    for (const char* body :
         {"not json", R"({"messages": 7})", R"([1,2,3])", R"({"messages":[{"id":"x","attachments":5}]})"}) {
        SCOPED_TRACE(body);
        server.inject_fault("GET", pins_path, vdrm_test::Fault{.body = body, .times = 1});
        n = pins_requests();
        pins_changed(*view, kRules);
        ASSERT_TRUE(wait([&] { return pins_requests() > n && busy() == 0; }));
        settle();
        EXPECT_FALSE(panel()->error.has_value());
        EXPECT_TRUE(shown("pins"));
        for (const Message& m : panel()->messages) EXPECT_NE(m.id, nth_newest(0));
        // The next good reply brings the row back for the next body.
        pins_changed(*view, kRules);
        ASSERT_TRUE(wait([&] { return panel()->messages.size() == 1; }));
    }
}

TEST_F(PinsOnServer, AReplyForAChannelLeftMeanwhileChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(pin(nth_newest(0)));
    const std::string pins_path = std::string(kApi) + "/channels/" + std::to_string(kRules) + "/pins";
    server.inject_fault("GET", pins_path, vdrm_test::Fault{.hold = "pins", .times = 1});
    toggle_pins_panel(*view);
    ASSERT_TRUE(server.wait_for_requests(pins_path, 1, 20s));

    // Another channel is opened: the panel goes; one opened there waits for its own reply.
    std::int64_t other = 0;
    for (const Server& s : view->servers.servers)
        for (const Channel& c : s.channels)
            if (c.id != kRules && c.kind == "text" && !other) other = c.id;
    ASSERT_NE(other, 0);
    server.inject_fault("GET", std::string(kApi) + "/channels/" + std::to_string(other) + "/pins",
                        vdrm_test::Fault{.hold = "other", .times = 1});
    open_channel(*view, other);
    settle();
    EXPECT_EQ(panel(), nullptr);
    toggle_pins_panel(*view);
    ASSERT_NE(panel(), nullptr);
    // Both loads wait at their gates; the first one's reply lands while the second still waits.
    ASSERT_TRUE(wait([&] { return busy() == 2; }));
    server.release("pins");
    ASSERT_TRUE(wait([&] { return busy() == 1; }));
    ASSERT_NE(panel(), nullptr);
    EXPECT_EQ(panel()->channel_id, other);
    EXPECT_TRUE(panel()->loading) << "the old channel's reply is not this panel's";
    EXPECT_TRUE(panel()->messages.empty());
    server.release("other");
    ASSERT_TRUE(wait([&] { return !panel()->loading; }));
    EXPECT_TRUE(panel()->messages.empty());
}

}  // namespace
}  // namespace tamvex::testing
