// The animations through the program's own frame path: animations on, the window's frame timer and
// the application's scheduler on the real clock, and no frame forced by the test. Each kind must
// come to rest by itself, at the picture it has with no motion at all.
#include "app/chat/commands.h"
#include "app/chat/state.h"
#include "app/layers/commands.h"
#include "app/layers/layer.h"
#include "app/layers/menus.h"
#include "app/layers/popups.h"
#include "app/nav/commands.h"
#include "app/picker/commands.h"
#include "app/picker/layer.h"
#include "app/prefs/commands.h"
#include "app/servers/commands.h"
#include "app/servers/editor.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/settings/commands.h"
#include "app/status/state.h"
#include "app/voice/state.h"
#include "client/ui/main_window_fixture.h"
#include "platform/audio_backend/sim_audio.h"
#include "server/test_server.h"
#include "tasks/qt_scheduler.h"
#include "tfw/input.h"
#include "tfw/testing/harness.h"
#include "tfw/window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tamvex::testing {
namespace {

using namespace std::chrono_literals;
namespace tt = tfw::testing;
using vdrm_test::Json;

class RealClockMotion : public MainWindowFixture {
  protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        tfw::set_animations_suppressed(false);
    }
    void TearDown() override {
        tfw::set_animations_suppressed(true);
        MainWindowFixture::TearDown();
    }
    // Signs in on the real clock: the main phase, connected.
    bool sign_in(bool hidden = true) {
        if (!save_demo_session()) return false;
        open_main_window(hidden);
        return real_until(
            [&] { return view->session.phase == ClientPhase::Main && view->session.connected; });
    }
    // Opens the first server's text channel: its history loaded and its composer shown.
    bool open_text_channel() {
        open_channel(*view, 100);
        return real_until([&] {
            const auto it = view->chat.histories.find(100);
            return it != view->chat.histories.end() && it->second.loaded && shown("composer-input");
        });
    }
    // Puts Alice in the voice channel. The test says who is in it: the server's own list would have
    // only the user once the stage joins.
    void seat_alice_in(std::int64_t voice_channel) {
        server.hub().set_announce_voice(false);
        Json alice;
        server.with_model([&](vdrm_test::Model& m) { alice = m.user_brief("100000000000000002"); });
        alice["tid"] = "100000000000000002";
        alice["stream_id"] = 2;
        server.hub().broadcast({{"t", "voice_state"},
                                {"channels", {{std::to_string(voice_channel), Json::array({alice})}}},
                                {"since", Json::object()}});
    }
    // The event loop for a real while.
    static void spin(int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    bool real_until(const std::function<bool()>& done, int ms = 20000) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms) return false;
            spin(5);
        }
        return true;
    }
    // Waits until the window has built no frame and stepped no look for 150 ms; false when it
    // never rests.
    // `looks`: steps of looks count too (a motion that runs forever, as the typing dots, not).
    bool rests(int ms = 3000, bool looks = true) {
        QElapsedTimer t, still;
        t.start();
        still.start();
        const auto drawn = [&] {
            return main->window->frames_built() + (looks ? main->window->look_steps() : 0);
        };
        auto built = drawn();
        // 150 ms without a step is not enough on its own: a process kept off its core that long
        // comes back with the step due and its event loop not yet run. The window says whether
        // anything is still to come.
        while (still.elapsed() < 150 || (looks && !main->window->at_rest())) {
            if (t.elapsed() > ms) return false;
            spin(5);
            if (drawn() != built) built = drawn(), still.restart();
        }
        return true;
    }
    // The window's picture as it is, and as the same state draws with no motion at all.
    void expect_at_rest(const char* what) {
        const QImage now = tt::render(*main->window);
        tfw::set_animations_suppressed(true);
        main->window->run_frame();
        const QImage still = tt::render(*main->window);
        tfw::set_animations_suppressed(false);
        main->window->run_frame();
        ASSERT_EQ(now.size(), still.size());
        int differ = 0;
        QRect where;
        for (int y = 0; y < now.height(); ++y)
            for (int x = 0; x < now.width(); ++x)
                if (now.pixel(x, y) != still.pixel(x, y)) ++differ, where |= QRect(x, y, 1, 1);
        EXPECT_LT(differ, 40) << what << ": the picture at rest is not the motion's end, at " << where.x()
                              << "," << where.y() << " " << where.width() << "x" << where.height();
    }
    void post_as(const std::string& tid, const std::string& content) {
        Json event;
        server.with_model([&](vdrm_test::Model& m) {
            const Json msg = m.new_message(100, tid, content, QDateTime::currentMSecsSinceEpoch());
            m.messages[100].push_back(msg);
            event = Json{{"t", "message_new"}, {"message", msg}, {"server_id", 1}};
        });
        server.hub().broadcast(event);
    }

    // The window's picture painted whole, over a colour no part of it has.
    QImage whole_paint() {
        tfw::Window& w = *main->window;
        const QSize size = w.widget()->size();
        QImage img(size, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::magenta);
        w.repaint_part(img, QRect(QPoint(0, 0), size));
        return img;
    }
    // Pixels of two pictures more than a level apart in a channel: Qt's raster engine may leave
    // the last column of a part it paints a level off a whole paint, a partial frame's as well.
    static int differing(const QImage& a, const QImage& b) {
        int n = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x) {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                n += std::abs(qRed(p) - qRed(q)) > 1 || std::abs(qGreen(p) - qGreen(q)) > 1 ||
                     std::abs(qBlue(p) - qBlue(q)) > 1;
            }
        return n;
    }

    // A call on the null sound device while it lives.
    struct QuietCall {
        QuietCall() { set_audio_backend(make_null_backend()); }
        ~QuietCall() { set_audio_backend(nullptr); }
    };

    QtScheduler real;
    ScopedUiScheduler use_real{real};
};

TEST_F(RealClockMotion, EveryKindComesToRestAtItsEndWithNoFrameForced) {
    ASSERT_TRUE(sign_in()) << "signed in";
    ASSERT_TRUE(open_text_channel()) << "the channel open";
    ASSERT_TRUE(rests());

    struct Case {
        const char* kind;
        std::function<void()> start;
        std::function<bool()> shows;  // the state the motion leads to is in the frame
    };
    const auto msg_count = [&] {
        const auto it = view->chat.histories.find(100);
        return it == view->chat.histories.end() ? std::size_t(0) : it->second.messages.size();
    };
    const auto last_id = [&] { return view->chat.histories.at(100).messages.back().id; };
    const auto escape = [&] { tt::key(*main->window, Qt::Key_Escape); };
    std::size_t before = 0;
    const Case cases[] = {
        {"a message from another member",
         [&] {
             before = msg_count();
             post_as("100000000000000002", "сообщение из теста");
         },
         [&] { return msg_count() == before + 1; }},
        {"an own message",
         [&] {
             before = msg_count();
             tfw::TextInput& in = composer_input(*view);
             tt::type(in, "own message");
             tt::key_input(in, Qt::Key_Return);
         },
         [&] { return msg_count() == before + 1 && view->chat.text_sends.empty(); }},
        {"a toast", [&] { view->set_status_text("Проверка уведомления"); }, [&] { return shown("toast"); }},
        {"the message menu", [&] { open_message_menu(*view, 100, last_id(), 600, 400, std::nullopt); },
         [&] { return find_layer<MessageMenu>(view->layers) != nullptr; }},
        {"the message menu closes", escape, [&] { return find_layer<MessageMenu>(view->layers) == nullptr; }},
        {"a dialog", [&] { open_create_channel_dialog(*view, 1, "text", std::nullopt); },
         [&] { return shown("dlg-cat"); }},
        {"the dialog closes", escape, [&] { return !shown("dlg-cat"); }},
        {"the picker",
         [&] {
             toggle_expression_picker(*view, PickerTab::Emoji, PickerAnchor::composer(),
                                      layer_memory(view->layers).composer_bounds);
         },
         [&] { return find_layer<ExpressionPicker>(view->layers) != nullptr; }},
        {"the picker's tab", [&] { set_picker_tab(*view, PickerTab::Stickers); }, [] { return true; }},
        {"the picker closes", [&] { close_expression_picker(*view, true); },
         [&] { return find_layer<ExpressionPicker>(view->layers) == nullptr; }},
        {"the settings window", [&] { open_settings(*view, SettingsSection::Profile); },
         [&] { return shown("settings"); }},
        {"the settings window's section cross-fade",
         [&] { open_settings(*view, SettingsSection::Interface); }, [] { return true; }},
        {"the settings window closes", [&] { close_settings(*view); }, [&] { return !shown("settings"); }},
        {"the server editor", [&] { open_server_editor(*view, 1, 0); }, [&] { return shown("ed-tab-1"); }},
        {"the server editor's tab cross-fade", [&] { tt::click(*main->window, "ed-tab-1"); },
         [] { return true; }},
        {"the unsaved-changes bar",
         [&] {
             escape();
             open_channel_editor(*view, 100);
             toggle_editor_readonly(*view);
         },
         [&] { return shown("ub-reset"); }},
        {"a refused close shakes the unsaved-changes bar", escape, [&] { return shown("ub-reset"); }},
        {"the editor closes once reset",
         [&] {
             tt::click(*main->window, "ub-reset");
             escape();
         },
         [&] { return !shown("ub-reset") && !shown("ed-tab-1"); }},
        {"the chat's cross-fade to another channel", [&] { open_channel(*view, 103); },
         [&] {
             const auto it = view->chat.histories.find(103);
             return it != view->chat.histories.end() && it->second.messages.size() >= 50;
         }},
        {"the chat's smooth scroll",
         [&] {
             // A notched wheel: its steps glide.
             const QRectF list = tt::bounds(*main->window, "chat-list");
             QWidget* c = main->window->widget();
             QWheelEvent ev(list.center(), c->mapToGlobal(list.center()), QPoint(), QPoint(0, 360),
                            Qt::NoButton, {}, Qt::NoScrollPhase, false);
             QApplication::sendEvent(c, &ev);
         },
         [] { return true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const auto built = main->window->frames_built();
        c.start();
        view->notify();
        ASSERT_TRUE(real_until(c.shows, 5000)) << "the state never came";
        ASSERT_TRUE(rests()) << "the window never came to rest";
        EXPECT_GT(main->window->frames_built(), built);
        expect_at_rest(c.kind);
    }
}

// The title bar's minimise asks the window system, which may not carry it out (an X display with
// no window manager, as here): the window stays on the screen, and what moves in it goes on by
// itself. The chat's fade into another channel, and into the first one after a new sign-in, reach
// their end with no input to bring frames.
TEST_F(RealClockMotion, AMinimiseLeftUndoneStopsNoMotion) {
    ASSERT_TRUE(sign_in(false)) << "signed in";
    ASSERT_TRUE(open_text_channel()) << "the channel open";
    ASSERT_TRUE(rests());
    tt::click(*main->window, "tb-min");
    ASSERT_TRUE(main->window->widget()->isMinimized());
    ASSERT_TRUE(main->window->widget()->windowHandle()->isExposed()) << "the window left the screen";
    const auto history_of = [&](std::int64_t channel) {
        const auto it = view->chat.histories.find(channel);
        return it != view->chat.histories.end() && it->second.loaded;
    };
    struct Case {
        const char* what;
        std::function<void()> start;
        std::function<bool()> shows;
    };
    const Case cases[] = {
        {"another channel", [&] { open_channel(*view, 103); }, [&] { return history_of(103); }},
        {"back to the first", [&] { open_channel(*view, 100); }, [&] { return history_of(100); }},
        {"the first channel after a new sign-in",
         [&] {
             log_out_from_settings(*view);
             ASSERT_TRUE(real_until([&] { return shown("login-go"); }));
             tt::click(*main->window, "login-go");
             ASSERT_TRUE(real_until([&] { return view->session.login_state.code.has_value(); }));
             ASSERT_TRUE(server.approve_device_login(*view->session.login_state.code, "100000000000000001"));
         },
         [&] {
             const auto open = view->servers.current_channel;
             return view->session.phase == ClientPhase::Main && open && history_of(*open) &&
                    shown("composer-input");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto built = main->window->frames_built();
        c.start();
        ASSERT_TRUE(real_until(c.shows, 8000)) << "the state never came";
        ASSERT_TRUE(rests()) << "the window never came to rest";
        EXPECT_GT(main->window->frames_built(), built + 2) << "no frame came by itself";
        expect_at_rest(c.what);
    }
}

// What moves for as long as something lasts out there (a member speaks, a stream runs, a member
// types): it keeps drawing new frames while it lasts, each one changing what is drawn, and once it
// ends the window comes to rest at the picture it has with no motion at all.
TEST_F(RealClockMotion, LiveIndicatorsMoveOnlyWhileTheyLast) {
    constexpr std::int64_t kVoice = 102;  // the first server's voice channel
    // Alice sits in the voice channel, whose stage is open; no running time is shown.
    ASSERT_TRUE(sign_in());
    seat_alice_in(kVoice);
    open_channel(*view, kVoice);
    ASSERT_TRUE(real_until([&] { return shown("voice-card-2"); })) << "the voice stage";
    ASSERT_TRUE(rests());

    const auto node = [&](std::string_view id) { return tt::find(*main->window, id); };
    struct Case {
        const char* kind;
        std::function<void()> start;
        std::function<void()> keep;  // while it lasts, every 100 ms
        // What moves, read from the last frame; none while it is not drawn.
        std::function<std::optional<float>()> look;
        std::function<void()> end;
        int rest_ms;  // how long the end may take
    };
    const Case cases[] = {
        {"a member's speaking rings", [] {},
         // Loud and soft by turns, as a voice is.
         [&, loud = false]() mutable {
             loud = !loud;
             server.hub().broadcast({{"t", "speaking"},
                                     {"channel_id", kVoice},
                                     {"tid", "100000000000000002"},
                                     {"level", loud ? 0.6 : 0.02}});
         },
         [&]() -> std::optional<float> {
             const tfw::Node* card = node("voice-card-2");
             if (!card || card->style.border_color.a < 0.4f) return std::nullopt;  // unlit
             return card->style.border_color.a;
         },
         [] {},
         // The level falls off 700 ms after the last report, then fades out.
         4000},
        {"the LIVE badge of a stream",
         [&] {
             server.hub().broadcast(
                 {{"t", "media_started"},
                  {"stream",
                   {{"id", 77}, {"tid", "100000000000000002"}, {"channel_id", kVoice}, {"kind", "screen"}}}});
         },
         [] {},
         [&]() -> std::optional<float> {
             const tfw::Node* chip = node("voice-card-live-2");
             if (!chip || !chip->last || !chip->last->first) return std::nullopt;
             return chip->last->first->cs->opacity;  // the badge's breathing dot
         },
         [&] {
             server.hub().broadcast({{"t", "media_ended"}, {"stream_ids", Json::array({77})}});
         },
         1000},
        {"the typing dots",
         [&] {
             open_channel(*view, 100);
             server.hub().broadcast({{"t", "typing"},
                                     {"channel_id", 100},
                                     {"tid", "100000000000000002"},
                                     {"display", "Алиса"},
                                     {"login", "alice"}});
         },
         [] {},
         [&]() -> std::optional<float> {
             const tfw::Node* dot = node("tdot0");
             if (!dot) return std::nullopt;
             return dot->cs->opacity;
         },
         // The line lapses 6 s after the event, at the next second's tick.
         [] {}, 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        c.start();
        c.keep();
        ASSERT_TRUE(real_until([&] { return c.look().has_value(); }, 5000)) << "it never showed";
        // While it lasts: new frames, or steps of a motion of looks alone (which builds none), and
        // what they draw changes.
        const auto frames = [&] { return main->window->frames_built() + main->window->look_steps(); };
        const auto built = frames();
        std::set<float> looks;
        QElapsedTimer lasting;
        lasting.start();
        while (lasting.elapsed() < 600) {
            c.keep();
            spin(100);
            if (const auto v = c.look()) looks.insert(*v);
        }
        EXPECT_GE(frames() - built, 6u) << "it drew no frames while it lasted";
        EXPECT_GE(looks.size(), 2u) << "its frames drew no motion";
        c.end();
        ASSERT_TRUE(real_until([&] { return !c.look().has_value(); }, c.rest_ms + 2000)) << "it never ended";
        ASSERT_TRUE(rests()) << "the window never came to rest";
        expect_at_rest(c.kind);
    }
}

// The typing dots move by themselves: their steps build no frame of the window and repaint only
// the dots, and a picture kept from those parts is what a whole paint gives.
TEST_F(RealClockMotion, TheTypingDotsRepaintOnlyThemselves) {
    ASSERT_TRUE(sign_in());
    ASSERT_TRUE(open_text_channel());
    ASSERT_TRUE(rests());
    server.hub().broadcast({{"t", "typing"},
                            {"channel_id", 100},
                            {"tid", "100000000000000002"},
                            {"display", "Алиса"},
                            {"login", "alice"}});
    ASSERT_TRUE(real_until([&] { return shown("tdot0"); }, 5000));
    ASSERT_TRUE(rests(3000, false));
    tfw::Window& w = *main->window;
    QImage kept = tt::paint_whole(w);
    w.take_repaints();
    const QRect line = tt::bounds(w, "typing-line").toAlignedRect().adjusted(-3, -3, 3, 3);
    const auto built = w.frames_built();
    const auto steps = w.look_steps();
    QRegion asked;
    std::set<float> looks;
    for (int i = 0; i < 30; ++i) {
        spin(20);
        const QRegion part = w.take_repaints();
        asked += part;
        w.repaint_part(kept, part);
        looks.insert(tt::find(w, "tdot0")->cs->opacity);
    }
    EXPECT_LE(w.frames_built() - built, 1u) << "the dots built whole frames";
    EXPECT_GE(w.look_steps() - steps, 15u);
    EXPECT_GE(looks.size(), 5u) << "the dots did not move";
    EXPECT_TRUE(line.contains(asked.boundingRect()))
        << asked.boundingRect().x() << "," << asked.boundingRect().y() << " " << asked.boundingRect().width()
        << "x" << asked.boundingRect().height();
    EXPECT_EQ(tt::differing_pixels(kept, tt::paint_whole(w)), 0);
}

// A member speaking, loud and soft by turns: the rings on the stage and in the channel list follow
// the level on the frame the window has, repainting only themselves, and a picture kept from those
// parts is what a whole paint gives. Only starting and stopping to speak build frames.
TEST_F(RealClockMotion, TheSpeakingRingsRepaintOnlyThemselves) {
    constexpr std::int64_t kVoice = 102;  // the first server's voice channel
    // A call with no notice: with no sound server its toast comes 3 s after the join, and with no
    // suppressor's model beside the tests at the start; on a loaded machine either came during the
    // loop below, and the toast's motion repainted beyond the rings.
    const QuietCall quiet;
    ASSERT_TRUE(sign_in());
    seat_alice_in(kVoice);
    write_pref(*view, pref::kNoiseSuppression, false);
    open_channel(*view, kVoice);
    ASSERT_TRUE(real_until([&] { return shown("voice-card-2") && shown("voice-member-2"); }));
    // The call's own start (the server's confirmation, the engine) comes before the loop.
    ASSERT_TRUE(real_until([&] { return view->voice.voice_engine.has_value(); }));
    ASSERT_TRUE(rests());
    ASSERT_FALSE(view->status.status_text) << *view->status.status_text;
    tfw::Window& w = *main->window;
    bool loud = false;
    const auto speak = [&] {
        loud = !loud;
        server.hub().broadcast({{"t", "speaking"},
                                {"channel_id", kVoice},
                                {"tid", "100000000000000002"},
                                {"level", loud ? 0.6 : 0.05}});
    };
    // Read without flushing: a frame the finds ran would fall between the loop's counts below.
    const auto lit = [&] {
        const tfw::Node* card = w.find("voice-card-2");
        return card && card->cs->border_color.a >= 0.4f;
    };
    ASSERT_TRUE(real_until(
        [&] {
            speak();
            spin(100);
            return lit();
        },
        5000));
    spin(50);
    QImage kept = whole_paint();
    w.take_repaints();
    const QRegion rings = QRegion(tt::bounds(w, "voice-card-2").adjusted(-32, -32, 32, 32).toAlignedRect()) +
                          QRegion(tt::bounds(w, "voice-member-2").adjusted(-14, -14, 14, 14).toAlignedRect());
    const auto built = w.frames_built();
    const auto steps = w.look_steps();
    QRegion asked;
    std::set<float> looks;
    for (int i = 0; i < 20; ++i) {  // 2 s
        if (i % 2 == 0) speak();
        for (int k = 0; k < 5; ++k) {
            const auto frames = w.frames_built();
            spin(20);
            const QRegion part = w.take_repaints();
            // What else may change in a call (the user's own ring, the load chip) builds its frame.
            if (w.frames_built() == frames) asked += part;
            w.repaint_part(kept, part);
            // Read at every step: on a loaded machine a glide can end between reads 100 ms apart.
            looks.insert(w.find("voice-card-2")->cs->border_color.a);
        }
        ASSERT_TRUE(lit()) << "the member fell silent";
    }
    // A step of the rings built whole frames thirty times a second.
    EXPECT_LE(w.frames_built() - built, 20u) << "the rings built whole frames";
    EXPECT_GE(w.look_steps() - steps, 30u);
    EXPECT_GE(looks.size(), 5u) << "the rings did not follow the level";
    EXPECT_TRUE((asked - rings).isEmpty())
        << "repainted beyond the rings: " << asked.boundingRect().x() << "," << asked.boundingRect().y()
        << " " << asked.boundingRect().width() << "x" << asked.boundingRect().height();
    // The steps that ran since the loop's last turn (the level still gliding) are in the picture too.
    w.repaint_part(kept, w.take_repaints());
    EXPECT_EQ(differing(kept, whole_paint()), 0);
}

// In a call at rest the window changes once a second, for the call's running time in the channel
// list and in the voice panel: those frames repaint the two clocks, not the grid drawn behind the
// stage (its whole height), and a picture kept from those parts is what a whole paint gives.
TEST_F(RealClockMotion, TheCallsClockRepaintsOnlyItselfBesideTheStage) {
    constexpr std::int64_t kVoice = 102;  // the first server's voice channel
    // No toast of a missing sound server or suppressor's model: it would repaint over the stage.
    const QuietCall quiet;
    ASSERT_TRUE(sign_in());
    write_pref(*view, pref::kNoiseSuppression, false);
    open_channel(*view, kVoice);
    ASSERT_TRUE(real_until([&] {
        return view->voice.voice_engine.has_value() && shown("voice-stage-lines") &&
               shown("voice-connection-info") && view->voice.voice_since.contains(kVoice);
    }));
    ASSERT_TRUE(rests(3000, false));
    tfw::Window& w = *main->window;
    QImage kept = whole_paint();
    w.take_repaints();
    const QRect stage = tt::bounds(w, "voice-stage-lines").toAlignedRect();
    const auto built = w.frames_built();
    QRegion asked;
    for (int i = 0; i < 125; ++i) {  // 2.5 s
        spin(20);
        const QRegion part = w.take_repaints();
        asked += part;
        w.repaint_part(kept, part);
    }
    EXPECT_GE(w.frames_built() - built, 2u) << "the clock did not tick";
    const QRect over = (asked & stage).boundingRect();
    EXPECT_TRUE(over.isEmpty()) << "repainted on the stage: " << over.x() << "," << over.y() << " "
                                << over.width() << "x" << over.height();
    EXPECT_EQ(differing(kept, whole_paint()), 0);
}

// A new message slides in on the frame the window has: its motion builds no frame beyond the one
// that shows it, repaints no more than the row's way, and a picture kept from those parts is what a
// whole paint gives, during the motion and at its end.
TEST_F(RealClockMotion, ANewMessageSlidesInWithoutBuildingFrames) {
    ASSERT_TRUE(sign_in());
    ASSERT_TRUE(open_text_channel());
    ASSERT_TRUE(rests());
    tfw::Window& w = *main->window;
    const auto count = [&] { return view->chat.histories.at(100).messages.size(); };
    const auto place = [&](const std::string& id) {
        return float(tt::bounds(w, id).x()) + float(tt::find(w, id)->cs->opacity);
    };
    // A loaded machine may hand the process no turn within the row's 220 ms: a round whose steps all
    // came after the motion's end shows none between its ends, and the next message is measured.
    // Every round holds to the rest.
    bool between = false;
    for (int round = 0; round < 8 && !between; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::size_t before = count();
        post_as("100000000000000002", "сообщение, что въезжает");
        ASSERT_TRUE(real_until([&] { return count() == before + 1; }, 5000));
        const std::string id = "msg" + std::to_string(view->chat.histories.at(100).messages.back().id);
        ASSERT_TRUE(real_until([&] { return shown(id); }, 5000));
        w.flush();
        QImage kept = whole_paint();
        w.take_repaints();
        const auto built = w.frames_built();
        const QRectF arrived = tt::bounds(w, id);
        const float shown_at = place(id);
        QRegion asked;
        int unlike = 0;
        std::vector<float> stepped;  // the row's place after each turn with a step of its own
        QElapsedTimer still, t;
        still.start(), t.start();
        auto steps = w.look_steps();
        // Until the window has stepped nothing for 150 ms and has nothing more to come.
        while (still.elapsed() < 150 || !w.at_rest()) {
            ASSERT_LT(t.elapsed(), 10000) << "the slide never came to rest";
            spin(10);
            const QRegion part = w.take_repaints();
            asked += part;
            w.repaint_part(kept, part);
            if (w.look_steps() == steps) continue;
            steps = w.look_steps(), still.restart();
            stepped.push_back(place(id));
            if (stepped.size() % 4 == 1) unlike += differing(kept, whole_paint()) > 0;
        }
        EXPECT_LE(w.frames_built() - built, 1u) << "the motion built whole frames";
        EXPECT_TRUE(arrived.adjusted(-24, -24, 24, 24).toAlignedRect().contains(asked.boundingRect()))
            << asked.boundingRect().x() << "," << asked.boundingRect().y() << " "
            << asked.boundingRect().width() << "x" << asked.boundingRect().height();
        EXPECT_EQ(unlike, 0);
        EXPECT_EQ(differing(kept, whole_paint()), 0);
        // At rest where a layout with no motion puts the row. Its glyphs may round to other pixels:
        // the steps' shifts, summed in floats, leave the boxes a hair off that layout.
        const float rest = place(id);
        tfw::set_animations_suppressed(true);
        w.run_frame();
        EXPECT_NEAR(rest, place(id), 0.01f) << "the slide did not end where the row rests";
        tfw::set_animations_suppressed(false);
        w.run_frame();
        // Steps move the row one way, toward where it rests.
        float last = shown_at;
        for (float p : stepped) {
            EXPECT_LE(std::abs(rest - p), std::abs(rest - last) + 0.01f) << "a step moved the row back";
            between |= p != shown_at && std::abs(rest - p) > 0.01f;
            last = p;
        }
        if (HasFailure()) return;
    }
    EXPECT_TRUE(between) << "no step of the window's own put the row between its ends";
}

}  // namespace
}  // namespace tamvex::testing
