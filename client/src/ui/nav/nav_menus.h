#pragma once

// The rows of the server, channel, category, channel-list, user and member menus, and their
// openers. Every row's action holds copies of what it acts on, taken when the menu opens.

#include "ctx_menu/menu_model.h"
#include "records/user.h"
#include "tfw/events.h"
#include "ui/kit/handlers.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tfw {
class Window;
}

namespace tamvex {
struct AppView;
}

namespace tamvex::ui {

std::vector<CtxMenuItem> server_context_menu(AppView& app, std::int64_t server_id, bool read_last);
std::vector<CtxMenuItem> channel_context_menu(AppView& app, std::int64_t channel_id);
std::vector<CtxMenuItem> category_context_menu(AppView& app, std::int64_t server_id,
                                               std::int64_t category_id);
std::vector<CtxMenuItem> server_plus_menu(AppView& app, std::int64_t server_id);
// "Заглушить …" with its durations, or "Включить …" while the key's mute is in force.
CtxMenuItem mute_menu_item(AppView& app, std::string key, std::string_view word);

std::vector<CtxMenuItem> friend_nick_menu_items(AppView& app, const UserBrief& user);
std::vector<CtxMenuItem> user_menu_rows(AppView& app, const UserBrief& user, float x, float y,
                                        bool with_message);
std::vector<CtxMenuItem> member_menu_rows(AppView& app, std::int64_t server_id, const UserBrief& user,
                                          float x, float y, tfw::Window* window);
void open_user_menu(AppView& app, UserBrief user, float x, float y, bool with_message);
void open_member_menu(AppView& app, std::int64_t server_id, UserBrief user, float x, float y,
                      tfw::Window* window);
// Opens rows at the pointer under a key and id.
void open_menu_at(AppView& app, std::vector<CtxMenuItem> rows, float x, float y, std::string_view key,
                  std::int64_t id);
// The kit's right-press handlers open their menus through this.
OpenContextMenu context_menu_opener(AppView& app);

// A row's own opening of its conversation: a click leaves it ready for typing; Enter on a row that
// Tab reached keeps the ring there for the walk down the list.
void open_channel_from_row(AppView& app, std::int64_t channel_id, const tfw::MouseEvent& e);

// Whether "Упомянуть" is offered: a direct message, or a server channel the own user may write in.
bool mention_allowed(const AppView& app);

}  // namespace tamvex::ui
