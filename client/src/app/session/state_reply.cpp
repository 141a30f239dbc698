#include "app/app_view.h"
#include "app/chat/message_commands.h"
#include "app/environment.h"
#include "app/event_read.h"
#include "app/nav/commands.h"
#include "app/prefs/commands.h"
#include "app/prefs/state.h"
#include "app/rest.h"
#include "app/servers/state.h"
#include "app/session/commands.h"
#include "app/session/held_events.h"
#include "app/session/state.h"
#include "app/social/friends.h"
#include "app/social/state.h"
#include "app/streams/commands.h"
#include "app/streams/state.h"
#include "app/update/commands.h"
#include "app/update/state.h"
#include "app/voice/commands.h"
#include "app/voice/state.h"
#include "connection/connection.h"
#include "net/data_dir.h"
#include "net/io_thread.h"
#include "prefs/prefs.h"
#include "records/state.h"
#include "tasks/ui_task.h"
#include "util/heap.h"
#include "util/startup_marks.h"
#include "util/suspend_time.h"
#include "watch_receiver/watch_receiver.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

namespace tamvex {

using namespace std::chrono_literals;

namespace {

constexpr auto kStateRetry = 5s;
// What the user sees when a request thread ended without an answer.
constexpr const char* kNoAnswerText = "Нет связи с сервером";
// A state reply over the body cap: the same account brings the same reply, so it is not asked again.
constexpr const char* kTooLargeText = "Аккаунт слишком большой для загрузки";

std::optional<std::int64_t> positive_integer(const Json& v) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u == 0 || u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::int64_t(u);
    }
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i > 0) return i;
    }
    return std::nullopt;
}

std::optional<std::int64_t> decimal_id(std::string_view key) {
    if (key.empty()) return std::nullopt;
    std::int64_t value = 0;
    const bool negative = key.front() == '-';
    if (negative) key.remove_prefix(1);
    if (key.empty() || key.size() > 19) return std::nullopt;
    for (char c : key) {
        if (c < '0' || c > '9') return std::nullopt;
        const int d = c - '0';
        if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::nullopt;
        value = value * 10 + d;
    }
    return negative ? -value : value;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

const Json& member_or_null(const Json& object, const char* key) {
    if (!object.is_object()) return kNullJson;
    auto it = object.find(key);
    return it == object.end() ? kNullJson : *it;
}

std::unordered_map<std::int64_t, std::int64_t> counts_by_channel(const CountMap& counts) {
    std::unordered_map<std::int64_t, std::int64_t> out;
    for (const auto& [key, count] : counts)
        if (auto id = decimal_id(key)) out[*id] = count;
    return out;
}

// The reply's counts, but where this client changed a channel's since the reply was asked for: a
// read since stays read (with what came after it), and messages counted since are not taken back.
void replace_counts(ServersOfSession& s, std::unordered_map<std::int64_t, std::int64_t> unread,
                    std::unordered_map<std::int64_t, std::int64_t> mentions, std::optional<std::uint64_t> asked_at) {
    if (asked_at) {
        auto keep = [](std::unordered_map<std::int64_t, std::int64_t>& to, const auto& held, std::int64_t id,
                       bool read_since) {
            const auto h = held.find(id);
            const std::int64_t had = h == held.end() ? 0 : h->second;
            const auto r = to.find(id);
            const std::int64_t now = read_since ? had : std::max(had, r == to.end() ? 0 : r->second);
            if (now > 0)
                to[id] = now;
            else
                to.erase(id);
        };
        for (auto it = s.counts_changed.begin(); it != s.counts_changed.end();) {
            const auto [added, read] = it->second;
            if (std::max(added, read) <= *asked_at) {
                it = s.counts_changed.erase(it);
                continue;
            }
            keep(unread, s.unread, it->first, read > *asked_at);
            keep(mentions, s.mentions, it->first, read > *asked_at);
            ++it;
        }
    }
    s.unread = std::move(unread);
    s.mentions = std::move(mentions);
}

struct ReloadCopies {
    std::uint64_t voice_generation = 0;
    std::uint64_t stream_generation = 0;
    std::uint64_t presence_counter = 0;
    std::uint64_t friends_ticket = 0;
    std::uint64_t count_changes = 0;
    // The own user when the load was asked: a change since (a new avatar, a saved profile, the
    // socket's greeting) is newer than what "/me" answers.
    UserBrief me;
};

UiTask retry_after(CommandTie tie) {
    co_await sleep_for(kStateRetry);
    auto view = tie.lock();
    if (view && view->session.loading_error) reload_state(*view);
}

// The records a reload replaces are freed on an I/O thread and the heap handed back after them:
// freed on the UI thread, the old state's pages would stay with the process.
void free_replaced(std::vector<Server> old) {
    if (old.empty()) return;
    // Nobody waits for it: when no thread takes it, the records go here after all.
    auto owned = std::make_shared<std::vector<Server>>(std::move(old));
    (void)post_to_io_thread(IoLane::Background, [owned = std::move(owned)]() mutable {
        owned.reset();
        return_freed_heap();
    });
}

UiTask update_check_after(CommandTie tie) {
    co_await sleep_for(6s);
    if (auto view = tie.lock()) check_updates(*view, false);
}

// What the socket brought for a session before its first state: one entry per view and session.
struct HeldForSession {
    std::weak_ptr<AppView> view;
    std::uint64_t session = 0;
    bool first_handshake = false;  // still to come, and its load was asked beside it
    std::vector<Json> events;
    bool overflowed = false;
};

std::vector<HeldForSession>& held_sessions() {
    static std::vector<HeldForSession> held;  // UI thread only
    return held;
}

HeldForSession* held_for(AppView& view, bool make) {
    auto& all = held_sessions();
    const std::weak_ptr<AppView> self = view.weak_from_this();
    auto same_view = [&](const HeldForSession& h) {
        return !h.view.owner_before(self) && !self.owner_before(h.view);
    };
    // Views that are gone and sessions that ended take theirs with them.
    std::erase_if(all, [&](const HeldForSession& h) {
        return h.view.expired() || (same_view(h) && h.session != view.session.session_serial);
    });
    for (HeldForSession& h : all)
        if (same_view(h)) return &h;
    if (!make) return nullptr;
    return &all.emplace_back(HeldForSession{self, view.session.session_serial});
}

}  // namespace

void begin_first_load(AppView& view) {
    if (HeldForSession* h = held_for(view, true)) *h = HeldForSession{h->view, h->session, true};
}

bool take_first_handshake(AppView& view) {
    HeldForSession* h = held_for(view, false);
    return h && std::exchange(h->first_handshake, false);
}

bool hold_server_event(AppView& view, Json& event) {
    // Once the state is shown, events apply as they come: what the rest of the load brings
    // ("/me", "/dms", "/friends") lands under the counters that let a newer event win.
    if (view.session.phase == ClientPhase::Main) return false;
    HeldForSession* h = held_for(view, true);
    if (h->events.size() < kMaxHeldEvents)
        h->events.push_back(std::move(event));
    else
        h->overflowed = true;
    return true;
}

void apply_held_events(AppView& view) {
    HeldForSession* h = held_for(view, false);
    if (!h) return;
    std::vector<Json> events = std::move(h->events);
    h->events.clear();
    const bool overflowed = std::exchange(h->overflowed, false);
    const std::uint64_t session = view.session.session_serial;
    for (const Json& event : events) {
        view.dispatch_server_event(event);
        // A handler may end the session (an expired token): the rest belongs to it.
        if (view.session.session_serial != session) return;
    }
    if (overflowed) reload_state(view);
}

std::size_t held_event_count(AppView& view) {
    const HeldForSession* h = held_for(view, false);
    return h ? h->events.size() : 0;
}

namespace {

// The steps of the state reply itself; false when it failed (shown, and tried again) or could not be
// read.
bool apply_reload_state(AppView& view, StateReplyResult state_reply, std::uint64_t voice_copy,
                        std::uint64_t stream_copy, std::uint64_t presence_copy,
                        std::optional<std::uint64_t> counts_copy = std::nullopt);
// The steps of "/me", "/dms" and "/friends", in that order (a reply that failed changes nothing).
void apply_reload_rest(AppView& view, const Reply& me_reply, const Reply& dms_reply,
                       const Reply& friends_reply, std::uint64_t presence_copy,
                       std::uint64_t friends_ticket = 0, const UserBrief* me_copy = nullptr);
// The main phase, with its first view, connection and update check on the session's first load.
void enter_main_phase(AppView& view);

}  // namespace

static UiTask reload_body(CommandTie tie, ApiClient api, ReloadCopies copies) {
    // All four start before any is awaited, so they run side by side.
    auto me_call = io::get(api, "/me");
    auto state_call = io::get_state(api);
    auto dms_call = io::get(api, "/dms");
    auto friends_call = io::get(api, "/friends");
    // The state alone shows the window, and the socket's events apply from then on: the own user,
    // the direct messages and the friends follow, applied as they come. A first load without a
    // server to show opens the newest direct messages, so it waits for their list.
    StateReplyResult state = co_await std::move(state_call);
    bool entered = false;
    {
        auto view = tie.lock();
        if (!view) co_return;
        startup_mark("state-resumed");
        if (!apply_reload_state(*view, std::move(state), copies.voice_generation, copies.stream_generation,
                                copies.presence_counter, copies.count_changes))
            co_return;
        startup_mark("state-applied");
        if (view->session.phase == ClientPhase::Main || view->servers.current_server) {
            enter_main_phase(*view);
            entered = true;
        }
    }
    Reply me = co_await std::move(me_call);
    if (auto view = tie.lock()) {
        apply_reload_rest(*view, me, {}, {}, copies.presence_counter, 0, &copies.me);
        view->notify();
    }
    Reply dms = co_await std::move(dms_call);
    if (auto view = tie.lock()) {
        apply_reload_rest(*view, {}, dms, {}, copies.presence_counter);
        if (!entered) enter_main_phase(*view);
        view->notify();
    }
    Reply friends = co_await std::move(friends_call);
    if (auto view = tie.lock()) {
        apply_reload_rest(*view, {}, {}, friends, copies.presence_counter, copies.friends_ticket);
        view->notify();
    }
}

void start_session_connection(AppView& view) {
    if (auto old = std::exchange(view.session.connection, nullptr)) old->stop_all_media();
    static std::uint64_t links = 0;  // on the UI thread only
    view.session.connection_link = ++links;
    view.session.connection = std::make_unique<Connection>(Connection::start(
        view.session.api.base_url(), view.session.api.token(),
        view.session_sender.for_link(view.session.connection_link), view.env().connection_options));
}

void reload_state(AppView& view) {
    view.session.loading_error.reset();
    view.session.loading_stopped = false;
    view.session.reload_task =
        reload_body(CommandTie(view), view.session.api,
                    ReloadCopies{view.voice.voice_state_generation, view.voice.stream_generation,
                                 view.social.activity_state.presence_counter, friends_list_ticket(view),
                                 view.servers.count_changes, view.session.me});
}

void apply_reload(AppView& view, Reply me_reply, StateReplyResult state_reply, Reply dms_reply,
                  Reply friends_reply, std::uint64_t voice_copy, std::uint64_t stream_copy,
                  std::uint64_t presence_copy) {
    if (!apply_reload_state(view, std::move(state_reply), voice_copy, stream_copy, presence_copy)) return;
    apply_reload_rest(view, me_reply, dms_reply, friends_reply, presence_copy, friends_list_ticket(view));
    enter_main_phase(view);
}

namespace {

bool apply_reload_state(AppView& view, StateReplyResult state_reply, std::uint64_t voice_copy,
                        std::uint64_t stream_copy, std::uint64_t presence_copy,
                        std::optional<std::uint64_t> counts_copy) {
    auto failed = [&view](std::string text) {
        // The state shown stays as it is; the error is shown and the load tried again.
        view.session.loading_error = std::move(text);
        view.session.retry_task = retry_after(CommandTie(view));
        view.notify();
    };
    if (!state_reply || !state_reply->has_value()) {
        if (state_reply && report_failure(view, state_reply->error(), {}, OnExpired::SignOut)) return false;
        if (state_reply && state_reply->error().too_large) {
            view.session.loading_error = kTooLargeText;
            view.session.loading_stopped = true;
            view.notify();
            return false;
        }
        // No answer at all is a failure like any other: show it and try again.
        failed(state_reply ? state_reply->error().user_text() : std::string(kNoAnswerText));
        return false;
    }
    if (!apply_state_response(view, std::move(**state_reply), voice_copy, stream_copy, presence_copy,
                              counts_copy)) {
        failed(io::unreadable_state_error().user_text());
        return false;
    }
    return true;
}

void apply_reload_rest(AppView& view, const Reply& me_reply, const Reply& dms_reply,
                       const Reply& friends_reply, std::uint64_t presence_copy, std::uint64_t friends_ticket,
                       const UserBrief* me_copy) {
    if (me_reply && me_reply->has_value() && (!me_copy || view.session.me == *me_copy)) {
        if (auto user = user_brief_from_json(member_or_null(**me_reply, "user")); user && !user->tid.empty())
            view.session.me = std::move(*user);
    }
    if (dms_reply && dms_reply->has_value()) apply_dm_list(view, **dms_reply);
    if (friends_reply && friends_reply->has_value()) {
        const Json& reply = **friends_reply;
        apply_reply_activities(view, member_or_null(reply, "activities"), presence_copy);
        // A friend's presence event since the load began is newer than the reply's picture of it.
        apply_friends_presence(view, reply, friends_ticket, presence_copy);
    }
}

void enter_main_phase(AppView& view) {
    const ClientPhase before = view.session.phase;
    view.session.phase = ClientPhase::Main;
    publish_own_activity(view);
    start_activity_poller(view);

    if (before != ClientPhase::Main) {
        if (view.servers.current_server)
            open_server_view(view, view.servers.current_server);
        else if (!view.social.dm_list.empty())
            open_channel(view, view.social.dm_list.front().id);
        // One connection per session, started with it; later reloads come from its reconnects.
        if (!view.session.connection) start_session_connection(view);
        view.updates.update_timer_task = update_check_after(CommandTie(view));
        apply_held_events(view);
    } else {
        // A later reload (after each reconnect): messages missed meanwhile are merged in.
        refresh_open_channel(view);
    }
    view.notify();
}

}  // namespace

bool apply_state_response(AppView& view, const Json& state, std::uint64_t voice_copy,
                          std::uint64_t stream_copy, std::uint64_t presence_copy,
                          std::optional<std::uint64_t> counts_copy) {
    return apply_state_response(view, StateReply{state_resp_from_json(state), state}, voice_copy, stream_copy,
                                presence_copy, counts_copy);
}

bool apply_state_response(AppView& view, StateReply reply, std::uint64_t voice_copy,
                          std::uint64_t stream_copy, std::uint64_t presence_copy,
                          std::optional<std::uint64_t> counts_copy) {
    if (!reply.resp) return false;
    const Json& state = reply.rest;
    apply_reply_activities(view, member_or_null(state, "activities"), presence_copy);

    if (const Json& p = member_or_null(state, "prefs");
        p.is_object() && view.prefs.pending_pref_paths.empty()) {
        view.prefs.prefs = p;
        cap_read_prefs(view.prefs.prefs);
        apply_prefs(view);
    }

    if (voice_copy >= view.voice.voice_state_generation) {
        if (auto server_now = positive_integer(member_or_null(state, "now"))) {
            view.session.server_clock_offset =
                saturating_sub(*server_now, static_cast<std::int64_t>(now_unix_ms()));
            view.session.server_clock_at =
                SignedIn::ServerClockSample{*server_now, view.now(), suspended_ms()};
        }
    }

    if (const Json& voice_json = member_or_null(state, "voice"); voice_json.is_object()) {
        const Json& since = member_or_null(state, "voice_since");
        std::vector<std::int64_t> channels;
        for (const auto& [id, _] : view.voice.voice_states) channels.push_back(id);
        auto add_keys = [&](const Json& object) {
            if (!object.is_object()) return;
            for (const auto& [key, _] : object.items())
                if (auto id = decimal_id(key)) channels.push_back(*id);
        };
        add_keys(voice_json);
        add_keys(since);
        std::sort(channels.begin(), channels.end());
        channels.erase(std::unique(channels.begin(), channels.end()), channels.end());
        for (std::int64_t id : channels) {
            if (auto g = view.voice.voice_channel_generation.find(id);
                g != view.voice.voice_channel_generation.end() && g->second > voice_copy)
                continue;
            const std::string key = std::to_string(id);
            view.voice.voice_states[id] = collect_voice_members(member_or_null(voice_json, key.c_str()));
            if (view.voice.voice_channel == id) apply_stream_volumes(view);
            if (since.is_object()) {
                if (auto start = positive_integer(member_or_null(since, key.c_str())))
                    view.voice.voice_since[id] = *start;
                else
                    view.voice.voice_since.erase(id);
            }
        }
    }

    if (stream_copy >= view.voice.stream_generation) {
        if (const Json& list = member_or_null(state, "streams"); list.is_array()) {
            std::map<std::uint32_t, Json> listed;
            for (const auto& item : list) {
                const Json& id = member_or_null(item, "id");
                if (id.is_number_unsigned() && id.get<std::uint64_t>() <= 0xFFFFFFFFull)
                    listed[std::uint32_t(id.get<std::uint64_t>())] = item;
                else if (id.is_number_integer() && id.get<std::int64_t>() >= 0 &&
                         id.get<std::int64_t>() <= 0xFFFFFFFFll)
                    listed[std::uint32_t(id.get<std::int64_t>())] = item;
            }
            // A watched stream the reply lacks ended while the link was down, with no event.
            std::vector<std::uint32_t> ended;
            for (const auto& [id, receiver] : view.streams.watched)
                if (receiver->running() && !listed.contains(id)) ended.push_back(id);
            end_watches_of_ended_streams(view, ended);
            view.voice.streams = std::move(listed);
            rewatch_restarted_streams(view);
        }
    }

    StateResp resp = std::move(*reply.resp);
    // A server the reply no longer lists goes as a removal event's would: its menus, editor and
    // dialog would stay over the next server, still offering the missing one.
    for (const Server& held : view.servers.servers)
        if (std::ranges::none_of(resp.servers, [&](const Server& s) { return s.id == held.id; }))
            close_server_layers(view, held.id);
    // So does a call whose channel the reply no longer lists, as one deleted while the link was down.
    if (const auto call = view.voice.voice_channel ? view.voice.voice_channel : view.voice.rejoin_channel;
        call && view.servers.find_channel(*call).channel && !find_server_channel(resp.servers, *call).channel)
        leave_voice(view, true);
    // A channel or category of a server still listed that the reply lacks went while the link was
    // down, with no event: it goes as its deletion event's would, its editor, dialog and chat too.
    // Each with the server of a category (its record is gone by the time it is removed).
    std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> channels_gone;
    for (const Server& held : view.servers.servers) {
        auto now = std::ranges::find_if(resp.servers, [&](const Server& s) { return s.id == held.id; });
        if (now == resp.servers.end()) continue;
        auto listed = [](const std::vector<Channel>& list, std::int64_t id) {
            return std::ranges::any_of(list, [&](const Channel& c) { return c.id == id; });
        };
        for (const Channel& c : held.channels)
            if (!listed(now->channels, c.id)) channels_gone.emplace_back(c.id, std::nullopt);
        for (const Channel& c : held.categories)
            if (!listed(now->categories, c.id)) channels_gone.emplace_back(c.id, held.id);
    }
    free_replaced(std::exchange(view.servers.servers, std::move(resp.servers)));
    // Every member, name and role may be new: what was kept from the old lists is made again.
    ++view.servers.member_list_changes;
    // The roles the server lists now are its word: a role a list older than its creation took away
    // is back, and late answers about it count again.
    for (const Server& s : view.servers.servers)
        for (const Role& r : s.roles) view.servers.roles_gone.erase(r.id);
    view.servers.role_answers_unlisted.clear();
    for (const auto& [id, category_of] : channels_gone) remove_channel(view, id, category_of);
    // A server no longer listed sends no more presence: its last online set would stay in force.
    std::erase_if(view.social.online_by_server,
                  [&view](const auto& entry) { return view.servers.find_server(entry.first) == nullptr; });
    replace_counts(view.servers, counts_by_channel(resp.unread), counts_by_channel(resp.mentions), counts_copy);
    if (resp.me_status.is_string()) view.session.my_status = resp.me_status.get<std::string>();

    auto listed = [&view](std::int64_t id) { return view.servers.find_server(id) != nullptr; };
    auto check_selection = [&] {
        if (!view.servers.current_server || listed(*view.servers.current_server)) return;
        view.servers.current_channel.reset();
        if (view.servers.servers.empty())
            view.servers.current_server.reset();
        else
            view.servers.current_server = view.servers.servers.front().id;
    };
    if (view.servers.current_server) {
        check_selection();
    } else if (view.session.phase != ClientPhase::Main) {
        if (resp.default_server)
            view.servers.current_server = *resp.default_server;
        else if (!view.servers.servers.empty())
            view.servers.current_server = view.servers.servers.front().id;
        check_selection();
    }
    return true;
}

void apply_dm_list(AppView& view, const Json& reply) {
    auto list = dms_from_json(member_or_null(reply, "dms"));
    if (!list) return;
    std::stable_sort(list->begin(), list->end(),
                     [](const Dm& a, const Dm& b) { return a.last_at > b.last_at; });
    view.social.dm_list = std::move(*list);
}

void set_presence_status(AppView& view, std::string status) {
    view.session.my_status = status;
    publish_own_activity(view);
    Json body;
    body["status"] = std::move(status);
    run_rest(view, io::send(view.session.api, HttpMethod::Put, "/presence", std::move(body)),
             {.failed_text = "Статус не сменился: "});
    view.notify();
}

void reload_dm_list(AppView& view) {
    run_rest(view, io::get(view.session.api, "/dms"), {.ok = [](AppView& view, const Json& reply) {
                 apply_dm_list(view, reply);
                 view.notify();
             }});
}

void reload_friends_and_dms(AppView& view) {
    run_rest(view, io::get(view.session.api, "/friends"),
             {.ok = [presence_copy = view.social.activity_state.presence_counter,
                     ticket = friends_list_ticket(view)](AppView& view, const Json& reply) {
                 apply_reply_activities(view, event_read::field(reply, "activities"), presence_copy);
                 apply_friends_presence(view, reply, ticket);
                 view.notify();
             }});
    reload_dm_list(view);
}

}  // namespace tamvex
