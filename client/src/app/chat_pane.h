#pragma once

// The composer and message-command half of the application view: its fields and the commands
// the chat pane runs. `AppView` derives from it, so every field and command reads as the view's own.

namespace tamvex {

struct AppView;

struct ChatPane {
  protected:
    ChatPane() = default;
    ~ChatPane() = default;
    AppView& self();
    const AppView& self() const;
};

}  // namespace tamvex
