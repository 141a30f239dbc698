// What the main window shows: the home view or one server, and the open channel.
#include "app/app_view.h"
#include "app/chat/commands.h"
#include "app/chat/message_commands.h"
#include "app/chat/state.h"
#include "app/servers/state.h"
#include "app/voice/commands.h"
#include "app/voice/state.h"
#include "srv/channel_groups.h"

#include <algorithm>

namespace tamvex {

namespace {

// Ids up to and including this value are looked up as server channels. A larger one, such as
// 1'000'000'000, skips the lookup and clears current_server.
constexpr std::int64_t kLastServerChannelId = 999'999'999;

}  // namespace

void AppView::reset_channel_ui() {
    reset_composer_for_channel(*this);
}

// Text channels are shown here and voice channels are handed to open_voice_channel. An id within
// the server range that find_channel doesn't know still becomes the current channel, with
// current_server left as it was.
void AppView::open_channel(std::int64_t channel_id) {
    if (channel_id <= kLastServerChannelId) {
        const ServerChannel f = servers.find_channel(channel_id);
        if (f.channel) {
            if (f.channel->kind == "voice") {
                open_voice_channel(channel_id, true);
                return;
            }
            // A kind other than "voice" or "text" has no view here, so the present one stays
            // untouched.
            if (f.channel->kind != "text") return;
            servers.current_server = f.server->id;
            servers.last_channel_by_server[f.server->id] = channel_id;
        }
    } else {
        servers.current_server.reset();
    }
    // The comparison needs the old value, so it comes before the assignment. Reopening the current
    // channel keeps its composer state, while the reply and the cursor are dropped either way.
    if (servers.current_channel != channel_id) reset_channel_ui();
    servers.current_channel = channel_id;
    chat.reply_to.reset();
    chat.message_cursor.reset();

    auto [it, created] = chat.histories.try_emplace(channel_id);
    ChannelHistory& history = it->second;
    // A history already loaded or on its way is not requested twice; it is only scrolled to the
    // newest end.
    if (history.loaded || history.loading)
        history.rows.scroll_to_bottom();
    else
        load_channel_messages(*this, channel_id);
    mark_channel_read(channel_id);
    notify();
}

void AppView::open_channel_for_jump(std::int64_t channel_id) {
    const ServerChannel f = servers.find_channel(channel_id);
    if (f.channel && f.channel->kind == "voice") {
        open_voice_channel(channel_id, false);
        // The linked message is shown from the channel's own history; the jump looks for it there.
        ChannelHistory& history = chat.histories[channel_id];
        if (!history.loaded && !history.loading) load_channel_messages(*this, channel_id);
        return;
    }
    open_channel(channel_id);
}

void AppView::open_voice_channel(std::int64_t channel_id, bool join) {
    const ServerChannel f = servers.find_channel(channel_id);
    if (f.server) {
        servers.current_server = f.server->id;
        servers.last_channel_by_server[f.server->id] = channel_id;
    }
    if (servers.current_channel != channel_id) reset_channel_ui();
    servers.current_channel = channel_id;
    chat.reply_to.reset();
    chat.message_cursor.reset();
    // Being in this voice channel already means no rejoin. Being in another one means leaving it
    // first.
    if (join && voice.voice_channel != channel_id) {
        if (voice.voice_channel) leave_voice(*this, false);
        join_voice(*this, channel_id);
    }
    notify();
}

void AppView::open_server_view(std::optional<std::int64_t> server_id) {
    servers.current_server = server_id;
    if (!server_id) {
        if (servers.current_channel) reset_channel_ui();
        servers.current_channel.reset();
        chat.reply_to.reset();
        chat.message_cursor.reset();
        notify();
        return;
    }
    std::optional<std::int64_t> pick;
    // The remembered channel counts only while it can still be found; otherwise the first text
    // channel in group order is taken.
    if (auto last = servers.last_channel_by_server.find(*server_id); last != servers.last_channel_by_server.end())
        if (servers.find_channel(last->second).channel) pick = last->second;
    if (!pick) {
        if (const Server* it = servers.find_server(*server_id)) {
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
    // A server without a text channel stays selected with no channel open.
    if (!pick) {
        servers.current_channel.reset();
        notify();
        return;
    }
    const ServerChannel f = servers.find_channel(*pick);
    // The remembered channel may be a voice one. Returning to the server shows it without joining
    // the call.
    if (f.channel && f.channel->kind == "voice")
        open_voice_channel(*pick, false);
    else
        open_channel(*pick);
}

}  // namespace tamvex
