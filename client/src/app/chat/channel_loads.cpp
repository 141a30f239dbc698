// The page loads of a channel's history and the one merge rule for single messages.
#include "app/app_view.h"
#include "app/chat/commands.h"
#include "app/chat/message_commands.h"
#include "app/chat/state.h"
#include "app/rest.h"
#include "app/nav/commands.h"
#include "app/servers/state.h"
#include "app/session/state.h"

#include <algorithm>
#include <functional>

namespace tamvex {

namespace {

constexpr std::size_t kTopReachedRows = 3;

std::string latest_path(std::int64_t id) {
    return "/channels/" + std::to_string(id) + "/messages?limit=50";
}

std::string older_path(std::int64_t id, std::int64_t before) {
    return latest_path(id) + "&before=" + std::to_string(before);
}

ChannelHistory* history_of(AppView& view, std::int64_t id) {
    auto it = view.chat.histories.find(id);
    return it == view.chat.histories.end() ? nullptr : &it->second;
}

// A page's answer for a history that may have gone meanwhile (the channel was deleted).
void with_history(AppView& view, std::int64_t id, const std::function<void(ChannelHistory&)>& apply) {
    if (ChannelHistory* h = history_of(view, id)) apply(*h);
}

}  // namespace

void AppView::keep_side_task(UiTask task) {
    std::erase_if(session.side_tasks, [](const UiTask& t) { return t.done(); });
    if (!task.done()) session.side_tasks.push_back(std::move(task));
}

void load_channel_messages(AppView& view, std::int64_t channel_id, bool then_mark_read) {
    ChannelHistory* h = history_of(view, channel_id);
    if (!h) return;
    h->loading = true;
    h->error.reset();
    // The page loads show their failures in the history itself, not in the status line.
    run_rest(
        view, io::get_page(view.session.api, latest_path(channel_id)),
        {.ok =
             [channel_id, then_mark_read](AppView& v, MessagesPage page) {
                 settle_text_sends_by_page(v, channel_id, page);
                 with_history(v, channel_id, [&](ChannelHistory& h) { apply_latest_page(h, std::move(page)); });
                 if (then_mark_read && v.servers.current_channel == channel_id)
                     mark_channel_read(v, channel_id);
                 v.notify();
             },
         .failed =
             [channel_id](AppView& v, const ApiError& error) {
                 with_history(v, channel_id, [&](ChannelHistory& h) { apply_latest_page_error(h, error); });
                 v.notify();
             },
         .on_expired = OnExpired::SignOut});
    view.notify();
}

void load_older_messages(AppView& view, std::int64_t channel_id) {
    ChannelHistory* h = history_of(view, channel_id);
    if (!h || h->loading || !h->loaded || !h->has_more || h->messages.empty()) return;
    h->loading = true;
    const std::int64_t before = h->messages.front().id;
    run_rest(view, io::get_page(view.session.api, older_path(channel_id, before)),
             {.ok =
                  [channel_id](AppView& v, MessagesPage page) {
                      with_history(v, channel_id, [&](ChannelHistory& h) {
                          h.loading = false;
                          merge_older_page(h, std::move(page));
                      });
                      v.notify();
                  },
              .failed =
                  [channel_id](AppView& v, const ApiError&) {
                      with_history(v, channel_id, [](ChannelHistory& h) { h.loading = false; });
                      v.notify();
                  },
              .on_expired = OnExpired::SignOut});
}

void on_history_first_visible(AppView& view, std::int64_t channel_id, std::size_t first_row) {
    if (first_row <= kTopReachedRows) load_older_messages(view, channel_id);
}

void refresh_channel(AppView& view, std::int64_t id) {
    ChannelHistory* h = history_of(view, id);
    if (!h || !h->loaded) return;
    h->stale = false;
    // An unreadable reply changes nothing; a readable empty one empties the channel.
    run_rest(
        view, io::get_readable_page(view.session.api, latest_path(id)),
        {.ok =
             [id](AppView& v, MessagesPage page) {
                 settle_text_sends_by_page(v, id, page);
                 std::vector<std::int64_t> gone;
                 with_history(v, id, [&](ChannelHistory& h) {
                     const std::uint64_t before = h.revision;
                     gone = merge_refreshed_page(h, std::move(page));
                     if (h.revision != before) v.notify();
                 });
                 // Deleted while the connection was down: no event came for them.
                 for (std::int64_t m : gone) forget_deleted_message(v, m);
                 if (!gone.empty()) v.notify();
                 // The reload counted what came while the link was down; the channel in view shows it
                 // now, as its events would have, and those mark it read.
                 if (v.servers.current_channel == id &&
                     (v.servers.unread.contains(id) || v.servers.mentions.contains(id))) {
                     mark_channel_read(v, id);
                     v.notify();
                 }
             },
         .failed =
             [id](AppView& v, const ApiError&) { with_history(v, id, [](ChannelHistory& h) { h.stale = true; }); },
         .on_expired = OnExpired::SignOut});
}

void refresh_open_channel(AppView& view) {
    // The others catch up when they are opened next.
    for (auto& [id, h] : view.chat.histories)
        if (h.loaded && id != view.servers.current_channel) h.stale = true;
    if (!view.servers.current_channel) return;
    const std::int64_t open = *view.servers.current_channel;
    // A first page that failed while the link was down would go on saying so with the link back.
    if (const ChannelHistory* h = history_of(view, open); h && !h->loaded && h->error && !h->loading)
        load_channel_messages(view, open, true);
    refresh_channel(view, open);
    // Its pins panel too: a pin or unpin meanwhile had no event either.
    pins_changed(view, *view.servers.current_channel);
}

void upsert_message(AppView& view, Message message) {
    ChannelHistory* h = history_of(view, message.channel_id);
    if (!h) return;
    const std::int64_t id = message.id;
    const bool open = view.servers.current_channel == message.channel_id;
    if (tamvex::upsert_message(*h, std::move(message)) == UpsertOutcome::Inserted && open)
        view.chat.highlights[id] = view.now();
}

void add_sent_message(AppView& view, Message message) {
    if (view.chat.find_message(message.channel_id, message.id)) return;
    upsert_message(view, std::move(message));
}

}  // namespace tamvex
