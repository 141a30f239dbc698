// The jump to a message: open its channel, page back until it is loaded, then reveal it.
#include "app/app_view.h"
#include "app/chat/message_commands.h"
#include "app/chat/state.h"
#include "app/rest.h"
#include "app/nav/commands.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/social/state.h"

#include "actions/history_jump.h"
#include "srv/channel_groups.h"

#include <algorithm>

namespace tamvex {

using namespace std::chrono_literals;

namespace {

constexpr auto kJumpWait = 100ms;

bool channel_known(const AppView& v, std::int64_t channel_id) {
    if (v.servers.find_channel(channel_id).channel) return true;
    return std::any_of(v.social.dm_list.begin(), v.social.dm_list.end(), [&](const Dm& d) { return d.id == channel_id; });
}

// Steps 1 and 2 of a decision live here, on the view; the rest reads the history's flags.
JumpStep decide_on_view(AppView& v, std::int64_t channel_id, JumpState& jump) {
    if (v.servers.current_channel != channel_id) return JumpStop{};
    if (reveal_loaded_message(v, channel_id, jump.message_id)) {
        v.notify();
        return JumpStop{};
    }
    JumpHistoryState state;
    if (auto it = v.chat.histories.find(channel_id); it != v.chat.histories.end()) {
        const ChannelHistory& h = it->second;
        state = {true, h.error.has_value(), h.loaded, h.loading, h.has_more, oldest_message_id(h)};
    }
    JumpStep step = decide_jump_step(state, jump, channel_id);
    if (auto* stop = std::get_if<JumpStop>(&step); stop && stop->status) v.set_status_text(*stop->status);
    if (auto* fetch = std::get_if<JumpFetchBefore>(&step)) {
        v.chat.histories[channel_id].loading = true;
        if (fetch->status) v.set_status_text(*fetch->status);
    }
    return step;
}

// Whether the jump goes on.
bool apply_jump_page(AppView& v, std::int64_t channel_id, std::int64_t before,
                     std::optional<std::expected<MessagesPage, ApiError>> result) {
    auto it = v.chat.histories.find(channel_id);
    if (it == v.chat.histories.end()) return false;
    ChannelHistory& h = it->second;
    h.loading = false;
    if (!result) {
        v.notify();
        return false;
    }
    if (!result->has_value()) {
        v.set_status_text("Не получилось: " + result->error().user_text());
        v.notify();
        return false;
    }
    MessagesPage page = std::move(**result);
    auto kept = jump_page_messages(h.messages, before, std::move(page.messages));
    if (kept.empty()) {
        // A page that brings nothing new ends the paging of this history.
        h.has_more = false;
    } else {
        merge_older_page(h, MessagesPage{std::move(kept), page.has_more});
    }
    v.notify();
    return true;
}

UiTask history_jump_task(CommandTie tie, ApiClient api, std::int64_t channel_id, std::int64_t message_id) {
    JumpState jump{.message_id = message_id};
    for (;;) {
        JumpStep step;
        {
            auto view = tie.lock();
            if (!view) co_return;
            step = decide_on_view(*view, channel_id, jump);
        }
        if (std::holds_alternative<JumpStop>(step)) co_return;
        if (std::holds_alternative<JumpWait>(step)) {
            co_await sleep_for(kJumpWait);
            continue;
        }
        const auto& fetch = std::get<JumpFetchBefore>(step);
        const std::int64_t before = fetch.before;
        auto call = io::get_page(api, fetch.path);
        std::optional<std::expected<MessagesPage, ApiError>> result = co_await std::move(call);
        if (tie.ended_by(result, OnExpired::SignOut)) co_return;
        auto view = tie.lock();
        if (!apply_jump_page(*view, channel_id, before, std::move(result))) co_return;
    }
}

}  // namespace

bool reveal_loaded_message(AppView& view, std::int64_t channel_id, std::int64_t message_id) {
    auto it = view.chat.histories.find(channel_id);
    if (it == view.chat.histories.end()) return false;
    ChannelHistory& h = it->second;
    const auto found = std::find_if(h.messages.begin(), h.messages.end(),
                                    [&](const Message& m) { return m.id == message_id; });
    if (found == h.messages.end()) return false;
    const auto row = static_cast<std::size_t>(found - h.messages.begin());
    // A row wholly in view stays put; one above it becomes the top row, one below it the bottom row
    // (rows below the view are laid out too, as overdraw, without being seen).
    // By its key: a page or a deletion above it before the next frame moves its row.
    h.rows.scroll_to_row(static_cast<std::uint64_t>(message_id), row, tfw::ScrollAlign::IfNeeded);
    view.chat.highlights[message_id] = view.now();
    return true;
}

void jump_to_message(AppView& view, std::int64_t channel_id, std::int64_t message_id) {
    if (!channel_known(view, channel_id)) {
        view.set_status_text("Нет доступа к этому каналу (или он удалён)");
        return;
    }
    if (view.servers.current_channel != channel_id) open_channel_for_jump(view, channel_id);
    if (view.servers.current_channel != channel_id) return;
    if (reveal_loaded_message(view, channel_id, message_id)) {
        view.notify();
        return;
    }
    run_steps(view, history_jump_task(CommandTie(view), view.session.api, channel_id, message_id));
    view.notify();
}

}  // namespace tamvex
