// Server events: the dispatch by name, and the message and typing events.
#include "app/app_view.h"
#include "app/chat/commands.h"
#include "app/chat/message_commands.h"
#include "app/chat/message_layouts.h"
#include "app/chat/panels.h"
#include "app/chat/state.h"
#include "app/event_read.h"
#include "app/layers/layer.h"
#include "app/nav/commands.h"
#include "app/picker/commands.h"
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
#include <cstdio>
#include <limits>
#include <string_view>

namespace tamvex {

using namespace std::chrono_literals;

using event_read::field;
using event_read::integer_in_range;

namespace {

// The event's own members and a record around a value the readers keep whole.
constexpr std::size_t kMaxEventDepth = kMaxValueDepth + 8;
constexpr std::uint64_t kDeepEventsLogged = 5;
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

std::int64_t json_id(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u > std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? 0 : std::int64_t(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (!value.is_string()) return 0;
    std::string_view s = value.get_ref<const std::string&>();
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return 0;
    // Built as a negative number so that the smallest id still fits.
    std::int64_t v = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        const int d = c - '0';
        if (v < (lowest + d) / 10) return 0;
        v = v * 10 - d;
    }
    if (!negative) {
        if (v == lowest) return 0;
        v = -v;
    }
    return v;
}

std::string message_notification_text(const Message& message) {
    std::string text = collapse_spaces(message.content, 140);
    if (text.empty() && !message.attachments.empty()) text = "вложение";
    const std::string& name = blank(message.display) ? message.login : message.display;
    return name + ": " + text;
}

void AppView::dispatch_server_event(const Json& event) {
    // Handlers copy, dump and walk their fields by recursion: a value nested past the readers' cap
    // would overflow the stack there, so the whole event goes before any handler sees it.
    if (!json_depth_at_most(event, kMaxEventDepth)) {
        if (session.deep_events_dropped++ < kDeepEventsLogged)
            std::fprintf(stderr, "server event dropped: nested deeper than %zu\n", kMaxEventDepth);
        return;
    }
    const Json& t = field(event, "t");
    if (!t.is_string()) return;
    using Handler = void (AppView::*)(const Json&);
    struct Entry {
        std::string_view name;
        Handler handler;
    };
    // Names whose handler is nullptr are known events that change nothing this view holds yet.
    static constexpr std::array<Entry, 33> table{{
        {"message_new", &AppView::on_message_new},
        {"message_edit", &AppView::on_message_edit},
        {"message_delete", &AppView::on_message_delete},
        {"message_pin", &AppView::on_message_pin},
        {"message_reactions", &AppView::on_message_reactions},
        {"typing", &AppView::on_typing},
        {"hello", &AppView::on_hello},
        {"error", &AppView::on_error},
        {"channel_new", &AppView::on_channel_new},
        {"channel_updated", &AppView::on_channel_updated},
        {"channel_deleted", &AppView::on_channel_deleted},
        {"channels_layout", &AppView::on_channels_layout},
        {"server_updated", &AppView::on_server_updated},
        {"server_deleted", &AppView::on_server_deleted},
        {"roles_updated", &AppView::on_roles_updated},
        {"members_updated", &AppView::on_members_updated},
        {"voice_state", &AppView::on_voice_state},
        {"voice_joined", &AppView::on_voice_joined},
        {"speaking", &AppView::on_speaking},
        {"media_started", &AppView::on_media_started},
        {"media_ended", &AppView::on_media_ended},
        {"quality_ack", &AppView::on_quality_ack},
        {"stream_layer", &AppView::on_stream_layer},
        {"keyframe_req", &AppView::on_keyframe_req},
        {"stream_viewers", &AppView::on_stream_viewers},
        {"presence", nullptr},
        {"activity", nullptr},
        {"friend_presence", nullptr},
        {"profile_updated", nullptr},
        {"friend_request", nullptr},
        {"friend_accepted", nullptr},
        {"friend_removed", nullptr},
        {"friend_nick", nullptr},
    }};
    const std::string& name = t.get_ref<const std::string&>();
    if (dispatch_social_event(*this, name, event)) return;
    if (dispatch_picker_event(*this, name, event)) return;
    for (const Entry& e : table) {
        if (e.name != name) continue;
        if (e.handler) (this->*e.handler)(event);
        return;
    }
}

void AppView::on_message_new(const Json& event) {
    auto read = message_from_json(field(event, "message"));
    if (!read) return;
    Message message = std::move(*read);
    const std::int64_t channel = message.channel_id;
    const std::int64_t server_id = json_id(field(event, "server_id"));
    const bool mention = message_mentions_user(session.me.tid, message, servers.find_server(server_id));
    const bool own = message.author == session.me.tid;
    const bool dm = channel >= kFirstDmChannel;

    if (dm) {
        auto it = std::find_if(social.dm_list.begin(), social.dm_list.end(), [&](const Dm& d) { return d.id == channel; });
        if (it != social.dm_list.end()) {
            Dm entry = std::move(*it);
            social.dm_list.erase(it);
            entry.last_at = message.created_at;
            social.dm_list.insert(social.dm_list.begin(), std::move(entry));
        } else {
            reload_dm_list(*this);
        }
    }
    const bool viewing = servers.current_channel == channel && session.phase == ClientPhase::Main;
    std::optional<std::string> toast;
    if (dm && !viewing && !own && is_dnd_bypassed(*this, message.author)) toast = message_notification_text(message);
    const std::string author = message.author;

    if (own) settle_text_send(*this, channel, message.content);
    upsert_message(*this, std::move(message));
    chat.typing.erase(channel);

    if (viewing) {
        mark_channel_read(*this, channel);
        if (!own) {
            if (mention || !is_channel_muted(*this, channel)) play_message_sound(*this, author);
            if (!main_window_active(*this) && is_dnd_bypassed(*this, author)) flash_taskbar_button(*this);
        }
        notify();
        return;
    }
    if (own) {
        notify();
        return;
    }
    ++servers.unread[channel];
    if (dm || mention) {
        ++servers.mentions[channel];
        play_message_sound(*this, author);
    }
    if (toast && notify_sound_allowed(*this, "msg", author)) {
        set_status_string(std::move(*toast));
        status.status_target = channel;
        if (!main_window_active(*this)) flash_taskbar_button(*this);
    }
    notify();
}

void AppView::on_message_edit(const Json& event) {
    auto read = message_from_json(field(event, "message"));
    if (!read) return;
    auto it = chat.histories.find(read->channel_id);
    if (it == chat.histories.end()) return;
    const std::int64_t id = read->id;
    if (!apply_message_edit(it->second, std::move(*read))) return;
    // The old text's layouts would stay until the cache is full; the new one is laid out anyway.
    forget_message_layouts(id);
    notify();
}

void AppView::on_message_delete(const Json& event) {
    const std::int64_t id = json_id(field(event, "id"));
    const std::int64_t channel = json_id(field(event, "channel_id"));
    if (auto it = chat.histories.find(channel); it != chat.histories.end()) apply_message_delete(it->second, id);
    chat.highlights.erase(id);
    // Nothing may keep pointing at the deleted message: a reply to it could still be sent.
    if (chat.reply_to && chat.reply_to->message_id == id) chat.reply_to.reset();
    std::erase(chat.selected_messages.ids, id);
    if (PinsPanel* panel = find_layer<PinsPanel>(layers))
        std::erase_if(panel->messages, [id](const Message& m) { return m.id == id; });
    forget_message_layouts(id);
    notify();
}

void AppView::on_message_pin(const Json& event) {
    const std::int64_t id = json_id(field(event, "id"));
    const std::int64_t channel = json_id(field(event, "channel_id"));
    // An open panel reloads even when the message itself is not loaded.
    pins_changed(*this, channel);
    auto it = chat.histories.find(channel);
    if (it == chat.histories.end()) return;
    if (apply_message_pin(it->second, id, integer_in_range(field(event, "pinned_at")))) notify();
}

void AppView::on_message_reactions(const Json& event) {
    const std::int64_t id = json_id(field(event, "id"));
    const std::int64_t channel = json_id(field(event, "channel_id"));
    auto it = chat.histories.find(channel);
    if (it == chat.histories.end()) return;
    auto list = reactions_from_json(field(event, "reactions"));
    if (apply_message_reactions(it->second, id, list ? std::move(*list) : std::vector<Reaction>{})) notify();
}

void AppView::on_typing(const Json& event) {
    const std::int64_t channel = json_id(field(event, "channel_id"));
    const std::string tid = lenient_id(field(event, "tid"));
    if (tid == session.me.tid) return;
    const Json& display = field(event, "display");
    const Json& login = field(event, "login");
    std::string name = "?";
    if (display.is_string() && !blank(display.get_ref<const std::string&>()))
        name = display.get<std::string>();
    else if (login.is_string())
        name = login.get<std::string>();
    auto& list = chat.typing[channel];
    remove_entry_by_id(list, tid);
    list.push_back(TypingEntry{tid, std::move(name), now() + kTypingShown});
    notify();
}

}  // namespace tamvex
