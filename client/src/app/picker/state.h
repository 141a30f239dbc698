#pragma once

// The expression picker's state: what its three tabs list (emoji rows, the GIF feed and the
// favourites, the sticker packs) and the search input. The popup itself is a layer
// (`ExpressionPicker` in app/picker/layer.h); what it lists stays between openings.

#include "app/picker/anchor.h"
#include "app/session/parts.h"
#include "app/view_types.h"
#include "records/sticker.h"
#include "tasks/ui_task.h"

#include "tfw/virtual_list.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tfw {
class TextInput;
}

namespace tamvex {

struct EmojiCell {
    std::string text;
    std::int64_t entry = -1;  // index in the emoji table; -1 for a recent emoji it does not know
    friend bool operator==(const EmojiCell&, const EmojiCell&) = default;
};

struct EmojiRow {
    enum class Kind : std::uint8_t { Header = 0, Cells = 1, NothingFound = 2 };
    Kind kind = Kind::Header;
    std::string header;
    std::vector<EmojiCell> cells;  // 1 to 9
};

// Where a category starts: its header row, and 0 for the frequently used, g + 1 for group g.
struct EmojiCategoryMark {
    std::size_t row = 0;
    std::size_t category = 0;
    friend bool operator==(const EmojiCategoryMark&, const EmojiCategoryMark&) = default;
};

// What the emoji rows were made from: the same again makes the same rows.
struct EmojiRowsSource {
    std::string query;
    unsigned tone = 0;
    std::vector<std::string> recent;
    bool probed = false;
    friend bool operator==(const EmojiRowsSource&, const EmojiRowsSource&) = default;
};

struct PickerLastClose {
    PickerAnchor anchor;
    PickerTab tab = PickerTab::Emoji;
    Instant closed_at;
};

struct PickerHoverEmoji {
    std::string text;
    std::int64_t entry = -1;
};

struct GifCacheEntry {
    Instant stored;
    Json reply;
};

// The GIF feed, favourites and sticker packs as one signed-in session loaded them; made anew for
// every session (begin_session).
struct PickerOfSession : SessionPart<PickerOfSession> {
    std::optional<PickerLastClose> last_close;
    // The GIF search's pause: dropping it cancels the search.
    UiTask search_task;

    // The GIF feed.
    std::vector<GifItem> gif_items;
    std::int64_t gif_next_offset = 0;
    bool gif_more = false;
    bool gif_loading = false;
    // How many items the grid held when the frame steps last looked at its end.
    std::size_t gif_items_seen = 0;
    std::map<std::string, GifCacheEntry> gif_reply_cache;
    std::optional<std::string> gif_error;
    bool gif_no_key = false;

    // The GIF favourites, newest first.
    std::vector<GifItem> gif_favorites;
    bool gif_favorites_loaded = false;
    bool gif_favorites_loading = false;
    bool gif_favorites_requested = false;
    // Stars set or taken, here or by the server's word, while the list loads: its reply may be
    // older than they are, so they are made again on top of it, in the order they came.
    struct GifFavoriteChange {
        bool add = false;
        GifItem item;     // what was added
        std::string key;  // what was taken
    };
    std::vector<GifFavoriteChange> gif_favorite_changes;
    // Stars set or taken awaiting their answer; `heard`, held by the answer, is set once the
    // server's own word of that change came: what the words since made (another own device's star)
    // is then newer than the answer.
    struct GifFavoriteWatch {
        std::weak_ptr<bool> heard;
        bool add = false;
        std::string key;
    };
    std::vector<GifFavoriteWatch> gif_favorite_watches;

    // The sticker packs as the picker last loaded them.
    std::vector<StickerPack> packs;
    std::optional<std::string> packs_error;
    bool packs_loaded = false;
    bool packs_loading = false;
    bool packs_reload = false;
};

struct PickerState : PickerOfSession {
    PickerState();
    ~PickerState();
    PickerState(const PickerState&) = delete;
    PickerState& operator=(const PickerState&) = delete;

    PickerTab tab = PickerTab::Emoji;
    // The search texts of the tabs not shown, by tab.
    std::array<std::string, 3> queries;
    bool tone_menu_open = false;
    std::optional<PickerHoverEmoji> hover_emoji;
    std::optional<std::size_t> gif_hovered;
    std::optional<std::int64_t> hover_sticker;
    bool gif_view_favs = false;
    // The search input, made on first use like the composer.
    SessionInput<PickerSearchInput, std::unique_ptr<tfw::TextInput>> input;
    // Set while the program writes the input, so that the write starts no search of its own.
    bool input_quiet = false;

    // The emoji tab.
    std::vector<EmojiRow> emoji_rows;
    std::vector<EmojiCategoryMark> emoji_categories;
    std::optional<EmojiRowsSource> emoji_rows_source;
    tfw::VirtualList emoji_list;
    // The category the column last brought into view: it follows the lit one only when that
    // changes, so a wheel on the column itself keeps where it went.
    std::optional<std::size_t> category_in_view;

    // Raised by every new GIF request and session: an older reply finds it changed.
    std::uint64_t gif_generation = 0;

    // Scroll requests of the GIF grid and the sticker tab for the next frame: back to the top, or
    // a section of the sticker tab to the top.
    bool gif_scroll_reset = false;
    bool sticker_scroll_reset = false;
    std::optional<std::size_t> sticker_scroll_to;
};

}  // namespace tamvex
