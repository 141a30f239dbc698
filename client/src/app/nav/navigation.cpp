// What the main window shows: the home view or one server, and the open channel; the read marks and
// the removals of servers and channels.
#include "app/app_view.h"
#include "app/chat/commands.h"
#include "app/chat/message_commands.h"
#include "app/chat/state.h"
#include "app/layers/layer.h"
#include "app/nav/commands.h"
#include "app/prefs/commands.h"
#include "app/prefs/state.h"
#include "app/servers/dialogs.h"
#include "app/servers/editor.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/social/state.h"
#include "app/status/state.h"
#include "app/voice/commands.h"
#include "app/voice/state.h"
#include "ctx_menu/menu_model.h"
#include "srv/channel_groups.h"
#include "srv/mutes.h"
#include "srv/read_marks.h"
#include "srv/removal.h"
#include "srv/sidebar_prefs.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace tamvex {

namespace {

// The highest id `open_channel` looks up among the servers' channels; a larger one opens outside
// any server.
constexpr std::int64_t kLastServerChannelId = 999'999'999;

bool is_one_of(std::string_view key, std::initializer_list<std::string_view> keys) {
    return std::ranges::find(keys, key) != keys.end();
}

// A menu goes with what it was opened on where no row of it moves away to close it: the server
// header's menu would go on offering the removed server, and a field's menu would float over a
// dialog or editor that is gone.
template <class Gone>
void drop_menu_if(AppView& view, Gone gone) {
    // `gone` receives the open menu's key and id, and is not called when no menu is open.
    const std::optional<ContextMenuState>& menu = context_menus(view.layers).context_menu;
    if (menu && gone(menu->key, menu->id)) drop_context_menu(view.layers);
}

// A category that goes leaves the choices that name it: the channel editor's and the create dialog's
// picks fall back to where the channel now is, and their open category lists, which offer it, close.
void forget_category(AppView& view, std::int64_t server_id, std::int64_t category_id) {
    bool editor_here = false;
    if (auto& e = view.servers.editor; e && e->page == ServerEditorState::Page::Channel) {
        const std::optional<FoundChannel> found = lookup_channel(view.servers.servers, e->target_id);
        if (found && found->server_id == server_id) {
            editor_here = true;
            // The saved parent is cleared first, as the pick falls back to it. With saved 5 and
            // pick 9, losing 9 sets the pick back to 5; with both at 5, losing 5 empties both;
            // with saved 5 and pick 9, losing 5 leaves the pick at 9.
            if (e->saved_parent == category_id) e->saved_parent.reset();
            if (e->parent == category_id) e->parent = e->saved_parent;
        }
    }
    bool dialog_here = false;
    if (auto* d = find_layer<ServerDialog>(view.layers))
        if (auto* cc = std::get_if<dialog::CreateChannel>(&d->kind); cc && cc->server_id == server_id) {
            // Set for a dialog of this server whatever its pick is, because its open list offers
            // the category even when another one is chosen.
            dialog_here = true;
            if (cc->parent == category_id) cc->parent.reset();
        }
    drop_menu_if(view, [&](std::string_view key, std::int64_t) {
        return (editor_here && key == "edsel") || (dialog_here && key == "dlgsel");
    });
}

}  // namespace

// Callers run this before they assign `current_channel`, since they compare the old value with the
// new one to decide whether the reset is due.
void reset_channel_ui(AppView& view) {
    reset_composer_for_channel(view);
    close_chat_search(view);
}

void open_status_target(AppView& view, std::int64_t channel_id) {
    view.status.status_text.reset();
    view.status.status_target.reset();
    open_channel(view, channel_id);
}

void open_channel(AppView& view, std::int64_t channel_id) {
    // Id 999'999'999 is still looked up, 1'000'000'000 clears the current server instead. A low id
    // that is not found keeps the current server and is opened all the same.
    if (channel_id <= kLastServerChannelId) {
        const ServerChannel f = view.servers.find_channel(channel_id);
        if (f.channel) {
            if (f.channel->kind == "voice") {
                open_voice_channel(view, channel_id, true);
                return;
            }
            // Channels that are neither voice nor text cannot be opened; this returns before
            // anything has changed.
            if (f.channel->kind != "text") return;
            view.servers.current_server = f.server->id;
            view.servers.last_channel_by_server[f.server->id] = channel_id;
        }
    } else {
        view.servers.current_server.reset();
    }
    // Opening the same channel again keeps the composer and the search, but the reply and the
    // message cursor below are dropped either way.
    if (view.servers.current_channel != channel_id) reset_channel_ui(view);
    view.servers.current_channel = channel_id;
    view.chat.reply_to.reset();
    view.chat.message_cursor.reset();

    // The first opening creates an empty history, which is then loaded. One already loaded or on
    // its way is only scrolled to its end, so no second load starts.
    auto [it, created] = view.chat.histories.try_emplace(channel_id);
    ChannelHistory& history = it->second;
    if (history.loaded || history.loading)
        history.rows.scroll_to_bottom();
    else
        load_channel_messages(view, channel_id, true);
    // A stale history is shown at once and refreshed behind it.
    if (history.loaded && history.stale) refresh_channel(view, channel_id);
    // A history still loading marks itself once it is in; one that fails posts no read mark.
    if (history.loaded) mark_channel_read(view, channel_id);
    view.notify();
}

void open_channel_for_jump(AppView& view, std::int64_t channel_id) {
    const ServerChannel f = view.servers.find_channel(channel_id);
    if (f.channel && f.channel->kind == "voice") {
        open_voice_channel(view, channel_id, false);
        // The linked message is shown from the channel's own history; the jump looks for it there.
        ChannelHistory& history = view.chat.histories[channel_id];
        // `open_voice_channel` loads no messages itself, so the text of a voice channel is
        // requested here unless it is in or under way.
        if (!history.loaded && !history.loading) load_channel_messages(view, channel_id);
        return;
    }
    open_channel(view, channel_id);
}

// With `join` false the voice connection is left alone and only the view changes. With `join`
// true, being in this channel already does nothing, and being in another one leaves that first.
void open_voice_channel(AppView& view, std::int64_t channel_id, bool join) {
    const ServerChannel f = view.servers.find_channel(channel_id);
    if (f.server) {
        view.servers.current_server = f.server->id;
        // A voice channel can thus be the remembered one, which is why `open_server_view` checks
        // the kind of its pick.
        view.servers.last_channel_by_server[f.server->id] = channel_id;
    }
    if (view.servers.current_channel != channel_id) reset_channel_ui(view);
    view.servers.current_channel = channel_id;
    view.chat.reply_to.reset();
    view.chat.message_cursor.reset();
    if (join && view.voice.voice_channel != channel_id) {
        if (view.voice.voice_channel) leave_voice(view, false);
        join_voice(view, channel_id);
    }
    view.notify();
}

// Picks the channel in this order: the one last shown on that server if it still exists, then the
// first text channel of the first group that has one. The fallback passes over voice channels.
void open_server_view(AppView& view, std::optional<std::int64_t> server_id) {
    view.servers.current_server = server_id;
    if (!server_id) {
        if (view.servers.current_channel) reset_channel_ui(view);
        view.servers.current_channel.reset();
        view.chat.reply_to.reset();
        view.chat.message_cursor.reset();
        view.notify();
        return;
    }
    std::optional<std::int64_t> pick;
    if (auto last = view.servers.last_channel_by_server.find(*server_id);
        last != view.servers.last_channel_by_server.end())
        if (view.servers.find_channel(last->second).channel) pick = last->second;
    if (!pick) {
        if (const Server* it = view.servers.find_server(*server_id)) {
            for (const ChannelGroup& group : server_channel_groups(*it)) {
                auto c = std::find_if(group.channels.begin(), group.channels.end(),
                                      [](const Channel* ch) { return ch->kind == "text"; });
                if (c != group.channels.end()) {
                    pick = (*c)->id;
                    break;
                }
            }
        }
    }
    if (!pick) {
        view.servers.current_channel.reset();
        view.notify();
        return;
    }
    const ServerChannel f = view.servers.find_channel(*pick);
    // Returning to a server must not join voice by itself, and `open_channel` would join a voice
    // channel.
    if (f.channel && f.channel->kind == "voice")
        open_voice_channel(view, *pick, false);
    else
        open_channel(view, *pick);
}

void toggle_member_list(AppView& view) {
    view.servers.member_list_visible = !view.servers.member_list_visible;
    view.notify();
}

// Changes the preferences in memory and then queues just this key for saving. `mode` has to be a
// value of `CollapseMode`, as it is cast without a range check.
void set_collapsed(AppView& view, std::int64_t category_id, int mode) {
    set_category_collapsed(view.prefs.prefs, category_id, CollapseMode(mode));
    queue_pref_save(view, pref::kCollapsed);
    view.notify();
}

void set_mute_for(AppView& view, const std::string& key, std::int64_t duration_ms) {
    set_mute(view.prefs.prefs, key, duration_ms, system_now_ms());
    queue_pref_save(view, pref::kMutes);
    // Runs once the new mute is in the preferences, so that the expiry is worked out with it
    // included.
    update_mute_expiry(view);
    view.notify();
}

void mark_channel_read(AppView& view, std::int64_t channel_id) {
    // Stamps this read with the next number of a counter shared by the channels: at 7, the counter
    // becomes 8 and 8 is stored, so a later change has the higher number.
    view.servers.counts_changed[channel_id].read = ++view.servers.count_changes;
    // The qualified name with these arguments picks the overload that works on the count maps; it
    // is not a call to this function.
    tamvex::mark_channel_read(view.servers.unread, view.servers.mentions, channel_id, view.session.api);
}

// Takes the id of a channel or of a category. Voice is left and the category's server looked up
// while the record is still in the list; the record goes next, then the editor, dialog and menus
// that refer to it, and last the shown channel is replaced.
void remove_channel(AppView& view, std::int64_t channel_id, std::optional<std::int64_t> category_of) {
    if (channel_id == 0) return;
    view.servers.channels_gone.insert(channel_id);
    leave_voice_if_in(view, {channel_id});
    std::optional<std::int64_t> category_server = category_of;
    // A category still listed gives its server here, overriding `category_of`. For a plain channel
    // the value stays empty unless the caller passed one, and `forget_category` is then skipped.
    for (const Server& s : view.servers.servers)
        if (std::ranges::any_of(s.categories, [&](const Channel& c) { return c.id == channel_id; }))
            category_server = s.id;
    remove_channel_record(view.servers.servers, channel_id);
    view.servers.unread.erase(channel_id);
    view.servers.mentions.erase(channel_id);
    view.servers.counts_changed.erase(channel_id);
    view.chat.histories.erase(channel_id);
    view.chat.typing.erase(channel_id);
    bool editor_closed = false;
    if (auto& e = view.servers.editor;
        e && e->page == ServerEditorState::Page::Channel && e->target_id == channel_id) {
        e.reset();
        editor_closed = true;
    }
    if (auto* d = find_layer<ServerDialog>(view.layers)) {
        auto* topic = std::get_if<dialog::ChannelTopic>(&d->kind);
        if (topic && topic->channel_id == channel_id) close_layer<ServerDialog>(view.layers);
    }
    // These menus carry no channel to compare with, so they go only when the editor was closed
    // just above.
    drop_menu_if(view, [&](std::string_view key, std::int64_t) {
        return editor_closed && is_one_of(key, {"edsel", "emadd"});
    });
    if (category_server) forget_category(view, *category_server, channel_id);
    if (view.servers.current_channel == channel_id) {
        reset_channel_ui(view);
        view.servers.current_channel.reset();
        // With the remembered entry erased, `open_server_view` falls back to the server's first
        // text channel. If 11 is open and removed, and 12 is the first text channel left, 12 is
        // shown.
        std::erase_if(view.servers.last_channel_by_server,
                      [&](const auto& e) { return e.second == channel_id; });
        // The server stays shown, on another of its channels.
        if (view.servers.current_server) open_server_view(view, view.servers.current_server);
    }
    view.notify();
}

namespace {
// Categories are included, as an editor's target can be one of them. The result is empty once the
// server's record is gone, so callers ask before removing it.
std::vector<std::int64_t> server_channel_ids(const AppView& view, std::int64_t server_id) {
    std::vector<std::int64_t> ids;
    for (const Server& s : view.servers.servers)
        if (s.id == server_id) {
            for (const Channel& c : s.channels) ids.push_back(c.id);
            for (const Channel& c : s.categories) ids.push_back(c.id);
        }
    return ids;
}
}  // namespace

void close_server_layers(AppView& view, std::int64_t server_id) {
    const std::vector<std::int64_t> channel_ids = server_channel_ids(view, server_id);
    bool editor_closed = false;
    if (auto& e = view.servers.editor) {
        // On the server page the editor's target is a server id, on the other pages it is looked
        // for among this server's channels and categories.
        const bool here = e->page == ServerEditorState::Page::Server
                              ? e->target_id == server_id
                              : std::ranges::find(channel_ids, e->target_id) != channel_ids.end();
        if (here) {
            e.reset();
            editor_closed = true;
        }
    }
    bool dialog_closed = false;
    if (auto* d = find_layer<ServerDialog>(view.layers)) {
        // Finds the server a dialog belongs to: the invite dialog keeps it in its state, other
        // kinds in a `server_id` member. A kind without one gives an empty value, which equals no
        // server id, so that dialog stays open.
        const std::optional<std::int64_t> of = std::visit(
            [](const auto& k) -> std::optional<std::int64_t> {
                using K = std::decay_t<decltype(k)>;
                if constexpr (std::is_same_v<K, dialog::InvitePeople>)
                    return k.state.server_id;
                else if constexpr (requires { k.server_id; })
                    return k.server_id;
                else
                    return std::nullopt;
            },
            d->kind);
        if (of == server_id) {
            close_layer<ServerDialog>(view.layers);
            dialog_closed = true;
        }
    }
    // Menus opened on a server are matched by their id; those of a field go only if the editor or
    // dialog they belong to was closed above.
    drop_menu_if(view, [&](std::string_view key, std::int64_t id) {
        if (is_one_of(key, {"srvctx", "srvdd", "navctx"})) return id == server_id;
        return (editor_closed && is_one_of(key, {"edsel", "emadd"})) || (dialog_closed && key == "dlgsel");
    });
    view.servers.invite_cache.erase(server_id);
}

void remove_server(AppView& view, std::int64_t server_id, bool quiet) {
    // A server that is no longer listed is still cleaned up after, but without the status text.
    if (!view.servers.find_server(server_id)) quiet = true;
    const bool shown = view.servers.current_server == server_id;
    // Leaving voice and closing the layers both need the server's channel ids, so they come before
    // its record is removed.
    leave_voice_if_in(view, server_channel_ids(view, server_id));
    close_server_layers(view, server_id);
    remove_server_record(view.servers.servers, server_id);
    view.servers.last_channel_by_server.erase(server_id);
    // Who was online there would go on counting a friend as online, with no event left to say otherwise.
    view.social.online_by_server.erase(server_id);
    if (shown) {
        if (view.servers.current_channel) reset_channel_ui(view);
        view.servers.current_server.reset();
        view.servers.current_channel.reset();
        // The shown server gives way to the first one left in the list; with none left, neither a
        // server nor a channel stays open.
        if (!view.servers.servers.empty()) open_server_view(view, view.servers.servers.front().id);
    }
    if (!quiet) view.set_status_text("Сервер удалён или вас исключили");
    view.notify();
}

}  // namespace tamvex
