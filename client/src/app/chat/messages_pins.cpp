// Pinning messages and the pinned-messages panel.
#include "app/app_view.h"
#include "app/chat/message_commands.h"
#include "app/chat/panels.h"
#include "app/chat/state.h"
#include "app/rest.h"
#include "app/layers/layer.h"
#include "app/servers/state.h"
#include "app/session/state.h"

#include "actions/pins.h"
#include "srv/sidebar_prefs.h"

#include <algorithm>

namespace tamvex {

namespace {

Message* find_in(std::vector<Message>& messages, std::int64_t id) {
    auto it = std::find_if(messages.begin(), messages.end(), [id](const Message& m) { return m.id == id; });
    return it == messages.end() ? nullptr : &*it;
}

// Takes for granted that a PinsPanel is open, since the lookup is dereferenced unchecked.
// load_pins covers this with its wanted test, so a new caller must check for the panel first.
void apply_pins_page(AppView& v, MessagesPage page) {
    PinsPanel& panel = *find_layer<PinsPanel>(v.layers);
    panel.loading = false;
    sort_pinned_messages(page.messages);
    panel.messages = std::move(page.messages);
    // A successful page also clears the error that an earlier failed load left in the panel.
    panel.error.reset();
    v.notify();
}

bool pins_panel_open_for(const AppView& v, std::int64_t channel_id) {
    const PinsPanel* panel = find_layer<PinsPanel>(v.layers);
    return panel && panel->channel_id == channel_id;
}

}  // namespace

// Acts as a toggle: the state to ask for is the opposite of the message's current pinned_at. The
// callback captures ids rather than the Message pointer, because the history or panel that owns
// the message may change before the reply.
void set_message_pinned(AppView& view, std::int64_t channel_id, std::int64_t message_id) {
    const Message* m = view.chat.find_message(channel_id, message_id);
    // A pinned message can be older than the loaded history, so the open panel's own copy serves
    // as the second source.
    if (PinsPanel* panel = find_layer<PinsPanel>(view.layers); !m && panel)
        m = find_in(panel->messages, message_id);
    if (!m) return;
    const bool on = !m->pinned_at.has_value();
    auto& watches = view.chat.pin_watches;
    // A watch expires once the callbacks holding its flag are gone. Finished requests are swept
    // here, at the next toggle, and not when they end.
    std::erase_if(watches, [](const auto& w) { return w.second.seen.expired(); });
    auto seen = std::make_shared<bool>(false);
    // Registered before the request goes out, so note_pin_shown can find it even if the event
    // comes before the reply. The multimap lets several requests for one message wait side by
    // side.
    watches.emplace(message_id, PinWatch{seen, on});
    run_rest(view,
             io::send(view.session.api, HttpMethod::Post, "/messages/" + std::to_string(message_id) + "/pin",
                      {{"on", on}}),
             {.failed_text = "Не получилось: ",
              .ok = [channel_id, message_id, on, seen](AppView& view, const Json& reply) {
                  const auto pinned_at = pinned_at_after_reply(reply, on, system_now_ms());
                  // Once an event has shown the requested state, the reply must not touch the
                  // history. Say a pin is sent, its event arrives and sets the flag, then an unpin
                  // event follows: applying the late reply would show the message as pinned again.
                  if (auto it = view.chat.histories.find(channel_id);
                      it != view.chat.histories.end() && !*seen)
                      apply_message_pin(it->second, message_id, pinned_at);
                  pins_changed(view, channel_id);
                  view.set_status_text(on ? "Сообщение закреплено" : "Сообщение откреплено");
                  view.notify();
              }});
}

void load_pins(AppView& view, std::int64_t channel_id) {
    // A late reply never fills a panel it was not asked for.
    run_rest(view, io::get_page(view.session.api, "/channels/" + std::to_string(channel_id) + "/pins"),
             {.ok = [](AppView& view, MessagesPage page) { apply_pins_page(view, std::move(page)); },
              .failed =
                  [](AppView& view, const ApiError& error) {
                      PinsPanel& panel = *find_layer<PinsPanel>(view.layers);
                      panel.loading = false;
                      panel.error = error.user_text();
                      view.notify();
                  },
              .wanted = [channel_id](const AppView& view) { return pins_panel_open_for(view, channel_id); }});
}

void toggle_pins_panel(AppView& view) {
    if (!view.servers.current_channel) return;
    const std::int64_t channel = *view.servers.current_channel;
    // A press on the header button right after an outside click closed the panel must not open it
    // again.
    if (reopen_guarded<PinsPanel>(view.layers, 0, view.now())) return;
    // Only a panel of the current channel is toggled off; one belonging to another channel falls
    // through to the opening below.
    if (const PinsPanel* panel = find_layer<PinsPanel>(view.layers); panel && panel->channel_id == channel) {
        close_pins_panel(view, false);
        return;
    }
    // Opened with loading set and before load_pins, whose replies are wanted only while a panel
    // for this channel exists.
    open_layer(view.layers, PinsPanel{channel, {}, std::nullopt, true});
    load_pins(view, channel);
    view.notify();
}

void close_pins_panel(AppView& view, bool by_outside_click) {
    // A zero id means no panel is open, and then nothing is redrawn.
    const std::uint64_t id = layer_id<PinsPanel>(view.layers);
    if (!id) return;
    if (by_outside_click) {
        close_layer_by_press(view.layers, id, view.now());
    } else {
        close_layer<PinsPanel>(view.layers);
    }
    view.notify();
}

// Marks only the waiting requests that asked for this same state, so an unpin event leaves a
// pending pin unmarked. A watch whose request has finished fails to lock and is passed over.
void note_pin_shown(AppView& view, std::int64_t message_id, bool pinned) {
    auto [from, to] = view.chat.pin_watches.equal_range(message_id);
    for (auto it = from; it != to; ++it)
        if (auto seen = it->second.seen.lock(); seen && it->second.on == pinned) *seen = true;
}

void pins_changed(AppView& view, std::int64_t channel_id) {
    if (const PinsPanel* panel = find_layer<PinsPanel>(view.layers); panel && panel->channel_id == channel_id)
        load_pins(view, channel_id);
}

}  // namespace tamvex
