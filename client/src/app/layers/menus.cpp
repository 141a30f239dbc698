/*
 * Opens, toggles and closes the message popups, runs the commands chosen in them, and decides what
 * one Escape press undoes. Popups live in the layer stack and carry channel and message ids rather
 * than pointers, so the command handlers look the message up again and report when it has gone.
 * Handlers copy what they need from a layer before closing it, since closing destroys it. The
 * voice info popup, profile card and chat search keep their state outside the stack, so their
 * closing and their turn at Escape are worked out here. Most changes end in app.notify().
 */
#include "app/layers/menus.h"

#include "actions/mention_tokens.h"
#include "app/app_view.h"
#include "app/chat/chat_pane.h"
#include "app/chat/commands.h"
#include "app/chat/message_commands.h"
#include "app/chat/panels.h"
#include "app/chat/state.h"
#include "app/embeds/commands.h"
#include "app/embeds/state.h"
#include "app/layers/popups.h"
#include "app/layers/state.h"
#include "app/picker/commands.h"
#include "app/picker/layer.h"
#include "app/prefs/state.h"
#include "app/servers/editor.h"
#include "app/servers/state.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "app/settings/commands.h"
#include "app/settings/window.h"
#include "app/social/friend_requests.h"
#include "app/social/state.h"
#include "app/voice/state.h"
#include "ctx_menu/menu_model.h"
#include "prefs/prefs.h"
#include "records/permissions.h"
#include "records/read.h"
#include "srv/channel_groups.h"
#include "tfw/input.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QString>

#include <algorithm>

namespace tamvex {

namespace {

bool is_dm_channel(std::int64_t channel_id) {
    return channel_id >= kFirstDmChannel;
}

// The menu state is closed first and the stack synced after it, since sync_context_menu removes
// the layer only once context_menu is empty.
void close_context_menu(AppView& app) {
    if (!context_menus(app.layers).context_menu) return;
    MenuHost quiet;
    context_menus(app.layers).close(quiet);
    sync_context_menu(app.layers);
}

MentionDirectory directory_for(const AppView& app, std::int64_t channel_id) {
    return mention_directory(app.session.me, app.servers.servers, app.social.dm_list, channel_id);
}

// Falls back to the login when the display name is blank, so replies and copied lines have a name
// to show.
std::string reply_name(const Message& m) {
    return is_blank(m.display) ? m.login : m.display;
}

// The channel has to match as well as the id. With no selection channel set, the comparison is
// false whatever the ids hold.
bool selected_in(const AppView& app, std::int64_t channel_id, std::int64_t message_id) {
    const MessageSelection& sel = app.chat.selected_messages;
    return sel.channel_id == channel_id &&
           std::find(sel.ids.begin(), sel.ids.end(), message_id) != sel.ids.end();
}

// The deletion rule of the menu's row and of the selection bar.
void delete_by_rule(AppView& app, std::int64_t channel_id, std::vector<std::int64_t> ids, bool shift_click) {
    // An empty list stops here, so neither a deletion nor a confirmation starts for nothing.
    if (ids.empty()) return;
    if (shift_click)
        delete_messages(app, channel_id, std::move(ids));
    else
        confirm_delete_messages(app, channel_id, std::move(ids));
}

std::string time_hm(std::int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString("HH:mm").toStdString();
}

// A message's popup opener used as a toggle: true when it is done (the click came right after an
// outside press closed the same message's popup, or it closed the open one).
template <class Popup>
bool toggled_off(AppView& app, std::int64_t message_id) {
    // The guard is asked before the stack: the outside press has already removed the popup, so
    // find_layer would find nothing and the same click would open it again.
    if (reopen_guarded<Popup>(app.layers, std::uint64_t(message_id), app.now())) return true;
    const Popup* open = find_layer<Popup>(app.layers);
    // A popup open for another message is no toggle. False lets the caller go on, and opening then
    // replaces that popup.
    if (!open || open->message_id != message_id) return false;
    close_layer<Popup>(app.layers);
    app.notify();
    return true;
}

}  // namespace

// Builds the rows from the current state, so their order here is the order in the menu. Rows that
// depend on rights or content are left out rather than disabled, and labels such as pin and select
// follow what the message is now.
std::vector<MessageMenuRow> message_menu_rows(const AppView& app, std::int64_t channel_id, const Message& m) {
    const std::string& me = app.session.me.tid;
    const bool dm = is_dm_channel(channel_id);
    const ServerChannel sc =
        dm ? ServerChannel{} : app.servers.find_channel(m.channel_id ? m.channel_id : channel_id);
    // A direct chat or an unknown server yields default permissions, so the checks below also test
    // sc.server or dm before they rely on the bits.
    const Permissions perms = sc.server ? member_permissions(*sc.server, me, me) : Permissions{};
    const bool own = m.author == me;

    std::vector<MessageMenuRow> rows;
    rows.push_back({"check", MessageMenuAction::Select,
                    selected_in(app, channel_id, m.id) ? "Снять выделение" : "Выделить"});
    // In a server, a read-only channel still offers the reply to those who can manage messages. If
    // the channel wasn't found, there is no reply row.
    const bool can_reply =
        dm || (sc.server && sc.channel && (!sc.channel->readonly || can_manage_messages(*sc.server, me)));
    if (can_reply) rows.push_back({"reply", MessageMenuAction::Reply, "Ответить"});
    rows.push_back({"smile", MessageMenuAction::React, "Реакция"});
    rows.push_back({"forward", MessageMenuAction::Forward, "Переслать"});
    // Either of the two bits is enough.
    if (dm || (sc.server && (perms.bits & (Permissions::MANAGE_MESSAGES | Permissions::PIN_MESSAGES)) != 0))
        rows.push_back({"pin", MessageMenuAction::Pin, m.pinned_at ? "Открепить" : "Закрепить"});
    // Editing needs non-empty text, copying needs text that is not blank. A message that is blank
    // but not empty therefore gets the edit row without the copy row.
    if (own && !m.content.empty()) rows.push_back({"pencil", MessageMenuAction::Edit, "Редактировать"});
    if (!is_blank(m.content)) rows.push_back({"copy", MessageMenuAction::CopyText, "Копировать текст"});
    rows.push_back({"link", MessageMenuAction::CopyLink, "Копировать ссылку"});
    rows.push_back({"tag", MessageMenuAction::CopyId, "Копировать ID"});
    if (const std::optional<GifItem> gif = message_preview_media(m)) {
        const bool fav = is_gif_favorite(app, *gif);
        rows.push_back({fav ? "star-fill" : "star", MessageMenuAction::GifFavorite,
                        fav ? "Убрать GIF из избранного" : "Добавить GIF в избранное"});
    }
    // Authors can delete their own message anywhere; other people's only in a server with the
    // manage right, never in a direct chat.
    if (own || (!dm && sc.server && perms.has(Permissions::MANAGE_MESSAGES)))
        rows.push_back({"trash", MessageMenuAction::Delete, "Удалить"});
    return rows;
}

// A call with a button box acts as a toggle, and the menu remembers that box. A call without one
// comes from the pointer and opens at x, y even when the same menu is already open. Quick
// reactions and the context menu are closed first, so these popups don't overlap.
void open_message_menu(AppView& app, std::int64_t channel_id, std::int64_t message_id, float x, float y,
                       std::optional<AnchorBox> button) {
    if (button && toggled_off<MessageMenu>(app, message_id)) return;
    close_layer<QuickReactions>(app.layers);
    close_context_menu(app);
    MessageMenu state{channel_id,
                      message_id,
                      x,
                      y,
                      button ? MenuOpenedBy::Button : MenuOpenedBy::Pointer,
                      button.value_or(AnchorBox{})};
    open_layer(app.layers, state);
    // The menu's favourite row reads the favourites.
    if (const Message* m = app.chat.find_message(channel_id, message_id);
        m && message_preview_media(*m) && !app.picker.gif_favorites_loaded)
        load_gif_favorites(app);
    app.notify();
}

// Popups placed at fixed coordinates would be misplaced after a resize, so they close. The first
// call finds a remembered width of 0 and only records the size: 0 to 1280 closes nothing, 1280 to
// 1000 does.
void close_placed_popups_on_resize(AppView& app, float window_w, float window_h) {
    LayerMemory& mem = layer_memory(app.layers);
    const bool resized = mem.window_w > 0 && (mem.window_w != window_w || mem.window_h != window_h);
    mem.window_w = window_w;
    mem.window_h = window_h;
    if (!resized) return;
    close_placed_popups(app);
    app.social.profile_card.reset();
}

// True for a context menu that has only a spot to stand at. One anchored to an element with a
// known box doesn't count, and neither does an absent menu.
bool placed_at_spot(const ContextMenus& menus) {
    const auto& m = menus.context_menu;
    return m && !(m->anchor.kind == MenuAnchor::Element && m->anchor.box);
}

// Gives the largest id among the three layer kinds, joined by the context menu's generation when
// that menu stands at a spot. Layers 4 and 7 with no such menu give 7.
std::uint64_t placed_popup_stamp(const AppView& app) {
    std::uint64_t stamp = std::max({layer_id<MessageMenu>(app.layers), layer_id<QuickReactions>(app.layers),
                                    layer_id<ImageMenu>(app.layers)});
    if (const ContextMenus& menus = context_menus(app.layers); placed_at_spot(menus))
        stamp = std::max(stamp, menus.context_menu->generation);
    return stamp;
}

// A context menu tied to an element's box survives this, as placed_at_spot is false for it.
void close_placed_popups(AppView& app) {
    close_layer<MessageMenu>(app.layers);
    close_layer<QuickReactions>(app.layers);
    close_layer<ImageMenu>(app.layers);
    if (placed_at_spot(context_menus(app.layers))) drop_context_menu(app.layers);
}

void toggle_quick_reactions(AppView& app, std::int64_t channel_id, std::int64_t message_id,
                            AnchorBox anchor) {
    if (toggled_off<QuickReactions>(app, message_id)) return;
    close_layer<MessageMenu>(app.layers);
    open_layer(app.layers, QuickReactions{anchor, channel_id, message_id});
    app.notify();
}

// Unlike toggle_quick_reactions, this ignores the reopen guard and leaves the message menu alone.
// Calling it for the same message replaces the bar instead of closing it.
void open_quick_reactions(AppView& app, std::int64_t channel_id, std::int64_t message_id, AnchorBox anchor) {
    open_layer(app.layers, QuickReactions{anchor, channel_id, message_id});
    app.notify();
}

void open_image_menu(AppView& app, std::string url, std::string file_name, float x, float y) {
    open_layer(app.layers,
               ImageMenu{std::move(url), std::move(file_name), x, y, layer_id<Lightbox>(app.layers)});
    app.notify();
}

// Closes the menu whatever the action and whether or not the message is still there. The rows were
// built earlier, so edit and GIF favourite check their condition again before acting.
void run_message_menu_action(AppView& app, std::int64_t channel_id, std::int64_t message_id,
                             MessageMenuAction action, bool shift_click) {
    std::optional<MessageMenu> menu;
    // Copied before the close below destroys the layer; the React case still needs the menu's
    // position.
    if (const MessageMenu* open = find_layer<MessageMenu>(app.layers)) menu = *open;
    close_layer<MessageMenu>(app.layers);
    const Message* found = app.chat.find_message(channel_id, message_id);
    if (!found) {
        // Deleted (or its history dropped) while the menu was open: nothing goes out for it.
        app.set_status_text(kMessageGoneText);
        app.notify();
        return;
    }
    // The actions below may change the history; they work on a copy.
    const Message m = *found;
    switch (action) {
        case MessageMenuAction::Select:
            toggle_message_selection(app, channel_id, message_id);
            break;
        case MessageMenuAction::Reply:
            begin_reply(app, message_id, reply_name(m));
            break;
        case MessageMenuAction::React: {
            AnchorBox box;
            // The picker hangs from the button that opened the menu, or from a 1 by 1 box at the
            // pointer. If no menu was open, the box keeps its default.
            if (menu)
                box = menu->by == MenuOpenedBy::Button ? menu->button : AnchorBox{menu->x, menu->y, 1, 1};
            toggle_expression_picker(app, PickerTab::Emoji, PickerAnchor::message(channel_id, message_id),
                                     box);
            break;
        }
        case MessageMenuAction::Forward:
            open_forward_dialog(app, channel_id, {message_id});
            break;
        case MessageMenuAction::Pin:
            set_message_pinned(app, channel_id, message_id);
            break;
        case MessageMenuAction::Edit:
            if (m.author == app.session.me.tid) begin_edit_message(app, channel_id, message_id);
            break;
        case MessageMenuAction::CopyText:
            // Mention tokens are resolved against this channel's directory, so the clipboard gets
            // the resolved text rather than the raw content.
            copy_and_report(app, resolve_mention_tokens(m.content, directory_for(app, channel_id)),
                            "Текст скопирован");
            break;
        case MessageMenuAction::CopyLink:
            // Channel 12 and message 345 give a link ending in #m/12/345.
            copy_and_report(app,
                            app.session.api.base_url() + "/vendrimoor/#m/" + std::to_string(channel_id) +
                                "/" + std::to_string(message_id),
                            "Ссылка на сообщение скопирована");
            break;
        case MessageMenuAction::CopyId:
            copy_and_report(app, std::to_string(message_id),
                            "ID " + std::to_string(message_id) + " скопирован");
            break;
        case MessageMenuAction::GifFavorite:
            if (const std::optional<GifItem> gif = message_preview_media(m)) toggle_gif_favorite(app, *gif);
            break;
        case MessageMenuAction::Delete:
            delete_by_rule(app, channel_id, {message_id}, shift_click);
            break;
    }
    app.notify();
}

void open_picker_from_quick_reactions(AppView& app) {
    const QuickReactions* bar = find_layer<QuickReactions>(app.layers);
    if (!bar) return;
    // Copied because the layer, and bar with it, is gone after the next line, while the picker
    // still needs the ids and the anchor.
    const QuickReactions copy = *bar;
    close_layer<QuickReactions>(app.layers);
    toggle_expression_picker(app, PickerTab::Emoji, PickerAnchor::message(copy.channel_id, copy.message_id),
                             copy.anchor);
    app.notify();
}

std::vector<std::string> menu_reaction_emoji(const AppView& app) {
    return recent_emoji_list(app.prefs.prefs, 8);
}

// The emoji must match and the own id must be in that reaction's list; other people's reactions
// alone give false.
bool own_reaction_on(const AppView& app, const Message& m, std::string_view emoji) {
    const std::string& me = app.session.me.tid;
    for (const Reaction& r : m.reactions)
        if (r.e == emoji && std::find(r.r.begin(), r.r.end(), me) != r.r.end()) return true;
    return false;
}

// The flag reacted is the state before the click, so its negation is what gets requested: true
// asks to remove the reaction, false to add it.
void run_menu_quick_reaction(AppView& app, std::int64_t channel_id, std::int64_t message_id,
                             std::string emoji, bool reacted) {
    close_layer<MessageMenu>(app.layers);
    if (!app.chat.find_message(channel_id, message_id))
        app.set_status_text(kMessageGoneText);
    else
        toggle_reaction(app, message_id, std::move(emoji), !reacted);
    app.notify();
}

void run_quick_reaction_bar(AppView& app, std::string emoji) {
    const QuickReactions* bar = find_layer<QuickReactions>(app.layers);
    if (!bar) return;
    // Both ids are read out before the close, after which bar dangles.
    const std::int64_t channel_id = bar->channel_id, message_id = bar->message_id;
    close_layer<QuickReactions>(app.layers);
    if (!app.chat.find_message(channel_id, message_id))
        app.set_status_text(kMessageGoneText);
    else
        react_with_emoji(app, channel_id, message_id, std::move(emoji));
    app.notify();
}

void delete_selected_messages(AppView& app, std::int64_t channel_id, bool shift_click) {
    // The ids are passed by value, so the deletion works on its own list even if the selection
    // changes meanwhile.
    delete_by_rule(app, channel_id, app.chat.selected_messages.ids, shift_click);
}

void open_selection_forward(AppView& app, std::int64_t channel_id) {
    open_forward_dialog(app, channel_id, app.chat.selected_messages.ids);
}

// Writes one line per loaded message, as time, name and text. Without a selection channel it
// returns without touching the clipboard or the status text.
void copy_selected_messages(AppView& app) {
    const MessageSelection& sel = app.chat.selected_messages;
    if (!sel.channel_id) return;
    const std::int64_t channel_id = *sel.channel_id;
    std::vector<std::int64_t> ids = sel.ids;
    // Sorted by id, so the lines don't follow the order of selecting. The sort runs on a copy and
    // leaves the selection as it was.
    std::sort(ids.begin(), ids.end());
    const MentionDirectory directory = directory_for(app, channel_id);
    std::string out;
    std::size_t lines = 0;
    for (std::int64_t id : ids) {
        const Message* m = app.chat.find_message(channel_id, id);
        if (!m) continue;
        // The line break goes in front of each line but the first, so the text has none at its
        // end. With ids 30, 10, 20 and 20 not loaded, the result is message 10, a break, then 30,
        // and lines is 2.
        if (lines++) out += '\n';
        out += "[" + time_hm(m->created_at) + "] " + reply_name(*m) + ": " +
               resolve_mention_tokens(m->content, directory);
    }
    if (lines == 0) {
        // Nothing loaded: the user's clipboard keeps what it holds.
        app.set_status_text("Нечего копировать: сообщения не загружены");
    } else if (write_clipboard_text(out)) {
        app.set_status_text("Скопировано: " + std::to_string(lines) + " " +
                            std::string(message_count_word(lines)));
    } else {
        app.set_status_text(kClipboardFailedText);
    }
    app.notify();
}

void cancel_selection(AppView& app) {
    app.chat.selected_messages = {};
    app.notify();
}

// The guard catches the click whose press has just closed the popup. Past it, close_layer reports
// whether one was open, and only if not is a new one opened.
void toggle_status_popup(AppView& app) {
    if (reopen_guarded<StatusPopup>(app.layers, 0, app.now())) return;
    if (!close_layer<StatusPopup>(app.layers)) open_layer(app.layers, StatusPopup{});
    app.notify();
}

void toggle_voice_info_popup(AppView& app, QPointF click) {
    if (reopen_guarded(app.layers, kVoiceInfoLayer, 0, app.now())) return;
    SidebarPopups& popups = app.layers.sidebar_popups;
    const AnchorBox& b = popups.info_bounds;
    // A positive width means the info element's bounds are known: the popup is placed at its left
    // edge, 8 above its top, so a top of 700 gives 692. Otherwise the click position serves.
    if (b.w > 0) {
        popups.info_x = b.x;
        popups.info_y = b.y - 8.f;
    } else {
        popups.info_x = static_cast<float>(click.x());
        popups.info_y = static_cast<float>(click.y());
    }
    app.voice.connection_popup_open = app.voice.connection_popup_open ? 0 : 1;
    app.notify();
}

// This popup is a flag in the voice state, not a layer, so close_outside never sees it. The hit
// test and the guard stamp are done here, and toggle_voice_info_popup reads that stamp under the
// same key and id 0.
void close_voice_info_popup_outside(AppView& app, QPointF pos) {
    if (!app.voice.connection_popup_open) return;
    const AnchorBox& b = app.layers.sidebar_popups.info_popup_bounds;
    // Left and top edges count as inside, right and bottom as outside: with x 100 and width 200,
    // 299 is inside and 300 is not. With no width known, a press anywhere closes the popup.
    if (b.w > 0 && pos.x() >= b.x && pos.x() < b.x + b.w && pos.y() >= b.y && pos.y() < b.y + b.h) return;
    app.voice.connection_popup_open = 0;
    stamp_close_guard(app.layers, kVoiceInfoLayer, 0, app.now());
    app.notify();
}

void toggle_own_status_popup(AppView& app) {
    // The popup is a layer of the stack (Escape and outside presses close it there).
    toggle_status_popup(app);
}

void copy_own_id(AppView& app) {
    close_layer<StatusPopup>(app.layers);
    copy_and_report(app, app.session.me.tid, "ID скопирован");
    app.notify();
}

// The card is anchored to the stored bounds of the own-user box, not to the status popup, which is
// closed by then.
void open_own_profile_card(AppView& app) {
    close_layer<StatusPopup>(app.layers);
    const AnchorBox& box = app.layers.me_box_bounds;
    open_profile_card(app, app.session.me, box.x, box.y, box.w, box.h);
}

void open_profile_settings(AppView& app) {
    close_layer<StatusPopup>(app.layers);
    open_settings(app, SettingsSection::Profile);
}

void choose_presence(AppView& app, std::string code) {
    close_layer<StatusPopup>(app.layers);
    set_presence_status(app, std::move(code));
}

// Each entry has one marker string. The list is built once and lives until the program ends, so
// callers may keep the reference.
const std::vector<MarkdownStyle>& markdown_styles() {
    static const std::vector<MarkdownStyle> styles{{"md-bold", "Жирный", "**"},
                                                   {"md-ital", "Курсив", "*"},
                                                   {"md-code", "Код", "`"},
                                                   {"md-spoil", "Скрытый", "||"},
                                                   {"md-strike", "Зачёркнутый", "~~"}};
    return styles;
}

void open_markdown_menu(AppView& app, float x, float y) {
    open_layer(app.layers, MarkdownMenu{x, y});
    app.notify();
}

void apply_markdown_style(AppView& app, std::string_view open_marker, std::string_view close_marker) {
    close_layer<MarkdownMenu>(app.layers);
    wrap_composer_selection(app, open_marker, close_marker);
    app.notify();
}

// Tries the candidates in order and stops at the first that applies, so one press undoes one step.
// True means the press was used; false means nothing here wanted it.
bool handle_escape(AppView& app) {
    // The profile card and the chat search are no layers of the stack; they take their turn
    // between its layers by their place in the order.
    constexpr std::uint8_t kProfileCardRank = 9, kChatSearchRank = 17;
    // Stays 0xFF when the stack is empty, which lets the card and the search have their turn. A
    // layer of rank 5 goes before the card at 9; with 12 as the lowest rank, the card goes first.
    // On equal ranks the layer wins.
    std::uint8_t next = 0xFF;
    for (const Layer& l : app.layers.open_layers) next = std::min(next, l.kind->escape_rank);
    if (app.social.profile_card && next > kProfileCardRank) {
        // An open menu inside the card takes this press, and the card itself needs another.
        if (app.social.profile_card->menu_open)
            app.social.profile_card->menu_open = false;
        else
            app.social.profile_card.reset();
        app.notify();
        return true;
    }
    // The settings editor lies under every layer and covers the chat.
    if (app.servers.editor && app.layers.open_layers.empty()) {
        close_server_editor(app);
        return true;
    }
    if (app.chat.chat_search_query && next > kChatSearchRank) {
        // Ends the search, empties its input if there is one, and moves the focus to the message
        // composer.
        app.chat.chat_search_query.reset();
        if (app.chat.chat_search) app.chat.chat_search->set_value("");
        composer_input(app).focus();
        app.notify();
        return true;
    }
    // The settings window closes through its own command: a running key capture ends with it.
    if (find_layer<SettingsWindow>(app.layers) && next == layer_kind_of<SettingsWindow>().escape_rank) {
        close_settings(app);
        return true;
    }
    // The picker folds its tone chooser and empties its search before it closes.
    if (const Layer* first = app.layers.first_for_escape(); first && first->is<ExpressionPicker>()) {
        escape_picker(app);
        return true;
    }
    // Handles the layers that had no special case above, through their own escape hook or a plain
    // close.
    if (app.layers.close_for_escape()) {
        app.notify();
        return true;
    }
    // The enlarged player lies over the chat under every layer; its bar names Escape.
    if (app.chat.embeds.youtube_player && app.chat.embeds.youtube_player->expanded) {
        close_youtube_player(app);
        return true;
    }
    // The selection goes last, once nothing else is open.
    if (!app.chat.selected_messages.ids.empty()) {
        app.chat.selected_messages = {};
        app.notify();
        return true;
    }
    return false;
}

}  // namespace tamvex
