/*
 * Passes the navigation's dialog, confirmation and member-role calls on to the functions of the
 * same name in the enclosing tamvex namespace. The tamvex:: prefix in each call is essential, as
 * it selects that outer function and not the wrapper itself. Most wrappers pass their arguments
 * through; the server editor and channel creation first convert theirs. Removing a friend is put
 * together here from a general confirmation and a callback.
 */
#include "ui/nav/nav_dialogs.h"

#include "app/app_view.h"
#include "app/layers/commands.h"
#include "app/servers/commands.h"
#include "app/servers/editor.h"
#include "app/social/friend_nick.h"
#include "app/social/friend_requests.h"
#include "app/streams/commands.h"
#include "ui/nav/nav.h"

#include <algorithm>

namespace tamvex::ui {

// The server dialogs and confirmations are the server screens'; the rest leave everything as it
// is until their frames are drawn, so no row reports a change that did not happen.
void open_add_server_dialog(AppView& app) { tamvex::open_add_server_dialog(app); }
void open_invite_dialog(AppView& app, std::int64_t server_id) { tamvex::open_invite_dialog(app, server_id); }
void open_server_editor(AppView& app, std::int64_t server_id, int tab) {
    // The clamp has to come before the cast: a tab of -1 becomes 0, whereas casting it directly
    // would give 255. A tab of 7 becomes 3.
    tamvex::open_server_editor(app, server_id, static_cast<std::uint8_t>(std::clamp(tab, 0, 3)));
}
void open_create_channel_dialog(AppView& app, std::int64_t server_id, std::string kind,
                                std::optional<std::int64_t> category, bool default_category) {
    // Two levels tell three cases apart: an empty outer value leaves the category to the default,
    // a set outer value with an empty inner one means no category, and a full one names it. With
    // default_category true, category is ignored.
    std::optional<std::optional<std::int64_t>> pick;
    if (!default_category) pick = category;
    tamvex::open_create_channel_dialog(app, server_id, kind, pick);
}
void open_create_category_dialog(AppView& app, std::int64_t server_id) {
    tamvex::open_create_category_dialog(app, server_id);
}
void confirm_leave_server(AppView& app, std::int64_t server_id) { tamvex::confirm_leave_server(app, server_id); }
void open_channel_editor(AppView& app, std::int64_t channel_id) {
    tamvex::open_channel_editor(app, channel_id);
}
void confirm_delete_channel(AppView& app, std::int64_t channel_id) { tamvex::confirm_delete_channel(app, channel_id); }
void confirm_kick_member(AppView& app, std::int64_t server_id, std::string user_id) {
    tamvex::confirm_kick_member(app, server_id, user_id);
}
void put_member_roles(AppView& app, std::int64_t server_id, std::string user_id, std::int64_t role_id, bool add) {
    tamvex::put_member_roles(app, server_id, user_id, role_id, add);
}
void open_member_roles_dialog(AppView& app, std::int64_t server_id, std::string user_id) {
    tamvex::open_member_roles_dialog(app, server_id, user_id);
}
void open_friend_nick_prompt(AppView& app, std::string user_id, std::string label) {
    tamvex::open_friend_nick_prompt(app, std::move(user_id), std::move(label));
}
void save_friend_nick(AppView& app, std::string user_id, std::string nick) {
    tamvex::save_friend_nick(app, std::move(user_id), std::move(nick));
}
void confirm_remove_friend(AppView& app, const UserBrief& user) {
    // The confirmation can outlast this call, so the callback keeps a weak pointer and a copy of
    // the id. If the view is gone by then, it does nothing.
    std::weak_ptr<AppView> weak = app.weak_from_this();
    open_confirmation(app, "Удалить из друзей?", nav_user_label(app, user) + " пропадёт из списка друзей.", "Удалить",
                          [weak, id = user.tid] {
                              if (auto v = weak.lock()) friend_action(*v, id, "remove");
                          });
}

}  // namespace tamvex::ui
