#pragma once

// The dialogs, prompts, confirmations and the server settings editor the navigation menus and
// buttons open.

#include "records/user.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tamvex {
struct AppView;
}

namespace tamvex::ui {

void open_add_server_dialog(AppView& app);
void open_invite_dialog(AppView& app, std::int64_t server_id);
void open_server_editor(AppView& app, std::int64_t server_id, int tab);
// `category` none with `default_category` set: the dialog picks the category itself.
void open_create_channel_dialog(AppView& app, std::int64_t server_id, std::string kind,
                                std::optional<std::int64_t> category, bool default_category);
void open_create_category_dialog(AppView& app, std::int64_t server_id);
void confirm_leave_server(AppView& app, std::int64_t server_id);
void open_channel_editor(AppView& app, std::int64_t channel_id);
void confirm_delete_channel(AppView& app, std::int64_t channel_id);
void confirm_kick_member(AppView& app, std::int64_t server_id, std::string user_id);
void put_member_roles(AppView& app, std::int64_t server_id, std::string user_id, std::int64_t role_id, bool add);
void open_member_roles_dialog(AppView& app, std::int64_t server_id, std::string user_id);
void open_friend_nick_prompt(AppView& app, std::string user_id, std::string label);
void save_friend_nick(AppView& app, std::string user_id, std::string nick);
void confirm_remove_friend(AppView& app, const UserBrief& user);

}  // namespace tamvex::ui
