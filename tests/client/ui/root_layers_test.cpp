#include "app/chat/state.h"
#include "app/layers/state.h"
#include "app/servers/commands.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/status/state.h"
#include "app/voice/state.h"
#include "client/ui/view_fixture.h"

#include "app/chat/commands.h"
#include "app/layers/commands.h"
#include "tfw/input.h"
#include "app/chat/message_commands.h"
#include "ui/root_view.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tamvex::testing {
namespace {

// Each open layer as a 50 px square of its own in a row, named by its kind's element id.
std::optional<tfw::Element> square(AppView&, tfw::Window&, const Layer& layer) {
    const float x = 20 + 60 * float(layer.kind());
    return tfw::div(layer_kind_info(layer.kind()).element_id).absolute().left(x).top(200).size(50);
}
std::optional<tfw::Element> nothing(AppView&, tfw::Window&, const Layer&) {
    return std::nullopt;
}

// The real views, each checked: the stack it is drawn from is the same after it drew.
std::vector<std::uint64_t> stack_at_first_view;
std::vector<std::string> changed_by;
std::vector<std::uint64_t> ids_of(const AppView& a) {
    std::vector<std::uint64_t> ids;
    for (const Layer& l : a.layers.open_layers) ids.push_back(l.id);
    return ids;
}
template <std::size_t K>
std::optional<tfw::Element> checked_view(AppView& a, tfw::Window& w, const Layer& layer) {
    if (stack_at_first_view.empty()) stack_at_first_view = ids_of(a);
    const ui::LayerView real = ui::layer_views()[K];
    std::optional<tfw::Element> e = real ? real(a, w, layer) : std::nullopt;
    if (ids_of(a) != stack_at_first_view) changed_by.emplace_back(layer_kind_info(K).element_id);
    return e;
}
template <std::size_t... K>
ui::LayerViews checked_views(std::index_sequence<K...>) {
    return ui::LayerViews{&checked_view<K>...};
}

ui::LayerViews squares() {
    ui::LayerViews views;
    views.fill(&square);
    return views;
}

class RootLayers : public ViewFixture {
  protected:
    void open_all() {
        app->layers.open(ImageMenu{"u", "f"});
        app->layers.open(PinsPanel{10});
        app->layers.open(DeleteConfirmation{});
        app->layers.open(QuickReactions{{}, 10, 42});
        app->layers.open(SettingsWindow{0});
        app->layers.open(ForwardDialog{{1}, 10});
        app->layers.open(MessageMenu{});
    }
    void show_root(ui::LayerViews views) {
        this->views = views;
        show([this](AppView& a, tfw::Window& w) { return ui::render_root_view(a, w, this->views); });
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

    ui::LayerViews views{};
};

TEST_F(RootLayers, PopupsThenTheToastThenModalsInTheirFixedOrder) {
    app->session.phase = ClientPhase::Main;
    app->status.status_text = "Готово";
    open_all();
    show_root(squares());
    EXPECT_EQ(stacked(), (std::vector<std::string>{"settings", "qr", "mm", "pins", "toast", "fwd", "cf", "imenu"}));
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
    ui::LayerViews views = squares();
    views[layer_kind<MessageMenu>] = &nothing;  // its target is gone: not drawn
    show_root(views);

    // A press inside one popup is outside the others.
    press_at(centre("pins"));
    EXPECT_TRUE(app->layers.find<PinsPanel>());
    EXPECT_FALSE(app->layers.find<QuickReactions>());
    EXPECT_FALSE(app->layers.find<ImageMenu>());

    press_at(QPointF(1000, 600));
    EXPECT_FALSE(app->layers.find<PinsPanel>());
    EXPECT_TRUE(app->layers.find<MessageMenu>()) << "not drawn";
    EXPECT_TRUE(app->layers.find<SettingsWindow>() && app->layers.find<ForwardDialog>() &&
                app->layers.find<DeleteConfirmation>());
    EXPECT_EQ(stacked(), (std::vector<std::string>{"settings", "fwd", "cf"}));

    // The pins button pressed right after reopens nothing; a moment later it does.
    app->servers.current_channel = 10;
    toggle_pins_panel(*app);
    EXPECT_FALSE(app->layers.find<PinsPanel>());
}

// A layer whose subject went is closed before the stack is drawn, so the layers drawn after it are
// still the ones listed.
TEST_F(RootLayers, LayersWhoseSubjectWentCloseBeforeTheStackIsDrawn) {
    app->session.phase = ClientPhase::Main;
    Server s;
    s.id = 1;
    s.name = "Сервер";
    s.channels.push_back(Channel{100, 1, "общий", "text", 0, std::nullopt, "", false});
    app->servers.servers.push_back(s);
    app->voice.voice_channel = 7;
    app->layers.open(VoiceMixer{7});
    open_create_channel_dialog(*app, 1, "text", std::nullopt);
    open_lightbox(*app, "http://127.0.0.1:9/p.png");
    show_root(checked_views(std::make_index_sequence<kLayerKinds>{}));
    ASSERT_TRUE(shown("voice-mixer") && shown("dlg") && shown("lightbox"));

    // The channel is left and the server goes in one turn: the mixer and the dialog close, the
    // lightbox drawn after them stays.
    app->voice.voice_channel.reset();
    app->servers.servers.clear();
    stack_at_first_view.clear();
    redraw();
    EXPECT_TRUE(changed_by.empty()) << changed_by.front();
    EXPECT_FALSE(shown("voice-mixer"));
    EXPECT_FALSE(shown("dlg"));
    EXPECT_TRUE(shown("lightbox"));
    EXPECT_EQ(app->layers.find<VoiceMixer>(), nullptr);
    EXPECT_EQ(app->layers.find<ServerDialog>(), nullptr);
    EXPECT_NE(app->layers.find<Lightbox>(), nullptr);
}

// The composer is a native widget above the canvas: only a layer can cover it, so every modal must
// stand as one, from its first frame on.
TEST_F(RootLayers, AnOpenModalCoversTheComposerInput) {
    app->session.phase = ClientPhase::Main;
    app->session.connected = true;
    Server s;
    s.id = 1;
    s.name = "Сервер";
    s.owner = "u1";
    s.channels.push_back(Channel{100, 1, "общий", "text", 0, std::nullopt, "", false});
    app->servers.servers.push_back(s);
    app->servers.current_server = 1;
    app->servers.current_channel = 100;
    app->chat.histories[100].loaded = true;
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
             app->layers.open(StreamPicker{});
         },
         [&] { app->layers.close<StreamPicker>(); }},
        {"lightbox", "lightbox", [&] { open_lightbox(*app, "http://127.0.0.1:9/p.png"); },
         [&] { app->layers.close<Lightbox>(); }},
    };
    for (const Case& c : cases) {
        c.open();
        redraw();
        ASSERT_TRUE(shown(c.panel)) << c.name;
        EXPECT_FALSE(composer.placed()) << c.name;
        c.close();
        redraw();
        EXPECT_TRUE(composer.placed()) << c.name;
    }
}

}  // namespace
}  // namespace tamvex::testing
