// The pop-out window of a watched stream, opened from the stream's tile on the voice stage.
#include "app/layers/confirmation.h"
#include "app/layers/layer.h"
#include "app/layers/popups.h"
#include "app/layers/state.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "app/streams/state.h"
#include "app/voice/state.h"
#include "client/ui/view_fixture.h"
#include "ui/menus/context_menu.h"
#include "ui/root_view.h"
#include "ui/streams/pop_out.h"
#include "ui/voice/voice_stage.h"

#include <QApplication>
#include <QTest>

#include <functional>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

namespace tamvex::testing {
namespace {

constexpr std::int64_t kVoiceChannel = 500;
namespace t = tfw::testing;

std::shared_ptr<const WatchFrame> solid_frame(std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    auto f = std::make_shared<WatchFrame>();
    f->width = 32;
    f->height = 18;
    for (int i = 0; i < 32 * 18; ++i) f->bgra.insert(f->bgra.end(), {b, g, r, 255});
    return f;
}

class StreamPopOut : public ViewFixture {
  protected:
    void SetUp() override {
        ViewFixture::SetUp();
        app->session.me.tid = "100000000000000001";
        VoiceMember streamer;
        streamer.user.tid = "100000000000000002";
        streamer.user.login = "alisa";
        streamer.stream_id = 7;
        app->voice.voice_states[kVoiceChannel] = {streamer};
        app->voice.streams[7] = Json{
            {"id", 7}, {"channel_id", kVoiceChannel}, {"tid", "100000000000000002"}, {"display", "Алиса"}};
        receiver = std::make_shared<WatchReceiver>(7, 0);
        app->streams.watched[7] = receiver;
        show([](AppView& a, tfw::Window& w) { return ui::render_voice_stage(a, w, kVoiceChannel); });
    }
    void TearDown() override {
        for (StreamWindow* w : ui::open_stream_windows()) w->window().close();
        QCoreApplication::processEvents();
        ViewFixture::TearDown();
    }
    // The one pop-out window open now, settled; null when there is none or more than one.
    StreamWindow* only_window() {
        QCoreApplication::processEvents();
        auto open = ui::open_stream_windows();
        if (open.size() != 1) return nullptr;
        t::settle(open[0]->window());
        return open[0];
    }
    std::shared_ptr<WatchReceiver> receiver;
};

TEST_F(StreamPopOut, TheTileOpensAWindowThatFollowsTheStreamAndClosesWithoutStoppingIt) {
    click("pop-out-7");
    StreamWindow* win = only_window();
    ASSERT_NE(win, nullptr) << "one window per click";
    EXPECT_FALSE(win->view().opened_fullscreen);
    EXPECT_EQ(win->window().options().app_id, "TamvexOverlay");
    EXPECT_EQ(win->window().options().min_size, QSize(320, 180));
    EXPECT_EQ(t::text_of(win->window(), "ov-caption"), "Алиса") << "the stream record's display name";
    EXPECT_EQ(t::text_of(win->window(), "ov-surface"), "Ожидание кадра…");

    receiver->store_frame(solid_frame(0, 0, 220));
    win->refresh();
    t::settle(win->window());
    const QImage shot = t::render(win->window());
    EXPECT_NEAR(shot.pixelColor(shot.width() / 2, shot.height() / 2).red(), 220, 8);

    t::key(win->window(), Qt::Key_Escape);
    // The window closes after the key's dispatch, and is dropped after its close.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(ui::open_stream_windows().empty()) << "a closed window is dropped";
    EXPECT_TRUE(receiver->running()) << "closing the window never stops watching";
    EXPECT_TRUE(app->streams.watched.contains(7));
}

TEST_F(StreamPopOut, TheFullScreenButtonOpensAFullScreenWindowWithoutItsToggle) {
    click("stream-fullscreen-7");
    StreamWindow* win = only_window();
    ASSERT_NE(win, nullptr);
    EXPECT_TRUE(win->view().opened_fullscreen);
    EXPECT_FALSE(t::find(win->window(), "ov-fullscreen"));
    EXPECT_TRUE(t::find(win->window(), "ov-close"));
    // Escape closes it whatever the modifiers.
    t::key(win->window(), Qt::Key_Escape, Qt::ShiftModifier);
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(ui::open_stream_windows().empty());
}

// The window outlives the watch (it does not own it), but not its picture. A log-out ends the watch
// too: the next account finds the window saying the stream ended, not the old account's stream.
TEST_F(StreamPopOut, AWatchThatEndsLeavesTheWindowOpenSayingSo) {
    struct Case {
        const char* name;
        std::function<void()> end;
    };
    const Case cases[] = {
        {"the watch stopped", [&] { receiver->stop_with_reason("Просмотр остановлен"); }},
        {"a log-out",
         [&] {
             log_out(*app);
             settle();
         }},  // last: it ends the call the tile is in
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (StreamWindow* w : ui::open_stream_windows()) w->window().close();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        receiver = std::make_shared<WatchReceiver>(7, 0);
        app->streams.watched[7] = receiver;
        redraw();
        click("pop-out-7");
        StreamWindow* win = only_window();
        ASSERT_NE(win, nullptr);
        receiver->store_frame(solid_frame(0, 0, 220));
        win->refresh();
        t::settle(win->window());
        const auto red_at_centre = [&] {
            const QImage shot = t::render(win->window());
            return shot.pixelColor(shot.width() / 2, shot.height() / 2).red();
        };
        ASSERT_NEAR(red_at_centre(), 220, 8);
        c.end();
        win->refresh();
        t::settle(win->window());
        EXPECT_FALSE(receiver->running());
        EXPECT_EQ(t::text_of(win->window(), "ov-surface"), "Трансляция завершена");
        EXPECT_LT(red_at_centre(), 40) << "the stream's picture still shows";
        EXPECT_EQ(ui::open_stream_windows().size(), 1u);
    }
}

// Whether the program ends is the main window's affair alone (Qt judges the last window only inside
// its run loop): hidden in the notification area, it stays while the user closes the pop-out, the
// call going on; closed for good (no notification area), it ends the program though a pop-out is
// still open, which would otherwise live on with no way back to the main window.
TEST_F(StreamPopOut, OnlyTheMainWindowsCloseEndsTheProgram) {
    for (const bool main_hidden : {true, false}) {
        SCOPED_TRACE(main_hidden ? "the pop-out closed, the main window hidden" : "the main window closed");
        show([](AppView& a, tfw::Window& w) { return ui::render_voice_stage(a, w, kVoiceChannel); });
        click("pop-out-7");
        StreamWindow* win = only_window();
        ASSERT_NE(win, nullptr);
        if (!main_hidden) window->widget()->show();
        int last = 0;
        const auto counted = QObject::connect(qApp, &QGuiApplication::lastWindowClosed, [&last] { ++last; });
        QTimer::singleShot(0, [&, win] {
            if (main_hidden)
                t::click(win->window(), "ov-close");
            else
                window->widget()->close();
            QCoreApplication::exit(0);
        });
        QCoreApplication::exec();
        QObject::disconnect(counted);
        EXPECT_EQ(last, main_hidden ? 0 : 1);
        for (StreamWindow* w : ui::open_stream_windows()) w->window().close();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        EXPECT_TRUE(receiver->running()) << "closing a window never stops watching";
    }
}

// A press in the pop-out is one beside the main window's popups: they close as a press beside them
// there would (the context menu by its own rule), a dialog stays; the keys are the pop-out's, so
// Escape closes it and not the dialog.
TEST_F(StreamPopOut, APressInThePopOutClosesTheMainWindowsPopupsAndTakesTheKeys) {
    app->session.phase = ClientPhase::Main;
    show([](AppView& a, tfw::Window& w) { return ui::render_root_view(a, w); });
    struct Case {
        const char* name;
        const char* panel;
        std::function<void()> open;
    };
    const Case cases[] = {
        {"the image menu", "imenu",
         [&] {
             open_layer(app->layers, ImageMenu{"http://127.0.0.1:9/p.png", "p.png", 200, 200});
         }},
        {"a context menu", "ctx-menu",
         [&] {
             MenuAnchor at;
             at.x = 100, at.y = 100;
             ui::open_context_menu(*app, {CtxMenuItem::row("copy", "Копировать", [] {})}, at, "k", 7);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QApplication::setActiveWindow(window->widget());
        c.open();
        open_layer(app->layers, DeleteConfirmation{});
        settle();
        ASSERT_TRUE(shown(c.panel) && shown("cf"));
        ui::open_watched_stream_window(*app, 7, "Алиса", false);
        StreamWindow* win = only_window();
        ASSERT_NE(win, nullptr);
        QApplication::setActiveWindow(win->window().widget());
        t::click(win->window(), "ov-surface");
        settle();
        EXPECT_FALSE(shown(c.panel)) << "the popup stays open beside a press in another window";
        EXPECT_EQ(app->layers.open_layers.size(), 1u);
        EXPECT_TRUE(shown("cf")) << "a dialog closes by its own controls only";
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->window(), win->window().widget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        settle();
        EXPECT_TRUE(ui::open_stream_windows().empty()) << "Escape in the pop-out closes it";
        EXPECT_TRUE(shown("cf")) << "and nothing of the main window";
        close_layer<DeleteConfirmation>(app->layers);
        settle();
    }
}

TEST_F(StreamPopOut, AnUnwatchedStreamOpensNothing) {
    app->streams.watched.clear();
    ui::open_watched_stream_window(*app, 7, "Алиса", false);
    ui::open_watched_stream_window(*app, 99, "Стрим", true);
    EXPECT_TRUE(ui::open_stream_windows().empty());
}

}  // namespace
}  // namespace tamvex::testing
