// Stream tile buttons, the voice and stream click actions, the sidebar popups, the tray step and
// the pulse ticker, against an application view with no session.
#include "client/ui/kit_looks.h"
#include "client/ui/view_fixture.h"

#include "app/layers/layer.h"
#include "app/layers/menus.h"
#include "app/layers/popups.h"
#include "app/status/state.h"
#include "app/voice/state.h"
#include "tfw/input.h"
#include "tfw/testing/harness.h"
#include "tfw/virtual_list.h"
#include "ui/kit/badges.h"
#include "ui/kit/frame_boxes.h"
#include "ui/kit/pulse.h"
#include "ui/kit/stream_buttons.h"
#include "ui/kit/tooltips.h"
#include "ui/kit/view_steps.h"

#include <utility>
#include <vector>

namespace tamvex::testing {
namespace {

using namespace std::chrono_literals;

// Fixture whose media hooks only write down what they were asked for, so a test can compare the
// recorded calls with the clicks it made. The lambdas hold `this`, and the answers of `is_watched`
// and `own_share_running` follow the fields as they stand at the time of the call.
class StreamKit : public ViewFixture {
  protected:
    void SetUp() override {
        ViewFixture::SetUp();
        hooks.set_watch_quality = [this](std::uint32_t id, bool low) { quality.emplace_back(id, low); };
        // One id at most counts as watched. With the starting value 0 none of the streams 7, 8 and
        // 9 used below is.
        hooks.is_watched = [this](std::uint32_t id) { return id == watched; };
        hooks.open_overlay_window = [this](std::uint32_t id, std::string title, bool full) {
            overlays.push_back({id, std::move(title), full});
        };
        hooks.open_stream_picker = [this] { ++pickers; };
        hooks.own_share_running = [this] { return sharing; };
        hooks.stop_watching = [this](std::uint32_t id) { stopped.push_back(id); };
    }
    std::optional<std::string> status() { return app->status.status_text; }

    struct Overlay {
        std::uint32_t id;
        std::string title;
        bool fullscreen;
        // Lets EXPECT_EQ compare whole vectors of overlays, so order, id, title and mode are
        // checked together.
        bool operator==(const Overlay&) const = default;
    };
    ui::MediaHooks hooks;
    std::vector<std::pair<std::uint32_t, bool>> quality;
    std::vector<Overlay> overlays;
    std::vector<std::uint32_t> stopped;
    std::uint32_t watched = 0;
    int pickers = 0;
    bool sharing = false;
    int tile_clicks = 0;
};

TEST_F(StreamKit, QualityButtonsAskForTheirLayerAndKeepTheClickFromTheTile) {
    // The low layer is the current one: the 480p button is drawn as selected, and the toggle must
    // ask for the other layer.
    bool low_now = true;
    show([&](AppView&, tfw::Window&) {
        // Counts clicks that bubble up to the tile. No handler in this test stops them, so the
        // count stays 0 only if the kit's own buttons do.
        return tfw::div("tile").row().gap(4).padding(20).on_click([&](tfw::ClickEvent&) { ++tile_clicks; })
            .child(ui::stream_quality_button("Оригинал", "watch-q-src", !low_now, 7, hooks))
            .child(ui::stream_quality_button("480p", "watch-q-low", low_now, 7, hooks))
            .child(ui::stream_quality_toggle(7, low_now, hooks));
    });
    click("watch-q-low-7");
    click("watch-q-src-7");
    click("watch-q-toggle-7");
    // The pairs are stream id and low flag, in click order: 480p asks for true, the original for
    // false, and the toggle turns the current true into false. `low_now` itself does not change,
    // because the hook only records.
    EXPECT_EQ(quality, (std::vector<std::pair<std::uint32_t, bool>>{{7, true}, {7, false}, {7, false}}));
    EXPECT_EQ(tile_clicks, 0);
    EXPECT_EQ(text("watch-q-toggle-7"), "480p");
    const Palette& pal = palette();
    // The selected button carries the accent at 28% opacity while the other has a fully
    // transparent background until the pointer is over it.
    EXPECT_EQ(tfw::to_argb(style("watch-q-low-7").bg.a), tfw::to_argb(with_alpha(pal.accent, 0.28f)));
    EXPECT_EQ(style("watch-q-src-7").bg.a.a, 0.f);
    EXPECT_EQ(bounds("watch-q-low-7").height(), 28);
    tfw::testing::hover(*window, "watch-q-src-7");
    settle();
    EXPECT_EQ(tfw::to_argb(style("watch-q-src-7").bg.a), tfw::to_argb(rgb(0xFFFFFF, 0.15f)));
}

TEST_F(StreamKit, TileIconButtonsPopOutOnlyAWatchedStream) {
    struct Tip {
        const char* id;
        const char* tooltip;
    };
    // An id the function does not know, such as "anything", gets the text of the stop button.
    for (const Tip& t : {Tip{"stream-fullscreen", "На весь экран"}, Tip{"pop-out", "В отдельном окне"},
                         Tip{"stop-watch", "Перестать смотреть"}, Tip{"anything", "Перестать смотреть"}})
        EXPECT_EQ(ui::stream_tile_button_tip(t.id), t.tooltip);

    // Stream 7 has a usable name, stream 8 has a number where the name should be, and stream 9 has
    // no entry at all. The last two must both fall back to the title "Стрим".
    app->voice.streams[7] = Json{{"display", "Аня"}};
    app->voice.streams[8] = Json{{"display", 5}};
    show([&](AppView& app, tfw::Window&) {
        auto button = [&](std::uint32_t stream, const char* id, const char* icon) {
            // `stream` and `id` are copied because they are parameters of `button`, which has
            // returned long before the click comes.
            return ui::stream_tile_icon_button(stream, id, icon).on_click([&, stream, id](tfw::ClickEvent& e) {
                // Here the caller keeps the click from the tile. `ui::stream_tile_click` gets no
                // event, so it could not do so itself.
                e.stop_propagation();
                ui::stream_tile_click(app, hooks, id, stream);
            });
        };
        return tfw::div("tile").row().padding(20).on_click([&](tfw::ClickEvent&) { ++tile_clicks; })
            .child(button(7, "pop-out", "pip"))
            .child(button(7, "stream-fullscreen", "fullscreen"))
            .child(button(8, "pop-out", "pip"))
            .child(button(9, "pop-out", "pip"))
            .child(button(9, "stop-watch", "close"));
    });
    EXPECT_EQ(bounds("pop-out-7").size(), QSizeF(28, 28));
    click("pop-out-7");  // not watched (it has just stopped): nothing
    EXPECT_TRUE(overlays.empty());
    watched = 7;
    click("pop-out-7");
    click("stream-fullscreen-7");
    watched = 8;
    click("pop-out-8");
    watched = 9;
    click("pop-out-9");
    // Four entries for five clicks: the first click came while nothing was watched. Only the
    // fullscreen button sets the last field.
    EXPECT_EQ(overlays, (std::vector<Overlay>{{7, "Аня", false}, {7, "Аня", true}, {8, "Стрим", false}, {9, "Стрим", false}}));
    click("stop-watch-9");
    EXPECT_EQ(stopped, std::vector<std::uint32_t>{9});
    EXPECT_EQ(tile_clicks, 0);
    tfw::testing::hover(*window, "pop-out-7");
    settle();
    EXPECT_EQ(tfw::to_argb(style("pop-out-7").bg.a), tfw::to_argb(rgb(0xFFFFFF, 0.18f)));
}

TEST_F(StreamKit, ScreenShareButtonsOfTheSidebarAndTheStage) {
    sharing = true;
    // While a share runs, the sidebar button neither opens the picker nor sets a status text. The
    // stage button, told by its last argument that a share runs, reports that it stopped.
    ui::side_screen_share_click(*app, hooks);
    EXPECT_EQ(pickers, 0);
    EXPECT_FALSE(status().has_value());
    ui::stage_screen_share_click(*app, hooks, true);
    EXPECT_EQ(status(), "Демонстрация остановлена");
    sharing = false;
    ui::side_screen_share_click(*app, hooks);
    ui::stage_screen_share_click(*app, hooks, false);
    // One picker from each button, now that no share runs.
    EXPECT_EQ(pickers, 2);
}

TEST_F(StreamKit, SidebarPopupsIgnoreTheClickThatClosedThem) {
    // A layer id of 0 means that no such popup is open.
    const auto open = [&] { return layer_id<StatusPopup>(app->layers) != 0; };
    toggle_own_status_popup(*app);
    ASSERT_TRUE(open());
    toggle_own_status_popup(*app);  // open: closes without a wait
    EXPECT_FALSE(open());
    // An outside press closed it: 349 ms later the click is ignored, at 350 ms it opens.
    stamp_close_guard(app->layers, kOwnStatusLayer, 0, app->now());
    // The clock is virtual, so the edge is hit exactly: 349 ms is still inside the guard, and the
    // further 1 ms makes 350, where the click counts again.
    clock.advance(349ms);
    toggle_own_status_popup(*app);
    EXPECT_FALSE(open());
    clock.advance(1ms);
    toggle_own_status_popup(*app);
    EXPECT_TRUE(open());
    // The guard of another popup, or of an item, does not hold this one.
    stamp_close_guard(app->layers, kVoiceInfoLayer, 3, app->now());
    // No time has passed since the stamp, so a guard matched by layer alone would swallow this
    // click. It was stamped for item 3, and the popup opens.
    toggle_voice_info_popup(*app, QPointF(30, 40));
    EXPECT_EQ(app->voice.connection_popup_open, 1u);
}

TEST_F(StreamKit, TheConnectionInfoPopupAnchorsAboveItsElementOnceLaidOut) {
    // A reference to the live memory, not a copy: the checks below read what each toggle has just
    // written.
    const SidebarPopups& popups = layer_memory(app->layers).sidebar_popups;
    toggle_voice_info_popup(*app, QPointF(33, 44));  // never laid out: at the click
    EXPECT_EQ(std::pair(popups.info_x, popups.info_y), std::pair(33.f, 44.f));
    EXPECT_NE(app->voice.connection_popup_open, 0u);
    show([&](AppView& app, tfw::Window&) {
        tfw::Element info = tfw::div("voice-connection-info");
        // Marks the element whose box is wanted. The box is known only after layout, which is why
        // the parent's `on_layout` below does the recording.
        ui::record_box(info, ui::FrameBox::VoiceInfo);
        return tfw::div("side")
            .padding(100, 0, 0, 20)
            .on_layout([&app](const QRectF&) { ui::record_frame_boxes(app); })
            .child(
                info.w(120).h(20).on_click([&](tfw::ClickEvent& e) { toggle_voice_info_popup(app, e.pos); }));
    });
    click("voice-connection-info");  // closes, keeping the new anchor
    EXPECT_EQ(app->voice.connection_popup_open, 0u);
    // The parent's padding is 100 at the top and 20 on the left, so the element starts at (20,
    // 100). The anchor is its left edge and 8 above its top: 100 - 8 = 92.
    EXPECT_EQ(std::pair(popups.info_x, popups.info_y), std::pair(20.f, 92.f));
}

TEST_F(StreamKit, TheTrayStepEndsWhenTheUserLeavesVoice) {
    // The step returns whether it wants to run again: false without a voice channel, true in one,
    // and false once the channel is reset.
    EXPECT_FALSE(ui::tick_tray_voice_state(*app));
    app->voice.voice_channel = 5;
    EXPECT_TRUE(ui::tick_tray_voice_state(*app));
    app->voice.voice_channel.reset();
    EXPECT_FALSE(ui::tick_tray_voice_state(*app));
}

TEST_F(StreamKit, APackShortcutClearsASearchUnderWayAndScrollsToThePack) {
    tfw::TextInput search;
    tfw::VirtualList sections(false);
    show([&](AppView& app, tfw::Window&) {
        return tfw::div("xp").col().w(300).h(400)
            .child(tfw::input(search).id("xp-search").h(30))
            .child(tfw::div("xp-pk-10").size(24).on_click([&](tfw::ClickEvent&) {
                ui::jump_to_sticker_pack(app, search, sections, 10);
            }))
            .child(tfw::virtual_list(
                       "xp-body", sections, 40, [](std::size_t i) { return std::uint64_t(i); },
                       [](std::size_t i) { return tfw::div(tfw::idf("xp-sec-", i)).h(50); }, 50)
                       .flex1());
    });
    struct Case {
        const char* query;
        const char* after;
    };
    // An empty field stays empty, and one with only blanks is no search, so its text is left
    // alone. Only "кот" counts as a search under way and is cleared.
    for (const Case& c : {Case{"", ""}, Case{"  \t ", "  \t "}, Case{"кот", ""}}) {
        search.set_value(c.query);
        // Back to the top before each case. Without this the second case would start at section 10
        // and pass even if the click did nothing.
        sections.scroll_to(0);
        redraw();
        ASSERT_EQ(sections.first_visible(), 0u);
        click("xp-pk-10");
        settle();
        EXPECT_EQ(search.value(), c.after) << c.query;
        EXPECT_EQ(sections.first_visible(), 10u) << c.query;
    }
}

TEST_F(StreamKit, ThePulseTickerRedrawsOnlyWhenABadgeAskedAndMotionIsAllowed) {
    tfw::set_animations_suppressed(false);  // reduced motion is the last case
    // These flags belong to the process, so the reference shows what the root render, the badge
    // and the ticker write.
    ui::PulseFlags& f = ui::pulse_flags();
    const auto tasks = app->tasks.size();
    ui::pulse_root_render(*app, true);
    ui::pulse_root_render(*app, true);
    // Two root renders add one task, since the second finds the ticker already started.
    EXPECT_EQ(app->tasks.size(), tasks + 1);  // one ticker in the process
    EXPECT_TRUE(f.allowed);
    clock.run_posted();

    // A turn that asks for no frame also ends the ticker: nothing wakes an idle window.
    struct Case {
        const char* name;
        bool active, animations_on, badge_drawn, redraws;
    };
    // The middle cases each take away one condition: the badge, the active window, the theme's
    // animations, the system's motion. The last repeats the first, to show that a ticker that has
    // ended can be started again.
    const Case cases[] = {
        {"badge on screen", true, true, true, true},
        {"nothing pulsing", true, true, false, false},
        {"window not active", false, true, true, false},
        {"animations off", true, false, true, false},
        {"reduced motion", true, true, true, false},
        {"badge on screen again", true, true, true, true},
    };
    for (const Case& c : cases) {
        theme_state().animations_on = c.animations_on;
        tfw::set_animations_suppressed(std::string_view(c.name) == "reduced motion");
        ui::pulse_root_render(*app, c.active);
        // Cleared after the root render and before the badge is laid out, so a request left from
        // the case before cannot count for this one.
        f.redraw_requested = false;
        float opacity = 1.f;  // the badge's breathing dot
        if (c.badge_drawn)
            opacity = tfw::testing::lay_out(tfw::div().child(ui::live_badge(false)), 200, 40)
                          ->first->first->cs->opacity;
        if (!f.allowed) {
            EXPECT_EQ(opacity, 1.f) << c.name;  // drawn opaque
        }
        // Gives the ticker its first turn, and `before` is read only afterwards. What is counted
        // is then the redraw of the 66 ms step alone.
        clock.run_posted();
        const auto before = app->render_requests;
        clock.advance(66ms);
        EXPECT_EQ(app->render_requests > before, c.redraws) << c.name;
        EXPECT_EQ(f.ticker_started.load(), c.redraws) << c.name;
        clock.run_posted();
        // A full second, many ticker periods long, must bring no further request.
        if (!c.redraws) {
            const auto after = app->render_requests;
            clock.advance(1s);
            EXPECT_EQ(app->render_requests, after) << c.name;
        }
    }
    // A frame with no pulsing badge ends the ticker its root render started within its own turn:
    // no timer is left to wake the window 66 ms later.
    f.redraw_requested = false;
    // Lets the ticker of the last case run out, because the check that follows needs a start with
    // none running.
    clock.advance(66ms);
    ASSERT_FALSE(f.ticker_started);
    const auto timers = clock.pending_timers();
    ui::pulse_root_render(*app, true);
    // Runs what is due now without moving the time, so the ticker gets its turn but no 66 ms wait
    // can elapse.
    clock.advance(0ms);
    EXPECT_FALSE(f.ticker_started);
    EXPECT_EQ(clock.pending_timers(), timers);
    theme_state().animations_on = true;
    app.reset();  // the ticker ends with the view
    // Three periods of 66 ms make 198, so a ticker that outlived the view would have come round
    // within these 200 ms.
    clock.advance(200ms);
}

}  // namespace
}  // namespace tamvex::testing
