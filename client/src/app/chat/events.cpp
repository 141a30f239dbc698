// Server events of the chat: new, edited, deleted, pinned and reacted messages, and typing.
#include "actions/mention_tokens.h"
#include "app/app_view.h"
#include "app/chat/chat_pane.h"
#include "app/chat/commands.h"
#include "app/chat/message_commands.h"
#include "app/chat/message_layouts.h"
#include "app/chat/panels.h"
#include "app/chat/state.h"
#include "app/event_read.h"
#include "app/event_routes.h"
#include "app/layers/confirmation.h"
#include "app/layers/layer.h"
#include "app/layers/popups.h"
#include "app/nav/commands.h"
#include "app/picker/commands.h"
#include "app/picker/layer.h"
#include "app/servers/state.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "app/sfx/commands.h"
#include "app/social/friend_requests.h"
#include "app/social/state.h"
#include "app/status/state.h"
#include "lists/removals.h"
#include "records/read.h"
#include "util/utf8.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace tamvex {

using namespace std::chrono_literals;

using event_read::field;
using event_read::integer_in_range;

namespace {

constexpr auto kTypingShown = 6s;

bool blank(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const Utf8Char c = utf8_decode(s, i);
        if (!is_unicode_space(c.cp)) return false;
        i += c.len;
    }
    return true;
}

// Words joined by single blanks, at most `limit` code points.
std::string collapse_spaces(std::string_view s, std::size_t limit) {
    std::string out;
    std::size_t count = 0;
    bool gap = false;
    for (std::size_t i = 0, len = 0; i < s.size() && count < limit; i += len) {
        const auto [c, n] = utf8_decode(s, i);
        len = n;
        if (is_unicode_space(c)) {
            gap = !out.empty();
            continue;
        }
        if (gap) {
            out += ' ';
            gap = false;
            if (++count == limit) break;
        }
        out.append(s.substr(i, len));
        ++count;
    }
    return out;
}

}  // namespace

std::string message_notification_text(const Message& message, const MentionDirectory& names) {
    std::string text = collapse_spaces(resolve_mention_tokens(message.content, names), 140);
    if (text.empty() && !message.attachments.empty()) text = "вложение";
    const std::string& name = blank(message.display) ? message.login : message.display;
    return name + ": " + text;
}

namespace {

void on_message_new(AppView& view, const Json& event) {
    auto read = message_from_json(field(event, "message"));
    if (!read) return;
    Message message = std::move(*read);
    const std::int64_t channel = message.channel_id;
    const std::int64_t server_id = json_id(field(event, "server_id"));
    const bool mention =
        message_mentions_user(view.session.me.tid, message, view.servers.find_server(server_id));
    const bool own = message.author == view.session.me.tid;
    const bool dm = channel >= kFirstDmChannel;

    if (dm) {
        auto it = std::find_if(view.social.dm_list.begin(), view.social.dm_list.end(),
                               [&](const Dm& d) { return d.id == channel; });
        if (it != view.social.dm_list.end()) {
            Dm entry = std::move(*it);
            view.social.dm_list.erase(it);
            entry.last_at = message.created_at;
            view.social.dm_list.insert(view.social.dm_list.begin(), std::move(entry));
        } else {
            reload_dm_list(view);
        }
    }
    const bool viewing = view.servers.current_channel == channel && view.session.phase == ClientPhase::Main;
    std::optional<std::string> toast;
    if (dm && !viewing && !own && is_dnd_bypassed(view, message.author))
        toast = message_notification_text(
            message, mention_directory(view.session.me, view.servers.servers, view.social.dm_list, channel));
    const std::string author = message.author;

    if (own) settle_text_send(view, channel, message.content);
    upsert_message(view, std::move(message));
    view.chat.typing.erase(channel);

    if (viewing) {
        mark_channel_read(view, channel);
        if (!own) {
            if (mention || !is_channel_muted(view, channel)) play_message_sound(view, author);
            if (!main_window_active(view) && is_dnd_bypassed(view, author)) flash_taskbar_button(view);
        }
        view.notify();
        return;
    }
    if (own) {
        view.notify();
        return;
    }
    ++view.servers.unread[channel];
    view.servers.counts_changed[channel].added = ++view.servers.count_changes;
    if (dm || mention) {
        ++view.servers.mentions[channel];
        play_message_sound(view, author);
    }
    if (toast && notify_sound_allowed(view, "msg", author)) {
        view.set_status_string(std::move(*toast));
        view.status.status_target = channel;
        if (!main_window_active(view)) flash_taskbar_button(view);
    }
    view.notify();
}

void on_message_edit(AppView& view, const Json& event) {
    auto read = message_from_json(field(event, "message"));
    if (!read) return;
    const std::int64_t id = read->id;
    // The open pins panel shows the message's own text too; it must not keep the old one.
    bool pinned_shown = false;
    if (PinsPanel* panel = find_layer<PinsPanel>(view.layers))
        for (Message& m : panel->messages)
            if (m.id == id) {
                m = *read;
                pinned_shown = true;
            }
    auto it = view.chat.histories.find(read->channel_id);
    const bool in_history =
        it != view.chat.histories.end() && apply_message_edit(it->second, std::move(*read));
    if (!in_history && !pinned_shown) return;
    // The old text's layouts would stay until the cache is full; the new one is laid out anyway.
    forget_message_layouts(id);
    view.notify();
}

void on_message_delete(AppView& view, const Json& event) {
    const std::int64_t id = json_id(field(event, "id"));
    const std::int64_t channel = json_id(field(event, "channel_id"));
    if (auto it = view.chat.histories.find(channel); it != view.chat.histories.end())
        apply_message_delete(it->second, id);
    forget_deleted_message(view, id);
    view.notify();
}

void on_message_pin(AppView& view, const Json& event) {
    const std::int64_t id = json_id(field(event, "id"));
    const std::int64_t channel = json_id(field(event, "channel_id"));
    const std::optional<std::int64_t> pinned_at = integer_in_range(field(event, "pinned_at"));
    note_pin_shown(view, id, pinned_at.has_value());
    // An open panel reloads even when the message itself is not loaded.
    pins_changed(view, channel);
    auto it = view.chat.histories.find(channel);
    if (it == view.chat.histories.end()) return;
    if (apply_message_pin(it->second, id, pinned_at)) view.notify();
}

void on_message_reactions(AppView& view, const Json& event) {
    const std::int64_t id = json_id(field(event, "id"));
    const std::int64_t channel = json_id(field(event, "channel_id"));
    auto it = view.chat.histories.find(channel);
    if (it == view.chat.histories.end()) return;
    auto list = reactions_from_json(field(event, "reactions"));
    if (apply_message_reactions(it->second, id, list ? std::move(*list) : std::vector<Reaction>{}))
        view.notify();
}

void on_typing(AppView& view, const Json& event) {
    const std::int64_t channel = json_id(field(event, "channel_id"));
    const std::string tid = lenient_id(field(event, "tid"));
    if (tid == view.session.me.tid) return;
    // A channel the client does not know would keep its typing list for good: nothing shows it.
    const auto& dms = view.social.dm_list;
    if (!view.servers.find_channel(channel).channel && !view.chat.histories.contains(channel) &&
        std::none_of(dms.begin(), dms.end(), [channel](const Dm& d) { return d.id == channel; }))
        return;
    const Json& display = field(event, "display");
    const Json& login = field(event, "login");
    std::string name = "?";
    if (display.is_string() && !blank(display.get_ref<const std::string&>()))
        name = display.get<std::string>();
    else if (login.is_string())
        name = login.get<std::string>();
    auto& list = view.chat.typing[channel];
    remove_entry_by_id(list, tid);
    list.push_back(TypingEntry{tid, std::move(name), view.now() + kTypingShown});
    view.notify();
}

constexpr EventRoute kChatEvents[] = {
    {"message_new", on_message_new},
    {"message_edit", on_message_edit},
    {"message_delete", on_message_delete},
    {"message_pin", on_message_pin},
    {"message_reactions", on_message_reactions},
    {"typing", on_typing},
};

}  // namespace

void forget_deleted_message(AppView& view, std::int64_t id) {
    view.chat.highlights.erase(id);
    // Nothing may keep pointing at the deleted message: a reply to it could still be sent.
    if (view.chat.reply_to && view.chat.reply_to->message_id == id) view.chat.reply_to.reset();
    // Nor the picker open to react to it: its pick would go to a message that is no more.
    if (const ExpressionPicker* picker = open_picker(view);
        picker && picker->anchor.kind == PickerAnchor::Kind::Message && picker->anchor.b == id)
        close_expression_picker(view, false);
    // Nor a confirmation, a forward or an edit of that message alone: each would end in the
    // server's refusal. An edit ends as Escape ends it, the text before it back in the composer.
    // One of several goes on for the rest, its title counting them: it would otherwise delete, or
    // try to forward, one more than there is.
    if (DeleteConfirmation* c = find_layer<DeleteConfirmation>(view.layers);
        c && !c->action && std::erase(c->ids, id) > 0) {
        if (c->ids.empty())
            close_layer<DeleteConfirmation>(view.layers);
        else
            c->title = delete_messages_title(c->ids.size());
    }
    if (ForwardDialog* d = find_layer<ForwardDialog>(view.layers); d && std::erase(d->ids, id) > 0 && d->ids.empty())
        close_layer<ForwardDialog>(view.layers);
    if (view.chat.edit_target && view.chat.edit_target->message_id == id) cancel_edit(view);
    // Nor its menu or its reactions bar: drawn no more, either stayed open unseen, took the next
    // Escape and kept the next menu's opening silent.
    if (const MessageMenu* m = find_layer<MessageMenu>(view.layers); m && m->message_id == id)
        close_layer<MessageMenu>(view.layers);
    if (const QuickReactions* q = find_layer<QuickReactions>(view.layers); q && q->message_id == id)
        close_layer<QuickReactions>(view.layers);
    std::erase(view.chat.selected_messages.ids, id);
    if (PinsPanel* panel = find_layer<PinsPanel>(view.layers))
        std::erase_if(panel->messages, [id](const Message& m) { return m.id == id; });
    forget_message_layouts(id);
}

EventRoutes chat_event_routes() {
    return kChatEvents;
}

}  // namespace tamvex
