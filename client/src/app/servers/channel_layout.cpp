// Dragging in the channel list and the layout request it sends.
#include "app/servers/channel_layout.h"

#include "app/app_view.h"
#include "app/rest.h"
#include "app/prefs/commands.h"
#include "app/prefs/state.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "records/permissions.h"
#include "srv/sidebar_prefs.h"

#include <algorithm>
#include <chrono>

namespace tamvex {

namespace {

// Finds the running request or reload of a server. A slot left by an earlier session counts as
// absent and is erased on the way, so it cannot block the present one. The pointer leads into the
// map and must not be used after the entry is erased.
LayoutRequests::Slot* busy_slot(AppView& view, std::int64_t server_id) {
    auto& busy = view.servers.layout_requests.busy;
    auto it = busy.find(server_id);
    if (it == busy.end()) return nullptr;
    if (it->second.session != view.session.session_serial) {
        busy.erase(it);
        return nullptr;
    }
    return &it->second;
}

// Declared ahead because the two functions call each other: a refused layout starts a reload, and
// the reload may send a layout again.
void reload_server_layout(AppView& view, std::int64_t server_id, std::vector<LayoutMove> moves);

// Sends one full layout and marks the server busy until the reply. `confirmed` is the order to
// return to if the server refuses.
void send_layout(AppView& view, std::int64_t server_id, ChannelLayout layout,
                 std::optional<ChannelLayout> confirmed) {
    // The slot is filled before the request starts, so a drop made meanwhile finds it and waits
    // instead of sending a second request alongside.
    view.servers.layout_requests.busy[server_id] = {
        view.session.session_serial, false, std::nullopt, std::move(confirmed), {}};
    // Built here because `layout` is moved into the success handler below.
    Json body = build_layout_payload(layout);
    run_rest(view,
             io::send(view.session.api, HttpMethod::Put, "/servers/" + std::to_string(server_id) + "/layout",
                      std::move(body)),
             {.failed_text = "Не удалось переставить: ",
              .ok =
                  [server_id, layout = std::move(layout)](AppView& v, const Json&) {
                      LayoutRequests::Slot* slot = busy_slot(v, server_id);
                      // The waiting layout is moved out before the erase, which destroys the slot
                      // holding it.
                      std::optional<ChannelLayout> next = slot ? std::move(slot->waiting) : std::nullopt;
                      v.servers.layout_requests.busy.erase(server_id);
                      if (next) {
                          // The accepted layout becomes the fallback of the next one. Starting
                          // from order A, B is sent with A as fallback while C waits; once B is
                          // accepted, C goes out with B as fallback, and a refusal of C shows B
                          // again.
                          send_layout(v, server_id, std::move(*next), layout);
                      } else if (Server* server = v.servers.find_server(server_id)) {
                          apply_layout_positions(*server, layout);
                          v.notify();
                      }
                  },
              .failed =
                  [server_id](AppView& v, const ApiError&) {
                      // The local order and any drop waiting behind it rest on a move the server
                      // refused: the order it had before is shown again until its own order is in.
                      LayoutRequests::Slot* slot = busy_slot(v, server_id);
                      Server* server = v.servers.find_server(server_id);
                      if (slot && slot->confirmed && server)
                          apply_layout_positions(*server, *slot->confirmed);
                      // Has to follow the restoring above: the reload overwrites the slot, and
                      // with it both `confirmed` and the waiting layout.
                      reload_server_layout(v, server_id, {});
                      v.notify();
                  }});
}

// The drops made during the reload, made again on the order now shown; none left: nothing.
std::optional<ChannelLayout> replay_moves(const Server& server, const std::vector<LayoutMove>& moves) {
    ChannelLayout layout = server_layout(server);
    bool any = false;
    // Each move builds on the result of the one before. One that no longer yields a layout is
    // skipped and the later ones are still tried.
    for (const LayoutMove& m : moves)
        if (auto moved = move_layout_item(layout, m.id, m.is_category, m.position)) {
            layout = std::move(*moved);
            any = true;
        }
    if (!any) return std::nullopt;
    return layout;
}

void reload_server_layout(AppView& view, std::int64_t server_id, std::vector<LayoutMove> moves) {
    // With `reloading` set, on_channel_drop collects its moves in this slot and put_channel_layout
    // sends nothing.
    view.servers.layout_requests.busy[server_id] = {view.session.session_serial, true, std::nullopt,
                                                    std::nullopt, std::move(moves)};
    using StateResult = std::expected<StateReply, ApiError>;
    run_command<StateResult>(
        view, io::get_state(view.session.api), [server_id](AppView& v, std::optional<StateResult> reply) {
            LayoutRequests::Slot* slot = busy_slot(v, server_id);
            std::vector<LayoutMove> moves = slot ? std::move(slot->after_reload) : std::vector<LayoutMove>{};
            // Erased before the early return, so the server does not stay busy when it is gone
            // from the list or the reload failed. The collected moves were taken out first.
            v.servers.layout_requests.busy.erase(server_id);
            Server* local = v.servers.find_server(server_id);
            if (!local) return;
            // A failed reload leaves the order from before the refused move.
            if (reply && *reply && (*reply)->resp) {
                const auto& fresh = (*reply)->resp->servers;
                auto it = std::ranges::find_if(fresh, [&](const Server& s) { return s.id == server_id; });
                if (it != fresh.end()) {
                    // Only channels and categories are taken over; the other fields of the local
                    // server stay as they are.
                    local->channels = it->channels;
                    local->categories = it->categories;
                }
            }
            // Taken before the moves are replayed, because it is the fallback if the layout sent
            // next is refused.
            const ChannelLayout shown = server_layout(*local);
            if (auto moved = replay_moves(*local, moves)) {
                apply_layout_positions(*local, *moved);
                send_layout(v, server_id, std::move(*moved), shown);
            }
            v.notify();
        });
}

}  // namespace

void begin_nav_drag(AppView& view, const NavDragItem& item) {
    // Starts without target or position and replaces whatever an earlier drag left behind.
    view.servers.nav_drop = NavDropState{std::nullopt, std::nullopt, {item.id, item.is_category}};
}

void on_channel_drag_move(AppView& view, const NavDragItem& item, std::int64_t server_id, std::int64_t target_id,
                          bool target_is_category, QPointF pointer, QRectF bounds) {
    if (item.server_id != server_id) return;
    const NavDragRef dragged{item.id, item.is_category};
    const NavDragRef here{target_id, target_is_category};
    auto& state = view.servers.nav_drop;
    // The right and bottom edges are excluded, so stacked rows do not both claim a shared border:
    // a row from 40 with height 20 takes 40 up to just below 60.
    const bool inside = pointer.x() >= bounds.left() && pointer.x() < bounds.left() + bounds.width() &&
                        pointer.y() >= bounds.top() && pointer.y() < bounds.top() + bounds.height();
    if (!inside) {
        // Only the target recorded as hovered may clear the state; otherwise a row the pointer is
        // not over would wipe out the position another row has just set.
        if (state && state->dragged == dragged && state->hovered == here) {
            state = NavDropState{std::nullopt, std::nullopt, dragged};
            view.notify();
        }
        return;
    }
    const Server* server = view.servers.find_server(server_id);
    if (!server) return;
    const ChannelLayout layout = server_layout(*server);
    std::optional<DropTarget> position;
    if (target_id == kNavEndZoneTarget) {
        position = end_zone_target(layout, item.is_category);
    } else {
        // The pointer's relative height in the row, 0 at the top: 12 units into a row of 48 gives
        // 0.25.
        const double fraction =
            std::clamp((pointer.y() - bounds.top()) / std::max(bounds.height(), 1.0), 0.0, 1.0);
        position = drop_position(layout, item.is_category, target_id, target_is_category, static_cast<float>(fraction));
    }
    // A trial move: where it yields no layout, the hover is kept but the position is dropped, and
    // on_channel_drop then ignores a release there.
    if (position && !move_layout_item(layout, item.id, item.is_category, *position)) position.reset();
    NavDropState next{position, here, dragged};
    // Pointer moves that change nothing end here and cause no notification.
    if (state == next) return;
    state = std::move(next);
    view.notify();
}

void end_nav_drag(AppView& view) {
    if (!view.servers.nav_drop) return;
    view.servers.nav_drop.reset();
    view.notify();
}

void on_channel_drop(AppView& view, const NavDragItem& dropped) {
    // The drag state is taken out first, so every early return below still ends the drag.
    std::optional<NavDropState> state = std::exchange(view.servers.nav_drop, std::nullopt);
    view.notify();
    if (!state || state->dragged != NavDragRef{dropped.id, dropped.is_category} || !state->position) return;
    Server* server = view.servers.find_server(dropped.server_id);
    if (!server) return;
    const auto perms = member_permissions(*server, view.session.me.tid, view.session.me.tid);
    if (!(perms.bits & Permissions::MANAGE_CHANNELS)) return;
    // Copied before the move is applied; it becomes the order to return to if the server refuses.
    ChannelLayout before = server_layout(*server);
    // Computed again on the present layout, which may have changed since the last pointer move.
    auto moved = move_layout_item(before, dropped.id, dropped.is_category, *state->position);
    if (!moved) return;
    apply_layout_positions(*server, *moved);
    // Dropping into a collapsed category expands it, since the item would otherwise vanish from
    // view, and queues that preference for saving.
    if (auto* into = std::get_if<drop::IntoCategory>(&*state->position);
        into && is_category_collapsed(view.prefs.prefs, into->category)) {
        set_category_collapsed(view.prefs.prefs, into->category, CollapseMode::Expand);
        queue_pref_save(view, pref::kCollapsed);
    }
    // The move itself is kept and not the finished layout, which was computed on the order the
    // reload is about to replace.
    if (LayoutRequests::Slot* slot = busy_slot(view, dropped.server_id); slot && slot->reloading) {
        // The reload brings the server's order back: the drop is made again on it.
        slot->after_reload.push_back(LayoutMove{dropped.id, dropped.is_category, *state->position});
        return;
    }
    put_channel_layout(view, dropped.server_id, std::move(*moved), std::move(before));
}

void put_channel_layout(AppView& view, std::int64_t server_id, ChannelLayout layout,
                        std::optional<ChannelLayout> before) {
    // While a request runs, only the newest layout waits: three drops lead to one further request,
    // which carries the last full order. `before` is not needed then, as the accepted layout
    // serves as fallback. During a reload the layout is discarded.
    if (LayoutRequests::Slot* slot = busy_slot(view, server_id)) {
        if (!slot->reloading) slot->waiting = std::move(layout);
        return;
    }
    send_layout(view, server_id, std::move(layout), std::move(before));
}

}  // namespace tamvex
