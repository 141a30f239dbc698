#pragma once

// The update check and the update button.

namespace tamvex {

struct AppView;

// Started 6 s after the first state reply of a session; `manual` from the button.
void check_updates(AppView& view, bool manual);
// The update button (and banner) command: a check, or the install of the offer found.
void press_update_button(AppView& view);

}  // namespace tamvex
