#pragma once

// The settings section "Стикеры": one state for the pack manager and its sticker image editor. It
// lives in the settings window's state from the section's first frame until the window closes or
// shows another section; every reply it waits for carries its `generation` and is dropped by a
// state with another one (or none).
//
// Other names of these fields: `pack_list` (`packs`), `pending_name` (`pending_rename_text`),
// `pending_emoji` (`pending_emoji_text`), `emoji_edit` (`tag_target`), `new_name_input`
// (`new_pack_name_input`), `upload_in_progress` (`busy`); of the editor: `image_id` (`id`),
// `picture` (`source`), `settings` (`params`), `preview_running` (`rendering`), `keep_animation`
// (`keep_gif`), `outline_width` (`line_width`), `drag` (`drag_anchor`).

#include "sticker_image/sticker_image.h"

#include "tfw/element.h"

#include <QImage>
#include <QPointF>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tfw {
class TextInput;
}

namespace tamvex {

// One process-wide counter for section states and editors, so no two of them share a value.
std::uint64_t next_sticker_id();

struct PackDeletion {
    std::int64_t pack_id = 0;
};
struct StickerRemoval {
    std::int64_t sticker_id = 0;
};
using PackConfirm = std::variant<std::monostate, PackDeletion, StickerRemoval>;

// The editor of a picked picture, while it is open.
struct StickerImageEditor {
    std::uint64_t id = 0;
    StickerSource source;
    StickerRenderParams params;
    std::uint64_t revision = 1;
    // The last preview rendered for these settings, in the drawing format.
    std::optional<QImage> preview;
    std::optional<QPointF> drag_anchor;
    bool rendering = false;
    // Where the crop stage was laid out last: the drag maps pointer pixels to canvas pixels by its width.
    std::shared_ptr<tfw::Bounds> stage_bounds = std::make_shared<tfw::Bounds>();
    // The GIF is uploaded unchanged: the stage takes no drag or wheel.
    bool frozen() const { return source.is_gif && params.keep_gif; }
};

struct StickerManagerState {
    StickerManagerState();
    ~StickerManagerState();
    StickerManagerState(const StickerManagerState&) = delete;
    StickerManagerState& operator=(const StickerManagerState&) = delete;

    const std::uint64_t generation;
    std::vector<nlohmann::ordered_json> packs;
    std::optional<nlohmann::ordered_json> open_pack;
    std::optional<std::string> notice;
    PackConfirm confirm;
    std::optional<std::int64_t> tag_target;
    std::optional<std::string> pending_rename_text;
    std::optional<std::string> pending_emoji_text;
    std::optional<StickerImageEditor> editor;
    std::unique_ptr<tfw::TextInput> new_pack_name_input;
    std::unique_ptr<tfw::TextInput> rename_input;
    std::unique_ptr<tfw::TextInput> emoji_input;
    std::unique_ptr<tfw::TextInput> pack_id_input;
    bool loading = false;
    bool busy = false;

    bool locked() const { return loading || busy; }
};

}  // namespace tamvex
