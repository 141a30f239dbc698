#include "ui/nav/nav_dialogs.h"

namespace tamvex::ui {

// The frames these open are drawn by the dialog screens; each opener becomes theirs on merge.
void open_add_server_dialog(AppView&) {}
void open_invite_dialog(AppView&, std::int64_t) {}
void open_server_editor(AppView&, std::int64_t, int) {}
void open_create_channel_dialog(AppView&, std::int64_t, std::string, std::optional<std::int64_t>, bool) {}
void open_create_category_dialog(AppView&, std::int64_t) {}
void confirm_leave_server(AppView&, std::int64_t) {}
void open_channel_editor(AppView&, std::int64_t) {}
void confirm_delete_channel(AppView&, std::int64_t) {}
void confirm_kick_member(AppView&, std::int64_t, std::string) {}
void put_member_roles(AppView&, std::int64_t, std::string, std::int64_t, bool) {}
void open_member_roles_dialog(AppView&, std::int64_t, std::string) {}
void open_friend_nick_prompt(AppView&, std::string, std::string) {}
void save_friend_nick(AppView&, std::string, std::string) {}
void confirm_remove_friend(AppView&, const UserBrief&) {}
void open_stream_picker(AppView&) {}

}  // namespace tamvex::ui
