#pragma once

// The dialogs, menus and popups open over the main window.

#include "records/message.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamvex {

struct AnchorBox {
    float x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const AnchorBox&, const AnchorBox&) = default;
};

struct QuickReactions {
    AnchorBox anchor;
    std::int64_t channel_id = 0;
    std::int64_t message_id = 0;
};

struct ForwardDialog {
    std::vector<std::int64_t> ids;  // as received when the dialog opened
    std::int64_t source_channel = 0;
    std::uint64_t layer = 0;
    bool sending = false;
};

struct ImageMenu {
    std::string url;
    std::string file_name;
};

// The open pinned-messages panel.
struct PinsPanel {
    std::int64_t channel_id = 0;
    std::vector<Message> messages;  // most recently pinned first
    std::optional<std::string> error;
    bool loading = false;
};

// The delete confirmation: the texts it shows and what its button deletes.
struct DeleteConfirmation {
    std::string title;
    std::string text;
    std::string button;
    std::int64_t channel_id = 0;
    std::vector<std::int64_t> ids;
    std::uint64_t layer = 0;
};

struct LayersState {
    std::optional<std::uint8_t> settings_section;  // the settings window, by section index
    std::uint64_t dialog_serial = 0;
    std::optional<QuickReactions> quick_reactions;
    std::optional<ForwardDialog> forward_dialog;
    std::optional<DeleteConfirmation> delete_confirmation;
    std::optional<ImageMenu> image_menu;
    // Layers opened by the chat pane take the next number.
    std::uint64_t layer_counter = 0;
    // Whether the message menu and a message-anchored picker are open (the frame draws them).
    bool message_menu_open = false;
    bool picker_on_message = false;
    std::optional<PinsPanel> pins_panel;
    // When a click outside closed the panel: the header button ignores a press right after it.
    std::optional<std::chrono::steady_clock::time_point> pins_closed_outside_at;
};

}  // namespace tamvex
