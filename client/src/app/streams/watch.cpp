// Watching other members' streams: start, stop, layer, focus, the engine's playback list, and what
// the watch receivers report.
#include "app/app_view.h"
#include "app/environment.h"
#include "app/event_read.h"
#include "app/prefs/commands.h"
#include "app/prefs/state.h"
#include "app/session/state.h"
#include "app/status/state.h"
#include "app/streams/commands.h"
#include "app/streams/events.h"
#include "app/streams/state.h"
#include "app/voice/commands.h"
#include "app/voice/state.h"
#include "connection/connection.h"
#include "prefs/prefs.h"
#include "screen_sender/capture_start.h"
#include "voice/voice_messages.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tamvex {

using event_read::field;
using event_read::integer_in_range;
using event_read::u32_or_zero;

namespace {

// Keeps the watched streams in step with the server, the connection and the voice engine.
// watch_stream checks the stream's record, starts a receiver, registers it with the connection and
// asks the server for a layer; stop_watching undoes this, and a receiver's reported end goes
// through it as well. A resync makes a "watch" request due, and sending takes it from the
// receiver. The focused tile decides which stream is heard, so a start or a stop sets the focus
// first and rebuilds the playback list after it.
constexpr const char* kJoinFirst = "Сначала подключись к голосовому каналу";

std::string tile_key(std::uint32_t stream_id) {
    return "stream:" + std::to_string(stream_id);
}

// Compares in lower case: "avc1.640028" and "H264" pass, "hevc" and a value that is no string do
// not.
bool supported_codec(const Json& codec) {
    if (!codec.is_string()) return false;
    std::string c = codec.get<std::string>();
    for (char& ch : c)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    return (c.size() >= 4 && (c.starts_with("avc1") || c.starts_with("avc3"))) || c == "h264";
}

// The reverse of tile_key: "stream:42" gives 42. Another kind of tile, missing digits, trailing
// characters or a number beyond 32 bits, such as "stream:4294967296", give none.
std::optional<std::uint32_t> focused_stream(const std::optional<std::string>& key) {
    if (!key || !key->starts_with("stream:")) return std::nullopt;
    std::string_view digits = std::string_view(*key).substr(7);
    // std::from_chars accepts no leading plus, so one is taken off first.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint32_t id = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return id;
}

Json watch_message(const char* kind, std::uint32_t stream_id, bool low) {
    return {{"t", kind}, {"stream_id", stream_id}, {"q", low ? "low" : "src"}};
}

// The "watch" a resynced receiver is due is taken from it here or by the connection's next turn,
// whichever comes first: one request goes out, never one from each.
void send_due_watch(AppView& view, WatchReceiver& receiver) {
    // The connection is used unchecked here: callers must have made sure there is one.
    if (auto layer = receiver.resync_request())
        view.session.connection->send_json(watch_message("watch", receiver.stream_id(), *layer == "low"));
}

// "streamVol" -> owner: a gain from 0 to 2 (1 when unset or unreadable), 0 when muted.
float stream_gain(const Json& prefs, const std::string& owner) {
    const Json& entry = field(field(prefs, "streamVol"), owner.c_str());
    if (field(entry, "muted") == Json(true)) return 0.f;
    const Json& gain = field(entry, "gain");
    if (!gain.is_number()) return 1.f;
    const double g = gain.get<double>();
    // std::clamp would let a NaN through to the engine. Finite values are limited: 3.5 becomes 2,
    // -1 becomes 0.
    if (!std::isfinite(g)) return 1.f;
    return float(std::clamp(g, 0.0, 2.0));
}

}  // namespace

void watch_stream(AppView& view, std::uint32_t stream_id) {
    // A stream already running gets no second receiver, only the focus, and its receiver is handed
    // to the connection again. A stopped entry goes on through the full start and is replaced
    // below.
    if (auto it = view.streams.watched.find(stream_id); it != view.streams.watched.end() && it->second->running()) {
        view.streams.focused_tile = tile_key(stream_id);
        if (view.session.connection) view.session.connection->add_watch(it->second);
        view.notify();
        return;
    }
    auto record = view.voice.streams.find(stream_id);
    if (record == view.voice.streams.end()) {
        view.set_status_text("Стрим уже закончился");
        return;
    }
    const Json& stream = record->second;
    if (!view.session.connected) {
        view.set_status_text(kJoinFirst);
        return;
    }
    const auto channel = integer_in_range(field(stream, "channel_id"));
    // The stream must belong to the joined channel, and the voice engine must exist, since the
    // stream's sound is played through it.
    if (channel != view.voice.voice_channel || !view.voice.voice_engine) {
        view.set_status_text(kJoinFirst);
        return;
    }
    const Json& video = field(stream, "video");
    if (!supported_codec(field(video, "codec"))) {
        view.set_status_text("Этот кодек стрима пока не поддерживается");
        return;
    }
    WatchStartRequest request;
    request.stream_id = stream_id;
    request.width = u32_or_zero(field(video, "width"));
    request.height = u32_or_zero(field(video, "height"));
    request.audio_id = u32_or_zero(field(stream, "audio_id"));
    const Json& low = field(stream, "low");
    const std::uint32_t low_w = u32_or_zero(field(low, "width")), low_h = u32_or_zero(field(low, "height"));
    if (low_w >= 2 && low_h >= 2) request.low_size = std::pair{low_w, low_h};
    // A stopped entry of the same stream is replaced, so it does not count against the limit.
    const std::size_t others = view.streams.watched.size() - view.streams.watched.count(stream_id);
    // With four entries, one of them the stopped stream 7, watching 7 again counts 3 others and
    // passes, while a fifth stream counts 4 and is refused.
    if (others >= StreamsState::kMaxWatched) {
        view.set_status_text("Максимум 4 стрима одновременно");
        return;
    }
    request.events = view.session_sender;
    request.memory_limit_mib = helper_memory_limit_pref(view.prefs.prefs);
    request.own_executable = view.env().own_executable;
    // Up to here the watched set, the focus and the connection are unchanged, so a refusal above
    // or a failed start leaves everything as it was apart from the status line.
    auto started = start_watch_receiver(std::move(request));
    if (!started) {
        view.set_status_string(std::move(started.error()));
        return;
    }
    std::shared_ptr<WatchReceiver> receiver = std::move(*started);
    const std::uint32_t low_id = u32_or_zero(field(stream, "low_id"));
    receiver->low_id.store(low_id);
    // The stored wish for "low" holds only if the stream has a low layer: with low_id 0 the source
    // is requested instead.
    const bool want_low = field(field(view.prefs.prefs, "media"), "watchQuality") == Json("low") && low_id != 0;
    receiver->want_low.store(want_low);
    // Makes the first "watch" due. With a connection it is sent just below, otherwise it stays due
    // until a later send takes it.
    receiver->resync();
    if (view.session.connection) {
        // Registered before the request goes out, so the connection knows the receiver by the time
        // the server answers.
        view.session.connection->add_watch(receiver);
        send_due_watch(view, *receiver);
    }
    // For a stream not watched before, operator[] creates an empty entry, so `old` is null and
    // there is nothing to stop.
    if (auto old = std::exchange(view.streams.watched[stream_id], receiver)) old->stop_with_reason("Просмотр остановлен");
    view.streams.focused_tile = tile_key(stream_id);
    apply_stream_volumes(view);
    view.notify();
}

void stop_watching(AppView& view, std::uint32_t stream_id) {
    auto it = view.streams.watched.find(stream_id);
    if (it == view.streams.watched.end()) return;
    // Moved out before the erase, which invalidates `it`, so the receiver lives on until it is
    // stopped below.
    std::shared_ptr<WatchReceiver> receiver = std::move(it->second);
    view.streams.watched.erase(it);
    view.streams.watch_frames.erase(stream_id);
    if (view.session.connection) {
        // The server is told only while the session is connected, but the connection object drops
        // its watch in either case.
        if (view.session.connected) view.session.connection->send_json({{"t", "unwatch"}, {"stream_id", stream_id}});
        view.session.connection->stop_watch(stream_id);
    }
    receiver->stop_with_reason("Просмотр остановлен");
    if (view.streams.focused_tile == tile_key(stream_id)) {
        if (view.streams.watched.empty()) {
            view.streams.focused_tile.reset();
        } else {
            // The focus passes to the lowest remaining stream id: of 3, 8 and 12, stopping the
            // focused 3 focuses 8. Stopping a stream without the focus leaves the focus alone.
            auto& [next_id, next] = *view.streams.watched.begin();
            view.streams.focused_tile = tile_key(next_id);
            if (view.session.connection) view.session.connection->add_watch(next);
        }
    }
    // Runs after the focus has moved, so the stopped stream's sound goes and that of the newly
    // focused one comes in.
    apply_stream_volumes(view);
    view.notify();
}

void stop_all_watching(AppView& view) {
    std::vector<std::uint32_t> ids;
    // The ids are copied first, because stop_watching erases from the map this loop walks.
    for (const auto& [id, r] : view.streams.watched) ids.push_back(id);
    for (std::uint32_t id : ids) stop_watching(view, id);
}

void set_watch_quality(AppView& view, std::uint32_t stream_id, bool want_low) {
    auto it = view.streams.watched.find(stream_id);
    // An unknown stream or an unchanged choice sends nothing and does not resync the receiver.
    if (it == view.streams.watched.end() || it->second->want_low.load() == want_low) return;
    it->second->want_low.store(want_low);
    it->second->resync();
    if (view.session.connection) view.session.connection->send_json(watch_message("quality", stream_id, want_low));
    view.notify();
}

void toggle_stream_focus(AppView& view, std::string key) {
    // Choosing the focused tile again clears the focus. The key may name a tile that is no stream;
    // focused_stream then yields none.
    if (view.streams.focused_tile == key)
        view.streams.focused_tile.reset();
    else
        view.streams.focused_tile = std::move(key);
    view.notify();
}

void resend_watches(AppView& view) {
    if (!view.session.connection) return;
    // Sends only what is due: a receiver whose request was already taken is passed over, so
    // calling this twice does not repeat a request.
    for (const auto& [id, r] : view.streams.watched)
        if (r->running()) send_due_watch(view, *r);
}

void resync_watches(AppView& view) {
    // Only marks the receivers and sends nothing; resend_watches can then send for those still
    // running.
    for (const auto& [id, r] : view.streams.watched) r->resync();
}

// The members of the joined channel, and the sound of the focused watched stream.
void apply_stream_volumes(AppView& view) {
    if (!view.voice.voice_channel || !view.voice.voice_engine) return;
    ParticipantList list = voice_member_participants(view);
    // At most one stream is added, however many are watched, and only if it is still running and
    // has sound (an audio id other than 0).
    if (auto id = focused_stream(view.streams.focused_tile)) {
        auto w = view.streams.watched.find(*id);
        if (w != view.streams.watched.end() && w->second->running() && w->second->audio_id() != 0) {
            std::string owner;
            if (auto rec = view.voice.streams.find(*id); rec != view.voice.streams.end())
                if (const Json& tid = field(rec->second, "tid"); tid.is_string()) owner = tid.get<std::string>();
            // Deafening keeps the stream in the list with gain 0 rather than leaving it out.
            list.push_back({w->second->audio_id(), view.voice.self_deafened ? 0.f : stream_gain(view.prefs.prefs, owner), std::nullopt});
        }
    }
    send_voice_participants(*view.voice.voice_engine, list);
}

void on_watch_frame(AppView& view, const SessionEvent::WatchFrame& event) {
    // Looked up by receiver number, not by stream id, so a late event from a replaced receiver is
    // not taken for the new receiver of the same stream.
    const auto* receiver = view.streams.find_receiver(event.receiver);
    if (!receiver || !(*receiver)->running()) return;
    // The event only announces a picture; the frame itself is fetched from the receiver, and
    // without one nothing is redrawn.
    if (auto frame = (*receiver)->current_frame()) {
        view.streams.watch_frames[(*receiver)->stream_id()] = std::move(frame);
        view.notify();
    }
}

void on_watch_ended(AppView& view, const SessionEvent::WatchEnded& event) {
    const auto* found = view.streams.find_receiver(event.receiver);
    if (!found) return;
    // The stream id and the fallback decision are taken now, because stop_watching erases the map
    // entry that `found` points into.
    const std::uint32_t stream_id = (*found)->stream_id();
    const bool fallback = watch_quality_fallback_applies(event.reason, (*found)->want_low.load(),
                                                         view.streams.watch_480_fallback == stream_id);
    std::vector<std::uint32_t> ids;
    for (const auto& [id, r] : view.streams.watched)
        if (r->receiver_number == event.receiver) ids.push_back(id);
    for (std::uint32_t id : ids) stop_watching(view, id);
    view.set_status_string(event.reason);
    if (!fallback) return;
    // Remembered before the restart, so that the next end of this stream is judged with the
    // fallback already used.
    view.streams.watch_480_fallback = stream_id;
    // Must precede watch_stream, which reads this preference to choose the layer and would
    // otherwise ask for the low one again. It is the general preference, so streams opened later
    // start with the source too.
    write_pref(view, pref::kWatchQuality, "src");
    watch_stream(view, stream_id);
    // Set last, so that it replaces the end reason shown above.
    view.set_status_text(
        "480p недоступен на этой версии — вернул Оригинал. Обнови клиент, чтобы смотреть 480p.");
}

}  // namespace tamvex
