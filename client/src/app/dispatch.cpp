// Server events: the depth check, and the dispatch by name through the features' lists.
#include "app/app_view.h"
#include "app/chat/commands.h"
#include "app/event_read.h"
#include "app/event_routes.h"
#include "app/picker/commands.h"
#include "app/servers/commands.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "app/social/friend_requests.h"
#include "app/streams/commands.h"
#include "app/voice/commands.h"
#include "records/read.h"

#include <array>
#include <cstdio>
#include <limits>
#include <string_view>

namespace tamvex {

using event_read::field;

namespace {

// The event's own members and a record around a value the readers keep whole.
constexpr std::size_t kMaxEventDepth = kMaxValueDepth + 8;
constexpr std::uint64_t kDeepEventsLogged = 5;

// Asked in this order; an event name is listed by one feature only.
constexpr EventDispatcher kDispatchers[] = {
    {"chat", chat_event_routes},     {"session", session_event_routes}, {"servers", servers_event_routes},
    {"voice", voice_event_routes},   {"streams", streams_event_routes}, {"social", social_event_routes},
    {"picker", picker_event_routes},
};

}  // namespace

std::int64_t json_id(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u > std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? 0 : std::int64_t(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (!value.is_string()) return 0;
    std::string_view s = value.get_ref<const std::string&>();
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return 0;
    // Built as a negative number so that the smallest id still fits.
    std::int64_t v = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        const int d = c - '0';
        if (v < (lowest + d) / 10) return 0;
        v = v * 10 - d;
    }
    if (!negative) {
        if (v == lowest) return 0;
        v = -v;
    }
    return v;
}

std::span<const EventDispatcher> event_dispatchers() {
    return kDispatchers;
}

const EventRoute* find_event_route(std::string_view name) {
    for (const EventDispatcher& d : kDispatchers)
        for (const EventRoute& r : d.routes())
            if (r.name == name) return &r;
    return nullptr;
}

void AppView::dispatch_server_event(const Json& event) {
    // Handlers copy, dump and walk their fields by recursion: a value nested past the readers' cap
    // would overflow the stack there, so the whole event goes before any handler sees it.
    if (!json_depth_at_most(event, kMaxEventDepth)) {
        if (session.deep_events_dropped++ < kDeepEventsLogged)
            std::fprintf(stderr, "server event dropped: nested deeper than %zu\n", kMaxEventDepth);
        return;
    }
    const Json& t = field(event, "t");
    if (!t.is_string()) return;
    if (const EventRoute* route = find_event_route(t.get_ref<const std::string&>()))
        route->handle(*this, event);
}

}  // namespace tamvex
