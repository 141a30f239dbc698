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

// A caption over a section of the card.
tfw::Element profile_card_caption(std::string text);
UserBrief user_brief_from_member(const Member& m);
// Puts the text into the message composer at its caret, in place of the selection, and focuses it.
void insert_into_composer(AppView& app, std::string_view text);

}  // namespace tamvex::ui
