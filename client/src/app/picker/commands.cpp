/*
 * Opens the expression picker over an anchor, switches and searches its tabs, and turns a pick
 * into a sent GIF or sticker, inserted emoji, reaction or role icon. The work shares one
 * PickerState in the view, which outlives the picker layer: queries restart at each opening, while
 * cached replies, favourites and packs stay. Typing reaches run_picker_search through the input's
 * change handler; emoji rows are rebuilt at once, GIFs are loaded after a pause. Server answers
 * come back through run_command to the apply functions, which update the state and notify the
 * view. A generation number tells a current GIF reply from an outdated one.
 */
#include "app/picker/commands.h"

#include "actions/message_send.h"
#include "actions/picker_send.h"
#include "app/app_view.h"
#include "app/chat/commands.h"
#include "app/chat/message_commands.h"
#include "app/chat/state.h"
#include "app/event_routes.h"
#include "app/layers/popups.h"
#include "app/picker/layer.h"
#include "app/picker/pictures.h"
#include "app/prefs/commands.h"
#include "app/prefs/state.h"
#include "app/rest.h"
#include "app/servers/commands.h"
#include "app/session/state.h"
#include "emoji/emoji_lookup.h"
#include "emoji/emoji_text.h"
#include "links/gif_links.h"
#include "lists/removals.h"
#include "prefs/prefs.h"
#include "records/message.h"
#include "records/read.h"
#include "srv/invites.h"

#include "tfw/emoji_pictures.h"
#include "tfw/input.h"
#include "util/utf8.h"

#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tamvex {

using namespace std::chrono_literals;

namespace {

constexpr auto kReopenGuard = 400ms;
constexpr auto kGifSearchPause = 320ms;
constexpr auto kGifCacheFresh = 300s;
constexpr std::size_t kGifCacheMax = 60;
// A page holds what a service's page holds; the rest of a longer one comes as the next page. The feed
// and the favourites stop at what anyone scrolls through.
constexpr std::size_t kGifPageMax = 50;
constexpr std::size_t kGifFeedMax = 2000;
constexpr std::size_t kGifFavoritesMax = 1000;
constexpr std::size_t kFrequentEmoji = 27;

PickerState& pk(AppView& view) {
    return view.picker;
}

// While input_quiet is set, the change handler of picker_input starts no search. Callers must
// therefore refresh the results themselves if the new text calls for it.
void set_input_quietly(AppView& view, std::string_view text) {
    tfw::TextInput& in = picker_input(view);
    view.picker.input_quiet = true;
    in.set_value(text);
    view.picker.input_quiet = false;
}

// The input shows the tab's text and placeholder and takes the focus.
void show_tab_input(AppView& view, PickerTab tab, std::string_view text) {
    tfw::TextInput& in = picker_input(view);
    set_input_quietly(view, text);
    in.set_placeholder(picker_placeholder(tab));
    in.focus();
}

std::string_view tab_pref_name(PickerTab tab) {
    switch (tab) {
        case PickerTab::Gif:
            return "gif";
        case PickerTab::Stickers:
            return "sticker";
        case PickerTab::Emoji:
            return "emoji";
    }
    return "emoji";
}

// The close of a pick for a message or a role icon: no refocus of the composer.
void close_quietly(AppView& view) {
    close_expression_picker(view, false);
}

// Splits the cells into rows of kEmojiPerRow, the last one possibly shorter: one cell more than a
// full row gives two rows, the second with a single cell. No cells give no row.
void append_cells(std::vector<EmojiRow>& rows, std::vector<EmojiCell> cells) {
    for (std::size_t i = 0; i < cells.size(); i += kEmojiPerRow) {
        EmojiRow row{EmojiRow::Kind::Cells, {}, {}};
        for (std::size_t j = i; j < std::min(cells.size(), i + kEmojiPerRow); ++j)
            row.cells.push_back(std::move(cells[j]));
        rows.push_back(std::move(row));
    }
}

// QString does the conversion because byte-wise uppercasing would not handle multi-byte UTF-8
// letters such as Cyrillic ones.
std::string upper(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size())).toUpper().toStdString();
}

// A reply's "items" read whole, up to `most`: one element that does not read empties the page.
std::vector<GifItem> read_gif_items(const Json& reply, std::size_t most) {
    const Json* items = reply.is_object() && reply.contains("items") ? &reply["items"] : nullptr;
    if (!items || !items->is_array()) return {};
    std::vector<GifItem> out;
    for (const Json& v : *items) {
        // The limit is tested before the element is read, so a bad element beyond it does no harm
        // to the page, and a limit of zero gives an empty list.
        if (out.size() == most) break;
        auto item = gif_item_from_json(v);
        if (!item) return {};
        out.push_back(std::move(*item));
    }
    return out;
}

// A page longer than a page is cut, before it is kept or shown; what was cut is the next page.
void cap_gif_page(Json& reply) {
    if (!reply.is_object() || !reply.contains("items")) return;
    Json& items = reply["items"];
    if (!items.is_array() || items.size() <= kGifPageMax) return;
    items.erase(items.begin() + std::ptrdiff_t(kGifPageMax), items.end());
    // Without "next", apply_gif_page advances the offset by the number of items kept. A reply of
    // 80 at offset 0 is cut to 50 and continues at 50; the service's own "next" would skip the 30
    // cut off.
    reply.erase("next");
    reply["more"] = true;
}

// The weak pointer is taken by value, so the coroutine owns it across the pause without keeping
// the view alive. If the view is gone by then, nothing is loaded.
UiTask gif_search_pause(std::weak_ptr<AppView> weak) {
    co_await sleep_for(kGifSearchPause);
    if (auto v = weak.lock()) load_gifs(*v, true);
}

bool contains(std::string_view hay, std::string_view needle) {
    return hay.find(needle) != std::string_view::npos;
}

}  // namespace

// The older entry with the same id goes first, so a repeated add moves the GIF to the front
// instead of listing it twice. The removal also has to read item.id before the item is moved from.
void put_favorite_first(AppView& view, GifItem item) {
    remove_gif_by_id(pk(view).gif_favorites, item.id);
    pk(view).gif_favorites.insert(pk(view).gif_favorites.begin(), std::move(item));
}

PickerState::PickerState() = default;
PickerState::~PickerState() = default;

// The input is created on first use and then kept between openings. Its handlers hold the view by
// reference, which works because the input belongs to that view's picker state.
tfw::TextInput& picker_input(AppView& view) {
    PickerState& p = pk(view);
    if (p.input) return *p.input;
    p.input = std::make_unique<tfw::TextInput>(tfw::TextInput::Mode::SingleLine);
    p.input->set_placeholder(picker_placeholder(p.tab));
    p.input->on_change([&view](const std::string&) {
        if (!view.picker.input_quiet) run_picker_search(view);
    });
    p.input->on_enter([&view](tfw::EnterEvent&) { on_picker_enter(view); });
    return *p.input;
}

const ExpressionPicker* open_picker(const AppView& view) {
    return find_layer<ExpressionPicker>(view.layers);
}

std::string_view picker_placeholder(PickerTab tab) {
    switch (tab) {
        case PickerTab::Gif:
            return "Искать в GIPHY";
        case PickerTab::Stickers:
            return "Найти стикер (эмодзи или название)";
        case PickerTab::Emoji:
            return "Найти эмодзи";
    }
    return "Найти эмодзи";
}

// The same anchor and tab close an open picker, and another tab for the composer only switches it.
// In other cases the picker is opened afresh with its per-opening state cleared.
void toggle_expression_picker(AppView& view, PickerTab tab, PickerAnchor anchor, AnchorBox bounds) {
    PickerState& p = pk(view);
    // Reactions and role icons take emoji only, so the requested tab counts just for the composer.
    const PickerTab effective = anchor.kind == PickerAnchor::Kind::Composer ? tab : PickerTab::Emoji;
    if (ExpressionPicker* open = find_layer<ExpressionPicker>(view.layers)) {
        if (open->anchor == anchor && effective == p.tab) {
            close_expression_picker(view, true);
            return;
        }
        if (open->anchor == anchor && anchor.kind == PickerAnchor::Kind::Composer) {
            open->bounds = bounds;
            set_picker_tab(view, effective);
            return;
        }
    } else if (p.last_close && p.last_close->anchor == anchor && p.last_close->tab == effective &&
               view.now() - p.last_close->closed_at < kReopenGuard) {
        // A toggle that comes within kReopenGuard of a close, for the same anchor and tab, is
        // swallowed once. Clearing last_close lets the next one open the picker even if it follows
        // 100 ms later.
        p.last_close.reset();
        return;
    }
    close_layer<QuickReactions>(view.layers);
    close_layer<MessageMenu>(view.layers);
    // The picker takes the keys from the composer: its completion list, which lives on them, would
    // lie over the picker and keep Escape from it.
    view.chat.autocomplete.reset();
    if (!emoji_probe_done()) probe_emoji_support();
    p.gif_view_favs = pref_gif_view(view.prefs.prefs) == "favs";
    open_layer(view.layers, ExpressionPicker{anchor, bounds});
    p.tab = effective;
    p.queries = {};
    p.last_close.reset();
    p.hover_emoji.reset();
    p.tone_menu_open = false;
    p.gif_hovered.reset();
    p.hover_sticker.reset();
    // An empty feed is what makes prepare_picker_tab load GIFs again. A first page still fresh in
    // the reply cache then comes back without a request.
    p.gif_items.clear();
    p.gif_next_offset = 0;
    p.gif_more = false;
    p.gif_error.reset();
    p.gif_no_key = false;
    p.gif_scroll_reset = true;
    p.sticker_scroll_reset = true;
    p.sticker_scroll_to.reset();
    // The input has to be emptied before the rebuild below, because picker_query reads the active
    // tab's text from the input and not from p.queries. p.tab must be set by now for the same
    // reason.
    show_tab_input(view, effective, "");
    rebuild_emoji_results(view, false);
    prepare_picker_tab(view, effective);
    view.notify();
}

void close_expression_picker(AppView& view, bool refocus_composer) {
    PickerState& p = pk(view);
    const ExpressionPicker* open = find_layer<ExpressionPicker>(view.layers);
    if (!open) return;
    // The anchor and tab are noted while the layer still exists, since `open` points at it.
    // toggle_expression_picker compares them with the next request.
    p.last_close = PickerLastClose{open->anchor, p.tab, view.now()};
    close_layer<ExpressionPicker>(view.layers);
    p.tone_menu_open = false;
    p.search_task = UiTask();
    if (refocus_composer) composer_input(view).focus();
    view.notify();
}

void set_picker_tab(AppView& view, PickerTab tab) {
    PickerState& p = pk(view);
    if (tab == p.tab) return;
    // The old tab's text is stored under the old p.tab, so this has to come before the tab
    // changes. Coming back to that tab restores it.
    p.queries[std::size_t(p.tab)] = picker_input(view).value();
    p.tab = tab;
    p.tone_menu_open = false;
    show_tab_input(view, tab, p.queries[std::size_t(tab)]);
    prepare_picker_tab(view, tab);
    view.notify();
}

// Each tab's data is loaded when the tab is first needed. A failed load leaves its loaded flag
// false, so the next visit tries again.
void prepare_picker_tab(AppView& view, PickerTab tab) {
    PickerState& p = pk(view);
    if (tab == PickerTab::Stickers && !p.packs_loaded) load_picker_stickers(view);
    if (tab == PickerTab::Gif) {
        if (!p.gif_favorites_loaded) load_gif_favorites(view);
        if (p.gif_items.empty() && !p.gif_loading) load_gifs(view, true);
    }
    const ExpressionPicker* open = open_picker(view);
    // Only the composer's choice of tab is remembered. The other anchors force the emoji tab and
    // would otherwise overwrite the preference.
    if (!open || open->anchor.kind != PickerAnchor::Kind::Composer) return;
    if (pref_picker_tab(view.prefs.prefs) != tab_pref_name(tab))
        write_pref(view, pref::kPickerTab, std::string(tab_pref_name(tab)));
}

void set_gif_view(AppView& view, bool favs) {
    PickerState& p = pk(view);
    if (favs == p.gif_view_favs) return;
    p.gif_view_favs = favs;
    write_pref(view, pref::kGifView, favs ? "favs" : "trend");
    load_gifs(view, true);
}

// For the active tab the input is the source, as p.queries holds its text only from the last
// switch away. The result is trimmed, so a query of spaces counts as empty.
std::string picker_query(AppView& view, PickerTab tab) {
    const std::string text =
        tab == pk(view).tab ? picker_input(view).value() : pk(view).queries[std::size_t(tab)];
    return std::string(trim_unicode(text));
}

void run_picker_search(AppView& view) {
    PickerState& p = pk(view);
    if (!open_picker(view)) return;
    switch (p.tab) {
        case PickerTab::Gif:
            // Each change of the text puts a new pause in search_task in place of the one before,
            // so the request waits for typing to settle.
            p.search_task = gif_search_pause(view.weak_from_this());
            break;
        case PickerTab::Stickers:
            // Nothing is fetched here: stickers are filtered from the packs already held. The old
            // scroll position belongs to another result list and is dropped.
            p.sticker_scroll_reset = true;
            p.sticker_scroll_to.reset();
            view.notify();
            break;
        case PickerTab::Emoji:
            p.hover_emoji.reset();
            rebuild_emoji_results(view, false);
            break;
    }
}

void on_picker_enter(AppView& view) {
    PickerState& p = pk(view);
    if (!open_picker(view)) return;
    switch (p.tab) {
        case PickerTab::Gif:
            // Enter does not wait for the typing pause: the waiting task is replaced by an empty
            // one and the feed is loaded at once.
            p.search_task = UiTask();
            load_gifs(view, true);
            break;
        case PickerTab::Emoji:
            // Takes the first cell of the first row that has any, passing over headers. Without a
            // query that is the first frequently used emoji, or the first group's first one if
            // there are none.
            for (const EmojiRow& row : p.emoji_rows)
                if (row.kind == EmojiRow::Kind::Cells && !row.cells.empty()) {
                    pick_emoji(view, row.cells.front().text, false);
                    return;
                }
            break;
        case PickerTab::Stickers: {
            const std::string q = picker_query(view, PickerTab::Stickers);
            // An empty query must not send anything, so Enter does nothing until something is
            // typed.
            if (q.empty()) return;
            const std::vector<Sticker> found = filter_picker_stickers(p.packs, q);
            if (!found.empty()) send_sticker(view, found.front(), false);
            break;
        }
    }
}

// Escape undoes one step at a time: the tone menu first, then the typed text, and the picker
// itself last.
void escape_picker(AppView& view) {
    PickerState& p = pk(view);
    if (p.tone_menu_open) {
        p.tone_menu_open = false;
        view.notify();
        return;
    }
    // The raw text is tested, not the trimmed query, so an input holding only spaces is cleared
    // first and the picker closes on the next Escape.
    if (picker_input(view).value().empty()) {
        close_expression_picker(view, true);
        return;
    }
    set_input_quietly(view, "");
    run_picker_search(view);
    view.notify();
}

// Emoji.

unsigned picker_skin_tone(const Json& prefs) {
    const double d = read(prefs, pref::kSkinTone);
    // The negated comparison also catches NaN, which would make the conversion to unsigned
    // undefined. Fractions are cut and large values limited: 2.7 gives 2 and 9 gives 5.
    if (!(d > 0)) return 0;
    return unsigned(std::min(d, 5.0));
}

// The index must lie within the emoji table; at() throws otherwise. The cell keeps it beside the
// toned text, so the entry can be found without searching for the text.
EmojiCell emoji_cell_with_tone(std::size_t index, unsigned tone) {
    const EmojiEntry& e = emoji_table().entries.at(index);
    return EmojiCell{emoji_with_skin_tone(e, tone), std::int64_t(index)};
}

// Text the table doesn't know is kept as it is, with index -1. A known emoji of an unsupported
// version gives nothing, and callers leave it out.
std::optional<EmojiCell> recent_emoji_cell(std::string text) {
    const auto hit = emoji_by_char(text);
    if (!hit) return EmojiCell{std::move(text), -1};
    if (!emoji_version_supported(hit->entry->version)) return std::nullopt;
    return EmojiCell{std::move(text), std::int64_t(hit->index)};
}

void prepare_picker_pictures(AppView& view, double dpr) {
    // What the emoji tab shows when it opens: the frequently used, the first group's rows in view,
    // the group buttons and the preview of the first.
    constexpr std::size_t kFirstScreen = 8 * kEmojiPerRow;
    // The pictures are the process's: asked for once.
    static bool prepared = false;  // UI thread only
    // std::exchange returns the old flag, so the first call goes on and later ones return here. A
    // later change of skin tone or dpr does not repeat the preparation.
    if (std::exchange(prepared, true)) return;
    const unsigned tone = picker_skin_tone(view.prefs.prefs);
    const EmojiTable& table = emoji_table();
    auto q = [](std::string_view t) { return QString::fromUtf8(t.data(), qsizetype(t.size())); };
    std::vector<QString> cells, groups;
    for (std::string& text : recent_emoji_list(view.prefs.prefs, kFrequentEmoji))
        if (auto cell = recent_emoji_cell(std::move(text))) cells.push_back(q(cell->text));
    // The frequently used emoji count towards the limit. With 20 of them collected, the first
    // group adds at most kFirstScreen - 20 cells.
    for (std::size_t i = 0; i < table.entries.size() && cells.size() < kFirstScreen; ++i)
        if (table.entries[i].group == 0 && emoji_version_supported(table.entries[i].version))
            cells.push_back(q(emoji_cell_with_tone(i, tone).text));
    for (const auto& g : table.groups) groups.push_back(q(g.icon));
    tfw::prepare_emoji_pictures(cells, kPickerEmojiPx, dpr);
    tfw::prepare_emoji_pictures(groups, kPickerGroupPx, dpr);
    if (!cells.empty()) tfw::prepare_emoji_pictures({cells.front()}, kPickerPreviewPx, dpr);
}

void prepare_preview_pictures(const AppView& view, std::size_t row, std::size_t column, double dpr) {
    // Past what a few wheel notches bring between two frames; a pointer moved across the grid asks
    // for these for every cell it passes.
    constexpr std::size_t kRowsAround = 3;
    const std::vector<EmojiRow>& rows = view.picker.emoji_rows;
    std::vector<QString> cells;
    // Headers, places past the last row and rows too short for this column are passed over, so
    // callers may ask for any row number.
    const auto add = [&](std::size_t r) {
        if (r >= rows.size() || rows[r].kind != EmojiRow::Kind::Cells || column >= rows[r].cells.size())
            return;
        const std::string& t = rows[r].cells[column].text;
        cells.push_back(QString::fromUtf8(t.data(), qsizetype(t.size())));
    };
    add(row);
    for (std::size_t d = 1; d <= kRowsAround; ++d) {
        add(row + d);
        // The indexes are unsigned, and row - d would wrap below zero. From row 1 this gives rows
        // 1, 2, 0, 3 and 4.
        if (d <= row) add(row - d);
    }
    tfw::prepare_emoji_pictures(cells, kPickerPreviewPx, dpr);
}

namespace {

// Builds the rows and marks in local vectors and moves both into the state at the end, so the
// marks match the rows. A query gives results without category marks; an empty one gives the
// frequently used emoji followed by the groups.
void make_emoji_rows(PickerState& p, const EmojiRowsSource& from) {
    const std::string& query = from.query;
    const unsigned tone = from.tone;
    const EmojiTable& table = emoji_table();
    std::vector<EmojiRow> rows;
    std::vector<EmojiCategoryMark> marks;
    if (!query.empty()) {
        const std::vector<const EmojiEntry*> found = search_emoji(query);
        if (found.empty()) {
            rows.push_back({EmojiRow::Kind::NothingFound, {}, {}});
        } else {
            rows.push_back({EmojiRow::Kind::Header, "РЕЗУЛЬТАТЫ", {}});
            std::vector<EmojiCell> cells;
            for (const EmojiEntry* e : found) cells.push_back(emoji_cell_with_tone(table.index_of(*e), tone));
            append_cells(rows, std::move(cells));
        }
    } else {
        // Category 0 is the frequently used section at row 0, so table group g becomes category g
        // + 1.
        marks.push_back({0, 0});
        rows.push_back({EmojiRow::Kind::Header, "ЧАСТО ИСПОЛЬЗУЕМЫЕ", {}});
        std::vector<EmojiCell> recent;
        for (const std::string& text : from.recent)
            if (auto cell = recent_emoji_cell(text)) recent.push_back(std::move(*cell));
        append_cells(rows, std::move(recent));
        for (std::size_t g = 0; g < table.groups.size(); ++g) {
            std::vector<EmojiCell> cells;
            for (std::size_t i = 0; i < table.entries.size(); ++i) {
                const EmojiEntry& e = table.entries[i];
                if (e.group == g && emoji_version_supported(e.version))
                    cells.push_back(emoji_cell_with_tone(i, tone));
            }
            // A group with no supported emoji gets neither a header nor a mark.
            if (cells.empty()) continue;
            // The row number is taken before the header is pushed, so the mark points at the
            // header itself. With three rows of frequently used emoji after their header at row 0,
            // the first group is marked {4, 1}.
            marks.push_back({rows.size(), g + 1});
            rows.push_back({EmojiRow::Kind::Header, upper(table.groups[g].name), {}});
            append_cells(rows, std::move(cells));
        }
    }
    p.emoji_rows = std::move(rows);
    p.emoji_categories = std::move(marks);
}

}  // namespace

void rebuild_emoji_results(AppView& view, bool keep_scroll) {
    PickerState& p = pk(view);
    // The source holds everything the rows are made from. The probe's state belongs to it because
    // the supported versions decide which emoji are listed, so rows built before the probe ended
    // are made again.
    EmojiRowsSource source{picker_query(view, PickerTab::Emoji), picker_skin_tone(view.prefs.prefs),
                           recent_emoji_list(view.prefs.prefs, kFrequentEmoji), emoji_probe_done()};
    // The position is read first, since forgetting the heights and scrolling to 0 below would lose
    // it.
    const std::size_t top = p.emoji_list.first_visible();
    // Each opening asks again: the whole table's two thousand cells only when their source changed.
    if (p.emoji_rows_source != source) {
        make_emoji_rows(p, source);
        p.emoji_rows_source = std::move(source);
    }
    // Rows are keyed by their place, which now holds other rows.
    p.emoji_list.forget_heights();
    p.emoji_list.scroll_to(0);
    // The old position is restored only if that row still exists; a shorter list stays at its top.
    if (keep_scroll && top < p.emoji_rows.size()) p.emoji_list.scroll_to(top);
    view.notify();
}

void pick_emoji(AppView& view, std::string text, bool keep_open) {
    const ExpressionPicker* open = open_picker(view);
    // The anchor is copied because closing the picker removes the layer that holds it. With no
    // picker open, the emoji goes to the composer.
    const PickerAnchor anchor = open ? open->anchor : PickerAnchor::composer();
    switch (anchor.kind) {
        case PickerAnchor::Kind::Composer:
            record_emoji_use(view.prefs.prefs, {text});
            queue_pref_save(view, pref::kRecentEmoji);
            composer_input(view).replace_selection(text);
            // keep_open matters only for the composer, where several emoji can be picked in a row.
            // A reaction or a role icon closes the picker on the first pick.
            if (!keep_open) close_expression_picker(view, true);
            view.notify();
            break;
        case PickerAnchor::Kind::Message:
            close_quietly(view);
            react_with_emoji(view, anchor.a, anchor.b, std::move(text));
            break;
        case PickerAnchor::Kind::RoleIcon: {
            close_quietly(view);
            Json body;
            body["icon"] = std::move(text);
            patch_role(view, anchor.a, anchor.b, std::move(body));
            view.notify();
            break;
        }
    }
}

void choose_skin_tone(AppView& view, unsigned tone) {
    PickerState& p = pk(view);
    p.tone_menu_open = false;
    // The preference has to be written before the rebuild, which reads the tone back from it; the
    // changed tone makes the source differ and the rows are made again. Values above 5 are stored
    // as 5.
    write_pref(view, pref::kSkinTone, std::min(tone, 5u));
    p.hover_emoji.reset();
    rebuild_emoji_results(view, true);
}

void jump_to_emoji_category(AppView& view, std::size_t category) {
    PickerState& p = pk(view);
    // Rows of a search have no category marks, so the text is cleared and the full list rebuilt
    // before the mark is looked for. A category without a mark causes no jump.
    if (!picker_input(view).value().empty()) {
        set_input_quietly(view, "");
        rebuild_emoji_results(view, false);
    }
    for (const EmojiCategoryMark& m : p.emoji_categories)
        if (m.category == category) {
            p.emoji_list.scroll_to(m.row);
            break;
        }
    view.notify();
}

// The GIF feed.

void load_gifs(AppView& view, bool reset) {
    // With `reset` the feed starts over from offset 0, whatever is in flight. Without it the next
    // page is requested, but only if more is expected and no load is running.
    PickerState& p = pk(view);
    const std::string query = picker_query(view, PickerTab::Gif);
    if (reset) {
        // A new generation makes apply_gif_reply drop the answer to an earlier request, which
        // would otherwise add old results to the new feed.
        ++p.gif_generation;
        p.gif_items.clear();
        p.gif_next_offset = 0;
        p.gif_more = false;
        p.gif_error.reset();
        p.gif_hovered.reset();
        p.gif_scroll_reset = true;
    } else {
        if (p.gif_loading || !p.gif_more) return;
        ++p.gif_generation;
    }
    // The favourites view replaces only the trending feed; a typed query still searches. The
    // loading flag is cleared here because an answer in flight is now outdated and will not clear
    // it.
    if (query.empty() && p.gif_view_favs) {
        p.gif_loading = false;
        if (!p.gif_favorites_loaded) load_gif_favorites(view);
        view.notify();
        return;
    }
    p.gif_loading = true;
    // The key joins the query and the offset: "cat|50" is the second page of a search whose first
    // held 50 items, and "|0" is the first trending page.
    const std::string key = query + "|" + std::to_string(p.gif_next_offset);
    if (auto it = p.gif_reply_cache.find(key);
        it != p.gif_reply_cache.end() && view.now() - it->second.stored < kGifCacheFresh) {
        // A copy of the reply is applied, so the page does not depend on the cache entry staying
        // in place.
        const Json reply = it->second.reply;
        apply_gif_page(view, reply);
        return;
    }
    const std::string path = query.empty() ? "/gifs/trending?offset=" + std::to_string(p.gif_next_offset)
                                           : "/gifs/search?q=" + form_encode(query) +
                                                 "&offset=" + std::to_string(p.gif_next_offset);
    view.notify();
    // The key and generation are captured as they are now, because both the query and the
    // generation may have changed by the time the answer arrives.
    run_command<ApiResult>(view, io::get(view.session.api, path),
                           [key, generation = p.gif_generation](AppView& v, std::optional<ApiResult> answer) {
                               apply_gif_reply(v, key, generation, std::move(answer));
                           });
}

void apply_gif_reply(AppView& view, const std::string& key, std::uint64_t generation,
                     std::optional<ApiResult> answer) {
    PickerState& p = pk(view);
    // An outdated answer returns without touching gif_loading, which now belongs to the newer
    // load.
    if (p.gif_generation != generation) return;
    if (!answer) {
        p.gif_loading = false;
        return;
    }
    if (!answer->has_value()) {
        p.gif_loading = false;
        const ApiError& e = answer->error();
        // A missing service key is kept as a flag of its own and not as an error text. The next
        // page that is applied clears it.
        if (e.is_server_error() && e.code == "no_key")
            p.gif_no_key = true;
        else
            p.gif_error = e.user_text();
        view.notify();
        return;
    }
    // The page is cut before it is stored, so a cached copy continues at the same offset as the
    // first showing did.
    cap_gif_page(**answer);
    // Entries are not dropped singly: once the cache holds 61 replies, storing one more empties it
    // first.
    if (p.gif_reply_cache.size() > kGifCacheMax) p.gif_reply_cache.clear();
    p.gif_reply_cache[key] = GifCacheEntry{view.now(), **answer};
    apply_gif_page(view, **answer);
}

void apply_gif_page(AppView& view, const Json& reply) {
    PickerState& p = pk(view);
    // The inner min keeps the unsigned subtraction from wrapping. With 1980 GIFs shown the room is
    // 20, so at most 20 of the page's items are read.
    const std::size_t room = kGifFeedMax - std::min(kGifFeedMax, p.gif_items.size());
    std::vector<GifItem> items = read_gif_items(reply, std::min(kGifPageMax, room));
    const std::optional<std::int64_t> next =
        reply.is_object() && reply.contains("next") ? strict_i64(reply["next"]) : std::nullopt;
    // The service's own offset wins if it gives one; otherwise the offset moves on by the items
    // read.
    if (next)
        p.gif_next_offset = *next;
    else
        p.gif_next_offset += std::int64_t(items.size());
    const Json* more = reply.is_object() && reply.contains("more") ? &reply["more"] : nullptr;
    // An empty page ends the feed even if the reply promises more, or the same offset would be
    // asked for again and again. A page that fills the remaining room ends it too.
    p.gif_more = more && more->is_boolean() && more->get<bool>() && !items.empty() && items.size() < room;
    for (GifItem& g : items) p.gif_items.push_back(std::move(g));
    p.gif_loading = false;
    p.gif_no_key = false;
    view.notify();
}

// The GIF favourites.

std::string gif_favorite_key(const GifItem& item) {
    // A GIF stored as a file is keyed by "f:" and its file name, any other by its id. An id that
    // already has the prefix is returned unchanged, so file "a1" gives "f:a1" and never "f:f:a1".
    if (item.file.empty()) return item.id;
    if (item.id.size() >= 2 && item.id.starts_with("f:")) return item.id;
    return "f:" + item.file;
}

bool is_gif_favorite(const AppView& view, const GifItem& item) {
    // The key is compared with the ids of the stored favourites, so a favourite made from a file
    // has to carry its "f:" form as its id.
    const std::string key = gif_favorite_key(item);
    return std::any_of(view.picker.gif_favorites.begin(), view.picker.gif_favorites.end(),
                       [&key](const GifItem& g) { return g.id == key; });
}

// Finds the GIF a message stands for: a link that is the whole text, or the first usable GIF
// attachment. Once there are attachments, the text is not looked at.
std::optional<GifItem> message_preview_media(const Message& m) {
    if (m.attachments.empty()) {
        const std::string_view text = trim_unicode(m.content);
        // Whitespace left inside the trimmed text means there is more than a lone link, and the
        // message is not treated as a GIF.
        if (text.empty() || std::any_of(text.begin(), text.end(), [](char c) {
                return c == ' ' || c == '\n' || c == '\t' || c == '\r';
            }))
            return std::nullopt;
        const std::optional<std::string> id = links::gif_id_from_link(text);
        if (!id) return std::nullopt;
        GifItem item{.id = *id};
        // The size may follow the link as a fragment: "#480x270" gives w = 480 and h = 270.
        if (const auto hash = text.find('#'); hash != std::string_view::npos) {
            const std::string_view size = text.substr(hash + 1);
            const auto x = size.find('x');
            if (x != std::string_view::npos) {
                // With exceptions switched off, text that is not valid JSON gives a discarded
                // value instead of throwing. The size is set only if both numbers read.
                const auto w = strict_i64(Json::parse(size.substr(0, x), nullptr, false));
                const auto h = strict_i64(Json::parse(size.substr(x + 1), nullptr, false));
                if (w && h) item.w = *w, item.h = *h;
            }
        }
        return item;
    }
    for (const MessageAttachment& a : m.attachments)
        if (a.ext == "gif" && !a.gone && !a.sticker)
            return GifItem{.id = "f:" + a.file, .title = a.name, .file = a.file};
    return std::nullopt;
}

void load_gif_favorites(AppView& view) {
    PickerState& p = pk(view);
    if (p.gif_favorites_loading) return;
    p.gif_favorites_loading = true;
    // From here until the answer, adds and removals are also collected in this list. The reply
    // replaces the favourites and may have been made before those changes.
    p.gif_favorite_changes.clear();
    run_command<ApiResult>(
        view, io::get(view.session.api, "/gifs/favorites"),
        [](AppView& v, std::optional<ApiResult> answer) { apply_gif_favorites_reply(v, std::move(answer)); });
}

void apply_gif_favorites_reply(AppView& view, std::optional<ApiResult> answer) {
    PickerState& p = pk(view);
    p.gif_favorites_loading = false;
    if (answer && answer->has_value()) {
        p.gif_favorites = read_gif_items(**answer, kGifFavoritesMax);
        p.gif_favorites_loaded = true;
        // The collected changes are replayed in the order they were made, so an add followed by a
        // removal ends as removed.
        for (PickerState::GifFavoriteChange& c : p.gif_favorite_changes) {
            if (c.add)
                put_favorite_first(view, std::move(c.item));
            else
                remove_gif_by_id(p.gif_favorites, c.key);
        }
    } else if (answer && answer->error().is_server_error() && answer->error().status == 404) {
        // A 404 counts as loaded, so the list is not requested again. Other failures leave the
        // flag false, and a later visit retries.
        p.gif_favorites_loaded = true;
    }
    p.gif_favorite_changes.clear();
    view.notify();
}

void toggle_gif_favorite(AppView& view, const GifItem& item) {
    const std::string key = gif_favorite_key(item);
    if (key.empty()) return;
    const bool add = !is_gif_favorite(view, item);
    // The flag is shared by the watch entry and the reply handler. Once it is set, the handler
    // leaves the favourites alone, as the change has already reached them another way.
    auto heard = std::make_shared<bool>(false);
    pk(view).gif_favorite_watches.push_back({heard, add, key});
    // The flag is read when the answer arrives, not when the request is sent, so a change heard of
    // in between counts.
    auto done = [add, key, heard](AppView& v, std::optional<ApiResult> answer) {
        apply_gif_favorite_reply(v, add, key, *heard, std::move(answer));
    };
    if (!add) {
        run_command<ApiResult>(view,
                               io::send(view.session.api, HttpMethod::Delete,
                                        "/gifs/favorites/" + form_encode(key), Json::object()),
                               std::move(done));
        return;
    }
    Json body;
    // A GIF stored as a file is described by its file name; any other is sent by id together with
    // its preview.
    if (!item.file.empty()) {
        body["file"] = item.file;
        body["w"] = item.w;
        body["h"] = item.h;
        body["title"] = item.title;
    } else {
        body["id"] = item.id;
        body["title"] = item.title;
        body["preview"] = item.preview;
        body["w"] = item.w;
        body["h"] = item.h;
    }
    run_command<ApiResult>(view,
                           io::send(view.session.api, HttpMethod::Put, "/gifs/favorites", std::move(body)),
                           std::move(done));
}

// The list changes only after the server has confirmed, so a failure needs no undoing and just
// shows its text.
void apply_gif_favorite_reply(AppView& view, bool add, const std::string& key, bool heard,
                              std::optional<ApiResult> answer) {
    if (!answer) return;
    if (!answer->has_value()) {
        view.set_status_text(answer->error().user_text());
        view.notify();
        return;
    }
    PickerState& p = pk(view);
    if (add) {
        const Json& reply = **answer;
        if (!heard && reply.is_object() && reply.contains("item"))
            if (auto item = gif_item_from_json(reply["item"])) {
                // The change is queued as well while the list is loading, because the coming reply
                // would overwrite it. The copy has to be made before the next line moves the item
                // away.
                if (p.gif_favorites_loading) p.gif_favorite_changes.push_back({.add = true, .item = *item});
                put_favorite_first(view, std::move(*item));
            }
        view.set_status_text("GIF в избранном ★");
    } else {
        if (!heard) {
            if (p.gif_favorites_loading) p.gif_favorite_changes.push_back({.add = false, .key = key});
            remove_gif_by_id(p.gif_favorites, key);
        }
        view.set_status_text("Убрано из избранного");
    }
    view.notify();
}

void send_picked_gif(AppView& view, const GifItem& item, bool keep_open) {
    if (!keep_open) close_expression_picker(view, true);
    send_gif(view, item);
}

// The sticker packs.

void load_picker_stickers(AppView& view) {
    PickerState& p = pk(view);
    // A call during a running load only leaves a note, so however many come in, one further
    // request follows the answer.
    if (p.packs_loading) {
        p.packs_reload = true;
        return;
    }
    p.packs_loading = true;
    run_command<ApiResult>(view, io::get(view.session.api, "/stickers"),
                           [](AppView& v, std::optional<ApiResult> answer) {
                               apply_picker_stickers_reply(v, std::move(answer));
                           });
}

void apply_picker_stickers_reply(AppView& view, std::optional<ApiResult> answer) {
    PickerState& p = pk(view);
    // The note is copied and both flags are cleared before the reload below. With packs_loading
    // still set, load_picker_stickers would only leave another note and send nothing.
    const bool reload = p.packs_reload;
    p.packs_reload = false;
    p.packs_loading = false;
    if (answer && !answer->has_value()) {
        const ApiError& e = answer->error();
        // A 404 is taken as having no packs and counts as loaded. Other errors keep the packs
        // already held and set only the message.
        if (e.is_server_error() && e.status == 404) {
            p.packs.clear();
            p.packs_loaded = true;
        } else {
            p.packs_error = e.user_text();
        }
    } else if (answer) {
        const Json& reply = **answer;
        std::vector<StickerPack> packs;
        if (reply.is_object() && reply.contains("packs"))
            if (auto read = sticker_packs_from_json(reply["packs"])) packs = std::move(*read);
        p.packs = std::move(packs);
        p.packs_loaded = true;
        p.packs_error.reset();
    }
    if (reload) load_picker_stickers(view);
    view.notify();
}

// A sticker matches through its pack's name, its own emoji, or the names of that emoji in the
// emoji table. The order of packs and stickers is kept.
std::vector<Sticker> filter_picker_stickers(const std::vector<StickerPack>& packs, std::string_view query) {
    const std::string q = emoji_text::to_lower(query);
    const std::vector<std::string_view> words = split_unicode_words(q);
    // Without this check an empty query would match everything, since the loops below would find
    // no word to fail on.
    if (words.empty()) return {};
    std::vector<std::string_view> matched;
    for (const EmojiEntry& e : emoji_table().entries) {
        // An emoji is collected only if each word of the query occurs in its search text or in one
        // of its shortcodes.
        bool all = true;
        for (std::string_view w : words) {
            bool found = contains(e.search_text, w);
            for (std::size_t i = 0; !found && i < e.shortcodes.size(); ++i)
                found = contains(e.shortcodes[i], w);
            if (!found) {
                all = false;
                break;
            }
        }
        if (all) matched.push_back(e.emoji);
    }
    std::vector<Sticker> out;
    for (const StickerPack& pack : packs) {
        const std::string name = emoji_text::to_lower(pack.name);
        for (const Sticker& s : pack.stickers) {
            bool match = true;
            for (std::string_view w : words) {
                if (contains(name, w) || contains(s.emoji, w)) continue;
                // `matched` already answers for the whole query, so the first word found in
                // neither the name nor the emoji decides, and the rest need no look. For "happy
                // cats" and a pack called "Cats", "happy" is not in the name, so the sticker's
                // emoji must be one that matches both words.
                match = !s.emoji.empty() &&
                        std::any_of(matched.begin(), matched.end(),
                                    [&s](std::string_view e) { return contains(s.emoji, e); });
                break;
            }
            if (!match) continue;
            out.push_back(s);
            // The search stops at the limit, so stickers of earlier packs win over those of later
            // ones.
            if (out.size() == kMaxStickerResults) return out;
        }
    }
    return out;
}

std::optional<Sticker> find_sticker_by_id(const std::vector<StickerPack>& packs, std::int64_t id) {
    for (const StickerPack& pack : packs)
        for (const Sticker& s : pack.stickers)
            if (s.id == id) return s;
    return std::nullopt;
}

void send_sticker(AppView& view, const Sticker& sticker, bool keep_open) {
    if (!keep_open) close_expression_picker(view, true);
    // The use is recorded before the preference is queued for saving, so the saved list can
    // include this sticker.
    record_sticker_use(view.prefs.prefs, sticker.id);
    queue_pref_save(view, pref::kRecentStickers);
    send_message_body(view, sticker_message_body(sticker));
}

}  // namespace tamvex
