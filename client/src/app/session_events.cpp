// Session events: each kind to the features that handle it, in one table; the handlers are in the
// features (app/<feature>/events.h).
#include "app/app_view.h"
#include "app/session/events.h"
#include "app/session/state.h"
#include "app/session_event_routes.h"
#include "app/social/events.h"
#include "app/streams/events.h"
#include "app/voice/events.h"

#include <cstdio>
#include <iterator>
#include <type_traits>
#include <variant>

namespace tamvex {

namespace {

template <class Kind, class Variant>
struct KindIndex;

template <class Kind, class... Kinds>
struct KindIndex<Kind, std::variant<Kinds...>> {
    static constexpr std::size_t value = [] {
        constexpr bool same[] = {std::is_same_v<Kind, Kinds>...};
        for (std::size_t i = 0; i < sizeof...(Kinds); ++i)
            if (same[i]) return i;
        return sizeof...(Kinds);
    }();
};

template <class Handler>
struct HandledKind;

template <class Event>
struct HandledKind<void (*)(AppView&, Event&)> {
    using type = std::remove_const_t<Event>;
};

template <auto Handler>
constexpr SessionEventRoute route(std::string_view feature) {
    using Kind = typename HandledKind<decltype(Handler)>::type;
    static_assert(KindIndex<Kind, SessionEvent::Kind>::value < std::variant_size_v<SessionEvent::Kind>);
    return {KindIndex<Kind, SessionEvent::Kind>::value, feature,
            [](AppView& view, SessionEvent::Kind& kind) { Handler(view, *std::get_if<Kind>(&kind)); }};
}

// A kind that several features take runs their handlers in this order: the session's own state
// first, then what runs on its connection, and the state load after every feature took a loss.
constexpr SessionEventRoute kSessionEventRoutes[] = {
    route<on_session_connected>("session"),
    route<on_social_connected>("social"),
    route<on_voice_connected>("voice"),
    route<on_streams_connected>("streams"),
    route<on_session_connection_lost>("session"),
    route<on_social_connection_lost>("social"),
    route<on_streams_connection_lost>("streams"),
    route<on_voice_connection_lost>("voice"),
    route<load_without_first_socket>("session"),
    route<on_session_expired>("session"),
    route<on_round_trip>("session"),
    route<on_server_message>("session"),
    route<on_metrics_loaded>("voice"),
    route<on_voice_failed>("voice"),
    route<on_mic_failed>("voice"),
    route<on_output_fallback>("voice"),
    route<on_own_speaking_level>("voice"),
    route<on_voice_notice>("voice"),
    route<on_hotkey>("voice"),
    route<on_hotkey_refused>("voice"),
    route<on_capture_started>("streams"),
    route<on_preview_ready>("streams"),
    route<on_capture_audio_unavailable>("streams"),
    route<on_capture_ended>("streams"),
    route<on_watch_frame>("streams"),
    route<on_watch_ended>("streams"),
    route<on_window_thumbnails>("streams"),
};

}  // namespace

std::span<const SessionEventRoute> session_event_table() {
    return kSessionEventRoutes;
}

void AppView::handle_session_event(SessionEvent event) {
    // What a link sent before it was ended (a sign-out, an account switch) belongs to no session now.
    if (event.link != 0 && event.link != session.connection_link) return;
    const std::size_t kind = event.kind.index();
    bool handled = false;
    for (const SessionEventRoute& r : kSessionEventRoutes) {
        if (r.kind != kind) continue;
        r.handle(*this, event.kind);
        handled = true;
    }
    if (!handled) log_unhandled_kind(kind);
}

void AppView::log_unhandled_kind(std::size_t index) {
    static constexpr const char* kNames[] = {
        "Connected",    "ConnectionLost", "RoundTrip",       "ServerMessage",
        "VoiceFailed",  "MicFailed",      "OutputFallback",  "SpeakingLevel",
        "VoiceNotice",  "CaptureStarted", "PreviewReady", "CaptureAudioUnavailable", "CaptureEnded",
        "WatchFrame",   "WatchEnded",     "MetricsLoaded",   "WindowThumbnails",
        "Hotkey",       "SessionExpired", "HotkeyRefused",
    };
    static_assert(std::size(kNames) == std::variant_size_v<SessionEvent::Kind>);
    const std::uint32_t bit = 1u << index;
    if (session.unhandled_kinds_logged & bit) return;
    session.unhandled_kinds_logged |= bit;
    std::fprintf(stderr, "session event %s dropped: no handler yet\n", kNames[index]);
}

}  // namespace tamvex
