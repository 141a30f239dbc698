#pragma once

// The commands of the settings section "Стикеры": the pack list and the open pack, the pack
// actions, the page's confirmations, and a new sticker from a picture (the file dialog, the read
// and decode, the editor's controls and previews, the upload with its scan wait).

#include "app/stickers/pack_requests.h"
#include "app/stickers/state.h"

#include <QPointF>

#include <cstdint>
#include <optional>
#include <string>

namespace tamvex {

struct AppView;

// The section's state while the settings window shows it, else null.
StickerManagerState* sticker_state(AppView& view);
const StickerManagerState* sticker_state(const AppView& view);

// The frame's step: the section's first frame makes its state and starts its first reload; the
// texts a reply left for the inputs are written.
void sticker_frame_step(AppView& view);
// Ends the section's state (the settings window closes or shows another section).
void close_sticker_section(AppView& view);

void set_sticker_notice(AppView& view, std::string text);
void refresh_sticker_packs(AppView& view, std::optional<std::int64_t> open);
void run_sticker_pack_action(AppView& view, StickerPackAction action);

// The page's own controls.
void refresh_open_sticker_pack(AppView& view);
void open_sticker_pack_by_typed_id(AppView& view);
void ask_delete_sticker_pack(AppView& view, std::int64_t pack_id);
void ask_remove_sticker(AppView& view, std::int64_t sticker_id);
void cancel_sticker_confirm(AppView& view);
void start_sticker_emoji_edit(AppView& view, std::int64_t sticker_id, std::string emoji);

// A new sticker: the file dialog, then the editor.
void add_sticker_from_image(AppView& view);
void refresh_sticker_preview(AppView& view);

enum class StickerControl : std::uint8_t { KeepGif, Fit, Cover, ZoomOut, ZoomIn, Center, Outline, Thinner, Thicker };
void press_sticker_control(AppView& view, StickerControl control);
// The crop stage's pointer: a left press, a move (true when it changed the framing), the release,
// and the wheel (false when the event is not taken and goes on to the elements behind).
void sticker_stage_press(AppView& view, QPointF pos);
bool sticker_stage_move(AppView& view, QPointF pos, bool left_held);
void sticker_stage_release(AppView& view);
bool sticker_stage_wheel(AppView& view, float delta_y);

void upload_sticker(AppView& view);
void close_sticker_image_editor(AppView& view);

}  // namespace tamvex
