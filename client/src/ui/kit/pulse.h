#pragma once

// Pulsing "LIVE" badges stay animated through one ticker on the UI thread that asks for a frame
// about fifteen times a second, and only while a pulsing badge was drawn and motion is allowed: a
// turn without such a badge ends it until the next frame.

#include <atomic>
#include <memory>

namespace tamvex {
struct AppView;
class UiTask;
}  // namespace tamvex

namespace tamvex::ui {

struct PulseFlags {
    std::atomic<bool> allowed{false};           // written by every render of the main window root
    std::atomic<bool> redraw_requested{false};  // set by each pulsing badge drawn, cleared by the ticker
    std::atomic<bool> ticker_started{false};    // while the ticker runs
};
PulseFlags& pulse_flags();

// The main window root's step before it draws: pulsing is allowed while the window is active,
// motion is not reduced and animations are on; starts the ticker when it is not running.
void pulse_root_render(AppView& app, bool window_active);

// The ticker: every 66 ms, a frame when a badge asked for one and pulsing is allowed; otherwise,
// and with the view, it ends.
UiTask pulse_ticker(std::weak_ptr<AppView> view);

}  // namespace tamvex::ui
