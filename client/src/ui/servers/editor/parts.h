#pragma once

// The server editor's pages, one file each, and the small builders they share (server_editor.cpp).

#include "app/servers/editor.h"
#include "app/servers/state.h"
#include "records/permissions.h"
#include "tfw/element.h"
#include "theme/palette.h"
#include "ui/servers/server_editor.h"

#include <functional>
#include <string>
#include <string_view>

namespace tfw {
class TextInput;
class Window;
}  // namespace tfw

namespace tamvex {
struct AppView;
}

namespace tamvex::ui::server_editor {

// The server page's tabs and the channel page.
tfw::Element render_overview(AppView& app, const ServerEditorState& e);
tfw::Element render_roles(AppView& app, tfw::Window& window, const ServerEditorState& e);
tfw::Element render_members(AppView& app, tfw::Window& window, const ServerEditorState& e);
// Orders the members as the members tab shows them, ahead of its first frame: the pointer on its
// way to the tab.
void prepare_members_order(AppView& app, const ServerEditorState& e);
// How many times the members tab's order was made: it is kept while nothing it reads changed.
std::uint64_t members_orders_made();
tfw::Element render_invites(AppView& app, const ServerEditorState& e);
tfw::Element render_channel_page(AppView& app, const ServerEditorState& e, const FoundChannel& found);

const std::string& me(const AppView& app);
Permissions own_perms(const AppView& app, const Server& s);
std::string role_label(const Role& r);
Hsla role_color(const Role& r, Hsla fallback);
std::string member_label(const Member& m);
tfw::Element page_column(float width);
// A text field in its card's frame; the input itself takes the rest of the row.
tfw::Element field_box(tfw::TextInput& in, float text_size, bool enabled);
tfw::Element lock_icon(float size, Hsla colour);
// A settings toggle row; one the user may not switch is dimmed and takes no click.
tfw::Element toggle_row(std::string_view id, std::string_view title, std::string_view description, bool on,
                        bool enabled, std::function<void(bool)> flip);
// The glowing accent bar over the left edge of a selected row or of the bar.
tfw::Element side_bar();
// The accent button over a list ("Добавить участников", "Пригласить людей"); only an enabled one
// takes the pointer.
tfw::Element accent_list_button(std::string_view id, std::string_view label, bool enabled);
// The red cross of a list row, shown while the row's group is hovered.
tfw::Element row_remove_button(std::string_view id, std::string_view group);
// A hovered list row in its own group (the group shows the row's buttons).
tfw::Element hover_list_row(std::string_view id, std::string_view group, float gap, float pad_y, float pad_x);

}  // namespace tamvex::ui::server_editor
