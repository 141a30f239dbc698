// Dragging in the channel list and the layout request it sends.
#include "app/channel_layout.h"

#include "app/app_view.h"
#include "app/commands.h"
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

constexpr auto kCollapsedSaveDelay = std::chrono::milliseconds(800);

// Finds the server's slot while a layout request or reload is under way. A slot left by an earlier
// session, whose serial differs from the current one, is erased and counts as idle, so it cannot
// block drops in the new session.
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

void reload_server_layout(AppView& view, std::int64_t server_id);

void send_layout(AppView& view, std::int64_t server_id, ChannelLayout layout) {
    // The slot is taken before the request goes out, so a drop made meanwhile finds the server
    // busy and waits in put_channel_layout. The body is built next because the layout itself is
    // then moved into the success handler.
    view.servers.layout_requests.busy[server_id] = {view.session.session_serial, false, std::nullopt};
    Json body = build_layout_payload(layout);
    run_rest(view, io::send(view.session.api, HttpMethod::Put, "/servers/" + std::to_string(server_id) + "/layout",
                            std::move(body)),
             {.failed_text = "Не удалось переставить: ",
              .ok =
                  [server_id, layout = std::move(layout)](AppView& v, const Json&) {
                      LayoutRequests::Slot* slot = busy_slot(v, server_id);
                      // The waiting layout is moved out before the erase destroys its slot. If
                      // there is one, it is sent next and the confirmed layout is not applied, as
                      // that would put the older order back on screen.
                      std::optional<ChannelLayout> next = slot ? std::move(slot->waiting) : std::nullopt;
                      v.servers.layout_requests.busy.erase(server_id);
                      if (next) {
                          send_layout(v, server_id, std::move(*next));
                      } else if (Server* server = v.servers.find_server(server_id)) {
                          apply_layout_positions(*server, layout);
                          v.notify();
                      }
                  },
              .failed =
                  [server_id](AppView& v, const ApiError&) {
                      // The local order and any drop waiting behind it rest on a move the server
                      // refused: its own order is the only one known to be right.
                      reload_server_layout(v, server_id);
                      v.notify();
                  }});
}

void reload_server_layout(AppView& view, std::int64_t server_id) {
    // Overwriting the slot discards a waiting layout, and the reloading flag makes
    // put_channel_layout ignore new ones until the reply.
    view.servers.layout_requests.busy[server_id] = {view.session.session_serial, true, std::nullopt};
    using StateResult = std::expected<StateReply, ApiError>;
    run_command<StateResult>(view, io::get_state(view.session.api),
                             [server_id](AppView& v, std::optional<StateResult> reply) {
                                 // Freed before the checks below, so a failed reload does not
                                 // leave the server marked busy; the local order then stays as it
                                 // was.
                                 v.servers.layout_requests.busy.erase(server_id);
                                 if (!reply || !*reply || !(*reply)->resp) return;
                                 Server* local = v.servers.find_server(server_id);
                                 const auto& fresh = (*reply)->resp->servers;
                                 auto it = std::ranges::find_if(fresh, [&](const Server& s) { return s.id == server_id; });
                                 if (!local || it == fresh.end()) return;
                                 local->channels = it->channels;
                                 local->categories = it->categories;
                                 v.notify();
                             });
}

}  // namespace

void begin_nav_drag(AppView& view, const NavDragItem& item) {
    view.servers.nav_drop = NavDropState{std::nullopt, std::nullopt, {item.id, item.is_category}};
}

void on_channel_drag_move(AppView& view, const NavDragItem& item, std::int64_t server_id, std::int64_t target_id,
                          bool target_is_category, QPointF pointer, QRectF bounds) {
    if (item.server_id != server_id) return;
    const NavDragRef dragged{item.id, item.is_category};
    const NavDragRef here{target_id, target_is_category};
    auto& state = view.servers.nav_drop;
    const bool inside = pointer.x() >= bounds.left() && pointer.x() < bounds.left() + bounds.width() &&
                        pointer.y() >= bounds.top() && pointer.y() < bounds.top() + bounds.height();
    // A target the pointer is not over clears the drop position only if it is the one last
    // hovered. Otherwise it would wipe the position stored for the target that is under the
    // pointer.
    if (!inside) {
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
        // How far down the target the pointer is, from 0 to 1: with a top of 100 and a height of
        // 40, a pointer at 130 gives 0.75.
        const double fraction =
            std::clamp((pointer.y() - bounds.top()) / std::max(bounds.height(), 1.0), 0.0, 1.0);
        position = drop_position(layout, item.is_category, target_id, target_is_category, static_cast<float>(fraction));
    }
    // The move is tried on the layout here, so a position that move_layout_item refuses is not
    // stored and a drop there does nothing.
    if (position && !move_layout_item(layout, item.id, item.is_category, *position)) position.reset();
    NavDropState next{position, here, dragged};
    // Pointer moves that lead to the same state ask for no frame.
    if (state == next) return;
    state = std::move(next);
    view.notify();
}

void end_nav_drag(AppView& view) {
    if (!view.servers.nav_drop) return;
    view.servers.nav_drop.reset();
    view.notify();
}

// Uses the position stored by the last drag move instead of working one out itself. The drag state
// is taken and cleared first, so it is gone even when a check below refuses the drop.
void on_channel_drop(AppView& view, const NavDragItem& dropped) {
    std::optional<NavDropState> state = std::exchange(view.servers.nav_drop, std::nullopt);
    view.notify();
    if (!state || state->dragged != NavDragRef{dropped.id, dropped.is_category} || !state->position) return;
    Server* server = view.servers.find_server(dropped.server_id);
    if (!server) return;
    const auto perms = member_permissions(*server, view.session.me.tid, view.session.me.tid);
    if (!(perms.bits & Permissions::MANAGE_CHANNELS)) return;
    // Computed again from the current layout, since the server's channels may have changed after
    // the last pointer move.
    auto moved = move_layout_item(server_layout(*server), dropped.id, dropped.is_category, *state->position);
    if (!moved) return;
    // Applied at once without waiting for the server; if the request fails, reload_server_layout
    // fetches the server's own order.
    apply_layout_positions(*server, *moved);
    if (auto* into = std::get_if<drop::IntoCategory>(&*state->position);
        into && is_category_collapsed(view.prefs.prefs, into->category)) {
        set_category_collapsed(view.prefs.prefs, into->category, CollapseMode::Expand);
        queue_pref_save(view, {"cats"}, kCollapsedSaveDelay);
    }
    put_channel_layout(view, dropped.server_id, std::move(*moved));
}

// Keeps one layout request per server under way in a session. If drops A, B and C come quickly, A
// is sent, B waits and C overwrites B; when A succeeds, C is sent and B is skipped.
void put_channel_layout(AppView& view, std::int64_t server_id, ChannelLayout layout) {
    if (LayoutRequests::Slot* slot = busy_slot(view, server_id)) {
        // While a reload runs, the local order it brings back replaces this one anyway.
        if (!slot->reloading) slot->waiting = std::move(layout);
        return;
    }
    send_layout(view, server_id, std::move(layout));
}

}  // namespace tamvex
