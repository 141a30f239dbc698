#pragma once

// The popups over one message (the message menu "mm" and the quick-reactions bar "qr"), the image
// menu, the composer's formatting menu and autocomplete popup, and the own-status popup. Each is
// drawn from the view's state every frame and binds its rows to app/layers/menus.h.

#include "app/layers/layer.h"
#include "app/layers/popups.h"
#include "tfw/element.h"

#include <QPointF>
#include <QSizeF>

#include <optional>

namespace tfw {
class Window;
}

namespace tamvex {
struct AppView;
}

namespace tamvex::ui {

// Where the message menu goes: its top-left corner, whether it opened upward (the accent mark
// moves to the bottom-left corner) and whether its rows are shown in reverse. `est` is the size
// the rules weigh, `real` the size the window margin holds inside.
struct MessageMenuPlace {
    QPointF top_left;
    bool upward = false;
    bool reversed = false;
    friend bool operator==(const MessageMenuPlace&, const MessageMenuPlace&) = default;
};
MessageMenuPlace place_message_menu(const MessageMenu& menu, QSizeF est, QSizeF real, float vw, float vh);
// The quick-reactions bar: centred over (or under) its anchor.
QPointF place_quick_reactions(const AnchorBox& anchor, QSizeF real, float vw, float vh);

std::optional<tfw::Element> render_message_menu(AppView& app, tfw::Window& window, const Layer& layer);
std::optional<tfw::Element> render_quick_reactions(AppView& app, tfw::Window& window, const Layer& layer);
std::optional<tfw::Element> render_image_menu(AppView& app, tfw::Window& window, const Layer& layer);
std::optional<tfw::Element> render_markdown_menu(AppView& app, tfw::Window& window, const Layer& layer);
std::optional<tfw::Element> render_status_popup(AppView& app, tfw::Window& window, const Layer& layer);
// Not a layer of the stack: it follows the composer's completion state.
std::optional<tfw::Element> render_autocomplete_popup(AppView& app, tfw::Window& window);
// How far the open completion list reaches over the composer's top (its gap and height as last
// laid out); 0 while none is open there.
float completion_rise(const AppView& app);
// Once the frame is laid out: a new completion list starts at its top, and the highlighted row
// stays in view as the arrow keys move it.
void keep_completion_in_view(AppView& app, tfw::Window& window);

// The composer's right press opens the formatting menu at the pointer.
tfw::Element& markdown_menu_press(tfw::Element& composer, AppView& app);

}  // namespace tamvex::ui
