/*
 * Drives the confirmation dialog through the whole root view and counts in a local integer how
 * often its action runs. Each test opens the confirmation on the app state, draws the main phase,
 * sends key or mouse input, then checks both the "cf" element and the counter. Together they hold
 * that a plain fresh Enter or the OK button runs the action once, while the other exits tried
 * close the dialog without running it.
 */
#include "app/session/state.h"
#include "client/ui/view_fixture.h"

#include "app/layers/commands.h"
#include "ui/root_view.h"

#include <QApplication>
#include <QKeyEvent>

namespace tamvex::testing {
namespace {

class ConfirmFrame : public ViewFixture {
  protected:
    // The action holds a reference to runs, so the counter must outlive the pending confirmation.
    void open(int& runs) {
        open_confirmation(*app, "Удалить канал?", "Канал исчезнет.", "Удалить", [&runs](AppView&) { ++runs; });
    }
    void show_main() {
        app->session.phase = ClientPhase::Main;
        show([](AppView& a, tfw::Window& w) { return ui::render_root_view(a, w); });
    }
    void enter(bool repeat, Qt::KeyboardModifiers mods = {}) {
        window->flush();
        // Built by hand because the auto-repeat flag has to be chosen: it alone tells a held Enter
        // from a fresh press.
        QKeyEvent ev(QEvent::KeyPress, Qt::Key_Return, mods, "\r", repeat);
        QApplication::sendEvent(window->widget(), &ev);
        settle();
    }
};

TEST_F(ConfirmFrame, EnterConfirmsOnceAndNeverOnTheHeldKeyThatOpenedIt) {
    int runs = 0;
    open(runs);
    show_main();
    ASSERT_TRUE(shown("cf"));
    EXPECT_EQ(text("cf-ok"), "Удалить");

    // The auto-repeat of a held Enter (the press that opened the dialog) does nothing.
    for (int i = 0; i < 5; ++i) enter(true);
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(shown("cf"));
    enter(false, Qt::ShiftModifier);
    EXPECT_EQ(runs, 0);

    // A fresh press runs the action once and closes; the next finds nothing pending.
    enter(false);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(shown("cf"));
    enter(false);
    EXPECT_EQ(runs, 1);
}

TEST_F(ConfirmFrame, EveryWayOutButConfirmDropsTheActionUnrun) {
    struct Way {
        const char* name;
        std::function<void()> act;
    };
    // The backdrop point (8, 60) lies left of the centred panel and below y 36, where the backdrop
    // starts.
    const std::vector<Way> ways{
        {"cancel", [this] { click("cf-cancel"); }},
        {"close button", [this] { click("cf-1"); }},
        {"backdrop", [this] { press_at({8, 60}); }},
        {"close_modal", [this] {
             close_modal(*app, "cf");
             settle();
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        int runs = 0;
        open(runs);
        // The first pass creates the window and later ones reuse it, so state left by one exit
        // would show in the next.
        if (!window) show_main(); else redraw();
        ASSERT_TRUE(shown("cf"));
        way.act();
        EXPECT_FALSE(shown("cf"));
        EXPECT_EQ(runs, 0);
    }
}

TEST_F(ConfirmFrame, PressesInsideThePanelKeepItAndTheOkButtonRunsIt) {
    int runs = 0;
    open(runs);
    show_main();
    const QRectF panel = bounds("cf");
    // Its padding, its footer bar's empty left part.
    for (QPointF p : {QPointF(panel.left() + 4, panel.top() + 4), QPointF(panel.left() + 30, panel.bottom() - 10)}) {
        press_at(p);
        EXPECT_TRUE(shown("cf"));
    }
    EXPECT_FLOAT_EQ(panel.width(), 440);
    // The backdrop leaves the title bar free.
    EXPECT_FLOAT_EQ(bounds("cf-2").top(), 36);
    click("cf-ok");
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(shown("cf"));
}

}  // namespace
}  // namespace tamvex::testing
