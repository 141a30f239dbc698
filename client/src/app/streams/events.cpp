// What the server says about streams: started and ended streams, the own share's confirmation, its
// layer and keyframe requests, and the viewers.
#include "app/streams/events.h"
#include "app/app_view.h"
#include "app/environment.h"
#include "app/event_read.h"
#include "app/event_routes.h"
#include "app/session/state.h"
#include "app/sfx/commands.h"
#include "app/status/state.h"
#include "app/streams/commands.h"
#include "app/streams/state.h"
#include "app/voice/state.h"
#include "connection/connection.h"
#include "diagnostics/diagnostics.h"
#include "incident/incident.h"

#include <limits>

namespace tamvex {

using event_read::field;
using event_read::integer_in_range;
using event_read::u32_or_zero;

namespace {

using namespace std::chrono_literals;

// A stream id: an integer from 1 to 2^32-1.
std::optional<std::uint32_t> stream_id_of(const Json& v) {
    auto n = integer_in_range(v);
    // Zero is refused because a share whose main_stream_id() is 0 has no id from the server yet;
    // the upper bound keeps the cast below from wrapping.
    if (!n || *n < 1 || *n > 0xFFFFFFFFLL) return std::nullopt;
    return std::uint32_t(*n);
}

// A non-negative integer, whole (the caller takes what it needs of it).
std::optional<std::uint64_t> non_negative(const Json& v) {
    // The unsigned form is tried first because nlohmann::json keeps parsed non-negative integers
    // as unsigned, and values above the signed range would not survive the second branch. That
    // branch serves integers stored as signed.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return std::uint64_t(v.get<std::int64_t>());
    return std::nullopt;
}

// Stops at the maximum instead of wrapping to 0, so a raised counter does not go back to a smaller
// value.
void raise(std::uint64_t& counter) {
    if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
}

// The result is good for differences between two view.now() readings, such as the age of an ended
// stream; the epoch is that of the clock behind Instant.
std::int64_t ms_of(Instant t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// The user of a viewer event's "join" or "leave": a non-empty text, or a positive integer as text.
std::optional<std::string> viewer_user(const Json& v) {
    if (v.is_string() && !v.get_ref<const std::string&>().empty()) return v.get<std::string>();
    // The number becomes text so that it can be compared with the user's own tid: 42 turns into
    // "42". Zero, negatives and an empty text count as no user at all.
    if (auto n = integer_in_range(v); n && *n > 0) return std::to_string(*n);
    return std::nullopt;
}

}  // namespace

// "viewer_join" or "viewer_leave" when a viewer event is about one of the user's own streams.
std::optional<std::string_view> own_stream_viewer_sound(const Json& event, std::string_view own_tid,
                                                        std::optional<std::uint32_t> first,
                                                        std::optional<std::uint32_t> second) {
    const auto id = stream_id_of(field(event, "stream_id"));
    // An empty `first` or `second` matches nothing, and neither does one holding 0, since
    // stream_id_of refuses 0.
    if (!id || (id != first && id != second)) return std::nullopt;
    // "join" is looked at before "leave", so an event carrying both gives at most the join sound.
    // The user's own join or leave gives none.
    if (auto join = viewer_user(field(event, "join"))) {
        if (*join == own_tid) return std::nullopt;
        return "viewer_join";
    }
    if (auto leave = viewer_user(field(event, "leave"))) {
        if (*leave == own_tid) return std::nullopt;
        return "viewer_leave";
    }
    return std::nullopt;
}

namespace {

// A stream of a user whose watched stream ended under 30 s ago in this voice channel is watched again.
void rewatch_if_restarted(AppView& view, std::uint32_t id, const std::string& tid, std::int64_t channel) {
    VoiceStreamsState& voice = view.voice;
    const std::int64_t t = ms_of(view.now());
    // Old records are dropped for all users here, whichever stream was asked about. The division
    // drops the fraction: an age of 29999 ms gives 29 and stays, 30000 ms gives 30 and goes.
    // Reading "at" without a type check relies on end_watches_of_ended_streams, which writes both
    // fields as integers.
    std::erase_if(voice.ended_streams_by_user, [&](const std::pair<const std::string, Json>& entry) {
        return (t - field(entry.second, "at").get<std::int64_t>()) / 1000 > 29;
    });
    auto ended = voice.ended_streams_by_user.find(tid);
    if (ended != voice.ended_streams_by_user.end() &&
        field(ended->second, "channel_id").get<std::int64_t>() == channel &&
        t - field(ended->second, "at").get<std::int64_t>() < 30000 && voice.voice_channel == channel &&
        voice.voice_engine && !view.streams.watched.contains(id)) {
        // Erased before the watch starts: one ended stream earns one automatic watch, and `ended`
        // is not used once watch_stream may have changed the map.
        voice.ended_streams_by_user.erase(ended);
        watch_stream(view, id);
        view.set_status_text("Демонстрация возобновлена");
    }
}

// Serves other users' starts, the server's answer to the own "media_start", and events marked
// "watch": true. The last kind still updates the record and the receivers, but brings no automatic
// rewatch, no confirmation of the own share and no "live" sound.
void on_media_started(AppView& view, const Json& event) {
    VoiceStreamsState& voice = view.voice;
    StreamsState& streams = view.streams;
    SessionState& session = view.session;
    const Json& stream = field(event, "stream");
    const auto id = stream_id_of(field(stream, "id"));
    const Json& tid_json = field(stream, "tid");
    const std::string tid = tid_json.is_string() ? tid_json.get<std::string>() : std::string();
    const std::int64_t channel = json_id(field(stream, "channel_id"));
    const bool watch = field(event, "watch") == Json(true);
    const std::uint32_t audio_id = u32_or_zero(field(stream, "audio_id"));

    if (id) {
        raise(voice.stream_generation);
        // Replaces the whole record: viewer data written by on_stream_viewers stays only if this
        // event carries it too.
        voice.streams[*id] = stream;
        // A receiver that already runs for this stream takes the audio id now, before the volumes
        // are applied below.
        for (auto& [wid, r] : streams.watched)
            if (r->running() && r->stream_id() == *id) r->set_audio_id(audio_id);
        if (streams.watched.contains(*id)) apply_stream_volumes(view);
        if (!watch) rewatch_if_restarted(view, *id, tid, channel);
    }

    ScreenSession* share = streams.screen_session.get();
    const bool own = tid == session.me.tid && !watch;
    // Taken as the answer to the own start only while one is awaited: "media_start" went out, the
    // share has no id yet and the channel is the one it was started in.
    if (own && voice.media_start_sent && share && id && share->voice_channel_id == channel &&
        share->main_stream_id() == 0) {
        voice.media_start_sent_at.reset();
        if (share->active.load()) {
            share->set_stream_ids(*id, audio_id);
            share->set_low_stream_id(u32_or_zero(field(stream, "low_id")));
            const bool with_audio = streams.share_request && streams.share_request->with_audio;
            // An audio id of 0 matters only if sound was asked for: with_audio true and audio_id 0
            // gives the "without sound" text, while a silent share with 0 counts as fully started.
            say_share_start(view, audio_id != 0 || !with_audio ? kShareStarted : kShareStartedWithoutSound);
        } else {
            // Stopped while the answer was on its way: the server's stream goes too.
            if (session.connection) {
                // This completes what stop_screen_share put off: it had no id to name in
                // "media_stop", so it kept the session and set stop_awaits_answer.
                session.connection->send_json({{"t", "media_stop"}, {"stream_id", *id}});
                session.connection->set_share(nullptr);
            }
            streams.screen_session.reset();
            streams.stop_awaits_answer = false;
            streams.screen_preview.reset();
            voice.media_start_sent = false;
        }
    }

    if (id && !watch) {
        // The id is noted before the channel is checked, so a repeated start stays silent even if
        // the first was heard from another channel. on_media_ended removes the id, and a later
        // start with it can sound again.
        if (!voice.stream_event_ids.insert(*id).second) return;
        if (voice.voice_channel != channel) return;
        // Read again because the branch above may have let the session go, leaving the earlier
        // pointer dangling.
        share = streams.screen_session.get();
        const bool own_running = share && share->active.load() && share->main_stream_id() == *id;
        // An own start sounds only once the running share has taken this id; one answered after
        // its stop stays silent.
        if (own_running || !own) play_voice_event_sound(view, "live");
    }
}

void on_media_ended(AppView& view, const Json& event) {
    VoiceStreamsState& voice = view.voice;
    StreamsState& streams = view.streams;
    raise(voice.stream_generation);
    const Json& list = field(event, "stream_ids");
    if (!list.is_array()) return;
    std::vector<std::uint32_t> ended;
    // The watched ids are gathered in a pass of their own because end_watches_of_ended_streams
    // reads the user and channel from voice.streams, and the second pass erases those records.
    for (const Json& v : list)
        if (auto n = integer_in_range(v); n && *n >= 0 && *n <= 0xFFFFFFFFLL && streams.watched.contains(std::uint32_t(*n)))
            ended.push_back(std::uint32_t(*n));
    end_watches_of_ended_streams(view, ended);
    bool own_ended = false;
    const std::uint32_t own_id = streams.screen_session ? streams.screen_session->main_stream_id() : 0;
    for (const Json& v : list) {
        auto n = integer_in_range(v);
        if (!n || *n < 0 || *n > 0xFFFFFFFFLL) continue;
        voice.streams.erase(std::uint32_t(*n));
        voice.stream_event_ids.erase(std::uint32_t(*n));
        // This list may hold 0, which must not match a share still without an id.
        if (own_id != 0 && std::uint32_t(*n) == own_id) own_ended = true;
    }
    if (own_ended) {
        journal_event("screen_server_ended");
        append_incident("screen_server_ended", {{"stream_id", own_id}});
        voice.media_start_sent = false;
        // The id is known here, so the stop waits for no answer and releases the session at once.
        stop_screen_share(view);
    }
}

void on_quality_ack(AppView& view, const Json& event) {
    StreamsState& streams = view.streams;
    const auto raw = non_negative(field(event, "stream_id"));
    const std::uint32_t id = raw ? std::uint32_t(*raw & 0xFFFFFFFFu) : 0;
    auto it = streams.watched.find(id);
    if (it == streams.watched.end() || !it->second->running()) return;
    // A missing "q" counts as not low, so a viewer who wants the low layer is told that it is not
    // being sent.
    if (it->second->want_low.load() && field(event, "q") != Json("low"))
        view.set_status_text("Стример транслирует только исходное качество");
    view.notify();
}

void on_stream_layer(AppView& view, const Json& event) {
    StreamsState& streams = view.streams;
    ScreenSession* share = streams.screen_session.get();
    const auto id = non_negative(field(event, "stream_id"));
    if (!share || !share->active.load() || !id || *id != share->main_stream_id()) return;
    share->send_helper_command(field(event, "low") == Json(true) ? 11 : 12);
}

void on_keyframe_req(AppView& view, const Json& event) {
    StreamsState& streams = view.streams;
    ScreenSession* share = streams.screen_session.get();
    const auto id = non_negative(field(event, "stream_id"));
    if (!share || !id || *id != share->main_stream_id()) return;
    // A request for the low layer is counted and passed to the helper here; one for another layer,
    // or with none named, goes through request_keyframe().
    if (field(event, "layer") == Json("low")) {
        if (!share->active.load()) return;
        share->keyframe_requests.fetch_add(1);
        share->send_helper_command(13);
        return;
    }
    share->request_keyframe();
}

void on_stream_viewers(AppView& view, const Json& event) {
    VoiceStreamsState& voice = view.voice;
    StreamsState& streams = view.streams;
    SessionState& session = view.session;
    const auto id = stream_id_of(field(event, "stream_id"));
    if (!id) return;
    const Json& viewers = field(event, "viewers");
    const Json& tids = field(event, "tids");
    if (auto rec = voice.streams.find(*id); rec != voice.streams.end()) {
        // A missing or null "viewers" and a "tids" that is no array leave the stored values as
        // they were, so an event may update just one of them.
        if (!viewers.is_null() || tids.is_array()) raise(voice.stream_generation);
        if (rec->second.is_object()) {
            if (!viewers.is_null()) rec->second["viewers"] = viewers;
            if (tids.is_array()) rec->second["viewerTids"] = tids;
        }
    }
    std::optional<std::uint32_t> own;
    if (const ScreenSession* share = streams.screen_session.get(); share && share->active.load())
        own = share->main_stream_id();
    std::optional<std::uint32_t> watched;
    // Takes the first running receiver in the map's order; with several streams watched, the
    // others do not lead to a viewer sound.
    for (const auto& [wid, r] : streams.watched)
        if (r->running()) {
            watched = wid;
            break;
        }
    const auto sound = own_stream_viewer_sound(event, session.me.tid, own, watched);
    const Instant t = view.now();
    // Bursts of joins and leaves are thinned out. A skipped sound does not move the mark: after
    // one at 0 ms, 200 ms is skipped and 360 ms plays.
    if (sound && (!streams.last_viewer_sound_at || t - *streams.last_viewer_sound_at >= 350ms)) {
        streams.last_viewer_sound_at = t;
        play_voice_event_sound(view, *sound);
    }
    view.notify();
}

// A new stream event needs a handler above and an entry here; streams_event_routes() hands out
// this table.
constexpr EventRoute kStreamsEvents[] = {
    {"media_started", on_media_started}, {"media_ended", on_media_ended},
    {"quality_ack", on_quality_ack},     {"stream_layer", on_stream_layer},
    {"keyframe_req", on_keyframe_req},   {"stream_viewers", on_stream_viewers},
};

}  // namespace

void end_watches_of_ended_streams(AppView& view, const std::vector<std::uint32_t>& ended) {
    if (ended.empty()) return;
    journal_event("watch_media_ended");
    const std::int64_t t = ms_of(view.now());
    for (std::uint32_t id : ended) {
        // Without a record or a text "tid" the watch still stops, but nothing is kept to resume it
        // by.
        if (auto rec = view.voice.streams.find(id); rec != view.voice.streams.end()) {
            if (const Json& tid = field(rec->second, "tid"); tid.is_string()) {
                const auto ch = integer_in_range(field(rec->second, "channel_id"));
                // Keyed by user, so a later end replaces the earlier one and at most one stream
                // per user is resumed.
                view.voice.ended_streams_by_user[tid.get<std::string>()] =
                    Json{{"channel_id", ch.value_or(0)}, {"at", t}};
            }
        }
        stop_watching(view, id);
    }
    // Set once after the loop, so several streams ending together give one message.
    view.set_status_text("Стрим прерван");
}

void rewatch_restarted_streams(AppView& view) {
    if (view.voice.ended_streams_by_user.empty()) return;
    // Collected first: a watch's start may change the records.
    std::vector<std::tuple<std::uint32_t, std::string, std::int64_t>> listed;
    for (const auto& [id, stream] : view.voice.streams)
        if (const Json& tid = field(stream, "tid"); tid.is_string())
            listed.emplace_back(id, tid.get<std::string>(), json_id(field(stream, "channel_id")));
    // The first match erases the user's record, so of two listed streams by one user only the
    // first is watched again.
    for (const auto& [id, tid, channel] : listed) rewatch_if_restarted(view, id, tid, channel);
}

EventRoutes streams_event_routes() {
    return kStreamsEvents;
}

void on_streams_connected(AppView& view, const SessionEvent::Connected&) {
    resend_watches(view);
}

void on_streams_connection_lost(AppView& view, const SessionEvent::ConnectionLost&) {
    resync_watches(view);
    // Acts only on a share already stopped and waiting for its answer; one still running is left
    // alone.
    drop_unanswered_share(view);
}

}  // namespace tamvex
