#include "nav_fixture.h"
#include "server/user_ids.h"

#include "client/ui/kit_themes.h"
#include "client/ui/list_rows.h"
#include "ui/kit/identity.h"
#include "ui/kit/list_states.h"

#include "app/chat/commands.h"
#include "app/chat/message_commands.h"
#include "app/layers/confirmation.h"
#include "app/layers/layer.h"
#include "app/nav/commands.h"
#include "app/prefs/state.h"
#include "app/servers/channel_layout.h"
#include "app/servers/commands.h"
#include "app/servers/editor.h"
#include "app/session/commands.h"
#include "app/settings/commands.h"
#include "app/social/friend_requests.h"
#include "app/social/state.h"
#include "app/status/state.h"
#include "app/voice/commands.h"
#include "app/voice/state.h"
#include "ctx_menu/menu_model.h"
#include "perf/cpu_sampler.h"
#include "srv/channel_layout.h"
#include "srv/sidebar_prefs.h"
#include "tfw/input.h"
#include "tfw/text.h"
#include "ui/nav/nav.h"
#include "ui/text/format.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>

namespace tamvex::testing {
namespace {

using namespace std::chrono_literals;

class NavPanelsTest : public NavFixture {
  protected:
    // The bar is the first child of a rail tile's row.
    const tfw::Node* rail_bar(std::int64_t n) {
        const tfw::Node* tile = node("rail-" + std::to_string(n));
        return tile && tile->parent ? tile->parent->first : nullptr;
    }
    std::string rail_badge(std::int64_t n) {
        const tfw::Node* tile = node("rail-" + std::to_string(n));
        if (!tile || !tile->parent || tile->parent->last == tile) return {};
        return texts_under(tile->parent->last);
    }
    std::vector<std::string> menu_labels() {
        std::vector<std::string> out;
        const auto& menu = context_menus(view->layers).context_menu;
        if (!menu) return out;
        for (const CtxMenuItem& r : menu->items) out.push_back(r.separator ? "—" : r.label);
        return out;
    }
    void right_click(std::string_view id) {
        tt::click(*main->window, id, Qt::RightButton);
        settle();
    }
    void open_server(std::int64_t id) {
        tt::click(*main->window, "rail-" + std::to_string(id));
        settle();
    }
    std::int64_t channel_position(std::int64_t channel_id) {
        const ServerChannel f = view->servers.find_channel(channel_id);
        return f.channel ? f.channel->position : -1;
    }
    // A reload after a reconnect, waited for.
    void reload_state_now() {
        const std::size_t before = requests("/state");
        reload_state(*view);
        ASSERT_TRUE(wait([&] {
            return requests("/state") > before && view->session.reload_task &&
                   view->session.reload_task->done();
        }));
    }
    // The same, its reply no longer listing the server.
    void reload_state_without(std::int64_t id) {
        {
            std::lock_guard lock(servers_mutex);
            servers.erase(
                std::find_if(servers.begin(), servers.end(), [&](const Json& s) { return s["id"] == id; }));
        }
        reload_state_now();
    }
    std::int64_t model_position(std::int64_t channel_id) {
        std::lock_guard lock(servers_mutex);
        for (const Json& s : servers)
            for (const Json& c : s["channels"])
                if (c["id"] == channel_id) return c["position"].get<std::int64_t>();
        return -1;
    }
};

TEST_F(NavPanelsTest, RailShowsSelectionUnreadBarsAndBadges) {
    open();
    ASSERT_TRUE(shown("rail") && shown("rail-0") && shown("rail-add"));
    EXPECT_EQ(node("rail")->w, 72);
    EXPECT_EQ(node("sidebar")->w, 240);
    // Home: the selected bar; 2 unread in a direct message and one request.
    ASSERT_TRUE(rail_bar(0));
    EXPECT_EQ(rail_bar(0)->h, 36);
    EXPECT_EQ(rail_badge(0), "3");
    // Unread text channel, 150 mentions.
    EXPECT_EQ(rail_bar(2)->h, 6);
    EXPECT_EQ(rail_badge(2), "99+");
    // Muted: no unread bar, the mention badge stays, the content is dimmed.
    EXPECT_EQ(rail_bar(3)->h, 16);
    EXPECT_FALSE(rail_bar(3)->cs->visible);
    EXPECT_EQ(rail_badge(3), "2");
    EXPECT_FLOAT_EQ(node("rail-3")->first->cs->opacity, 0.55f);
    EXPECT_EQ(texts_under(node("rail-1")), "АЛ");

    open_server(2);
    EXPECT_EQ(rail_bar(2)->h, 36);
    EXPECT_EQ(rail_bar(0)->h, 16);
}

TEST_F(NavPanelsTest, LongRailBuildsOnlyItsTilesInViewAndEachOpensItsServer) {
    // Tiles show their server's first two letters: a pair of its own for each of the 200.
    auto rail_name = [](int k) { return std::string{char('A' + k / 26), char('a' + k % 26)} + " сервер"; };
    open();
    for (int k = 0; k < 200; ++k) {
        Server s;
        s.id = 5000 + k;
        s.name = rail_name(k);
        view->servers.servers.push_back(std::move(s));
    }
    redraw();
    ASSERT_TRUE(ui::find_window_list(*main->window, "rail"));
    const tfw::VirtualList& rows = *ui::find_window_list(*main->window, "rail");
    EXPECT_LT(rows.rows_built(), 30u) << "only the tiles in view and a margin";
    EXPECT_TRUE(shown("rail-0") && shown("rail-1"));
    EXPECT_FALSE(shown("rail-5199") || shown("rail-add"));

    std::vector<bool> seen(200);
    ASSERT_TRUE(wheel_to_end(
        *main->window, "rail", "rail-", 5199, [&] { settle(); },
        [&](const auto& drawn) {
            EXPECT_LT(rows.rows_built(), 30u);
            std::int64_t before = -1;
            for (const DrawnRow& row : drawn) {
                if (row.index < 5000) continue;  // the fixture's own servers and home
                ASSERT_LT(row.index, 5200u);
                if (before >= 0) {
                    EXPECT_EQ(std::int64_t(row.index), before + 1) << "tiles out of order";
                }
                before = std::int64_t(row.index);
                EXPECT_EQ(row.texts, ui::initials(rail_name(int(row.index - 5000))));
                seen[row.index - 5000] = true;
            }
        }));
    EXPECT_EQ(std::ranges::count(seen, false), 0);
    EXPECT_TRUE(shown("rail-add"));
    EXPECT_FALSE(shown("rail-0"));

    // The last tile takes its own click and opens its own server; its bar marks it.
    open_server(5199);
    EXPECT_EQ(view->servers.current_server, 5199);
    EXPECT_EQ(rail_bar(5199)->h, 36);
}

TEST_F(NavPanelsTest, ServerTileShowsItsChannelGroupsAndARowOpensItsChannel) {
    open();
    open_server(1);
    EXPECT_EQ(view->servers.current_server, 1);
    EXPECT_EQ(tt::text_of(*main->window, "side-head"), "Альфа");
    for (const char* id : {"cat-10", "cat-11", "ch-100", "ch-101", "ch-102", "ch-103"}) EXPECT_TRUE(shown(id)) << id;
    // The uncategorised channel stands above the first header.
    EXPECT_LT(node("ch-103")->y, node("cat-10")->y);
    EXPECT_LT(node("cat-10")->y, node("ch-100")->y);
    ASSERT_TRUE(shown("member-list"));
    EXPECT_EQ(node("member-list")->w, 240);

    tt::click(*main->window, "ch-101");
    settle();
    EXPECT_EQ(view->servers.current_channel, 101);
    EXPECT_EQ(node("ch-101")->cs->bg.kind, tfw::Background::Linear);

    tt::click(*main->window, "rail-0");
    settle();
    EXPECT_TRUE(shown("friends-page"));
    EXPECT_FALSE(shown("member-list"));
    tt::click(*main->window, "dm-1000000001");
    settle();
    EXPECT_EQ(view->servers.current_channel, 1000000001);
}

// A click on a conversation's row leaves it ready for typing, where it shows a composer: typed
// text went nowhere after a DM opened from the friends page. A read-only channel and a voice
// channel keep the keys where they are, and leave no focus waiting for a later composer (a channel
// an event opens would take the keys).
TEST_F(NavPanelsTest, AClickOnAConversationsRowGivesTheComposerTheKeys) {
    {
        std::lock_guard lock(servers_mutex);
        // The server opens on a read-only channel too: no composer is shown when the row is clicked.
        for (Json& ch : servers[1]["channels"]) ch["readonly"] = true;
    }
    open(false);
    tfw::TextInput& composer = composer_input(*view);
    struct Case {
        const char* row;
        std::int64_t server;  // 0: home
        bool takes_keys;
    };
    for (const Case& c : {Case{"dm-1000000001", 0, true}, Case{"ch-101", 1, true}, Case{"ch-201", 2, false},
                          Case{"ch-102", 1, false}}) {
        SCOPED_TRACE(c.row);
        open_server(c.server);
        main->window->widget()->setFocus();
        settle();
        ASSERT_FALSE(composer.has_focus());
        tt::click(*main->window, c.row);
        for (int i = 0; i < 3; ++i) settle();
        EXPECT_EQ(composer.has_focus(), c.takes_keys);
        if (c.takes_keys) {
            const std::string before = composer.value();
            tt::type_focused(*main->window, "привет");
            settle();
            EXPECT_EQ(composer.value(), before + "привет");
            composer.set_value("");
            continue;
        }
        // A conversation opened by other means than the user's own click draws the composer.
        open_channel(*view, 1000000002);
        for (int i = 0; i < 3; ++i) settle();
        EXPECT_FALSE(composer.has_focus());
        if (view->voice.voice_channel) leave_voice(*view, false);
    }
}

// Enter on a row that Tab reached opens it and keeps the ring there: the walk down the list goes on.
TEST_F(NavPanelsTest, EnterOnARowTabReachedKeepsTheRingOnIt) {
    open(false);
    tfw::Window& w = *main->window;
    auto key = [&](Qt::Key k, const QString& text) {
        w.flush();
        QKeyEvent ev(QEvent::KeyPress, k, Qt::NoModifier, text);
        QApplication::sendEvent(w.widget(), &ev);
        settle();
    };
    auto ringed = [&] {
        const tfw::Node* n = w.find_key(w.focused_key());
        return w.focus_ring_shown() && n ? std::string(n->id) : std::string();
    };
    w.widget()->setFocus();
    settle();
    for (int i = 0; i < 200 && ringed() != "dm-1000000002"; ++i) key(Qt::Key_Tab, "\t");
    ASSERT_EQ(ringed(), "dm-1000000002");
    key(Qt::Key_Return, "\r");
    for (int i = 0; i < 3; ++i) settle();
    EXPECT_EQ(view->servers.current_channel, 1000000002);
    EXPECT_EQ(ringed(), "dm-1000000002");
    EXPECT_FALSE(composer_input(*view).has_focus());
}

// The open channel's and the open conversation's names read in every look: their letters, as
// painted, stand out from the row's tinted background at 4.5:1 at least (white on the light
// look's pale pink did not).
TEST_F(NavPanelsTest, TheOpenRowsNameReadsInEveryLook) {
    open();
    for (const auto& [row, server] : {std::pair{"ch-101", 1}, std::pair{"dm-1000000001", 0}}) {
        SCOPED_TRACE(row);
        open_server(server);
        tt::click(*main->window, row);
        settle();
        // The name: the first text inside a box of the row (the icon and the bar come first).
        expect_readable_in_every_look(
            *main->window, [&] { redraw(); },
            [&, row = row]() -> std::optional<QRectF> {
                const tfw::Node* name = nullptr;
                std::function<void(const tfw::Node*)> walk = [&](const tfw::Node* n) {
                    if (!name && n->kind == tfw::Kind::Text) name = n;
                    for (const tfw::Node* c = n->first; c && !name; c = c->next) walk(c);
                };
                if (const tfw::Node* r = node(row))
                    for (const tfw::Node* c = r->first; c && !name; c = c->next)
                        if (c->kind == tfw::Kind::Div && c->first) walk(c);
                if (!name) return std::nullopt;
                return name->rect();
            });
    }
}

// A server's initials on its rail tile read in every look while the pointer is on the tile
// (white on the light look's pale accent tint did not).
TEST_F(NavPanelsTest, AHoveredRailTilesInitialsReadInEveryLook) {
    open();
    open_server(1);
    ASSERT_TRUE(shown("rail-2"));
    tt::hover(*main->window, "rail-2");
    settle();
    expect_readable_in_every_look(
        *main->window,
        [&] {
            redraw();
            tt::hover(*main->window, "rail-2");
            settle();
        },
        [&]() -> std::optional<QRectF> {
            const tfw::Node* tile = node("rail-2");
            if (!tile || !tile->first) return std::nullopt;
            return tile->first->rect();
        });
}

TEST_F(NavPanelsTest, FiveThousandChannelsBuildOnlyTheRowsInViewAndScrollToTheLast) {
    {
        // After the first category's two channels.
        std::lock_guard lock(servers_mutex);
        for (int k = 0; k < 5000; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "канал-%04d", k);
            servers[0]["channels"].push_back(nav_channel(1000 + k, 1, name, "text", 2 + k, 10));
        }
    }
    open();
    open_server(1);
    ASSERT_TRUE(ui::find_window_list(*main->window, "channels-scroll-1"));
    const tfw::VirtualList& rows = *ui::find_window_list(*main->window, "channels-scroll-1");
    EXPECT_LT(rows.rows_built(), 60u) << "only the rows in view and a margin";
    const auto sorted = ui::channel_groups_sorted();
    EXPECT_TRUE(shown("ch-103") && shown("cat-10") && shown("ch-100") && shown("ch-1000"));
    EXPECT_FALSE(shown("ch-5999"));
    EXPECT_FALSE(shown("cat-11"));

    // Every channel comes by under its own name, in the order of its positions.
    std::vector<bool> seen(5000);
    ASSERT_TRUE(wheel_to_end(
        *main->window, "channels-scroll-1", "ch-", 102, [&] { settle(); },
        [&](const auto& drawn) {
            EXPECT_LT(rows.rows_built(), 60u);
            std::int64_t before = -1;
            for (const DrawnRow& row : drawn) {
                if (row.index < 1000) continue;
                ASSERT_LT(row.index, 6000u);
                if (before >= 0) {
                    EXPECT_EQ(std::int64_t(row.index), before + 1) << "rows out of order";
                }
                before = std::int64_t(row.index);
                char name[32];
                std::snprintf(name, sizeof name, "канал-%04d", int(row.index - 1000));
                EXPECT_EQ(row.texts, name);
                seen[row.index - 1000] = true;
            }
        }));
    EXPECT_EQ(std::ranges::count(seen, false), 0);
    EXPECT_EQ(ui::channel_groups_sorted(), sorted) << "a scroll sorted the channels again";
    // The second category and its voice channel close the list, inside it.
    ASSERT_TRUE(shown("cat-11") && shown("ch-5999"));
    EXPECT_LT(node("ch-5999")->y, node("cat-11")->y);
    EXPECT_LT(node("cat-11")->y, node("ch-102")->y);
    const QRectF list = tt::bounds(*main->window, "channels-scroll-1");
    EXPECT_LE(tt::bounds(*main->window, "ch-102").bottom(), list.bottom());

    // A row far down takes its click.
    tt::click(*main->window, "ch-5999");
    settle();
    EXPECT_EQ(view->servers.current_channel, 5999);
    EXPECT_EQ(node("ch-5999")->cs->bg.kind, tfw::Background::Linear);
}

// The groups the list keeps from frame to frame follow each event that moves, removes or adds a
// channel in place: the list shows the server's order at the event's frame.
TEST_F(NavPanelsTest, ChannelListFollowsEachMoveOfAChannel) {
    open();
    open_server(1);
    auto order = [&] {
        std::vector<std::pair<float, std::string>> rows;
        for (const char* id : {"ch-100", "ch-101", "ch-102", "ch-103", "ch-104", "cat-10", "cat-11"})
            if (shown(id)) rows.emplace_back(node(id)->y, id);
        std::ranges::sort(rows);
        std::string out;
        for (const auto& [y, id] : rows) out += (out.empty() ? "" : " ") + id;
        return out;
    };
    EXPECT_EQ(order(), "ch-103 cat-10 ch-100 ch-101 cat-11 ch-102");
    const std::pair<Json, const char*> steps[] = {
        {{{"t", "channel_updated"}, {"channel_id", 100}, {"parent_id", 11}},
         "ch-103 cat-10 ch-101 cat-11 ch-100 ch-102"},
        {{{"t", "channel_updated"}, {"channel_id", 103}, {"parent_id", 10}},
         "cat-10 ch-103 ch-101 cat-11 ch-100 ch-102"},
        {{{"t", "channel_deleted"}, {"channel_id", 101}}, "cat-10 ch-103 cat-11 ch-100 ch-102"},
        {{{"t", "channel_new"}, {"server_id", 1}, {"channel", nav_channel(104, 1, "новый", "text", -1, 11)}},
         "cat-10 ch-103 cat-11 ch-104 ch-100 ch-102"},
    };
    for (const auto& [event, expected] : steps) {
        view->dispatch_server_event(event);
        settle();
        EXPECT_EQ(order(), expected) << event.dump();
    }
}

TEST_F(NavPanelsTest, CollapsedCategoryStaysCollapsedAfterAStateReload) {
    open();
    open_server(1);
    tt::click(*main->window, "cat-11");
    settle();
    EXPECT_FALSE(shown("ch-102"));
    auto saved = [&] {
        Json prefs;
        server.with_model([&](vdrm_test::Model& m) { prefs = m.accounts["100000000000000001"].prefs; });
        return prefs.contains("cats") && prefs["cats"].contains("11");
    };
    ASSERT_TRUE(wait(saved));

    const std::size_t before = requests("/state");
    reload_state(*view);
    ASSERT_TRUE(wait([&] {
        return requests("/state") > before && view->session.reload_task && view->session.reload_task->done();
    }));
    redraw();
    EXPECT_TRUE(shown("cat-11"));
    EXPECT_FALSE(shown("ch-102"));
    EXPECT_TRUE(shown("ch-100"));
}

TEST_F(NavPanelsTest, RefusedReorderShowsWhyAndTheServersOrder) {
    open();
    open_server(1);
    server.inject_fault("PUT", std::string(kApi) + "/servers/1/layout",
                        {.status = 500, .body = "{\"message\":\"нельзя\"}", .hold = "first", .times = 1});
    // Two drops by the mouse: the first is refused, the second is made while the first is still out.
    auto drag_onto = [&](std::string_view from, std::string_view onto, double fraction) {
        const QRectF a = tt::bounds(*main->window, from), b = tt::bounds(*main->window, onto);
        tt::drag(*main->window, a.center(), QPointF(b.center().x(), b.top() + b.height() * fraction), 6);
        settle();
    };
    drag_onto("ch-101", "ch-100", 0.25);
    ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/servers/1/layout", 1, 5s));
    EXPECT_LT(node("ch-101")->y, node("ch-100")->y);  // shown at once, before the answer
    drag_onto("ch-100", "ch-103", 0.75);
    server.release("first");
    ASSERT_TRUE(wait([&] {
        return status().starts_with("Не удалось переставить: ") &&
               view->servers.layout_requests.busy.empty();
    }));
    redraw();
    EXPECT_EQ(status().substr(0, std::string("Не удалось переставить: ").size()),
              "Не удалось переставить: ");
    for (std::int64_t id : {100, 101, 102, 103}) EXPECT_EQ(channel_position(id), model_position(id)) << id;
    EXPECT_LT(node("ch-100")->y, node("ch-101")->y);
}

// A channel drag let go of off the list drops nothing: Escape, whether the composer or the list
// holds the keys, or the pointer gone from the list to the chat or out of the window. The drop mark
// goes as it happens, the release over another row or there moves nothing, sends no layout and
// opens nothing, and the next drag drops as ever.
TEST_F(NavPanelsTest, AChannelDragLetGoOfOffTheListDropsNothing) {
    open();
    open_server(1);
    open_channel(*view, 103);
    settle();
    const std::string layout = std::string(kApi) + "/servers/1/layout";
    struct Case {
        const char* how;
        bool escape, composer;
        std::function<QPointF()> away;  // where the pointer goes after the mark is shown
    } cases[] = {
        {"Escape in the composer", true, true, nullptr},
        {"Escape in the list", true, false, nullptr},
        {"over the chat", false, false, [&] { return tt::bounds(*main->window, "chat-list-box").center(); }},
        {"out of the window", false, false,
         [&] { return QPointF(main->window->widget()->width() + 40, 120); }},
    };
    for (const Case& c : cases) {
        if (!c.composer) main->window->widget()->setFocus();
        const QRectF a = tt::bounds(*main->window, "ch-101"), b = tt::bounds(*main->window, "ch-100");
        QPointF to(b.center().x(), b.top() + b.height() * 0.25);
        tt::move_to(*main->window, a.center());
        tt::press_at(*main->window, a.center());
        for (int i = 1; i <= 6; ++i) {
            tt::move_to(*main->window, a.center() + (to - a.center()) * (i / 6.0), Qt::LeftButton);
            settle();
        }
        ASSERT_TRUE(view->servers.nav_drop && view->servers.nav_drop->position) << c.how;
        if (c.escape) {
            tt::key_focused(*main->window, Qt::Key_Escape);
            settle();
            EXPECT_FALSE(view->servers.nav_drop.has_value()) << c.how;
            to += QPointF(0, 1);
        } else {
            to = c.away();
        }
        tt::move_to(*main->window, to, Qt::LeftButton);
        settle();
        EXPECT_FALSE(view->servers.nav_drop && view->servers.nav_drop->position) << c.how;
        tt::release_at(*main->window, to);
        settle();
        EXPECT_LT(node("ch-100")->y, node("ch-101")->y) << c.how;
        EXPECT_EQ(view->servers.current_channel, 103) << c.how;
    }
    const QRectF a = tt::bounds(*main->window, "ch-101"), b = tt::bounds(*main->window, "ch-100");
    tt::drag(*main->window, a.center(), QPointF(b.center().x(), b.top() + b.height() * 0.25), 6);
    ASSERT_TRUE(server.wait_for_requests(layout, 1, 5s));
    settle();
    EXPECT_LT(node("ch-101")->y, node("ch-100")->y);
    EXPECT_EQ(server.requests_to(layout).size(), 1u);
}

// A channel drag under way when the session expires (a 401 on any request) ends with the view it
// began in: no chip stays under the pointer over the sign-in card, and the release there moves and
// sends nothing.
TEST_F(NavPanelsTest, AChannelDragEndsWhenTheSessionExpiresUnderIt) {
    open();
    open_server(1);
    settle();
    const std::string layout = std::string(kApi) + "/servers/1/layout";
    const QRectF a = tt::bounds(*main->window, "ch-101"), b = tt::bounds(*main->window, "ch-100");
    const QPointF to(b.center().x(), b.top() + b.height() * 0.25);
    tt::move_to(*main->window, a.center());
    tt::press_at(*main->window, a.center());
    for (int i = 1; i <= 6; ++i) {
        tt::move_to(*main->window, a.center() + (to - a.center()) * (i / 6.0), Qt::LeftButton);
        settle();
    }
    ASSERT_TRUE(main->window->dragging());
    ASSERT_TRUE(node("nav-drag-view"));
    expire_session(*view);
    settle();
    ASSERT_EQ(view->session.phase, ClientPhase::Login);
    EXPECT_FALSE(main->window->dragging());
    EXPECT_FALSE(node("nav-drag-view")) << "the chip stayed over the sign-in card";
    EXPECT_FALSE(view->servers.nav_drop.has_value());
    tt::move_to(*main->window, to + QPointF(0, 3), Qt::LeftButton);
    tt::release_at(*main->window, to + QPointF(0, 3));
    settle();
    EXPECT_FALSE(node("nav-drag-view"));
    EXPECT_TRUE(server.requests_to(layout).empty());
}

// After a refused move the list shows the order from before it at once; a drop made while the
// server's order is being reloaded is made again on that order and sent; a reload that fails
// leaves the order from before the refused move.
TEST_F(NavPanelsTest, ADropDuringTheReloadIsKeptAndAFailedReloadShowsTheOrderBefore) {
    open();
    open_server(1);
    const std::string layout = std::string(kApi) + "/servers/1/layout", state = std::string(kApi) + "/state";
    auto drag_onto = [&](std::string_view from, std::string_view onto, double fraction) {
        const QRectF a = tt::bounds(*main->window, from), b = tt::bounds(*main->window, onto);
        tt::drag(*main->window, a.center(), QPointF(b.center().x(), b.top() + b.height() * fraction), 6);
        settle();
    };
    auto puts = [&] { return server.requests_to(layout).size(); };
    auto states = [&] { return server.requests_to(state).size(); };

    // The reload is held; a drop is made meanwhile.
    server.inject_fault("PUT", layout, {.status = 500, .body = "{\"message\":\"нельзя\"}", .times = 1});
    server.inject_fault("GET", state, {.hold = "reload", .times = 1});
    const std::size_t states_before = states();
    drag_onto("ch-101", "ch-100", 0.25);
    ASSERT_TRUE(wait([&] { return puts() == 1 && states() == states_before + 1; }));
    EXPECT_LT(node("ch-100")->y, node("ch-101")->y) << "the refused order is not shown";
    drag_onto("ch-103", "ch-100", 0.25);
    EXPECT_LT(node("ch-103")->y, node("ch-100")->y) << "the drop shows at once";
    server.release("reload");
    ASSERT_TRUE(wait([&] { return puts() == 2 && view->servers.layout_requests.busy.empty(); }));
    redraw();
    EXPECT_LT(node("ch-103")->y, node("ch-100")->y);
    EXPECT_LT(node("ch-100")->y, node("ch-101")->y);
    for (std::int64_t id : {100, 101, 102, 103}) EXPECT_EQ(channel_position(id), model_position(id)) << id;

    // The reload fails: the order from before the refused move stays.
    server.inject_fault("PUT", layout, {.status = 500, .body = "{\"message\":\"нельзя\"}", .times = 1});
    server.inject_fault("GET", state, {.status = 500, .body = "{}", .times = 1});
    drag_onto("ch-101", "ch-100", 0.25);
    ASSERT_TRUE(wait([&] { return puts() == 3 && states() == states_before + 2 && view->servers.layout_requests.busy.empty(); }));
    redraw();
    EXPECT_LT(node("ch-100")->y, node("ch-101")->y);
    for (std::int64_t id : {100, 101, 102, 103}) EXPECT_EQ(channel_position(id), model_position(id)) << id;
}

TEST_F(NavPanelsTest, MemberListFollowsTheNameOrder) {
    open();
    open_server(1);
    view->social.online_by_server[1] = {"100000000000000001", "100000000000000005", "100000000000000006",
                                        "100000000000000007", "100000000000000008", "100000000000000009"};
    redraw();
    // 100000000000000001 is the user ("Демо"); the others are _x, 42, Борис, anna, Ωmega.
    std::vector<std::pair<float, std::string>> rows;
    for (const char* tid : {"100000000000000001", "100000000000000005", "100000000000000006",
                            "100000000000000007", "100000000000000008", "100000000000000009"}) {
        const tfw::Node* n = node(std::string("mem-") + tid);
        ASSERT_TRUE(n) << tid;
        rows.emplace_back(n->y, tid);
    }
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> order;
    for (const auto& [y, tid] : rows) order.push_back(tid);
    EXPECT_EQ(order,
              (std::vector<std::string>{"100000000000000008", "100000000000000009", "100000000000000007",
                                        "100000000000000001", "100000000000000005", "100000000000000006"}));
    EXPECT_TRUE(has_caption(node("members"), "В СЕТИ — 6")) << texts_under(node("members"));
}

// The sections stay from frame to frame while the list only scrolls; an event that moves members
// between them is shown at its frame.
TEST_F(NavPanelsTest, MemberListKeepsItsSectionsWhileItScrollsAndFollowsEachChange) {
    {
        std::lock_guard lock(servers_mutex);
        for (int k = 0; k < 3000; ++k) {
            const std::string tid = "m" + std::to_string(k), name = "Участник " + std::to_string(k);
            servers[0]["members"].push_back(nav_member(tid.c_str(), tid.c_str(), name.c_str(), ""));
        }
    }
    open();
    open_server(1);
    view->dispatch_server_event(
        {{"t", "presence"}, {"server_id", 1}, {"online", {"100000000000000001", "100000000000000005"}}});
    settle();
    ASSERT_TRUE(shown("members"));
    EXPECT_TRUE(has_caption(node("members"), "В СЕТИ — 2")) << texts_under(node("members"));
    // A load still under way (the rows' avatar picture) is a change as it lands and makes the
    // sections again: the count starts once nothing is under way.
    ASSERT_TRUE(wait([&] { return clock.expected_posts() == 0 && side_tasks_done(); }));
    const auto made = ui::member_sections_made();
    for (int i = 0; i < 8; ++i) {
        tt::wheel(*main->window, "members", -120);
        for (int k = 0; k < 20; ++k) settle();
    }
    EXPECT_GT(view->servers.member_rows.first_visible(), 10u) << "the list did not scroll";
    EXPECT_EQ(ui::member_sections_made(), made) << "a scroll made the sections again";

    view->dispatch_server_event(
        {{"t", "presence"},
         {"server_id", 1},
         {"online", {"100000000000000001", "100000000000000005", "100000000000000007", "m7"}}});
    view->servers.member_rows.scroll_to(0);
    settle();
    EXPECT_GT(ui::member_sections_made(), made);
    EXPECT_TRUE(has_caption(node("members"), "В СЕТИ — 4")) << texts_under(node("members"));
    // The two that came online stand among the first rows.
    EXPECT_TRUE(shown("mem-m7") && shown("mem-100000000000000007"));
}

// A wheel's glide on the member list stays with the server it began on: the server deleted under
// it, the one the view opens instead shows its members from the top, not scrolled by the rest.
TEST_F(NavPanelsTest, AMemberListsGlideEndsWhenAnEventSwitchesTheServer) {
    {
        std::lock_guard lock(servers_mutex);
        for (std::size_t s = 0; s < 2; ++s)
            for (int k = 0; k < 200; ++k) {
                const std::string tid = "m" + std::to_string(k), name = "Участник " + std::to_string(k);
                servers[s]["members"].push_back(nav_member(tid.c_str(), tid.c_str(), name.c_str(), ""));
            }
    }
    open();
    open_server(1);
    settle();
    ASSERT_TRUE(shown("members"));
    ASSERT_EQ(view->servers.member_rows.first_visible(), 0u);
    // The wheel's steps glide only while animations run.
    tfw::set_animations_suppressed(false);
    struct Suppressed {
        ~Suppressed() { tfw::set_animations_suppressed(true); }
    } put_back;
    tt::wheel_notches(*main->window, "members", -3);
    view->dispatch_server_event({{"t", "server_deleted"}, {"server_id", 1}});
    ASSERT_EQ(view->servers.current_server, std::optional<std::int64_t>(2));
    const auto since = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_framed(
        [&] { return std::chrono::steady_clock::now() - since > std::chrono::milliseconds(400); }));
    ASSERT_EQ(view->servers.member_rows_server, 2);
    EXPECT_EQ(view->servers.member_rows.first_visible(), 0u) << "the glide scrolled the other server's members";
}

// The sections stay while the view changes something else (the settings window opens over the
// list, a message arrives) and are made again by each event that changes what they hold: a member
// renamed, the member list replaced, a hoisted role.
TEST_F(NavPanelsTest, MemberSectionsAreMadeAgainOnlyByTheChangesTheyHold) {
    open();
    open_server(1);
    view->dispatch_server_event(
        {{"t", "presence"},
         {"server_id", 1},
         {"online", {"100000000000000001", "100000000000000005", "100000000000000007"}}});
    settle();
    ASSERT_TRUE(wait([&] { return clock.expected_posts() == 0 && side_tasks_done(); }));
    ASSERT_TRUE(has_caption(node("members"), "В СЕТИ — 3")) << texts_under(node("members"));
    const auto y_of = [&](const char* id) {
        const tfw::Node* n = node(id);
        return n ? n->y : -1.f;
    };
    auto made = ui::member_sections_made();
    open_settings(*view, SettingsSection(6));
    settle();
    close_settings(*view);
    view->notify();
    settle();
    EXPECT_EQ(ui::member_sections_made(), made) << "the settings window made the sections again";

    Json hoisted = Json::array({{{"id", 7},
                                 {"name", "Звёзды"},
                                 {"color", "#ff0000"},
                                 {"position", 1},
                                 {"perms", 0},
                                 {"hoist", true}}});
    Json members = Json::array({nav_member("100000000000000001", "demo", "Демо", "admin"),
                                nav_member("100000000000000005", "anna", "anna", ""),
                                nav_member("100000000000000007", "boris", "Борис", "")});
    members[2]["roles"] = Json::array({7});
    const struct {
        const char* what;
        Json event;
        std::function<bool()> shown;
    } changes[] = {
        // "anna" sorts before "Демо"; renamed "Юля" she comes after it.
        {"a member renamed",
         {{"t", "profile_updated"}, {"tid", "100000000000000005"}, {"display", "Юля"}, {"custom_status", ""}},
         [&] { return y_of("mem-100000000000000005") > y_of("mem-100000000000000001"); }},
        {"the members replaced",
         {{"t", "members_updated"}, {"server_id", 1}, {"members", members}},
         [&] { return !node("mem-100000000000000006") && node("mem-100000000000000007"); }},
        {"a hoisted role held by a member",
         {{"t", "roles_updated"}, {"server_id", 1}, {"roles", hoisted}},
         [&] { return has_caption(node("members"), "ЗВЁЗДЫ — 1"); }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        made = ui::member_sections_made();
        view->dispatch_server_event(change.event);
        settle();
        EXPECT_GT(ui::member_sections_made(), made);
        EXPECT_TRUE(change.shown()) << texts_under(node("members"));
    }
}

// The text node under `n` that shows `text`, or null.
const tfw::Node* text_node(const tfw::Node* n, std::string_view text) {
    if (!n) return nullptr;
    if (n->text == text) return n;
    for (const tfw::Node* c = n->first; c; c = c->next)
        if (const tfw::Node* t = text_node(c, text)) return t;
    return nullptr;
}

// A hoisted role's name of the longest kind heads its section inside the list's 8 px padding: its
// caption ran on past the list's edge to the window's.
TEST_F(NavPanelsTest, ALongHoistedRolesCaptionStaysInsideTheList) {
    open();
    open_server(1);
    std::string name;
    for (int i = 0; i < 32; ++i) name += "Ш";
    Json members = Json::array({nav_member("100000000000000001", "demo", "Демо", "admin")});
    members[0]["roles"] = Json::array({7});
    view->dispatch_server_event({{"t", "members_updated"}, {"server_id", 1}, {"members", members}});
    view->dispatch_server_event(
        {{"t", "roles_updated"},
         {"server_id", 1},
         {"roles", Json::array({{{"id", 7}, {"name", name}, {"color", ""}, {"position", 1}, {"perms", 0}, {"hoist", true}}})}});
    view->dispatch_server_event({{"t", "presence"}, {"server_id", 1}, {"online", {"100000000000000001"}}});
    settle();
    const tfw::Node* glyph = text_node(node("members"), "Ш");
    ASSERT_TRUE(glyph) << texts_under(node("members"));
    const tfw::Node* caption = glyph->parent;
    const tfw::Node* box = caption->parent->parent;  // the section's padded box
    EXPECT_LE(caption->x + caption->w, box->x + box->w - 8 + 0.5);
    EXPECT_LE(box->x + box->w, tt::bounds(*main->window, "member-list").right() + 0.5);
}

TEST_F(NavPanelsTest, MemberRowsSpanTheListAndShowTheirNameAndStatus) {
    {
        std::lock_guard lock(servers_mutex);
        servers[0]["members"][1]["custom_status"] = "на связи";  // 100000000000000005
    }
    open();
    open_server(1);
    view->social.online_by_server[1] = {"100000000000000001", "100000000000000005"};
    redraw();
    const tfw::Node* list = node("member-list");
    const tfw::Node* row = node("mem-100000000000000005");
    ASSERT_TRUE(list && row);
    // 8 px of the list column on each side, inside the panel's 1 px left border.
    EXPECT_NEAR(row->x, list->x + 1 + 8, 0.5);
    EXPECT_NEAR(row->x + row->w, list->x + list->w - 8, 0.5);
    struct Case {
        const char* row;
        const char* text;
    } cases[] = {{"mem-100000000000000005", "anna"},
                 {"mem-100000000000000005", "на связи"},
                 {"mem-100000000000000001", "Демо"},
                 {"mem-100000000000000007", "Борис"}};
    for (const Case& c : cases) {
        const tfw::Node* r = node(c.row);
        const tfw::Node* t = text_node(r, c.text);
        ASSERT_TRUE(t) << c.row << " " << c.text << ": " << texts_under(r);
        // Wide enough for the whole text, and inside its row right of the 32 px avatar.
        EXPECT_GE(t->w,
                  QFontMetricsF(tfw::make_font(*t->cs)).horizontalAdvance(QString::fromUtf8(c.text)) - 1)
            << c.text;
        EXPECT_GE(t->x, r->x + 8 + 32 + 12 - 0.5) << c.text;
        EXPECT_LE(t->x + t->w, r->x + r->w + 0.5) << c.text;
        EXPECT_GT(t->h, 0) << c.text;
    }
}

// The load chip's meters: each track takes the row's room between the caption and the value, and
// its bar fills the fraction of it that the load is.
TEST_F(NavPanelsTest, TheLoadChipsMetersDrawTheirBars) {
    open();
    struct Case {
        float cpu;
        double mem;
        double cpu_share, mem_share;
    };
    const Case cases[] = {{50, 275, 0.5, 0.5}, {0, 0, 0.02, 0.02}, {100, 825, 1, 1}, {12.5, 55, 0.125, 0.1}};
    for (const Case& c : cases) {
        view->status.cpu_sample = CpuSample{.valid = true, .private_ws_mb = c.mem, .cpu_percent = c.cpu};
        redraw();
        const tfw::Node* chip = node("load-chip");
        ASSERT_TRUE(chip);
        // Title, the processor meter, the memory meter, the footer.
        const tfw::Node* meter = chip->first->next;
        for (const double share : {c.cpu_share, c.mem_share}) {
            ASSERT_TRUE(meter && meter->first && meter->first->next);
            const tfw::Node* track = meter->first->next;
            const tfw::Node* bar = track->first;
            ASSERT_TRUE(bar);
            // The chip's inside less the 26 px caption, the 52 px value and two 8 px gaps.
            EXPECT_NEAR(track->w, chip->w - 2 - 24 - 26 - 52 - 16, 0.5) << c.cpu;
            EXPECT_NEAR(bar->w, share * (track->w - 2), 0.5) << c.cpu << " " << c.mem;
            EXPECT_GT(bar->w, 1) << c.cpu;
            meter = meter->next;
        }
    }
}

TEST_F(NavPanelsTest, FriendsPageSectionsAndOrder) {
    open();
    ASSERT_TRUE(shown("friends-page"));
    EXPECT_TRUE(shown("fr-in-100000000000000010"));
    EXPECT_TRUE(shown("fr-acc-100000000000000010") && shown("fr-dec-100000000000000010"));
    EXPECT_FALSE(shown("friends-empty"));
    EXPECT_TRUE(has_caption(node("friends-page"), "ВХОДЯЩИЕ ЗАЯВКИ — 1")) << texts_under(node("friends-page"));
    EXPECT_TRUE(has_caption(node("friends-page"), "ДРУЗЬЯ — 3"));
    // Online Bob, idle Carl, offline alice.
    EXPECT_LT(node("fr-f-100000000000000002")->y, node("fr-f-100000000000000004")->y);
    EXPECT_LT(node("fr-f-100000000000000004")->y, node("fr-f-100000000000000003")->y);

    struct Case {
        bool friends, incoming, outgoing, empty_block;
    } cases[] = {{false, false, false, true}, {false, true, false, false}, {false, false, true, true},
                 {true, false, false, false}};
    const auto friends = view->social.friends, incoming = view->social.incoming_requests;
    for (const Case& c : cases) {
        view->social.friends = c.friends ? friends : std::vector<UserBrief>{};
        view->social.incoming_requests = c.incoming ? incoming : std::vector<UserBrief>{};
        view->social.outgoing_requests = c.outgoing ? std::vector<UserBrief>{friends[0]} : std::vector<UserBrief>{};
        redraw();
        EXPECT_EQ(shown("friends-empty"), c.empty_block) << c.friends << c.incoming << c.outgoing;
        EXPECT_EQ(shown("fr-out-100000000000000002"), c.outgoing);
    }
}

// A friend or a requester who renames themselves or sets a status is shown so on the friends page
// at once: its lists are loaded again only when a friendship changes.
TEST_F(NavPanelsTest, AProfileChangeReachesTheFriendsPageRows) {
    open();
    for (const std::string tid : {"100000000000000002", "100000000000000010"}) {
        SCOPED_TRACE(tid);
        view->dispatch_server_event({{"t", "profile_updated"},
                                     {"tid", tid},
                                     {"display", "Переименован"},
                                     {"custom_status", "в пути"}});
        redraw();
        const tfw::Node* row = node("fr-f-" + tid);
        if (!row) row = node("fr-in-" + tid);
        ASSERT_TRUE(row);
        const std::string texts = texts_under(row);
        EXPECT_NE(texts.find("Переименован"), std::string::npos) << texts;
        EXPECT_NE(texts.find("в пути"), std::string::npos) << texts;
    }
}

TEST_F(NavPanelsTest, LongFriendListBuildsOnlyItsRowsInViewAndEachShowsItsFriend) {
    open();
    std::vector<UserBrief> friends;
    // Stored in reverse, shown by name: a row built late must still read its own friend.
    for (int k = 149; k >= 0; --k) {
        char name[32];
        std::snprintf(name, sizeof name, "Друг %03d", k);
        friends.push_back(UserBrief{vdrm_test::user_id(2000 + k), "f" + std::to_string(k), "", name, ""});
    }
    view->social.friends = friends;
    view->social.incoming_requests.clear();
    redraw();
    ASSERT_TRUE(ui::find_window_list(*main->window, "friends-scroll"));
    const tfw::VirtualList& rows = *ui::find_window_list(*main->window, "friends-scroll");
    EXPECT_LT(rows.rows_built(), 40u) << "only the rows in view and a margin";
    EXPECT_TRUE(shown("fr-input") && shown("fr-f-100000000000002000"));
    EXPECT_FALSE(shown("fr-f-100000000000002149"));

    std::vector<bool> seen(150);
    ASSERT_TRUE(wheel_to_end(
        *main->window, "friends-scroll", "fr-f-", vdrm_test::kUserIdBase + 2149, [&] { settle(); },
        [&](const auto& drawn) {
            EXPECT_LT(rows.rows_built(), 40u);
            std::int64_t before = -1;
            for (const DrawnRow& row : drawn) {
                const std::int64_t user = std::int64_t(row.index) - vdrm_test::kUserIdBase;
                ASSERT_TRUE(user >= 2000 && user < 2150) << row.index;
                if (before >= 0) {
                    EXPECT_EQ(user, before + 1) << "rows out of order";
                }
                before = user;
                char name[32];
                std::snprintf(name, sizeof name, "Друг %03d", int(user - 2000));
                EXPECT_TRUE(row.texts.starts_with(name)) << row.texts;
                seen[user - 2000] = true;
            }
        }));
    EXPECT_EQ(std::ranges::count(seen, false), 0);
    EXPECT_FALSE(shown("fr-input"));

    // The last row takes its own click and opens its own friend's card.
    tt::click(*main->window, "fr-av-100000000000002149");
    settle();
    ASSERT_TRUE(view->social.profile_card.has_value());
    EXPECT_EQ(view->social.profile_card->user_id, "100000000000002149");
}

TEST_F(NavPanelsTest, AcceptingARequestSendsItsPathAndBody) {
    open();
    const std::size_t friends_before = requests("/friends");
    tt::click(*main->window, "fr-acc-100000000000000010");
    ASSERT_TRUE(wait([&] { return requests("/friends") > friends_before; }));
    const auto sent = server.requests_to(std::string(kApi) + "/friends/100000000000000010/accept");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(Json::parse(sent[0].body), Json::object());
    EXPECT_EQ(status(), "Вы теперь друзья");

    tt::click(*main->window, "fr-dec-100000000000000010");
    ASSERT_TRUE(wait([&] {
        return !server.requests_to(std::string(kApi) + "/friends/100000000000000010").empty() &&
               server.requests_to(std::string(kApi) + "/friends/100000000000000010").back().method ==
                   "DELETE";
    }));
}

// Declining a request takes its row away, and the next request's row slides up under the pointer:
// the second click of a double click on "Отклонить" lands on that request's button and declines
// nothing. A click of its own then declines it.
TEST_F(NavPanelsTest, TheSecondClickOfADoubleClickOnDeclineLeavesTheNextRequest) {
    const std::string api(kApi), first = "100000000000000010", next = "100000000000000011";
    std::mutex incoming_mutex;
    Json incoming = Json::array({nav_user(first.c_str(), "zed", "Зед"), nav_user(next.c_str(), "yan", "Ян")});
    server.add_route("GET", api + "/friends", [&](const vdrm_test::Request&) {
        std::lock_guard lock(incoming_mutex);
        return vdrm_test::Response::json(
            {{"friends", Json::array({nav_user("100000000000000002", "bob", "Bob")})},
             {"incoming", incoming},
             {"outgoing", Json::array()},
             {"presence", Json::object()}});
    });
    server.add_route("DELETE", api + "/friends/{id}", [&](const vdrm_test::Request& req) {
        std::lock_guard lock(incoming_mutex);
        const std::string id = req.params.at("id");
        for (auto it = incoming.begin(); it != incoming.end(); ++it)
            if ((*it)["tid"] == id) {
                incoming.erase(it);
                break;
            }
        return vdrm_test::Response::json(Json::object());
    });
    open();
    settle();
    const auto declined = [&] {
        std::vector<std::string> ids;
        for (const auto& r : server.requests_to(api + "/friends/"))
            if (r.method == "DELETE") ids.push_back(r.path.substr(r.path.rfind('/') + 1));
        return ids;
    };
    tfw::Window& w = *main->window;
    ASSERT_TRUE(shown("fr-dec-" + first) && shown("fr-dec-" + next));
    const QPointF at = tt::bounds(w, "fr-dec-" + first).center();
    tt::click_at(w, at);
    ASSERT_TRUE(wait([&] { return view->social.incoming_requests.size() == 1 && side_tasks_done(); }));
    settle();
    ASSERT_TRUE(tt::bounds(w, "fr-dec-" + next).contains(at))
        << "the next request did not slide under the pointer";
    QMouseEvent twice(QEvent::MouseButtonDblClick, at, w.widget()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, {});
    QApplication::sendEvent(w.widget(), &twice);
    tt::release_at(w, at);
    ASSERT_TRUE(wait([&] { return side_tasks_done(); }));
    settle();
    EXPECT_EQ(declined(), std::vector<std::string>{first}) << "the second click declined the next request";
    EXPECT_TRUE(shown("fr-dec-" + next));
    tt::click_at(w, at);
    ASSERT_TRUE(wait([&] { return view->social.incoming_requests.empty() && side_tasks_done(); }));
    EXPECT_EQ(declined(), (std::vector<std::string>{first, next}));
}

TEST(NavFriendPaths, UserIdsAreFormEncoded) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"a b/c", "a+b%2Fc"},
                 {"100000000000000001", "100000000000000001"},
                 {"*-._", "*-._"},
                 {"я", "%D1%8F"},
                 {"a?b&c", "a%3Fb%26c"}};
    for (const Case& c : cases) EXPECT_EQ(form_encode(c.in), c.out) << c.in;
    struct Login {
        const char* in;
        const char* out;
    } logins[] = {{"  @@bob ", "bob"}, {"@ bob", " bob"}, {"   ", ""}, {"@@", ""}};
    for (const Login& l : logins) EXPECT_EQ(friend_login_from_input(l.in), l.out) << l.in;
}

TEST_F(NavPanelsTest, LateRepliesActOnlyOnTheirOwnTarget) {
    open();
    server.add_route("POST", std::string(kApi) + "/friends", [](const vdrm_test::Request&) {
        return vdrm_test::Response::json({{"outcome", "sent"}});
    });
    server.add_route("GET", std::string(kApi) + "/users/{id}/profile", [](const vdrm_test::Request& req) {
        return vdrm_test::Response::json({{"profile", nav_user(req.params.at("id").c_str(), "x", "X")}});
    });
    // The add request answers after the user typed another login: that text stays.
    server.inject_fault("POST", std::string(kApi) + "/friends", {.hold = "add", .times = 1});
    tfw::TextInput& input = friend_add_input(*view);
    input.set_value("bob");
    send_friend_request(*view);
    ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/friends", 1, 5s));
    input.set_value("carl");
    server.release("add");
    ASSERT_TRUE(wait([&] { return !view->social.friend_add_busy; }));
    EXPECT_EQ(input.value(), "carl");
    EXPECT_EQ(status(), "Заявка отправлена");

    // The card's friend button answers after the card moved to someone else.
    open_profile_card(*view, UserBrief{"100000000000000002", "bob", "", "Bob", ""}, 0, 0, 16, 16);
    ASSERT_TRUE(wait([&] { return view->social.profile_card && view->social.profile_card->profile; }));
    server.inject_fault("DELETE", std::string(kApi) + "/friends/100000000000000002",
                        {.hold = "rm", .times = 1});
    profile_friend_action(*view, "cancel");
    ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/friends/100000000000000002", 1, 5s));
    open_profile_card(*view, UserBrief{"100000000000000004", "carl", "", "Carl", ""}, 0, 0, 16, 16);
    ASSERT_TRUE(wait([&] { return view->social.profile_card->profile.has_value(); }));
    view->social.profile_card->friend_busy = true;  // the new card's own request is running
    server.release("rm");
    ASSERT_TRUE(wait([&] { return status() == "Заявка отменена"; }));
    EXPECT_EQ(view->social.profile_card->user_id, "100000000000000004");
    EXPECT_TRUE(view->social.profile_card->friend_busy);
    EXPECT_EQ(server.requests_to(std::string(kApi) + "/users/100000000000000004/profile").size(), 1u);
    EXPECT_EQ(server.requests_to(std::string(kApi) + "/users/100000000000000002/profile").size(), 1u);
}

// The member menu's kick row asks about the member by the name the user knows them by.
TEST_F(NavPanelsTest, TheKickConfirmationNamesTheMemberByTheirFriendName) {
    open();
    view->social.friend_aliases["100000000000000005"] = "Глебушка";
    open_server(1);
    right_click("mem-100000000000000005");
    const std::vector<std::string> rows = menu_labels();
    const auto kick = std::ranges::find(rows, std::string("Исключить с сервера"));
    ASSERT_NE(kick, rows.end());
    tt::click(*main->window, "ctx-" + std::to_string(kick - rows.begin()));
    settle();
    ASSERT_TRUE(shown("cf"));
    EXPECT_NE(element_texts("cf").find("Исключить \u2068Глебушка\u2069 с сервера"), std::string::npos) << element_texts("cf");
}

TEST_F(NavPanelsTest, RightClicksOpenTheMenusWithTheirRows) {
    open();
    view->social.online_by_server[1] = {"100000000000000001", "100000000000000005"};
    struct Case {
        std::int64_t server;  // 0: home
        const char* element;
        std::vector<std::string> rows;
    } cases[] = {
        // Owner by id with the role word "admin": no leave row.
        {1,
         "rail-1",
         {"Отметить как прочитанное", "—", "Пригласить людей", "Настройки сервера", "Создать канал",
          "Создать категорию", "—", "Заглушить сервер", "—", "Копировать ID сервера"}},
        {1,
         "rail-2",
         {"Отметить как прочитанное", "—", "Пригласить людей", "Настройки сервера", "—", "Заглушить сервер",
          "—", "Покинуть сервер", "—", "Копировать ID сервера"}},
        {1,
         "rail-3",
         {"Отметить как прочитанное", "—", "Пригласить людей", "Настройки сервера", "—", "Включить сервер",
          "—", "Покинуть сервер", "—", "Копировать ID сервера"}},
        {1,
         "ch-100",
         {"Отметить как прочитанное", "—", "Пригласить на сервер", "Копировать ссылку", "—",
          "Заглушить канал", "—", "Редактировать канал", "Создать канал", "Удалить канал", "—",
          "Копировать ID канала"}},
        {1,
         "ch-102",
         {"Присоединиться", "—", "Пригласить на сервер", "—", "Редактировать канал", "Создать канал",
          "Удалить канал", "—", "Копировать ID канала"}},
        {1,
         "cat-10",
         {"Отметить как прочитанное", "—", "Свернуть категорию", "Свернуть все категории", "—",
          "Заглушить категорию", "—", "Редактировать категорию", "Создать канал", "Удалить категорию", "—",
          "Копировать ID категории"}},
        {1,
         "mem-100000000000000005",
         {"Профиль", "Упомянуть", "Написать сообщение", "—", "Исключить с сервера", "—", "Копировать ID"}},
        {1, "mem-100000000000000001", {"Профиль", "—", "Копировать ID"}},
        {0, "dm-1000000001", {"Профиль", "Изменить имя", "—", "Копировать ID"}},
        {0,
         "fr-f-100000000000000002",
         {"Профиль", "Написать сообщение", "Изменить имя", "—", "Копировать ID"}},
    };
    for (const Case& c : cases) {
        if (c.server)
            open_server(c.server);
        else
            open_server(0);
        ASSERT_TRUE(shown(c.element)) << c.element;
        right_click(c.element);
        EXPECT_EQ(menu_labels(), c.rows) << c.element;
        EXPECT_TRUE(shown("ctx-menu")) << c.element;
        tt::key(*main->window, Qt::Key_Escape);
        context_menus(view->layers).context_menu.reset();
        sync_context_menu(view->layers);
        settle();
    }
}

// A menu whose server is removed goes, also where nothing under it moves: the server header's menu
// (the header then shows another server), the rail's and the channel list's own menus, and the
// select list of an editor or dialog the removal closes. The removal is an event, or a reload after
// a reconnect whose reply no longer lists the server. A menu beside a removal elsewhere stays.
TEST_F(NavPanelsTest, AMenuGoesWithTheServerChannelOrFieldItWasOpenedOn) {
    open();
    auto event = [&](Json e) { return [this, e] { view->dispatch_server_event(e); }; };
    auto server_deleted = [&](std::int64_t id) { return event({{"t", "server_deleted"}, {"server_id", id}}); };
    auto reload = [&] { ASSERT_NO_FATAL_FAILURE(reload_state_now()); };
    auto reload_without = [&](std::int64_t id) { return [this, id] { reload_state_without(id); }; };
    auto list_spot = [&](std::int64_t server) {
        const QRectF list = tt::bounds(*main->window, "channels-scroll-" + std::to_string(server));
        return QPointF(list.center().x(), list.bottom() - 20);
    };
    auto header = [&] { tt::click(*main->window, "side-head"); };
    auto category_select = [&] {
        open_create_channel_dialog(*view, 1, "text", std::nullopt);
        settle();
        tt::click(*main->window, "dlg-cat");
    };
    auto editor_select = [&](std::int64_t channel) {
        return [this, channel] {
            open_channel_editor(*view, channel);
            settle();
            tt::click(*main->window, "ed-cat");
        };
    };
    struct Case {
        const char* what;
        std::int64_t server;
        std::function<void()> open_menu;
        std::function<void()> removal;
        bool stays;
    } cases[] = {
        {"header", 1, header, event({{"t", "channel_deleted"}, {"channel_id", 200}}), true},
        {"list", 3, [&] { tt::click_at(*main->window, list_spot(3), Qt::RightButton); }, server_deleted(3), false},
        {"header", 2, header, server_deleted(2), false},
        {"editor's category select", 1,
         [&] {
             open_channel_editor(*view, 100);
             settle();
             tt::click(*main->window, "ed-cat");
         },
         event({{"t", "channel_deleted"}, {"channel_id", 100}}), false},
        {"dialog's category select", 1, category_select, server_deleted(1), false},
        // A category that goes is no longer there to pick: the lists offering it go, the editor and
        // dialog stay. A channel that goes is not in those lists.
        {"editor's category select, a channel deleted", 1, editor_select(101),
         event({{"t", "channel_deleted"}, {"channel_id", 103}}), true},
        {"editor's category select, its category deleted", 1, editor_select(101),
         event({{"t", "channel_deleted"}, {"channel_id", 10}}), false},
        {"editor's category select, another category deleted", 1, editor_select(103),
         event({{"t", "channel_deleted"}, {"channel_id", 11}}), false},
        {"dialog's category select, a category deleted", 1, category_select,
         event({{"t", "channel_deleted"}, {"channel_id", 11}}), false},
        {"channel row", 1, [&] { right_click("ch-101"); }, event({{"t", "channel_deleted"}, {"channel_id", 101}}),
         false},
        {"channel row, another channel deleted", 1, [&] { right_click("ch-101"); },
         event({{"t", "channel_deleted"}, {"channel_id", 103}}), true},
        {"category header", 1, [&] { right_click("cat-11"); }, event({{"t", "channel_deleted"}, {"channel_id", 11}}),
         false},
        {"header, reloaded", 1, header, reload_without(3), true},
        {"header, reloaded", 2, header, reload_without(2), false},
        {"rail, reloaded", 1, [&] { right_click("rail-3"); }, reload_without(3), false},
        {"dialog's category select, reloaded", 1, category_select, reload_without(1), false},
    };
    for (const Case& c : cases) {
        open_server(c.server);
        c.open_menu();
        settle();
        ASSERT_TRUE(shown("ctx-menu")) << c.what;
        c.removal();
        settle();
        EXPECT_EQ(shown("ctx-menu"), c.stays) << c.what << " of server " << c.server;
        EXPECT_EQ(context_menus(view->layers).context_menu.has_value(), c.stays) << c.what;
        tt::key(*main->window, Qt::Key_Escape);
        settle();
        view->servers.editor.reset();
        close_layer<ServerDialog>(view->layers);
        {
            std::lock_guard lock(servers_mutex);
            servers = fixture_servers();
        }
        reload();
        settle();
    }
}

// A confirmation whose subject goes while it is open closes, as its button could only be refused:
// the server (by an event, or a reload after a reconnect that no longer lists it), the channel or
// category, the member, the role, the friend, or the server channel of the messages. One that goes
// beside it leaves the confirmation open.
TEST_F(NavPanelsTest, AConfirmationClosesWhenItsSubjectGoes) {
    open();
    auto event = [&](Json e) { return [this, e] { view->dispatch_server_event(e); }; };
    auto reload = [&] { ASSERT_NO_FATAL_FAILURE(reload_state_now()); };
    auto reload_without = [&](std::int64_t id) { return [this, id] { reload_state_without(id); }; };
    auto members_without = [&](const char* tid) {
        Json members = fixture_servers()[0]["members"];
        members.erase(
            std::find_if(members.begin(), members.end(), [&](const Json& m) { return m["tid"] == tid; }));
        return event({{"t", "members_updated"}, {"server_id", 1}, {"members", members}});
    };
    auto role = [](std::int64_t id) {
        return Json{{"id", id},           {"name", "роль " + std::to_string(id)},
                    {"color", "#aa3355"}, {"position", id},
                    {"perms", 0},         {"hoist", false},
                    {"icon", ""},         {"mentionable", false}};
    };
    auto roles = [&](Json list) {
        return event({{"t", "roles_updated"}, {"server_id", 1}, {"roles", list}});
    };
    // The friends the server lists from now on, heard of through the event that says they changed.
    auto friends_as = [&](std::vector<std::string> tids) {
        return [this, tids] {
            Json friends = Json::array();
            for (const std::string& t : tids) friends.push_back(nav_user(t.c_str(), t.c_str(), t.c_str()));
            server.add_route("GET", std::string(kApi) + "/friends", [friends](const vdrm_test::Request&) {
                return vdrm_test::Response::json({{"friends", friends},
                                                  {"incoming", Json::array()},
                                                  {"outgoing", Json::array()},
                                                  {"presence", Json::object()}});
            });
            view->dispatch_server_event(Json{{"t", "friend_removed"}});
            ASSERT_TRUE(wait([&] {
                std::vector<std::string> now;
                for (const UserBrief& f : view->social.friends) now.push_back(f.tid);
                return now == tids && side_tasks_done();
            }));
        };
    };
    const auto gone_channel = [&](std::int64_t id) {
        return event({{"t", "channel_deleted"}, {"channel_id", id}});
    };
    struct Case {
        const char* what;
        std::function<void()> open_confirmation;
        std::function<void()> beside;
        std::function<void()> removal;
    } cases[] = {
        {"delete server, reloaded", [&] { confirm_delete_server(*view, 1); }, reload_without(3),
         reload_without(1)},
        {"leave server", [&] { confirm_leave_server(*view, 2); },
         event({{"t", "server_deleted"}, {"server_id", 3}}),
         event({{"t", "server_deleted"}, {"server_id", 2}})},
        {"delete channel", [&] { confirm_delete_channel(*view, 101); }, gone_channel(100), gone_channel(101)},
        {"delete category", [&] { confirm_delete_channel(*view, 11); }, gone_channel(10), gone_channel(11)},
        {"kick member", [&] { confirm_kick_member(*view, 1, "100000000000000005"); },
         members_without("100000000000000006"), members_without("100000000000000005")},
        {"delete role",
         [&] {
             roles(Json::array({role(50), role(51)}))();
             confirm_delete_role(*view, 1, 50);
         },
         roles(Json::array({role(50)})), roles(Json::array())},
        {"remove friend",
         [&] {
             confirm_remove_friend(*view, UserBrief{"100000000000000003", "alice", "", "alice", ""});
         },
         friends_as({"100000000000000002", "100000000000000003"}), friends_as({"100000000000000002"})},
        {"delete messages",
         [&] {
             confirm_delete_messages(*view, 100, {1, 2});
         },
         gone_channel(101), gone_channel(100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.open_confirmation();
        settle();
        ASSERT_TRUE(shown("cf"));
        c.beside();
        settle();
        EXPECT_TRUE(shown("cf")) << "something else went";
        c.removal();
        settle();
        EXPECT_FALSE(shown("cf"));
        EXPECT_EQ(find_layer<DeleteConfirmation>(view->layers), nullptr);
        close_all_layers(view->layers);
        {
            std::lock_guard lock(servers_mutex);
            servers = fixture_servers();
        }
        reload();
        settle();
    }
}

// A category the other side deletes is no choice any more: the channel editor's pick of it falls back
// to where the channel is, so nothing unsaved is left that would send it, and the create dialog's
// pick of it goes back to none.
TEST_F(NavPanelsTest, ACategoryThatGoesIsNoLongerTheEditorsOrTheCreateDialogsChoice) {
    open();
    open_server(1);
    auto category_deleted = [&](std::int64_t id) {
        view->dispatch_server_event({{"t", "channel_deleted"}, {"channel_id", id}});
        settle();
    };
    open_create_channel_dialog(*view, 1, "text", std::optional<std::int64_t>(10));
    settle();
    category_deleted(10);
    const auto* d = find_layer<ServerDialog>(view->layers);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(std::holds_alternative<dialog::CreateChannel>(d->kind));
    EXPECT_EQ(std::get<dialog::CreateChannel>(d->kind).parent, std::nullopt);
    EXPECT_NE(element_texts("dlg-cat").find("Без категории"), std::string::npos) << element_texts("dlg-cat");
    close_layer<ServerDialog>(view->layers);

    // Channel 102 is in category 11: picked into another one that goes, it stays where it is.
    {
        std::lock_guard lock(servers_mutex);
        servers = fixture_servers();
    }
    reload_state(*view);
    ASSERT_TRUE(wait([&] { return view->session.reload_task && view->session.reload_task->done(); }));
    ASSERT_EQ(view->servers.find_server(1)->categories.size(), 2u);
    open_channel_editor(*view, 102);
    settle();
    set_editor_category_choice(*view, 10);
    ASSERT_TRUE(editor_has_unsaved_changes(*view));
    category_deleted(10);
    ASSERT_TRUE(view->servers.editor);
    EXPECT_EQ(view->servers.editor->parent, std::optional<std::int64_t>(11));
    EXPECT_FALSE(editor_has_unsaved_changes(*view));
    EXPECT_NE(element_texts("ed-cat").find("Голос"), std::string::npos) << element_texts("ed-cat");
    // Its own category goes: the channel is outside any, and so are the saved and the shown choice.
    category_deleted(11);
    ASSERT_TRUE(view->servers.editor);
    EXPECT_EQ(view->servers.editor->parent, std::nullopt);
    EXPECT_FALSE(editor_has_unsaved_changes(*view));
    EXPECT_NE(element_texts("ed-cat").find("Без категории"), std::string::npos) << element_texts("ed-cat");
    set_editor_category_choice(*view, std::nullopt);
    EXPECT_FALSE(editor_has_unsaved_changes(*view));
}

}  // namespace
}  // namespace tamvex::testing

namespace tamvex::testing {
namespace {

class NavPresenceEvents : public AppFixture {};

TEST_F(NavPresenceEvents, PresenceAndFriendEventsDecideTheShownPresence) {
    make_view();
    view->session.me.tid = "100000000000000001";
    view->session.my_status = "invisible";
    const Json events[] = {
        {{"t", "presence"},
         {"server_id", 1},
         {"online", {"100000000000000001", "100000000000000002", "100000000000000004"}},
         {"statuses", {{"100000000000000002", "dnd"}}}},
        {{"t", "presence"}, {"server_id", 2}, {"online", Json::array()}},
        {{"t", "friend_presence"}, {"tid", "100000000000000003"}, {"online", true}, {"status", "idle"}},
        {{"t", "friend_presence"}, {"tid", "100000000000000005"}, {"online", true}, {"status", "idle"}},
        {{"t", "friend_presence"}, {"tid", "100000000000000005"}, {"online", false}},
    };
    for (const Json& e : events) view->dispatch_server_event(e);
    struct Case {
        const char* tid;
        std::optional<std::int64_t> server;
        const char* want;
    } cases[] = {
        {"100000000000000001", 2, "invisible"},  // the own status, whatever the server's set says
        {"100000000000000002", 1, "dnd"},
        {"100000000000000002", 2, "offline"},
        {"100000000000000002", std::nullopt, "dnd"},  // online in some server
        {"100000000000000004", 1, "online"},
        {"100000000000000003", std::nullopt, "idle"},
        {"100000000000000003", 1, "offline"},
        {"100000000000000005", std::nullopt, "offline"},
        {"100000000000000009", std::nullopt, "offline"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui::user_presence(*view, c.tid, c.server), c.want) << c.tid << " " << c.server.value_or(-1);
}

// A server the user is no longer in keeps no say in a friend's presence: someone last seen online
// there (the set of its last presence event) shows offline once they are offline everywhere else,
// however the server went.
TEST_F(NavPresenceEvents, AServerThatIsGoneTellsNoMoreWhoIsOnline) {
    const std::string gone_friend = "100000000000000002", other = "100000000000000004";
    auto two_servers = [] {
        Json list = Json::array();
        for (std::int64_t id : {1, 2})
            list.push_back({{"id", id},
                            {"name", "s"},
                            {"channels", Json::array()},
                            {"categories", Json::array()},
                            {"members", Json::array()},
                            {"roles", Json::array()}});
        return list;
    };
    struct Case {
        const char* name;
        std::function<void(AppView&)> go;
    } cases[] = {
        {"left, kicked or deleted", [](AppView& v) { remove_server(v, 2, true); }},
        {"missing from the state reply",
         [&](AppView& v) {
             Json list = two_servers();
             list.erase(1);
             apply_state_response(v, Json{{"servers", list}}, v.voice.voice_state_generation,
                                  v.voice.stream_generation, v.social.activity_state.presence_counter);
         }},
    };
    for (const Case& c : cases) {
        make_view();
        view->session.me.tid = "100000000000000001";
        apply_state_response(*view, Json{{"servers", two_servers()}}, view->voice.voice_state_generation,
                             view->voice.stream_generation, view->social.activity_state.presence_counter);
        ASSERT_EQ(view->servers.servers.size(), 2u) << c.name;
        view->dispatch_server_event({{"t", "presence"}, {"server_id", 1}, {"online", {other}}});
        view->dispatch_server_event({{"t", "presence"}, {"server_id", 2}, {"online", {gone_friend}}});
        view->dispatch_server_event({{"t", "friend_presence"}, {"tid", gone_friend}, {"online", false}});
        ASSERT_EQ(ui::user_presence(*view, gone_friend, std::nullopt), "online") << c.name;
        c.go(*view);
        EXPECT_EQ(view->servers.servers.size(), 1u) << c.name;
        EXPECT_EQ(ui::user_presence(*view, gone_friend, std::nullopt), "offline") << c.name;
        EXPECT_EQ(ui::user_presence(*view, other, std::nullopt), "online") << c.name;
    }
}

}  // namespace
}  // namespace tamvex::testing
