/*
 * Checks when tooltips appear, which text they carry, and that Escape closes a pop-out window. The
 * delay tests hand the window a clock that runs on the fixture's scheduler, so a tooltip comes up
 * when the test advances the time and not by waiting. The text tests call the builders and pickers
 * directly, without a window. The Escape tests count how often the window reports that it closed.
 */
#include "client/ui/view_fixture.h"

#include "stream_window/stream_window.h"
#include "tfw/clock.h"
#include "ui/kit/tooltips.h"

#include <QCoreApplication>
#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace tamvex::testing {
namespace {

using namespace std::chrono_literals;
using tfw::div;
using tfw::Element;

// The window's timers on the fixture's virtual scheduler: its advance() brings tooltips up.
class SchedulerClock final : public tfw::Clock {
  public:
    // The start is taken here, so the window's time counts up from 0.
    explicit SchedulerClock(Scheduler& s) : s_(s), start_(s.now()) {}
    double now_ms() const override {
        return std::chrono::duration<double, std::milli>(s_.now() - start_).count();
    }
    // The delay is cut to whole milliseconds, so 16.7 becomes 16. The scheduler's own id is
    // returned unchanged, which is what lets `cancel` pass it straight back.
    uint64_t after(double delay_ms, std::function<void()> fn) override {
        return s_.call_after(std::chrono::milliseconds(static_cast<long long>(delay_ms)), std::move(fn));
    }
    void cancel(uint64_t id) override { s_.cancel(id); }

  private:
    Scheduler& s_;
    Scheduler::Clock::time_point start_;
};

class Tooltips : public ViewFixture {
  protected:
    void show_on_clock(Render render) { show(std::move(render), {800, 400}, &scheduler_clock); }
    // Advancing only fires the timers; the settling afterwards draws what they changed.
    void advance(std::chrono::milliseconds by) {
        clock.advance(by);
        settle();
    }
    // Gives an empty string when no tooltip is up, so a comparison fails with a readable message.
    std::string tooltip_text() { return shown("tfw-tooltip") ? text("tfw-tooltip") : std::string(); }

    SchedulerClock scheduler_clock{clock};
};

TEST_F(Tooltips, ShownAfterTheKitDelayOnTheVirtualClockAndGoneOnLeave) {
    show_on_clock([](AppView&, tfw::Window&) {
        return div("page")
            .row()
            .gap(40)
            .padding(40)
            .child(div("act-del-42").size(28).tooltip(ui::static_tooltip(ui::tip::kDelete)))
            .child(div("plain").size(28));
    });
    // Read from the window rather than written as a number, so the test follows the kit's setting.
    const double delay = window->options().tooltip_delay_ms;
    tfw::testing::hover(*window, "act-del-42");
    settle();
    // One millisecond short of the delay, and then the last one: the tooltip must appear at
    // exactly that point.
    advance(std::chrono::milliseconds(static_cast<long long>(delay)) - 1ms);
    EXPECT_FALSE(window->tooltip_visible());
    EXPECT_FALSE(shown("tfw-tooltip"));
    advance(1ms);
    ASSERT_TRUE(window->tooltip_visible());
    EXPECT_EQ(tooltip_text(), "Удалить (Shift — без подтверждения)");
    tfw::testing::hover(*window, "plain");
    settle();
    EXPECT_FALSE(shown("tfw-tooltip"));
    // Long enough for a timer left from the first control to fire, if leaving had not ended it.
    advance(10s);
    EXPECT_FALSE(shown("tfw-tooltip"));
}

// The text the state picked when the control was drawn; a redraw with the other state shows the other.
TEST_F(Tooltips, StateTextFollowsTheNextRender) {
    bool members_shown = false;
    // The flag is captured by reference, but its text is picked during a render. That is why
    // changing it below needs a `redraw` before the tooltip can differ.
    show_on_clock([&members_shown](AppView&, tfw::Window&) {
        return div("page").padding(40).child(
            div("toggle-members")
                .size(32)
                .tooltip(ui::static_tooltip(ui::members_toggle_tip(members_shown))));
    });
    tfw::testing::hover(*window, "toggle-members");
    settle();
    advance(1s);
    EXPECT_EQ(tooltip_text(), "Показать участников");
    members_shown = true;
    redraw();
    EXPECT_EQ(tooltip_text(), "Скрыть участников");
}

TEST_F(Tooltips, OwnedAndSharedTextsGiveTheSameTextOnEveryCall) {
    // No window is shown in this test, so the application is set up here before any text is laid
    // out.
    tfw::testing::ensure_app();
    std::string formed = "Личные сообщения";
    const ui::OwnedTooltip owned = ui::owned_tooltip(formed);
    // Changes the source after the tooltip was made. The tooltip must have its own copy, or it
    // would show this text.
    formed = "changed after the render";
    auto shared = std::make_shared<const std::string>("Стикеры");
    const ui::SharedTooltip from_shared = ui::shared_tooltip(shared);
    // Each closure is called twice, since one that moved its text out would come back empty the
    // second time.
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(tfw::testing::lay_out(owned(), 400, 100)->first->text, "Личные сообщения");
        EXPECT_EQ(tfw::testing::lay_out(from_shared(), 400, 100)->first->text, "Стикеры");
    }
    EXPECT_EQ(owned.text, "Личные сообщения");
    // One owner is `shared` and the other the closure, so the calls left no further owner behind.
    EXPECT_EQ(shared.use_count(), 2);
    // The closure does not check its text: empty in, empty out.
    EXPECT_EQ(tfw::testing::lay_out(ui::owned_tooltip("")(), 400, 100)->first->text, "");
}

TEST(TooltipTexts, PickedByState) {
    struct Case {
        // Views own no text, so a case may hold only strings that outlive the array, as literals
        // do.
        std::string_view got, want;
    };
    // Includes inputs outside the known ones: an empty button id gets the stop text, and skin
    // tones 6 and -1 get an empty one.
    const Case cases[] = {
        {ui::members_toggle_tip(true), "Скрыть участников"},
        {ui::members_toggle_tip(false), "Показать участников"},
        {ui::gif_star_tip(true), "Убрать из избранного"},
        {ui::gif_star_tip(false), "В избранное"},
        {ui::send_tip(true), "Сохранить (Enter)"},
        {ui::send_tip(false), "Отправить (Enter)"},
        {ui::stream_tile_button_tip("stream-fullscreen"), "На весь экран"},
        {ui::stream_tile_button_tip("pop-out"), "В отдельном окне"},
        {ui::stream_tile_button_tip("stop-watch"), "Перестать смотреть"},
        {ui::stream_tile_button_tip(""), "Перестать смотреть"},
        {ui::skin_tone_tip(0), "Обычный"},
        {ui::skin_tone_tip(2), "Средне-светлый"},
        {ui::skin_tone_tip(4), "Средне-тёмный"},
        {ui::skin_tone_tip(5), "Тёмный"},
        {ui::skin_tone_tip(6), ""},
        {ui::skin_tone_tip(-1), ""},
        {ui::mic_tip(true), "Включить микрофон"},
        {ui::mic_tip(false), "Выключить микрофон"},
        {ui::sound_tip(true), "Включить звук"},
        {ui::sound_tip(false), "Выключить звук"},
        {ui::stage_screen_share_tip(true), "Остановить демонстрацию"},
        {ui::stage_screen_share_tip(false), "Демонстрация экрана"},
        {ui::tip::kEdit, "Редактировать (↑ в пустом поле)"},
        {ui::tip::kCloseEsc, "Закрыть (Esc)"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
    // The key combination appears only while a share runs. Otherwise the text is fixed and the
    // second argument leaves no trace in it.
    EXPECT_EQ(ui::side_screen_share_tip(true, "Ctrl+Shift+F12"),
              "Ctrl+Shift+F12 — аварийная остановка (отключит голос)");
    EXPECT_EQ(ui::side_screen_share_tip(false, "Ctrl+Shift+F12"),
              "Демонстрация экрана: звук и качество — в настройках «Медиа»");
}

class PopOutEscape : public ViewFixture {
  protected:
    void SetUp() override {
        ViewFixture::SetUp();
        show([](AppView&, tfw::Window&) {
            return ui::close_window_on_escape(
                div("pop-out-root").size_full().overflow_hidden().bg(tfw::hsla_from_packed(0)));
        });
        window->on_closed([this] { ++closes; });
    }
    void key(Qt::Key k, Qt::KeyboardModifiers m = {}) {
        tfw::testing::key(*window, k, m);
        settle();
        // Runs what Qt has queued, so a close that was posted is counted before the test looks.
        QCoreApplication::processEvents();
    }
    int closes = 0;
};

TEST_F(PopOutEscape, EscapeClosesWhateverTheModifiersAndOtherKeysDoNot) {
    const std::pair<Qt::Key, Qt::KeyboardModifiers> others[] = {
        {Qt::Key_A, {}}, {Qt::Key_Enter, {}}, {Qt::Key_Backspace, Qt::ShiftModifier}};
    // The other keys go first, while the window has not been closed yet, so the count must still
    // be 0.
    for (const auto& [k, m] : others) key(k, m);
    EXPECT_EQ(closes, 0);
    const Qt::KeyboardModifiers mods[] = {Qt::NoModifier, Qt::ShiftModifier, Qt::ControlModifier};
    int want = 0;
    for (Qt::KeyboardModifiers m : mods) {
        key(Qt::Key_Escape, m);
        // The expected count rises with each press, to 1, 2 and 3, so every Escape must report
        // exactly one close.
        EXPECT_EQ(closes, ++want) << m;
    }
}

}  // namespace
}  // namespace tamvex::testing
