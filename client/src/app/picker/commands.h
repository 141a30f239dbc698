#pragma once

// The expression picker's commands: opening and closing, tabs and search, the emoji picks, the GIF
// feed and favourites, the sticker packs and sends.

#include "app/layers/layer.h"
#include "app/picker/anchor.h"
#include "app/picker/state.h"
#include "net/api_error.h"
#include "records/sticker.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tfw {
class TextInput;
}

namespace tamvex {

struct AppView;
struct Message;
struct ExpressionPicker;

inline constexpr std::size_t kEmojiPerRow = 9;
inline constexpr std::size_t kMaxStickerResults = 200;

// The picker's search input (made on first use).
tfw::TextInput& picker_input(AppView& view);
// The open picker's layer, or null.
const ExpressionPicker* open_picker(const AppView& view);
std::string_view picker_placeholder(PickerTab tab);

void toggle_expression_picker(AppView& view, PickerTab tab, PickerAnchor anchor, AnchorBox bounds);
void close_expression_picker(AppView& view, bool refocus_composer);
void set_picker_tab(AppView& view, PickerTab tab);
void prepare_picker_tab(AppView& view, PickerTab tab);
void set_gif_view(AppView& view, bool favs);
// The tab's search text, trimmed.
std::string picker_query(AppView& view, PickerTab tab);
void run_picker_search(AppView& view);
void on_picker_enter(AppView& view);
void escape_picker(AppView& view);

// Emoji.
void rebuild_emoji_results(AppView& view, bool keep_scroll);
void pick_emoji(AppView& view, std::string text, bool keep_open);
void choose_skin_tone(AppView& view, unsigned tone);
// "expr.skin" clamped to 0..5; 0 when missing or not a number.
unsigned picker_skin_tone(const Json& prefs);
// A category button: out of a search first, then to the category's header.
void jump_to_emoji_category(AppView& view, std::size_t category);
EmojiCell emoji_cell_with_tone(std::size_t index, unsigned tone);
std::optional<EmojiCell> recent_emoji_cell(std::string text);
// Once per process, at the first opening: the newest emoji version the emoji font draws.
void probe_emoji_support();
bool emoji_probe_done();

// The GIF feed.
void load_gifs(AppView& view, bool reset);
void apply_gif_page(AppView& view, const Json& reply);
// `answer` none: the call gave nothing back.
void apply_gif_reply(AppView& view, const std::string& key, std::uint64_t generation,
                     std::optional<ApiResult> answer);

// The GIF favourites.
std::string gif_favorite_key(const GifItem& item);
bool is_gif_favorite(const AppView& view, const GifItem& item);
// The message's GIF: its text when that is one link of the GIF service and it has no attachments,
// else its first GIF attachment (neither gone nor a sticker).
std::optional<GifItem> message_preview_media(const Message& m);
void load_gif_favorites(AppView& view);
void apply_gif_favorites_reply(AppView& view, std::optional<ApiResult> answer);
void toggle_gif_favorite(AppView& view, const GifItem& item);
// Puts the GIF at the head of the favourites, once.
void put_favorite_first(AppView& view, GifItem item);
// `heard`: the server's own word of this change came before its answer.
void apply_gif_favorite_reply(AppView& view, bool add, const std::string& key, bool heard,
                              std::optional<ApiResult> answer);
// A GIF tile's click: sent to the open channel; the picker closes unless Shift was held.
void send_picked_gif(AppView& view, const GifItem& item, bool keep_open);

// The sticker packs.
void load_picker_stickers(AppView& view);
void apply_picker_stickers_reply(AppView& view, std::optional<ApiResult> answer);
std::vector<Sticker> filter_picker_stickers(const std::vector<StickerPack>& packs, std::string_view query);
std::optional<Sticker> find_sticker_by_id(const std::vector<StickerPack>& packs, std::int64_t id);
void send_sticker(AppView& view, const Sticker& sticker, bool keep_open);

}  // namespace tamvex
