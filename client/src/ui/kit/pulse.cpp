#include "ui/kit/pulse.h"

#include "app/app_view.h"
#include "tasks/ui_task.h"
#include "tfw/element.h"
#include "theme/theme_state.h"

namespace tamvex::ui {

using namespace std::chrono_literals;

PulseFlags& pulse_flags() {
    static PulseFlags flags;
    return flags;
}

void pulse_root_render(AppView& app, bool window_active) {
    PulseFlags& f = pulse_flags();
    f.allowed.store(window_active && !tfw::animations_suppressed() &&
                    theme_state().animations_on.load(std::memory_order_relaxed));
    if (!f.ticker_started.exchange(true)) {
        std::erase_if(app.tasks, [](const UiTask& t) { return t.done(); });  // the tickers that ended
        app.tasks.push_back(pulse_ticker(app.weak_from_this()));
    }
}

UiTask pulse_ticker(std::weak_ptr<AppView> weak) {
    PulseFlags& f = pulse_flags();
    // Started by a root render before its badges are built: once the frame is built, in the same
    // turn, a frame with no pulsing badge ends it, rather than a wake 66 ms later.
    co_await sleep_for(0ms);
    if (!weak.lock() || !f.allowed.load() || !f.redraw_requested.load()) {
        f.ticker_started = false;
        co_return;
    }
    for (;;) {
        co_await sleep_for(66ms);
        auto view = weak.lock();
        // A turn that asks for no frame ends the ticker, so an idle window is not woken fifteen times
        // a second; the next frame's root render starts it again.
        if (!view || !f.allowed.load() || !f.redraw_requested.exchange(false)) {
            f.ticker_started = false;
            co_return;
        }
        view->notify();
    }
}

}  // namespace tamvex::ui
