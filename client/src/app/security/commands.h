#pragma once

// The security section's commands: loading the record, opening, cancelling and submitting the one
// action form, and the confirmation polling of the forms that wait for an outside confirmation.
// Every reply is applied only to the state (and, for the polling, the form) that asked for it; the
// section's errors, an expired session included, go to its own message line.

#include "app/security/state.h"

namespace tamvex {

struct AppView;

// The section's state while the settings window shows it, else null.
SecurityState* security_state(AppView& view);

// Creates the state when absent and loads the record, unless a load or an action runs.
void load_account_security(AppView& view);
// Leaving the section, closing the window or ending the session: the state goes with its form and
// polling, and late replies find nothing.
void drop_security_state(AppView& view);

void open_security_form(AppView& view, SecurityFormRequest request);
void cancel_security_form(AppView& view);
void submit_security_form(AppView& view);
void toggle_security_mail(AppView& view);
// Puts "/link <code>" of the open waiting form on the clipboard.
void copy_security_link_command(AppView& view);

// The frame's first step: opens the form an action's reply left for the page.
void open_pending_security_form(AppView& view);

}  // namespace tamvex
