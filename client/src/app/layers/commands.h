#pragma once

// The modal layers every feature opens: closing one by its frame id and the confirmation.

#include <functional>
#include <string>
#include <string_view>

namespace tamvex {

struct AppView;

// Closes a modal by its frame id ("cf", "fwd", ...); a close refused while the dialog sends
// changes nothing.
void close_modal(AppView& view, std::string_view id);
// Closes the layers whose subject is gone (the mixer of a channel left, a dialog or confirmation
// whose server, channel, member, role or friend went, the menu of the lightbox's picture once the lightbox
// closed): run before the layers are drawn, never while they are.
void close_gone_layers(AppView& view);
// The confirmation's button (Enter too).
void confirm_pending_action(AppView& view);
// The action runs with the view whose button was pressed.
void open_confirmation(AppView& view, std::string title, std::string text, std::string button,
                       std::function<void(AppView&)> action,
                       std::function<bool(const AppView&)> target_there = {});

}  // namespace tamvex
