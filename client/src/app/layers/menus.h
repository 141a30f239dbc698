#pragma once

// What the message menu, the quick-reactions bar, the selection bar, the own-status popup and the
// composer's formatting menu do, and Escape's one close per press. The views draw them and bind
// their rows here.

#include "app/clipboard_export.h"
#include "app/layers/layer.h"

#include <QPointF>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamvex {

struct AppView;
struct Message;

// The status line of an action on a message that left the loaded history meanwhile.
inline constexpr std::string_view kMessageGoneText = "Сообщение уже удалено";

enum class MessageMenuAction : std::uint8_t {
    Select = 0,
    Reply = 1,
    React = 2,
    Forward = 3,
    Pin = 4,
    Edit = 5,
    CopyText = 6,
    CopyLink = 7,
    CopyId = 8,
    GifFavorite = 9,
    Delete = 10,
};

struct MessageMenuRow {
    std::string_view icon;
    MessageMenuAction action;
    std::string label;
    friend bool operator==(const MessageMenuRow&, const MessageMenuRow&) = default;
};

// The rows for a loaded message of `channel_id`, in display order, the delete row last.
std::vector<MessageMenuRow> message_menu_rows(const AppView& app, std::int64_t channel_id, const Message& m);

// A right click (`button` empty) always opens at the pointer; the row's menu button toggles and
// ignores a click within a moment of an outside press closing the same message's menu.
// Before a frame of a window of this size: when the size changed, the popups placed at a spot of
// the last layout (the message, image and point menus, the quick reactions, the profile card)
// close, as what they stood by has moved; those that follow a recorded box stay.
void close_placed_popups_on_resize(AppView& app, float window_w, float window_h);
// Whether a context menu is open at a spot: a menu that follows the box its opener records stays
// with it; any other stands where it opened.
bool placed_at_spot(const ContextMenus& menus);
// The stamp of the open popup placed at a spot of the last layout (the newest when several are),
// 0 when none is open; and their close, when what they stand by has moved or gone.
std::uint64_t placed_popup_stamp(const AppView& app);
void close_placed_popups(AppView& app);
void open_message_menu(AppView& app, std::int64_t channel_id, std::int64_t message_id, float x, float y,
                       std::optional<AnchorBox> button);
void toggle_quick_reactions(AppView& app, std::int64_t channel_id, std::int64_t message_id, AnchorBox anchor);
// The reactions bar's "+": the quick reactions at that box, whatever was open.
void open_quick_reactions(AppView& app, std::int64_t channel_id, std::int64_t message_id, AnchorBox anchor);
// A right press on a picture: its menu at the pointer (a new stamp, so its entry plays again).
void open_image_menu(AppView& app, std::string url, std::string file_name, float x, float y);

// A row's click: the menu closes first; `shift_click` is a mouse click released with Shift held.
void run_message_menu_action(AppView& app, std::int64_t channel_id, std::int64_t message_id,
                             MessageMenuAction action, bool shift_click);
// An emoji of the menu's strip, with the reacted state it was drawn with.
void run_menu_quick_reaction(AppView& app, std::int64_t channel_id, std::int64_t message_id,
                             std::string emoji, bool reacted);
// The bar's "qr-more": the picker's emoji tab for the bar's message, at the bar's box.
void open_picker_from_quick_reactions(AppView& app);
// An emoji of the quick-reactions bar.
void run_quick_reaction_bar(AppView& app, std::string emoji);

// The emoji the strip and the bar offer (8) and whether the own user reacted with one of them.
std::vector<std::string> menu_reaction_emoji(const AppView& app);
bool own_reaction_on(const AppView& app, const Message& m, std::string_view emoji);

// The selection bar's chips.
void delete_selected_messages(AppView& app, std::int64_t channel_id, bool shift_click);
void open_selection_forward(AppView& app, std::int64_t channel_id);
void copy_selected_messages(AppView& app);
void cancel_selection(AppView& app);

// The own-status popup.
void toggle_status_popup(AppView& app);
// The sidebar's two popup buttons. A click that comes within 350 ms of an outside press closing
// the same popup is ignored, so that press does not open it again through the button under the
// pointer. The guard keys their outside-press closers stamp (item id 0):
inline constexpr std::string_view kVoiceInfoLayer = "vc-info";
inline constexpr std::string_view kOwnStatusLayer = "status-pop";
// "voice-connection-info": flips the popup, anchored 8 px above the indicator's last laid-out box
// (at the click before it was ever laid out).
void toggle_voice_info_popup(AppView& app, QPointF click);
// A press outside the open connection popup closes it and stamps its re-open guard.
void close_voice_info_popup_outside(AppView& app, QPointF pos);
// The own-user box's status button: closes an open popup, or opens it with the next layer number.
void toggle_own_status_popup(AppView& app);
void copy_own_id(AppView& app);
void choose_presence(AppView& app, std::string code);
// "st-card": the own profile card at the own-user box; "st-edit": the settings' profile section.
void open_own_profile_card(AppView& app);
void open_profile_settings(AppView& app);

// The composer's formatting menu: a right press opens it anew at the pointer; a row wraps the
// selection in the markers (or puts the pair at the caret) after the menu closed.
struct MarkdownStyle {
    std::string_view id;
    std::string_view label;
    std::string_view marker;
};
const std::vector<MarkdownStyle>& markdown_styles();
void open_markdown_menu(AppView& app, float x, float y);
void apply_markdown_style(AppView& app, std::string_view open_marker, std::string_view close_marker);

// One Escape press of the main window: closes the first open thing in precedence order; false
// when nothing was open (the key then goes on to the focused element).
bool handle_escape(AppView& app);

}  // namespace tamvex
