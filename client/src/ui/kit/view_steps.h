#pragma once

// Steps that tickers of the view run on the UI thread.

namespace tamvex {
struct AppView;
}

namespace tamvex::ui {

// One 100 ms step of the tray ticker: hands the voice state to the tray icon (in voice and
// confirmed, muted or deafened, speaking) and says whether the user is still in voice.
bool tick_tray_voice_state(AppView& app);

}  // namespace tamvex::ui
