#pragma once

// The profile card over the main window: the user's names and status, their mutual servers, the
// action buttons and the card's menu, and the small pieces other views take from it.

#include "records/user.h"
#include "tfw/element.h"

#include <QPointF>

#include <optional>
#include <string>
#include <string_view>

namespace tfw {
class Window;
}

namespace tamvex {
struct AppView;
}

namespace tamvex::ui {

// None while no card is open; otherwise the card placed beside what it was opened from.
std::optional<tfw::Element> render_profile_card(AppView& app, tfw::Window& window);
// A press outside the card's panel closes it.
void close_profile_card_outside(AppView& app, QPointF pos);

// A section of the card under its caption; the caller adds the content.
tfw::Element profile_section(std::string title);
// The card's colours in the current style.
struct CardLooks {
    tfw::Hsla card, panel, bright, fg, dim, accent;
};
CardLooks card_looks();
// A server's picture in a square of `size`, or its initials (`links::name_initials`).
tfw::Element profile_server_icon(AppView& app, std::string_view name, std::string_view icon_path, float size);
// Puts the text into the message composer at its caret, in place of the selection, and focuses it.
void insert_into_composer(AppView& app, std::string_view text);

}  // namespace tamvex::ui
