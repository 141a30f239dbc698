#pragma once
// A message's text as plain text, and the chat search's question of it.

#include <QString>

#include <string>
#include <string_view>

#include "ui/text/rich_text.h"

namespace tamvex::ui {

// The text of a message as its row shows it: markup removed, mentions as "@name".
std::string message_plain_text(std::string_view content, const MentionResolver& resolver);
// Whether a message's plain text holds `needle` (given lower-cased), in any case. A search asks
// this of every message on every frame: the text is made once per content and names, and looked
// through once per needle.
bool plain_text_holds(std::string_view content, const MentionResolver& resolver, const QString& needle);

}  // namespace tamvex::ui
