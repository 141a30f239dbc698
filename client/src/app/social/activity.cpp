/*
 * Turns the stored activity lists into what the interface shows: a whole list, one line of text or
 * an icon name. The own user's list is kept apart from everyone else's, so each lookup first
 * compares the id with the session's. The line and the icon both go by the first activity alone
 * and by its type. Nothing here changes the store, and malformed or missing data gives an empty
 * result.
 */
#include "app/social/activity.h"

#include "app/app_view.h"
#include "app/session/state.h"
#include "app/social/state.h"

namespace tamvex {

namespace {

// The pointer leads into the view's store, so it holds only until that list is changed. Null
// stands for no entry, a value that is not an array, or an empty array.
const Json* first_activity(const AppView& view, std::string_view user_id) {
    const ActivityState& a = view.social.activity_state;
    const Json* list = nullptr;
    if (user_id == view.session.me.tid) {
        list = &a.own;
    } else {
        auto it = a.by_user.find(std::string(user_id));
        if (it != a.by_user.end()) list = &it->second;
    }
    if (!list || !list->is_array() || list->empty()) return nullptr;
    return &(*list)[0];
}

// A first entry that is not an object gets an empty type, which no caller matches, so its other
// fields are never read.
std::string_view type_of(const Json& activity) {
    if (!activity.is_object()) return {};
    auto it = activity.find("type");
    return it != activity.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : "";
}

const std::string* text_field(const Json& activity, const char* key) {
    auto it = activity.find(key);
    return it != activity.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

Json activities_of_user(const AppView& view, std::string_view user_id) {
    const ActivityState& a = view.social.activity_state;
    if (user_id == view.session.me.tid) return a.own.is_array() ? a.own : Json::array();
    auto it = a.by_user.find(std::string(user_id));
    return it != a.by_user.end() && it->second.is_array() ? it->second : Json::array();
}

// For music and watching, `details` comes before `name`: type "music" with details "Song" and name
// "Player" gives "Слушает Song". An unknown type or an empty text gives no line, and an empty
// `details` does not fall back to `name`.
std::optional<std::string> format_activity_line(const AppView& view, std::string_view user_id) {
    const Json* first = first_activity(view, user_id);
    if (!first) return std::nullopt;
    const std::string_view type = type_of(*first);
    const std::string* shown = nullptr;
    std::string_view prefix;
    if (type == "game") {
        shown = text_field(*first, "name");
        prefix = "Играет в";
    } else if (type == "music" || type == "watch") {
        shown = text_field(*first, "details");
        if (!shown) shown = text_field(*first, "name");
        prefix = type == "music" ? "Слушает" : "Смотрит";
    }
    if (!shown || shown->empty()) return std::nullopt;
    return std::string(prefix) + " " + *shown;
}

std::string_view activity_icon(const AppView& view, std::string_view user_id) {
    const Json* first = first_activity(view, user_id);
    if (!first) return {};
    const std::string_view type = type_of(*first);
    if (type == "music") return "music";
    if (type == "watch") return "play";
    if (type == "game") return "gamepad";
    return {};
}

}  // namespace tamvex
