#pragma once

// Files dropped on the chat pane: read and checked like attached files, then kept with the composer
// until the user sends it. Nothing is posted by the drop itself.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tamvex {

struct AppView;

// Reads the paths off the UI thread for the open channel, when posting there is allowed. Refused
// paths show their status text; a drop that would take the staged files past 6 is refused whole.
void stage_dropped_files(AppView& view, std::vector<std::string> paths);
// Takes one staged file back out.
void unstage_file(AppView& view, std::size_t index);
// The composer's send: the staged files of this channel go as their own message. True when some went.
bool send_staged_files(AppView& view, std::int64_t channel_id);

}  // namespace tamvex
