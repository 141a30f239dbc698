// The page loads of a channel's history and the one merge rule for single messages.
#include "app/app_view.h"
#include "app/io_calls.h"

#include <algorithm>

namespace tamvex {

namespace {

constexpr std::size_t kTopReachedRows = 3;

std::string latest_path(std::int64_t id) {
    return "/channels/" + std::to_string(id) + "/messages?limit=50";
}

// Older pages use the latest path with a cursor added: channel 7 before message 120 gives
// /channels/7/messages?limit=50&before=120.
std::string older_path(std::int64_t id, std::int64_t before) {
    return latest_path(id) + "&before=" + std::to_string(before);
}

// Looks up without creating an entry, so a reply for a channel whose history is gone by then has
// nothing to fill.
ChannelHistory* history_of(AppView& view, std::int64_t id) {
    auto it = view.chat.histories.find(id);
    return it == view.chat.histories.end() ? nullptr : &it->second;
}

void apply_latest_reply(AppView& view, std::int64_t id, std::optional<ApiResult> result) {
    if (result && !result->has_value() && result->error().is_session_expired()) {
        view.expire_session();
        return;
    }
    if (ChannelHistory* h = history_of(view, id); h && result) {
        if (result->has_value())
            apply_latest_page(*h, read_messages_page(**result));
        else
            apply_latest_page_error(*h, result->error());
    }
    view.notify();
}

void apply_older_reply(AppView& view, std::int64_t id, std::optional<ApiResult> result) {
    ChannelHistory* h = history_of(view, id);
    if (!h) return;
    // Cleared on failure too, so the next scroll to the top can try again; no error is stored.
    h->loading = false;
    if (result && result->has_value()) merge_older_page(*h, read_messages_page(**result));
    view.notify();
}

void apply_refresh_reply(AppView& view, std::int64_t id, std::optional<ApiResult> result) {
    if (!result || !result->has_value()) return;
    ChannelHistory* h = history_of(view, id);
    if (!h) return;
    const std::uint64_t before = h->revision;
    merge_refreshed_page(*h, read_messages_page(**result));
    if (h->revision != before) view.notify();
}

enum class PageKind : std::uint8_t { Latest, Older, Refresh };

// Runs one load and hands the reply to the handler for its kind. The parameters are taken by value
// because the coroutine can outlive the call that started it, and the weak pointer lets the view
// be destroyed while the request is under way.
UiTask page_task(std::weak_ptr<AppView> weak, ApiClient api, std::string path, std::int64_t id,
                 std::uint64_t session, PageKind kind) {
    auto call = io::get(api, std::move(path));
    std::optional<ApiResult> result = co_await std::move(call);
    auto view = weak.lock();
    // A reply that belongs to an earlier session is dropped, so it cannot fill the histories of
    // the current one.
    if (!view || view->session.session_serial != session) co_return;
    switch (kind) {
        case PageKind::Latest:
            apply_latest_reply(*view, id, std::move(result));
            break;
        case PageKind::Older:
            apply_older_reply(*view, id, std::move(result));
            break;
        case PageKind::Refresh:
            apply_refresh_reply(*view, id, std::move(result));
            break;
    }
}

}  // namespace

void AppView::keep_side_task(UiTask task) {
    // Finished tasks are swept out whenever a new one comes, so the list does not grow with every
    // load.
    std::erase_if(side_tasks, [](const UiTask& t) { return t.done(); });
    if (!task.done()) side_tasks.push_back(std::move(task));
}

void AppView::load_channel_messages(std::int64_t channel_id) {
    ChannelHistory* h = history_of(*this, channel_id);
    if (!h) return;
    h->loading = true;
    h->error.reset();
    keep_side_task(page_task(weak_from_this(), session.api, latest_path(channel_id), channel_id, session.session_serial,
                             PageKind::Latest));
    notify();
}

void AppView::load_older_messages(std::int64_t channel_id) {
    ChannelHistory* h = history_of(*this, channel_id);
    // Scrolling can call this repeatedly, so a running load blocks a second one. The list must not
    // be empty because its oldest id is the cursor.
    if (!h || h->loading || !h->loaded || !h->has_more || h->messages.empty()) return;
    h->loading = true;
    const std::int64_t before = h->messages.front().id;
    keep_side_task(page_task(weak_from_this(), session.api, older_path(channel_id, before), channel_id,
                             session.session_serial, PageKind::Older));
}

void AppView::on_history_first_visible(std::int64_t channel_id, std::size_t first_row) {
    // The limit is inclusive: a first visible row of 0 to 3 asks for older messages, row 4 does
    // not.
    if (first_row <= kTopReachedRows) load_older_messages(channel_id);
}

// Reads the latest page again without setting the loading flag, so load_older_messages is not held
// back meanwhile.
void AppView::refresh_open_channel() {
    if (!servers.current_channel) return;
    ChannelHistory* h = history_of(*this, *servers.current_channel);
    if (!h || !h->loaded) return;
    keep_side_task(page_task(weak_from_this(), session.api, latest_path(*servers.current_channel), *servers.current_channel,
                             session.session_serial, PageKind::Refresh));
}

void AppView::upsert_message(Message message) {
    ChannelHistory* h = history_of(*this, message.channel_id);
    if (!h) return;
    const std::int64_t id = message.id;
    const bool open = servers.current_channel == message.channel_id;
    // The tamvex:: is needed because the member function of the same name hides the free one. A
    // replaced message gets no highlight.
    if (tamvex::upsert_message(*h, std::move(message)) == UpsertOutcome::Inserted && open)
        chat.highlights[id] = now();
}

}  // namespace tamvex
