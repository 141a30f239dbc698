#pragma once

// The friend-name prompt: a name the user gives a friend, seen only by that user. Opening it
// replaces any prompt; submitting closes it at once and sends the name only when it changed.

#include <cstddef>
#include <string>
#include <string_view>

namespace tfw {
class TextInput;
}

namespace tamvex {

struct AppView;

// The friend-name prompt ("pr"): whose name it sets, that user's own shown name (also the input's
// placeholder) and the friend name stored when it opened. `fresh` until its first frame has put the
// input into shape.
struct FriendNickPrompt {
    std::string user_id;
    std::string label;
    std::string old_nick;
    bool fresh = true;
};

inline constexpr std::size_t kFriendNickMaxChars = 32;

// The prompt's one-line input (made on first use); Enter submits.
tfw::TextInput& prompt_input(AppView& view);
// `label` is the friend's own shown name: the input's placeholder and the note's name.
void open_friend_nick_prompt(AppView& view, std::string user_id, std::string label);
void close_prompt(AppView& view);
// `clear`: the friend name is removed instead of set from the input.
void submit_prompt(AppView& view, bool clear);
// PUT of a non-empty name, DELETE of an empty one; the reply sets or drops the stored name.
void save_friend_nick(AppView& view, std::string user_id, std::string nick);
// The text split at runs of white space, the pieces joined by one blank, cut to `max_chars` code points.
std::string tidy_friend_nick(std::string_view text, std::size_t max_chars = kFriendNickMaxChars);

}  // namespace tamvex
