#pragma once

// The menus and popups of the layer stack: their states.

#include "app/layers/layer.h"

#include <cstdint>
#include <string>

namespace tamvex {

struct QuickReactions {
    AnchorBox anchor;
    std::int64_t channel_id = 0;
    std::int64_t message_id = 0;
};

// How the message menu was opened: at the pointer (a right click) or from a row's button.
enum class MenuOpenedBy : std::uint8_t { Pointer = 0, Button = 1 };

struct MessageMenu {
    std::int64_t channel_id = 0;
    std::int64_t message_id = 0;
    float x = 0, y = 0;  // the pointer of the click that opened it
    MenuOpenedBy by = MenuOpenedBy::Pointer;
    AnchorBox button;  // with `Button`: the box standing for the button
};

struct ImageMenu {
    std::string url;
    std::string file_name;
    float x = 0, y = 0;  // where the right press was
    // The lightbox it was opened over (its layer id), 0 for one opened in the chat: it goes with it.
    std::uint64_t lightbox = 0;
};

// The composer's formatting menu, at the point of the right press that opened it.
struct MarkdownMenu {
    float x = 0, y = 0;
};

// The own-status popup above the sidebar's own-user box.
struct StatusPopup {};

// The open context menu; its rows and anchor are `LayerStack::context_menus`.
struct ContextMenuLayer {};

}  // namespace tamvex
