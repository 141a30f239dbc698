// The own screen share: its start on a worker, its stop, and what the capture helper reports.
#include "app/app_view.h"
#include "app/environment.h"
#include "app/prefs/state.h"
#include "app/session/state.h"
#include "app/status/state.h"
#include "app/streams/commands.h"
#include "app/streams/events.h"
#include "app/streams/state.h"
#include "app/voice/commands.h"
#include "app/voice/state.h"
#include "connection/connection.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/tester.h"
#include "incident/incident.h"
#include "net/io_thread.h"
#include "platform/global_hotkeys/hotkey_names.h"
#include "screen_sender/capture_start.h"
#include "tasks/ui_task.h"
#include "voice_hotkeys/voice_hotkeys.h"

namespace tamvex {

namespace {

constexpr const char* kJoinFirst = "Сначала подключись к голосовому каналу";

// A stop that says nothing of itself must not leave the start's toast claiming a running share.
void drop_start_toast(AppView& view) {
    StatusState& status = view.status;
    if (!status.status_text || view.streams.start_status_serial == 0 ||
        status.status_serial != view.streams.start_status_serial)
        return;
    status.status_text.reset();
    status.status_target.reset();
    view.notify();
}

bool has_dimension(const Json& v, std::uint32_t expected) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() == expected;
    if (v.is_number_integer())
        return v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() == std::int64_t(expected);
    return false;
}

UiTask share_start(std::weak_ptr<AppView> weak, std::uint64_t serial, CaptureLaunch launch,
                   CaptureStartRequest request) {
    // The task holds the share only weakly: once its start is over, only the view and the share's own
    // threads keep it.
    const std::weak_ptr<ScreenSession> share = launch.session;
    auto call = run_on_io_thread(IoLane::Waiting,
                                 [launch = std::move(launch), request = std::move(request)]() mutable {
                                     return launch_capture_helper(launch, std::move(request));
                                 });
    std::optional<std::optional<std::string>> error = co_await std::move(call);
    auto view = weak.lock();
    if (!view) co_return;
    if (!error) {
        // The launch never ran: the share never began.
        if (auto s = share.lock()) discard_capture_session(*s);
        error.emplace("Не удалось запустить захват");
    }
    finish_screen_share_start(*view, serial, std::move(*error));
}

}  // namespace

void start_screen_share(AppView& view, bool with_sound, StreamSettings settings, std::string source) {
    if (!view.session.connected || !view.voice.voice_session) {
        view.set_status_text(kJoinFirst);
        return;
    }
    if (!view.voice.voice_channel || !view.session.connection) return;
    // One start at a time: a second press while the helper comes up starts nothing more.
    if (view.streams.share_starting) return;
    auto snapshot = hotkey_config_snapshot();
    if (!snapshot) {
        view.set_status_text("Аварийная клавиша недоступна");
        return;
    }
    view.streams.stop_key_label = format_hotkey(snapshot->stop_key);
    view.streams.stream_description.reset();

    CaptureStartRequest request;
    request.voice_channel_id = *view.voice.voice_channel;
    request.stop_key = snapshot->stop_key;
    request.events = view.session_sender;
    request.with_audio = with_sound;
    request.settings = settings;
    request.source = source;
    request.memory_limit_mib = helper_memory_limit_pref(view.prefs.prefs);
    request.own_executable = view.env().own_executable;

    auto launch = begin_capture_session(request);
    if (!launch) {
        view.set_status_string(std::move(launch.error()));
        return;
    }
    // A share held before goes; the new one is the share from the click on, so that every view of
    // it (and a second click, which stops it) follows at once while its helper comes up.
    if (view.streams.screen_session) stop_screen_share(view);
    view.session.connection->set_share(launch->session);
    view.streams.screen_session = launch->session;
    view.streams.stop_awaits_answer = false;
    view.streams.screen_preview.reset();
    view.streams.ended_while_starting.reset();
    view.voice.media_start_sent = false;
    view.voice.media_start_sent_at.reset();
    view.streams.share_starting = true;
    const std::uint64_t serial = ++view.streams.share_start_serial;
    view.streams.share_request = ShareRequest{with_sound, settings, std::move(source)};
    // The key's handshake and the process start take up to 2 s: on an I/O thread.
    view.streams.share_start_task =
        share_start(view.weak_from_this(), serial, std::move(*launch), std::move(request));
    view.notify();
}

void finish_screen_share_start(AppView& view, std::uint64_t serial, std::optional<std::string> error) {
    // A stop, a leave or a log-out since the click ended the share, and the start with it.
    if (!view.streams.share_starting || serial != view.streams.share_start_serial) return;
    view.streams.share_starting = false;
    const std::optional<SessionEvent::CaptureEnded> ended = std::exchange(view.streams.ended_while_starting, {});
    const std::shared_ptr<ScreenSession> share = view.streams.screen_session;
    if (!share) return;
    if (error) {
        // The emergency key's end is on its way and leaves voice.
        if (share->stop_reason().value_or("").find("аварийно") != std::string::npos) return;
        stop_screen_share(view);
        view.set_status_string(std::move(*error));
        view.notify();
        return;
    }
    if (ended) {
        on_capture_ended(view, *ended);
        return;
    }
    say_share_start(view, view.streams.share_request && view.streams.share_request->with_audio
                              ? kShareStartingWithSound
                              : kShareStartingSilent);
    view.notify();
}

void say_share_start(AppView& view, std::string_view text) {
    view.set_status_text(text);
    view.streams.start_status_serial = view.status.status_serial;
}

void stop_screen_share(AppView& view) {
    if (view.streams.share_starting) {
        // The start's answer finds its serial gone and ends the helper it brings.
        view.streams.share_starting = false;
        ++view.streams.share_start_serial;
        view.notify();
    }
    if (!view.streams.screen_session) return;
    auto share = view.streams.screen_session;
    stop_screen_session(*share, "Демонстрация остановлена");
    drop_start_toast(view);
    const std::uint32_t id = share->main_stream_id();
    if (id == 0 && view.voice.media_start_sent && view.session.connected) {
        // The server's answer is still to come; it is met with "media_stop" then.
        view.streams.stop_awaits_answer = true;
        view.notify();
        return;
    }
    if (view.session.connection) {
        if (id != 0 && view.session.connected)
            view.session.connection->send_json({{"t", "media_stop"}, {"stream_id", id}});
        view.session.connection->set_share(nullptr);
    }
    view.streams.screen_session.reset();
    view.streams.stop_awaits_answer = false;
    view.streams.screen_preview.reset();
    view.voice.media_start_sent = false;
    view.voice.media_start_sent_at.reset();
    view.notify();
}

void drop_unanswered_share(AppView& view) {
    // A share whose own end is still on its way is left to that end.
    if (!view.streams.screen_session || !view.streams.stop_awaits_answer) return;
    if (view.session.connection) view.session.connection->set_share(nullptr);
    view.streams.screen_session.reset();
    view.streams.stop_awaits_answer = false;
    view.streams.screen_preview.reset();
    view.notify();
}

void announce_share_again(AppView& view) {
    // A confirmed (re)join while a share runs whose "media_start" has not gone out yet.
    ScreenSession* share = view.streams.screen_session.get();
    if (!view.streams.stream_description || !share || !share->active.load() || view.voice.media_start_sent ||
        share->voice_channel_id != view.voice.voice_channel)
        return;
    view.session_sender.send(
        SessionEvent{SessionEvent::CaptureStarted{*view.streams.stream_description, share->session_number}});
}

void on_capture_started(AppView& view, SessionEvent::CaptureStarted& event) {
    ScreenSession* share = view.streams.share_with(event.screen);
    if (!share || !share->active.load()) return;
    view.streams.stream_description = event.start;
    if (view.voice.media_start_sent || !view.session.connected || !view.voice.voice_session) return;
    const Json& start = event.start;
    const Json& codec = start.is_object() && start.contains("codec") ? start["codec"] : Json();
    const StreamSettings& settings = share->settings;
    const bool has_params = settings.width != 0 && settings.height != 0;
    if (!codec.is_string() || !has_params || !start.contains("width") || !start.contains("height") ||
        !has_dimension(start["width"], settings.width) || !has_dimension(start["height"], settings.height)) {
        stop_screen_share(view);
        view.set_status_text("Ошибка параметров захвата");
        return;
    }
    if (!view.session.connection) return;
    view.voice.media_start_sent = true;
    view.voice.media_start_sent_at = view.now();
    const bool with_audio = view.streams.share_request && view.streams.share_request->with_audio;
    Json message;
    message["t"] = "media_start";
    message["video"] = {{"codec", codec}, {"width", start["width"]}, {"height", start["height"]}};
    message["audio_channels"] = with_audio ? 2 : 0;
    auto low = stream_description_json(settings, codec);
    message["low"] = low ? std::move(*low) : Json();
    view.session.connection->send_json(message);
}

void on_preview_ready(AppView& view, const SessionEvent::PreviewReady& event) {
    ScreenSession* share = view.streams.share_with(event.screen);
    if (!share || !share->active.load()) return;
    if (auto preview = share->take_preview()) {
        view.streams.screen_preview = std::move(preview);
        view.notify();
    }
}

void on_capture_audio_unavailable(AppView& view, const SessionEvent::CaptureAudioUnavailable& event) {
    ScreenSession* share = view.streams.share_with(event.screen);
    if (!share || !share->active.load()) return;
    view.set_status_string("Звук демонстрации недоступен: " + event.text);
}

void on_capture_ended(AppView& view, const SessionEvent::CaptureEnded& event) {
    ScreenSession* share = view.streams.share_with(event.screen);
    if (!share) return;
    if (event.reason.find("аварийно") != std::string::npos) {
        leave_voice(view, true);
        view.set_status_string(event.reason);
        return;
    }
    if (view.streams.share_starting) {
        // Ended before its start came back: the start's answer reports it.
        view.streams.ended_while_starting = event;
        return;
    }
    // Only a helper that refused the low layer's command line is started again, without the low
    // layer and on the same source: a window share never becomes a screen share.
    const bool fallback =
        low_layer_fallback_applies(event.reason, event.exit_code, share->settings.low_layer == 1,
                                   view.streams.low_fallback_done == event.screen);
    const std::optional<ShareRequest> request = view.streams.share_request;
    const StreamSettings settings = share->settings;
    stop_screen_share(view);
    view.set_status_string(event.reason);
    if (!fallback || !request) return;
    view.streams.low_fallback_done = event.screen;
    append_incident("capture_helper_low_unsupported", {{"exit_code", 64}});
    StreamSettings main_only;
    main_only.width = settings.width;
    main_only.height = settings.height;
    main_only.fps = settings.fps;
    main_only.bitrate = settings.bitrate;
    start_screen_share(view, request->with_audio, main_only, request->source);
    view.set_status_text(
        "Модуль захвата старой версии: стрим без облегчённого слоя (обнови клиент у зрителей ради 480p)");
}

void stop_screen_share_and_say(AppView& view) {
    stop_screen_share(view);
    view.set_status_text("Демонстрация остановлена");
}

}  // namespace tamvex
