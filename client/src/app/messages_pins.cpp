// Pinning messages and the pinned-messages panel.
#include "app/app_view.h"
#include "app/commands.h"

#include "actions/pins.h"
#include "srv/sidebar_prefs.h"

#include <algorithm>

namespace tamvex {

using namespace std::chrono_literals;

namespace {

constexpr auto kReopenGuard = 350ms;

// The pointer leads into the vector itself, so it holds only until the list is changed or
// replaced; null when the id is not there.
Message* find_in(std::vector<Message>& messages, std::int64_t id) {
    auto it = std::find_if(messages.begin(), messages.end(), [id](const Message& m) { return m.id == id; });
    return it == messages.end() ? nullptr : &*it;
}

// Needs an open panel, as it dereferences it unchecked: `load_pins` passes a `wanted` test that
// asks for the panel of the same channel. A good page also clears the error of an earlier failed
// load.
void apply_pins_page(AppView& v, const Json& reply) {
    PinsPanel& panel = *v.layers.pins_panel;
    panel.loading = false;
    MessagesPage page = read_messages_page(reply);
    sort_pinned_messages(page.messages);
    panel.messages = std::move(page.messages);
    panel.error.reset();
    v.notify();
}

bool pins_panel_open_for(const AppView& v, std::int64_t channel_id) {
    return v.layers.pins_panel && v.layers.pins_panel->channel_id == channel_id;
}

}  // namespace

void AppView::set_message_pinned(std::int64_t channel_id, std::int64_t message_id) {
    AppView& v = (*this);
    const Message* m = v.chat.find_message(channel_id, message_id);
    // A pinned message may be older than the loaded history, so the open panel's own list is the
    // second place to look.
    if (!m && layers.pins_panel) m = find_in(layers.pins_panel->messages, message_id);
    if (!m) return;
    // The new state is the opposite of the one known now, and is captured for the reply: a message
    // without `pinned_at` is sent with `on` true, and the reply's status text follows that same
    // value.
    const bool on = !m->pinned_at.has_value();
    run_rest(v,
             io::send(v.session.api, HttpMethod::Post, "/messages/" + std::to_string(message_id) + "/pin",
                      {{"on", on}}),
             {.failed_text = "Не получилось: ",
              .ok = [channel_id, message_id, on](AppView& view, const Json& reply) {
                  const auto pinned_at = pinned_at_after_reply(reply, on, system_now_ms());
                  if (auto it = view.chat.histories.find(channel_id); it != view.chat.histories.end())
                      apply_message_pin(it->second, message_id, pinned_at);
                  // The panel is loaded again instead of being patched, which also brings the
                  // sorting up to date.
                  view.pins_changed(channel_id);
                  view.set_status_text(on ? "Сообщение закреплено" : "Сообщение откреплено");
                  view.notify();
              }});
}

void AppView::load_pins(std::int64_t channel_id) {
    // A late reply never fills a panel it was not asked for.
    run_rest(*this, io::get(session.api, "/channels/" + std::to_string(channel_id) + "/pins"),
             {.ok = [](AppView& view, const Json& reply) { apply_pins_page(view, reply); },
              .failed =
                  [](AppView& view, const ApiError& error) {
                      view.layers.pins_panel->loading = false;
                      view.layers.pins_panel->error = error.user_text();
                      view.notify();
                  },
              .wanted = [channel_id](const AppView& view) { return pins_panel_open_for(view, channel_id); }});
}

void AppView::toggle_pins_panel() {
    AppView& v = (*this);
    if (!v.servers.current_channel) return;
    const std::int64_t channel = *v.servers.current_channel;
    // The press that closed the panel may be the start of a click on its button, which would open
    // it again. Closed at 1000 ms, a click at 1200 ms is ignored (200 < 350), while one at 1350 ms
    // works.
    if (layers.pins_closed_outside_at && v.now() - *layers.pins_closed_outside_at < kReopenGuard) return;
    if (layers.pins_panel && layers.pins_panel->channel_id == channel) {
        close_pins_panel(false);
        return;
    }
    // A panel open for another channel is replaced here. It starts empty with `loading` set, and
    // has to exist before the request, whose reply is only wanted while a panel for this channel
    // is open.
    layers.pins_panel = PinsPanel{channel, {}, std::nullopt, true};
    load_pins(channel);
    v.notify();
}

// Only an outside press stamps the time `toggle_pins_panel` compares with. The button's own close
// passes false, so the next click opens the panel at once.
void AppView::close_pins_panel(bool by_outside_click) {
    if (!layers.pins_panel) return;
    layers.pins_panel.reset();
    if (by_outside_click) layers.pins_closed_outside_at = now();
    notify();
}

void AppView::pins_changed(std::int64_t channel_id) {
    // The shown list stays up while the new one is on its way, as `loading` is not set again.
    if (layers.pins_panel && layers.pins_panel->channel_id == channel_id) load_pins(channel_id);
}

}  // namespace tamvex
