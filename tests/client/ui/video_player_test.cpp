// The embedded player on the real web engine, in a shown main window on the X display: its page
// comes from the player's folder, its video from the local server's stand-in.
#include "app/chat/commands.h"
#include "app/chat/state.h"
#include "app/embeds/commands.h"
#include "app/embeds/state.h"
#include "app/layers/layer.h"
#include "app/layers/state.h"
#include "app/nav/commands.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "client/ui/main_window_fixture.h"
#include "program_paths.h"
#include "records/message.h"
#include "tfw/input.h"
#include "tfw/testing/harness.h"
#include "ui/chat/embeds.h"
#include "youtube/web_player_loader.h"

#include <QApplication>
#include <QDateTime>
#include <QImage>
#include <QKeyEvent>
#include <QWidget>

#include <cstdio>
#include <string>

#include <unistd.h>

namespace tamvex::testing {
namespace {

namespace tt = tfw::testing;

constexpr std::int64_t kChannel = 100;
constexpr const char* kVideo = "Ab3_x-9QzK1";

// The engine reads its switches once, when the first player opens: no background requests, every
// request for a host other than loopback sent to the local server (so it shows in its log), and the
// engine's sandbox off only where it cannot run, as root.
void engine_switches(std::uint16_t proxy_port) {
    const std::string flags = "--disable-background-networking --disable-component-update --no-pings "
                              "--disable-domain-reliability --disable-gpu --proxy-server=http://127.0.0.1:" +
                              std::to_string(proxy_port);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1);
    if (::geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
}

class VideoPlayerTest : public MainWindowFixture {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the web engine draws on an X display";
        // Before the application exists: the engine needs a real display.
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        MainWindowFixture::SetUp();
        server.with_model([](vdrm_test::Model& m) { m.messages[kChannel].clear(); });
        ASSERT_TRUE(save_demo_session());
        open_main_window(false);
        view->chat.embeds.thumbnail_origin = server.base_url();
        view->chat.embeds.embed_origin = server.base_url();
        set_web_player_module(TAMVEX_WEB_PLAYER_MODULE);
        view->chat.embeds.make_player_host = web_player_factory(main->window->widget());
        settle();
        ASSERT_TRUE(wait_framed([&] { return view->session.phase == ClientPhase::Main; }));
        open_channel(*view, kChannel);
        ASSERT_TRUE(wait_framed([&] {
            auto it = view->chat.histories.find(kChannel);
            return it != view->chat.histories.end() && it->second.loaded && !it->second.loading;
        }));
        engine_switches(server.port());
    }
    std::int64_t show_video() {
        Message m;
        m.id = 30000;
        m.channel_id = kChannel;
        m.author = "100000000000000002";
        m.display = "Алиса";
        m.content = std::string("смотри https://youtu.be/") + kVideo + "?t=42";
        m.created_at = QDateTime::currentMSecsSinceEpoch();
        upsert_message(view->chat.histories.at(kChannel), std::move(m));
        view->notify();
        settle();
        return 30000;
    }
    std::string card(std::string_view name, std::int64_t message) {
        return std::string(name) + "-" + std::to_string(ui::embed_card_number(message, 0));
    }
    QWidget* player_window() { return win().widget()->findChild<QWidget*>("tamvex-player"); }
    bool player_loaded() {
        const auto& p = view->chat.embeds.youtube_player;
        return p && p->host && p->host->loaded();
    }
    // The window's colour at the middle of the player window, as the X server holds the picture.
    QRgb colour_at_player() {
        QWidget* w = player_window();
        if (!w || !w->isVisible()) return 0;
        const QImage shot = win().widget()->grab().toImage();
        const QPoint mid = w->geometry().center();
        return shot.pixel(int(mid.x() * shot.devicePixelRatio()), int(mid.y() * shot.devicePixelRatio()));
    }
    // What a wait for the window or its picture found when it gave up: whether the player was still
    // there, loaded, placed on its surface or covered (and by which layers), where its window stood
    // and the colour it held.
    std::string player_state() {
        QWidget* w = player_window();
        char colour[16];
        std::snprintf(colour, sizeof colour, "%08x", unsigned(colour_at_player()));
        const auto& p = view->chat.embeds.youtube_player;
        std::string out =
            "player " + std::string(p ? "open" : "closed") + ", loaded " + (player_loaded() ? "yes" : "no");
        if (p)
            out += std::string(", placed ") + (p->placed ? "yes" : "no") + ", covered " +
                   (p->covered ? "yes" : "no");
        out += ", layers:";
        for (const Layer& l : view->layers.open_layers)
            out += " " + std::string(l.kind ? l.kind->element_id : std::string_view("?"));
        out += ", window ";
        if (!w) return out + "gone";
        const QRect g = w->geometry();
        return out + (w->isVisible() ? "shown" : "hidden") + " at " + std::to_string(g.x()) + "," +
               std::to_string(g.y()) + " " + std::to_string(g.width()) + "x" + std::to_string(g.height()) +
               ", colour " + colour;
    }
    // The stand-in video page's green.
    bool stand_in_shown() {
        const QRgb c = colour_at_player();
        return std::abs(qRed(c) - 0x1d) < 8 && std::abs(qGreen(c) - 0x6b) < 8 && std::abs(qBlue(c) - 0x4f) < 8;
    }
    QRect surface_box() {
        const QRectF r = tt::bounds(win(), "yt-surface");
        return r.toRect();
    }
};

TEST_F(VideoPlayerTest, PlaysTheStandInInsideTheWindowFollowsItsSurfaceAndHidesUnderPopups) {
    const std::int64_t id = show_video();
    ASSERT_TRUE(wait_framed([&] { return tt::find(win(), card("yt-frame", id)) != nullptr; }));
    // Nothing of the engine is loaded before a player opens.
    EXPECT_FALSE(web_engine_mapped());
    tt::click(win(), card("yt-frame", id));
    ASSERT_TRUE(wait_framed([&] { return player_loaded(); }));
    EXPECT_TRUE(web_engine_mapped());
    // The frame asked the stand-in for this video from its start.
    const auto embeds = server.requests_to(std::string("/embed/") + kVideo);
    ASSERT_EQ(embeds.size(), 1u) << vdrm_test::describe(server.requests());
    EXPECT_EQ(embeds[0].target, std::string("/embed/") + kVideo +
                                    "?autoplay=1&rel=0&playsinline=1&fs=0&start=42&origin=tamvex-player%3A%2F%2F"
                                    "native-player");
    // In the card: the window stands on the surface and shows the stand-in's page.
    ASSERT_TRUE(wait_framed([&] { return player_window() && player_window()->isVisible(); }))
        << player_state();
    EXPECT_EQ(player_window()->geometry(), surface_box());
    ASSERT_TRUE(wait_framed([&] { return stand_in_shown(); })) << player_state();

    // Enlarged over the chat by its button; the window follows to the overlay's surface.
    tt::click(win(), card("yt-expand", id));
    ASSERT_TRUE(wait_framed([&] { return tt::find(win(), "yt-layer") != nullptr; }));
    EXPECT_EQ(player_window()->geometry(), surface_box());
    EXPECT_GT(player_window()->width(), 900);
    ASSERT_TRUE(wait_framed([&] { return stand_in_shown(); }));
    // The completion popup hides it at once; it comes back where it was once the popup closes.
    const QRect before = player_window()->geometry();
    tfw::TextInput& composer = composer_input(*view);
    composer.focus();
    tt::type(composer, "@");
    ASSERT_TRUE(wait_framed([&] { return view->chat.autocomplete.has_value(); }));
    EXPECT_FALSE(player_window()->isVisible());
    tt::key_input(composer, Qt::Key_Escape);
    composer.set_value("");
    ASSERT_TRUE(wait_framed([&] { return !view->chat.autocomplete.has_value(); }));
    EXPECT_TRUE(player_window()->isVisible());
    EXPECT_EQ(player_window()->geometry(), before);

    // "Свернуть" puts it back into the card, where the profile card hides it.
    tt::click(win(), "yt-shrink");
    ASSERT_TRUE(wait_framed([&] { return tt::find(win(), "yt-layer") == nullptr; }));
    EXPECT_EQ(player_window()->geometry(), surface_box());
    tt::click(win(), "author-av" + std::to_string(id));
    ASSERT_TRUE(wait_framed([&] { return tt::find(win(), "uprof") != nullptr; }));
    EXPECT_FALSE(player_window()->isVisible());
    tt::key(win(), Qt::Key_Escape);
    ASSERT_TRUE(wait_framed([&] { return tt::find(win(), "uprof") == nullptr; }));
    EXPECT_TRUE(player_window()->isVisible());

    // The browser never leaves its page: a navigation elsewhere never reaches the server.
    QWidget* browser = player_window()->findChild<QWidget*>();
    ASSERT_NE(browser, nullptr);
    QWidget* web = nullptr;
    for (QWidget* c : player_window()->findChildren<QWidget*>())
        if (c->metaObject()->indexOfProperty("url") >= 0) web = c;
    ASSERT_NE(web, nullptr);
    web->setProperty("url", QUrl(QString::fromStdString(server.base_url() + "/elsewhere")));
    ASSERT_TRUE(wait_framed([&] { return player_loaded(); }));
    run_until([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_TRUE(server.requests_to("/elsewhere").empty());

    // "В браузере" closes the player and hands the watch page on, with its start.
    tt::click(win(), card("yt-expand", id));
    settle();
    tt::click(win(), "yt-pop-browser");
    settle();
    EXPECT_FALSE(view->chat.embeds.youtube_player.has_value());
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back(), std::string("https://www.youtube.com/watch?v=") + kVideo + "&t=42s");
    ASSERT_TRUE(wait_framed([&] { return player_window() == nullptr; }));

    // Escape inside the browser closes the player; so does Escape on the enlarged player, and its
    // "Закрыть".
    for (int way = 0; way < 3; ++way) {
        tt::click(win(), card("yt-frame", id));
        ASSERT_TRUE(wait_framed([&] { return player_loaded() && player_window() && player_window()->isVisible(); }))
            << way;
        if (way == 0) {
            QWidget* inside = player_window()->findChildren<QWidget*>().value(0);
            ASSERT_NE(inside, nullptr);
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::AltModifier);
            QApplication::sendEvent(inside, &press);
        } else {
            tt::click(win(), card("yt-expand", id));
            settle();
            if (way == 1) tt::key(win(), Qt::Key_Escape);
            else tt::click(win(), "yt-pop-close");
        }
        ASSERT_TRUE(wait_framed([&] { return !view->chat.embeds.youtube_player.has_value(); })) << way;
        ASSERT_TRUE(wait_framed([&] { return player_window() == nullptr; })) << way;
    }
    // Nothing but the local server was asked for anything: a request for any other host would have
    // come here through the proxy switch, with a full address or a tunnel as its target.
    for (const auto& r : server.requests())
        EXPECT_TRUE(r.target.starts_with("/")) << r.method << " " << r.target;
}

}  // namespace
}  // namespace tamvex::testing
