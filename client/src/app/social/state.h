#pragma once

// Direct messages, friends, presence and activities.

#include "app/session/parts.h"
#include "app/view_types.h"
#include "records/profile.h"
#include "records/state.h"
#include "records/user.h"
#include "tasks/ui_task.h"
#include "util/text_limits.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tfw {
class TextInput;
}

namespace tamvex {

struct ProfileCacheEntry {
    Instant loaded_at;
    Profile profile;
};

// The open profile card: whom it shows and what its requests brought. `serial` changes with every
// opening, so a reply asked for an earlier card finds it gone.
struct ProfileCard {
    std::uint64_t serial = 0;
    std::string user_id;
    std::optional<std::int64_t> server;
    UserBrief brief;
    std::optional<Profile> profile;
    bool friend_busy = false;
    bool menu_open = false;
    float x = 0, y = 0, w = 0, h = 0;  // the anchor it opened at
};

// The activities: other users' lists, the helper's last reply (`detected`), the own list as last
// built, and what was last sent (its signature absent after a reset, which forces the next send).
// `presence_counter` rises with every live presence or activity event and reset: a reply asked for
// before one keeps its older lists to itself.
struct ActivityState {
    std::optional<std::string> last_published;
    Json detected = nullptr;
    Json own = Json::array();
    Json published = Json::array();
    std::optional<Instant> published_at;
    std::unordered_map<std::string, Json> by_user;
    std::uint64_t presence_counter = 0;
    // The counter at the last reset, and at each user's last event that set their lists (an
    // activity, a server's presence, a friend gone offline): a reply asked for since the reset is
    // the word on those not heard of since it was asked.
    std::uint64_t reset_at = 0;
    std::unordered_map<std::string, std::uint64_t> heard;
    // The helper poller, started with the first main phase and kept for the view's life.
    UiTask poller;
};

// What one signed-in account knows of the others; made anew for every session (begin_session).
struct SocialOfSession : SessionPart<SocialOfSession> {
    std::vector<Dm> dm_list;
    std::unordered_map<std::string, std::string> friend_presence;
    // The presence counter at each friend's last presence event.
    std::unordered_map<std::string, std::uint64_t> friend_presence_heard;
    std::unordered_map<std::string, std::string> friend_aliases;
    // The friends lists asked for, counted (a list's ticket), the newest one shown, and the count
    // when a friend's name was last saved here: a list asked for before one of those is older.
    std::uint64_t friends_lists_asked = 0, friends_list_shown = 0, friend_name_saved_at = 0;
    // The server's word that a friend's name changed, counted per friend: the own save's word is
    // one, a second one meanwhile is another own device's change.
    std::unordered_map<std::string, std::uint64_t> friend_name_notices;
    std::unordered_map<std::int64_t, std::unordered_set<std::string>> online_by_server;
    std::unordered_map<std::string, std::string> user_statuses;
    std::vector<UserBrief> friends;
    std::vector<UserBrief> incoming_requests;
    std::vector<UserBrief> outgoing_requests;
    // The friends page's add request under way.
    bool friend_add_busy = false;
    std::unordered_map<std::string, ProfileCacheEntry> profile_cache;
    std::optional<ProfileCard> profile_card;
    // Own profile saves awaiting their answer, with the name (none: not sent) and status they sent;
    // `seen`, held by the answer, is set once the server's word of the own profile shows them: the
    // answer is then no newer than what that word and those after it (another own device's save)
    // made.
    struct ProfileSaveWatch {
        std::weak_ptr<bool> seen;
        std::optional<std::string> display;
        std::string custom_status;
    };
    std::vector<ProfileSaveWatch> profile_save_watches;
};

struct SocialState : SocialOfSession {
    ActivityState activity_state;
    // The friends page's login field, made on first use.
    SessionInput<FriendAddInput, std::shared_ptr<tfw::TextInput>> friend_add_input;
    // The prompt dialog's one-line input and the bug report's text (made on first use), and the
    // length the open prompt allows in the first.
    SessionInput<PromptInput, std::shared_ptr<tfw::TextInput>> prompt_input;
    SessionInput<BugReportInput, std::shared_ptr<tfw::TextInput>> bug_report_input;
    // The prompt input's length limit in characters, written by the prompt's opener.
    LimitCell prompt_limit = std::make_shared<std::size_t>(64);
    std::uint64_t profile_card_serial = 0;
};

}  // namespace tamvex
