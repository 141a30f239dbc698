#pragma once

// Small handlers views attach to their elements: right-press menus, the sticker crop stage's wheel
// zoom and files dropped on the chat pane. Each reads its event and calls one operation.

#include "ctx_menu/menu_model.h"
#include "records/user.h"
#include "tfw/element.h"

#include <QPointF>
#include <QRectF>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamvex {
struct AppView;
}

namespace tamvex::ui {

// How a view opens a context menu of (key, id) at an anchor.
using OpenContextMenu =
    std::function<void(std::string_view key, std::int64_t id, std::vector<CtxMenuItem> items, MenuAnchor at)>;
using MenuItems = std::function<std::vector<CtxMenuItem>()>;

// A right press opens the menu at the pointer. `key` must outlive the menu (a literal). A row's menu
// stops the press, so the list behind it does not open its own.
tfw::Element& context_menu_press(tfw::Element& e, std::string_view key, std::int64_t id, MenuItems items,
                                 OpenContextMenu open, bool stops);
// The channel list: its background ("navctx", the server's), a category header ("catctx") and a
// channel row ("chctx").
tfw::Element& channel_list_menu_press(tfw::Element& list, std::int64_t server_id, MenuItems items, OpenContextMenu open);
tfw::Element& category_menu_press(tfw::Element& header, std::int64_t category_id, MenuItems items, OpenContextMenu open);
tfw::Element& channel_menu_press(tfw::Element& row, std::int64_t channel_id, MenuItems items, OpenContextMenu open);

// An image attachment or the lightbox picture: a right press opens the image menu anew.
tfw::Element& image_menu_press(tfw::Element& image, AppView& view, std::string url, std::string file_name);

// The sticker crop stage's zoom by the wheel.
struct StickerCropState {
    bool has_source = false;
    bool gif_kept_whole = false;  // a GIF source sent as it is: nothing to zoom
    bool saving = false;
    float zoom = 1;
};
enum class WheelUse : std::uint8_t { PassOn, Stop, Zoom };
struct ZoomStep {
    WheelUse use = WheelUse::PassOn;
    float zoom = 1;
};
inline constexpr float kZoomFactor = 1.08f;
inline constexpr float kZoomMin = 0.2f, kZoomMax = 4.0f;
// `delta_y` in px, positive away from the user. A zero vertical delta (a sideways scroll) zooms nothing.
ZoomStep sticker_zoom_step(const StickerCropState& state, float delta_y);
// Reads the editor through `state` (none: no editor) and hands a new zoom to `zoomed`, which bumps
// the revision, starts the preview and re-renders.
tfw::Element& sticker_crop_wheel(tfw::Element& stage, std::function<std::optional<StickerCropState>()> state,
                                 std::function<void(float zoom)> zoomed);

// A friend row: rows built with the menu flag open the user menu at the pointer, the others the
// profile card at a 16 x 16 box centred on the pointer. Both get a copy of the user.
QRectF pointer_anchor(QPointF pointer);
tfw::Element& friend_row_press(tfw::Element& row, UserBrief user, bool with_menu,
                               std::function<void(const UserBrief&, QPointF)> open_user_menu,
                               std::function<void(const UserBrief&, QRectF)> open_profile_card);

// The main window's root: left presses are noted and left releases may play the click sound; the
// other buttons play nothing. Both run in the capture phase, before any element sees the event.
tfw::Element& click_sound_watch(tfw::Element& root, std::function<void(QPointF)> note_press,
                                std::function<void(QPointF)> play_on_release);

// What releasing a sound settings volume slider previews, by the slider's preference key.
enum class SliderPreview : std::uint8_t { UiClick, TypingKey, MessageSound };
SliderPreview slider_preview(std::string_view key);

// The chat pane: dropped files are sent at once to the open channel as their own message, and the pane
// tints faintly in the accent while files are dragged over it.
tfw::Element& chat_file_drop(tfw::Element& pane, AppView& view);

}  // namespace tamvex::ui
