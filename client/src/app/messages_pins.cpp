// Pinning messages and the pinned-messages panel.
#include "app/app_view.h"
#include "app/composer_calls.h"

#include "actions/pins.h"
#include "srv/sidebar_prefs.h"

#include <algorithm>

namespace tamvex {

namespace {

Message* find_in(std::vector<Message>& messages, std::int64_t id) {
    auto it = std::find_if(messages.begin(), messages.end(), [id](const Message& m) { return m.id == id; });
    return it == messages.end() ? nullptr : &*it;
}

void apply_pin_reply(AppView& v, std::int64_t channel_id, std::int64_t message_id, bool on,
                     std::optional<ApiResult> result) {
    if (!result) return;
    if (!result->has_value()) {
        v.set_status_text("Не получилось: " + result->error().user_text());
        v.notify();
        return;
    }
    const auto pinned_at = pinned_at_after_reply(**result, on, system_now_ms());
    if (auto it = v.chat.histories.find(channel_id); it != v.chat.histories.end())
        apply_message_pin(it->second, message_id, pinned_at);
    v.pins_changed(channel_id);
    v.set_status_text(on ? "Сообщение закреплено" : "Сообщение откреплено");
    v.notify();
}

void apply_pins_reply(AppView& v, std::int64_t channel_id, std::optional<ApiResult> result) {
    // A late reply never fills a panel it was not asked for.
    PinsPanel* open = v.layers.find<PinsPanel>();
    if (!open || open->channel_id != channel_id) return;
    PinsPanel& panel = *open;
    panel.loading = false;
    if (result) {
        if (!result->has_value()) {
            panel.error = result->error().user_text();
        } else {
            MessagesPage page = read_messages_page(**result);
            sort_pinned_messages(page.messages);
            panel.messages = std::move(page.messages);
            panel.error.reset();
        }
    }
    v.notify();
}

UiTask pin_task(std::weak_ptr<AppView> weak, ApiClient api, std::int64_t channel_id, std::int64_t message_id,
                bool on) {
    Json body;
    body["on"] = on;
    auto call = chat_io::send(api, HttpMethod::Post, "/messages/" + std::to_string(message_id) + "/pin",
                              std::move(body));
    std::optional<ApiResult> result = co_await std::move(call);
    if (auto view = weak.lock()) apply_pin_reply(*view, channel_id, message_id, on, std::move(result));
}

UiTask pins_task(std::weak_ptr<AppView> weak, ApiClient api, std::int64_t channel_id) {
    auto call = chat_io::get(api, "/channels/" + std::to_string(channel_id) + "/pins");
    std::optional<ApiResult> result = co_await std::move(call);
    if (auto view = weak.lock()) apply_pins_reply(*view, channel_id, std::move(result));
}

}  // namespace

void AppView::set_message_pinned(std::int64_t channel_id, std::int64_t message_id) {
    AppView& v = (*this);
    const Message* m = v.chat.find_message(channel_id, message_id);
    if (PinsPanel* panel = layers.find<PinsPanel>(); !m && panel) m = find_in(panel->messages, message_id);
    if (!m) return;
    const bool on = !m->pinned_at.has_value();
    pin_task(v.weak_from_this(), v.session.api, channel_id, message_id, on).detach();
}

void AppView::load_pins(std::int64_t channel_id) {
    AppView& v = (*this);
    pins_task(v.weak_from_this(), v.session.api, channel_id).detach();
}

void AppView::toggle_pins_panel() {
    AppView& v = (*this);
    if (!v.servers.current_channel) return;
    const std::int64_t channel = *v.servers.current_channel;
    if (layers.reopen_guarded<PinsPanel>(0, v.now())) return;
    if (const PinsPanel* panel = layers.find<PinsPanel>(); panel && panel->channel_id == channel) {
        close_pins_panel(false);
        return;
    }
    layers.open(PinsPanel{channel, {}, std::nullopt, true});
    load_pins(channel);
    v.notify();
}

void AppView::close_pins_panel(bool by_outside_click) {
    const std::uint64_t id = layers.id_of<PinsPanel>();
    if (!id) return;
    if (by_outside_click) {
        const std::uint64_t drawn[] = {id};
        layers.close_outside(drawn, {}, now());
    } else {
        layers.close<PinsPanel>();
    }
    notify();
}

void AppView::pins_changed(std::int64_t channel_id) {
    if (const PinsPanel* panel = layers.find<PinsPanel>(); panel && panel->channel_id == channel_id) load_pins(channel_id);
}

}  // namespace tamvex
