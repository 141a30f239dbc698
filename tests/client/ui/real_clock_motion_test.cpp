// The animations through the program's own frame path: animations on, the window's frame timer and
// the application's scheduler on the real clock, and no frame forced by the test. Each kind must
// come to rest by itself, at the picture it has with no motion at all.
#include "app/chat/commands.h"
#include "app/chat/state.h"
#include "app/layers/commands.h"
#include "app/layers/dialogs.h"
#include "app/layers/layer.h"
#include "app/layers/menus.h"
#include "app/layers/popups.h"
#include "app/nav/commands.h"
#include "app/picker/commands.h"
#include "app/picker/layer.h"
#include "app/servers/commands.h"
#include "app/servers/editor.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/settings/commands.h"
#include "app/status/state.h"
#include "client/ui/main_window_fixture.h"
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

#include <functional>
#include <string>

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
    // Waits until the window has built no frame for 150 ms; false when it never rests.
    bool rests(int ms = 3000) {
        QElapsedTimer t, still;
        t.start();
        still.start();
        auto built = main->window->frames_built();
        while (still.elapsed() < 150) {
            if (t.elapsed() > ms) return false;
            spin(5);
            if (main->window->frames_built() != built) built = main->window->frames_built(), still.restart();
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
        for (int y = 0; y < now.height(); ++y)
            for (int x = 0; x < now.width(); ++x)
                if (now.pixel(x, y) != still.pixel(x, y)) ++differ;
        EXPECT_LT(differ, 40) << what << ": the picture at rest is not the motion's end";
    }
    void post_as(const std::string& tid, const std::string& content) {
        Json event;
        server.with_model([&](vdrm_test::Model& m) {
            const Json b = m.user_brief(tid);
            Json msg{{"id", m.next_message_id++},
                     {"channel_id", 100},
                     {"author", tid},
                     {"login", b["login"]},
                     {"display", b["display"]},
                     {"avatar", b["avatar"]},
                     {"content", content},
                     {"attachments", Json::array()},
                     {"created_at", QDateTime::currentMSecsSinceEpoch()}};
            m.messages[100].push_back(msg);
            event = Json{{"t", "message_new"}, {"message", msg}, {"server_id", 1}};
        });
        server.hub().broadcast(event);
    }

    QtScheduler real;
    ScopedUiScheduler use_real{real};
};

TEST_F(RealClockMotion, EveryKindComesToRestAtItsEndWithNoFrameForced) {
    ASSERT_TRUE(save_demo_session());
    open_main_window();
    ASSERT_TRUE(real_until([&] {
        return view->session.phase == ClientPhase::Main && view->session.connected;
    })) << "signed in";
    open_channel(*view, 100);
    ASSERT_TRUE(real_until([&] {
        const auto it = view->chat.histories.find(100);
        return it != view->chat.histories.end() && it->second.loaded && shown("composer-input");
    })) << "the channel open";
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
             post_as("u2", "сообщение из теста");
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

}  // namespace
}  // namespace tamvex::testing
