#pragma once

// Who a person is, as every view draws them: the avatar (with its presence dot), the presence, the
// shown name, whether they stream; and the shell of a sidebar row that lists them.

#include "records/user.h"
#include "tfw/element.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamvex {
struct AppView;
}

namespace tamvex::ui {

tfw::Element render_avatar(AppView& app, std::string_view avatar, float size);
tfw::Element render_avatar_with_status(AppView& app, std::string_view avatar, float size,
                                       std::string_view status, float dot, tfw::Hsla ring);
std::string user_presence(const AppView& app, std::string_view tid, std::optional<std::int64_t> server);
std::string nav_user_label(const AppView& app, const UserBrief& user);
// An announced stream carries the user's id, or the user is this client's user with a share running.
bool user_streams(const AppView& app, std::string_view tid);

// The shell of a sidebar row: active, unread and plain looks, hover, muted dimming, marks.
tfw::Element nav_row(std::string_view id, std::string_view group, bool active, bool unread, bool muted,
                     float height);

}  // namespace tamvex::ui
