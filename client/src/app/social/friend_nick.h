#pragma once

// The friend-name prompt: a name the user gives a friend, seen only by that user. Opening it
// replaces any prompt; submitting closes it at once and sends the name only when it changed.

#include "app/social/prompts.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tfw {
class TextInput;
}

namespace tamvex {

struct AppView;

inline constexpr std::size_t kFriendNickMaxChars = 32;

// `label` is the friend's own shown name: the input's placeholder and the note's name.
void open_friend_nick_prompt(AppView& view, std::string user_id, std::string label);
// PUT of a non-empty name, DELETE of an empty one; the reply sets or drops the stored name.
void save_friend_nick(AppView& view, std::string user_id, std::string nick);
// The text split at runs of white space, the pieces joined by one blank, cut to `max_chars` code points.
std::string tidy_friend_nick(std::string_view text, std::size_t max_chars = kFriendNickMaxChars);

}  // namespace tamvex
