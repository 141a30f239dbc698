/*
 * Runs a WebSocket hub on one strand, which guards the session map, the settings and the call
 * state without locks. Each connection has two coroutines: one reads messages and acts on them,
 * the other sends what handlers put in the session's queue and sees to the closing. The public
 * senders and setters only post work to the strand, so they return before it takes effect.
 * Counters, logs and a snapshot of the calls live apart, under a mutex, and the getters copy them
 * from there.
 */
#include "server/ws_port.h"

#include <boost/asio/io_context.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <variant>

namespace vdrm_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
using asio::awaitable;
using asio::use_awaitable;

namespace {

struct Outgoing {
    bool binary = false;
    std::string data;
};

// A session as the hub's strand sees it; the stream type stays behind its port.
struct Session {
    uint64_t id = 0;
    std::string tid;
    std::deque<Outgoing> queue;
    // Used as a signal, not a clock: `run` waits on it without a deadline and a cancel wakes it.
    asio::steady_timer wake;
    // Set only by `reader` when its read fails; `run` waits for it before it forgets the session.
    bool closed = false;
    // Empty while no ending is asked for. The inner optional asks for a close handshake, with a
    // code if it holds one.
    std::optional<std::variant<std::monostate, std::optional<uint16_t>>> end;  // monostate: drop
    std::optional<int64_t> voice_channel;
    uint32_t voice_stream = 0;
    bool voice_muted = false;
    uint32_t screen_stream = 0;   // the main id of the stream this session shares, 0 = none
    Json stream_record;           // that stream as "media_started" gave it
    std::set<uint32_t> watching;  // the main ids of the streams this session watches

    explicit Session(asio::any_io_executor ex) : wake(ex) {}
    // Strand only. A cancel with nobody waiting is lost, which does no harm because `run` looks at
    // the queue before each wait.
    void push(Outgoing out) {
        queue.push_back(std::move(out));
        wake.cancel();
    }
    // The first ending wins: a drop asked for after a close changes nothing. Messages still queued
    // are not sent, as `run` checks `end` before the queue.
    void finish(std::variant<std::monostate, std::optional<uint16_t>> how) {
        if (!end) end = how;
        wake.cancel();
    }
};

}  // namespace

// Held by shared pointer: posted work and each `run` keep it alive after the WsHub that made it is
// gone.
struct WsHub::Impl : std::enable_shared_from_this<WsHub::Impl> {
    explicit Impl(asio::any_io_executor ex) : strand(asio::make_strand(ex)) {}

    asio::strand<asio::any_io_executor> strand;
    // On the strand only.
    std::map<uint64_t, std::shared_ptr<Session>> sessions;
    uint64_t next_session = 1;
    // One counter for voice, share, share audio and low ids, so a number names one stream across
    // all sessions; 0 stays free for "none".
    uint32_t next_voice_stream = 1000;
    bool answer_pings = true;
    bool reading = true;
    std::chrono::milliseconds pong_delay{0};
    // While set, queued messages are thrown away and callbacks are skipped, but incoming messages
    // are still counted and logged.
    bool silent = false;
    // When off, a media_start is logged and gets no reaction.
    bool confirm_shares = true;
    bool announce_voice = false;
    std::function<Json(const std::string&)> member_brief;
    std::function<Json(int64_t)> residents;
    std::function<void(const std::string&, uint64_t, bool, bool)> on_session;
    std::function<void(const std::string&, uint64_t, const Json&)> on_text;
    // When each channel's call began, as the hub last announced it (by channel id).
    std::map<int64_t, int64_t> channel_since;
    WsOnOpen on_open = WsOnOpen::Keep;
    uint16_t on_open_code = 1000;
    bool stopped = false;

    // Observations, read by tests from any thread.
    mutable std::mutex mutex;
    mutable std::condition_variable cv;
    std::vector<WsConnectRecord> connect_log;
    std::vector<WsTextRecord> text_log;
    std::vector<Clock::time_point> pings;
    uint64_t binary_count = 0;
    std::vector<Clock::time_point> binary_at;
    uint64_t text_count = 0;
    size_t paused_readers = 0;
    size_t open_count = 0;
    // One entry per open session, so an account with two connections stays in here until both have
    // ended.
    std::multiset<std::string> open_tids;
    WsCalls calls_seen;

    // Changes the observations under the lock and notifies after letting it go. `f` must not call
    // a getter of the hub, since the mutex is not recursive.
    template <class F>
    void observe(F f) {
        {
            std::lock_guard lock(mutex);
            f();
        }
        cv.notify_all();
    }

    // The calls and shares as they stand now, for the state reply.
    void publish_calls() {
        // Built in full on the strand and then moved in under the lock, so a reader of the
        // snapshot never sees half a change.
        WsCalls now;
        for (auto& [id, s] : sessions) {
            if (s->closed) continue;
            if (s->voice_channel)
                now.seats.push_back({s->tid, *s->voice_channel, s->voice_stream, s->voice_muted});
            if (!s->screen_stream) continue;
            // The record dates from the start of the share, so the viewers are worked out afresh
            // on a copy.
            Json stream = s->stream_record;
            const Json tids = watcher_tids(s->screen_stream);
            stream["viewers"] = tids.size();
            stream["viewerTids"] = tids;
            now.streams.push_back(std::move(stream));
        }
        now.since = channel_since;
        observe([&] { calls_seen = std::move(now); });
    }

    // Who watches the stream, each account once.
    Json watcher_tids(uint32_t stream) const {
        Json tids = Json::array();
        std::set<std::string> seen;
        for (auto& [id, s] : sessions)
            if (!s->closed && s->watching.contains(stream) && seen.insert(s->tid).second)
                tids.push_back(s->tid);
        return tids;
    }

    void push_all(const Json& event) {
        const std::string text = event.dump();
        for (auto& [id, s] : sessions) s->push({false, text});
    }

    // A share: the stream record with fresh ids, to every session.
    void start_stream(const std::shared_ptr<Session>& from, const Json& j) {
        // A share needs a call to belong to; outside one the request is ignored.
        if (!from->voice_channel) return;
        // A session has one share at a time, so everybody hears media_ended for the old one before
        // media_started for the new.
        end_stream(from);
        Json stream;
        // Ids are taken in the order main, audio, low. With the counter at 1001, two audio
        // channels and a low object, they are 1001, 1002 and 1003; with neither, only 1001 is used
        // and the other two are 0.
        stream["id"] = from->screen_stream = next_voice_stream++;
        stream["tid"] = from->tid;
        stream["channel_id"] = *from->voice_channel;
        // The watchers' pop-outs are titled by the sharer's name, as the voice states name members.
        stream["display"] = from->tid;
        if (member_brief)
            if (const Json b = member_brief(from->tid); b.contains("display")) stream["display"] = b["display"];
        stream["video"] = j.contains("video") ? j["video"] : Json::object();
        const bool audio = j.contains("audio_channels") && j["audio_channels"].is_number_integer() &&
                           j["audio_channels"].get<int64_t>() > 0;
        stream["audio_id"] = audio ? next_voice_stream++ : 0;
        const bool low = j.contains("low") && j["low"].is_object();
        stream["low"] = low ? j["low"] : Json();
        stream["low_id"] = low ? next_voice_stream++ : 0;
        from->stream_record = stream;
        push_all({{"t", "media_started"}, {"stream", stream}});
    }

    void end_stream(const std::shared_ptr<Session>& from) {
        // The exchange clears the id first, so a second call does nothing. Watchers are taken off
        // without a stream_viewers event each, as media_ended already tells them.
        if (const uint32_t id = std::exchange(from->screen_stream, 0)) {
            for (auto& [sid, s] : sessions) s->watching.erase(id);
            from->stream_record = Json();
            push_all({{"t", "media_ended"}, {"stream_ids", Json::array({id})}});
        }
    }

    // The stream's watchers after `who` joined or left, to every session: their count and ids, each
    // account once.
    void announce_viewers(uint32_t stream, const std::string& who, bool joined) {
        // Callers change `watching` before they call, so this list is the one after the change.
        const Json tids = watcher_tids(stream);
        Json event{{"t", "stream_viewers"}, {"stream_id", stream}, {"viewers", tids.size()}, {"tids", tids}};
        event[joined ? "join" : "leave"] = who;
        push_all(event);
    }

    void stop_watching(const std::shared_ptr<Session>& from, uint32_t stream) {
        // The erase comes first and happens even when silent; only a session that really watched
        // the stream is announced as leaving.
        if (from->watching.erase(stream) && !silent) announce_viewers(stream, from->tid, false);
    }

    // A session leaves its call: its watches and its share end with it, and the channel hears who
    // is left.
    void leave_call(const std::shared_ptr<Session>& s) {
        // Loops over a copy, because `stop_watching` erases from the set itself.
        for (const uint32_t watched : std::set<uint32_t>(s->watching)) stop_watching(s, watched);
        if (!silent) end_stream(s);
        s->voice_stream = 0;
        // The channel is cleared before it is announced, so the one who leaves is not listed among
        // its members.
        if (auto was = std::exchange(s->voice_channel, std::nullopt); was && !silent) announce_channel(*was);
    }

    // {"t":"voice_state"} with the members of one channel, to every session (when announcing): the
    // members the server keeps there without a socket of their own, then the sessions in it. When
    // the call began is kept either way, for the state reply.
    void announce_channel(int64_t channel) {
        // Accounts with a live session in the channel. A kept member with the same tid is left out
        // below, so that the live entry, with its real stream id and mute state, stands for it.
        std::set<std::string> connected;
        for (auto& [id, s] : sessions)
            if (!s->closed && s->voice_channel == channel) connected.insert(s->tid);
        Json members = Json::array();
        std::optional<int64_t> since;
        if (residents) {
            const Json kept = residents(channel);
            if (kept.contains("since") && kept["since"].is_number_integer())
                since = kept["since"].get<int64_t>();
            if (kept.contains("members") && kept["members"].is_array())
                for (const Json& m : kept["members"])
                    if (!(m.contains("tid") && m["tid"].is_string() &&
                          connected.contains(m["tid"].get<std::string>())))
                        members.push_back(m);
        }
        for (auto& [id, s] : sessions) {
            if (s->closed || s->voice_channel != channel) continue;
            // The tid stands in for login and display until the brief supplies them. Entries are
            // per session: an account that joined from two connections appears twice, with
            // different stream ids.
            Json m{{"tid", s->tid}, {"login", s->tid}, {"display", s->tid}, {"avatar", nullptr}};
            if (member_brief) {
                const Json b = member_brief(s->tid);
                for (const char* key : {"login", "display", "avatar"})
                    if (b.contains(key)) m[key] = b[key];
            }
            m["stream_id"] = s->voice_stream;
            m["muted"] = s->voice_muted;
            members.push_back(std::move(m));
        }
        // Wall clock milliseconds, as they go out to clients, unlike the steady clock used for the
        // logs.
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        // The call's time runs from its first member on: a mute or a second join does not restart it.
        if (members.empty()) {
            // An emptied channel forgets its start, so the next join begins a new call.
            channel_since.erase(channel);
        } else if (since) {
            // A start given with the kept members overrides the one the hub noted.
            channel_since[channel] = *since;
        } else {
            // Leaves an existing entry alone: with joins at 5000 and 9000 the start stays 5000.
            channel_since.try_emplace(channel, now);
        }
        if (!announce_voice) return;
        Json event{{"t", "voice_state"}, {"now", now}};
        event["channels"][std::to_string(channel)] = members;
        event["since"] = Json::object();
        // An empty channel is still sent, with an empty member list, but has no start to give.
        if (!members.empty()) event["since"][std::to_string(channel)] = channel_since[channel];
        const std::string text = event.dump();
        for (auto& [id, s] : sessions) s->push({false, text});
    }

    // Handles one message to its end without suspending, so no other strand work sees a half-made
    // change. A ping goes to its own log and not to the text log. Text that is not a JSON object
    // is counted and logged, and then matches no branch.
    void deliver(const std::shared_ptr<Session>& from, bool binary, std::string data) {
        if (!binary) {
            observe([&] { ++text_count; });
            Json j = Json::parse(data, nullptr, false);
            const std::string t =
                j.is_object() && j.contains("t") && j["t"].is_string() ? j["t"].get<std::string>() : "";
            if (t == "ping") {
                observe([&] { pings.push_back(Clock::now()); });
                if (answer_pings && !silent && pong_delay.count() > 0) {
                    // The handler holds the timer, which would otherwise be destroyed, and its
                    // wait cancelled, at the end of this block. Each ping has its own timer, so
                    // several pongs can be on their way at once. Built on the strand, it also
                    // completes there.
                    auto timer = std::make_shared<asio::steady_timer>(strand, pong_delay);
                    timer->async_wait([timer, from](const beast::error_code& ec) {
                        if (!ec && !from->closed) from->push({false, R"({"t":"pong"})"});
                    });
                } else if (answer_pings && !silent) {
                    from->push({false, R"({"t":"pong"})"});
                }
                return;
            }
            observe([&] { text_log.push_back({from->id, data, Clock::now()}); });
            if (t == "join_voice") {
                // Without an integer channel_id the session joins channel 0.
                int64_t channel = j.contains("channel_id") && j["channel_id"].is_number_integer()
                                      ? j["channel_id"].get<int64_t>()
                                      : 0;
                from->voice_channel = channel;
                from->voice_stream = next_voice_stream++;
                Json reply;
                reply["t"] = "voice_joined";
                reply["channel_id"] = channel;
                reply["stream_id"] = from->voice_stream;
                // Queued ahead of the announcement, so the joiner knows its own stream id before
                // it sees itself in a member list.
                if (!silent) from->push({false, reply.dump()});
                if (!silent) announce_channel(channel);
            } else if (t == "media_start") {
                if (!silent && confirm_shares) start_stream(from, j);
            } else if (t == "media_stop") {
                // The id must match the current share, so a late stop for an earlier one cannot
                // end its successor.
                if (!silent && j.contains("stream_id") && j["stream_id"] == from->screen_stream)
                    end_stream(from);
            } else if (t == "watch") {
                // The owner of the stream is asked for a keyframe, as the watcher starts; a watcher
                // new to the stream is announced (a repeated watch only changes its layer).
                for (auto& [id, s] : sessions) {
                    if (silent || s->screen_stream == 0 || !j.contains("stream_id") ||
                        j["stream_id"] != s->screen_stream)
                        continue;
                    s->push({false, Json{{"t", "keyframe_req"}, {"stream_id", s->screen_stream}}.dump()});
                    // The owner watching its own stream is asked for a keyframe but is not counted
                    // as a viewer.
                    if (s != from && from->watching.insert(s->screen_stream).second)
                        announce_viewers(s->screen_stream, from->tid, true);
                    break;
                }
            } else if (t == "unwatch") {
                // The parser stores non-negative integers as unsigned, so a negative id is ignored
                // here.
                if (j.contains("stream_id") && j["stream_id"].is_number_unsigned())
                    stop_watching(from, j["stream_id"].get<uint32_t>());
            } else if (t == "leave_voice") {
                leave_call(from);
            } else if (t == "speaking") {
                // Everyone sees who speaks in a channel, as the channel list and the stage show it.
                if (!silent && from->voice_channel && j.contains("level") && j["level"].is_number()) {
                    // Serialised once and sent to all other sessions, whether or not they are in
                    // the channel; the speaker gets no echo.
                    const std::string text = Json{{"t", "speaking"},
                                                  {"channel_id", *from->voice_channel},
                                                  {"tid", from->tid},
                                                  {"level", j["level"]}}
                                                 .dump();
                    for (auto& [id, s] : sessions)
                        if (s != from && !s->closed) s->push({false, text});
                }
            } else if (t == "muted") {
                // A missing or non-boolean value means unmuted. The flag is kept outside a call
                // too, so a later join shows it.
                from->voice_muted = j.contains("muted") && j["muted"].is_boolean() && j["muted"].get<bool>();
                if (from->voice_channel && !silent) announce_channel(*from->voice_channel);
            } else if (on_text && !silent && j.is_object()) {
                // Gets only objects whose "t" none of the branches above took, and runs on the
                // strand.
                on_text(from->tid, from->id, j);
            }
            // The messages that can alter the snapshot. It is published after the branch has run,
            // so it holds the new state; frequent ones such as speaking do not rebuild it.
            static const std::set<std::string> call_changes{
                "join_voice", "leave_voice", "muted", "media_start", "media_stop", "watch", "unwatch"};
            if (call_changes.contains(t)) publish_calls();
            return;
        }
        // Counted before the check below, so media that is not relayed shows up as well.
        observe([&] {
            ++binary_count;
            binary_at.push_back(Clock::now());
        });
        // The relay: media of a voice member goes to every other member of its channel.
        if (!from->voice_channel || silent) return;
        // The check above is needed for this comparison: two sessions outside a call both have an
        // empty channel, and those compare equal.
        for (auto& [id, s] : sessions) {
            if (s != from && s->voice_channel == from->voice_channel) s->push({true, data});
        }
    }

    // Reads until the first error, then takes the session out of its call. It keeps no reference
    // to the hub itself: `run` holds one and cannot finish before `closed` is set here.
    awaitable<void> reader(std::shared_ptr<WsPort> ws, std::shared_ptr<Session> s) {
        beast::flat_buffer buf;
        asio::steady_timer pause(strand);
        for (;;) {
            // Pausing works between reads: one already waiting when `reading` goes off still
            // completes and is delivered. The flag wakes nobody, hence the short polling.
            // `stopped` ends a pause so that a closing hub does not hang on it.
            if (!reading && !stopped) {
                observe([&] { ++paused_readers; });
                while (!reading && !stopped) {
                    pause.expires_after(std::chrono::milliseconds(2));
                    beast::error_code pec;
                    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, pec));
                }
                observe([&] { --paused_readers; });
            }
            const beast::error_code ec = co_await ws->read(buf);
            if (ec) break;
            std::string data = beast::buffers_to_string(buf.cdata());
            // The buffer is reused, and the next read would otherwise append to this message.
            buf.consume(buf.size());
            deliver(s, !ws->got_text(), std::move(data));
        }
        // Set before `leave_call`, so that the lists it sends no longer count this session. The
        // cancel does not resume `run` at once: it has to wait for the strand, and by then the
        // call state is tidy.
        s->closed = true;
        s->wake.cancel();
        leave_call(s);
        publish_calls();
    }

    // The whole life of a connection: register, shake hands, start the reader, send until an
    // ending or an error, close, wait for the reader, unregister. All sending goes through here,
    // one message at a time, as Beast allows only one write in flight.
    awaitable<void> run(std::shared_ptr<WsPort> ws, HttpRequest request, std::string tid) {
        auto self = shared_from_this();
        beast::error_code ec;
        // Taken in before the handshake's answer goes out: the client counts itself connected once
        // that answer comes, and what is sent from then on waits in the queue rather than being lost.
        auto s = std::make_shared<Session>(strand);
        s->id = next_session++;
        s->tid = tid;
        sessions[s->id] = s;
        ec = co_await ws->accept(request);
        // `stopped` may have changed during the handshake. Leaving before the records below are
        // touched keeps the open count balanced, as the matching decrement is never reached.
        if (ec || stopped) {
            sessions.erase(s->id);
            co_return;
        }
        bool first = false;
        observe([&] {
            connect_log.push_back({s->id, std::string(request.target()), tid, Clock::now()});
            ++open_count;
            // Checked before the insert: of two connections of one account, only the first to open
            // reports true.
            first = !open_tids.contains(tid);
            open_tids.insert(tid);
        });
        // Called after the lock is released, so the callback may use getters such as `connected`.
        if (on_session && !silent) on_session(tid, s->id, true, first);
        switch (on_open) {
            case WsOnOpen::Keep:
                break;
            case WsOnOpen::CloseWithCode:
                // Takes effect before anything queued is sent, since the loop below looks at `end`
                // first.
                s->finish(std::optional<uint16_t>(on_open_code));
                break;
            case WsOnOpen::CloseWithoutCode:
                s->finish(std::optional<uint16_t>());
                break;
            case WsOnOpen::Drop:
                s->finish(std::monostate{});
                break;
        }
        // Started even when an ending is already set, because only the reader sets `closed`, on
        // which the last wait here depends.
        asio::co_spawn(strand, reader(ws, s), asio::detached);

        while (!s->closed) {
            if (s->end) break;
            if (s->queue.empty()) {
                // The cancel arrives as an error in `ec`, which is ignored; the loop looks again
                // at what changed.
                s->wake.expires_at(Clock::time_point::max());
                co_await s->wake.async_wait(asio::redirect_error(use_awaitable, ec));
                continue;
            }
            // Moved out first: the bytes must stay in place until the write ends, while handlers
            // may add to the queue meanwhile.
            Outgoing out = std::move(s->queue.front());
            s->queue.pop_front();
            if (silent) continue;
            ec = co_await ws->write(out.binary, asio::buffer(out.data));
            if (ec) break;
        }
        // A drop, or a connection the reader has already seen end, skips the close handshake.
        if (s->end && !s->closed) {
            if (auto* code = std::get_if<std::optional<uint16_t>>(&*s->end)) {
                websocket::close_reason reason;
                // Without a code the reason keeps its default, and the close frame carries none.
                if (*code) reason.code = **code;
                ec = co_await ws->close(reason);
            }
        }
        // Makes the reader's pending read fail, which leads it to set `closed`. A paused reader
        // gets there once reading resumes or the hub stops.
        ws->close_socket();
        // A loop, because a push or a finish also wakes the timer.
        while (!s->closed) {
            s->wake.expires_at(Clock::time_point::max());
            co_await s->wake.async_wait(asio::redirect_error(use_awaitable, ec));
        }
        sessions.erase(s->id);
        bool last = false;
        observe([&] {
            --open_count;
            // Erases through the iterator to remove one entry; erasing by value would remove the
            // account's other connections too.
            if (auto it = open_tids.find(s->tid); it != open_tids.end()) open_tids.erase(it);
            last = !open_tids.contains(s->tid);
        });
        if (on_session && !silent) on_session(s->tid, s->id, false, last);
    }

    void start(std::shared_ptr<WsPort> ws, HttpRequest request, std::string tid) {
        asio::co_spawn(strand, run(std::move(ws), std::move(request), std::move(tid)), asio::detached);
    }

    // Posts even when called on the strand, so a callback that sends something cannot disturb the
    // handler it runs in. The shared pointer keeps the hub's state alive until the work has run.
    template <class F>
    void on_strand(F f) {
        asio::post(strand, [self = shared_from_this(), f = std::move(f)]() mutable { f(*self); });
    }
};

WsHub::WsHub(asio::io_context& ioc) : impl_(std::make_shared<Impl>(ioc.get_executor())) {}

// Only asks for the closing and does not wait for it; the sessions end as the io_context goes on
// running.
WsHub::~WsHub() {
    close_all();
}

void WsHub::accept(WsUpgrade upgrade) {
    // Turns whichever stream type the upgrade holds into a port, so the rest of the hub has one
    // type to deal with.
    std::visit(
        [&](auto& stream) {
            impl_->start(make_ws_port(std::move(stream)), std::move(upgrade.request), std::move(upgrade.tid));
        },
        upgrade.stream);
}

void WsHub::broadcast(const nlohmann::ordered_json& event) {
    send_raw_text(event.dump());
}

// Reaches every session of the account, and does nothing when it has none. The text is made before
// posting, so the event need not outlive the call.
void WsHub::send_to(const std::string& tid, const nlohmann::ordered_json& event) {
    impl_->on_strand([tid, text = event.dump()](Impl& d) {
        for (auto& [id, s] : d.sessions)
            if (s->tid == tid) s->push({false, text});
    });
}

// The set makes repeated tids harmless: each session gets the event once. Session ids start at 1,
// so an `except` of 0 leaves nobody out.
void WsHub::send_to_each(const std::vector<std::string>& tids, const nlohmann::ordered_json& event,
                         uint64_t except) {
    impl_->on_strand(
        [who = std::set<std::string>(tids.begin(), tids.end()), text = event.dump(), except](Impl& d) {
            for (auto& [id, s] : d.sessions)
                if (id != except && who.contains(s->tid)) s->push({false, text});
        });
}

void WsHub::send_to_session(uint64_t session, const nlohmann::ordered_json& event) {
    impl_->on_strand([session, text = event.dump()](Impl& d) {
        // An id whose session has ended is ignored; ids are not handed out again.
        if (auto it = d.sessions.find(session); it != d.sessions.end()) it->second->push({false, text});
    });
}

// The callback runs on the strand with the tid, the session id, whether it opened, and whether it
// is the account's first (on opening) or last (on closing) connection.
void WsHub::set_on_session(std::function<void(const std::string&, uint64_t, bool, bool)> on_session) {
    impl_->on_strand([f = std::move(on_session)](Impl& d) mutable { d.on_session = std::move(f); });
}

void WsHub::set_on_text(std::function<void(const std::string&, uint64_t, const Json&)> on_text) {
    impl_->on_strand([f = std::move(on_text)](Impl& d) mutable { d.on_text = std::move(f); });
}

// 1001 is the protocol's "going away". Besides closing the present sessions, `stopped` turns away
// those still in their handshake, so `reopen` must come before the hub takes any again.
void WsHub::close_all() {
    impl_->on_strand([](Impl& d) {
        d.stopped = true;
        for (auto& [id, s] : d.sessions) s->finish(std::optional<uint16_t>(uint16_t(1001)));
    });
}

void WsHub::reopen() {
    impl_->on_strand([](Impl& d) { d.stopped = false; });
}

void WsHub::send_raw_text(const std::string& text) {
    impl_->on_strand([text](Impl& d) {
        for (auto& [id, s] : d.sessions) s->push({false, text});
    });
}

void WsHub::send_raw_text_repeated(const std::string& text, size_t count) {
    // One piece of strand work, so the copies stand together in each queue with no other message
    // between them.
    impl_->on_strand([text, count](Impl& d) {
        for (auto& [id, s] : d.sessions)
            for (size_t i = 0; i < count; ++i) s->push({false, text});
    });
}

void WsHub::send_binary(const std::vector<uint8_t>& bytes) {
    impl_->on_strand([data = std::string(bytes.begin(), bytes.end())](Impl& d) {
        for (auto& [id, s] : d.sessions) s->push({true, data});
    });
}

void WsHub::set_answer_pings(bool on) {
    impl_->on_strand([on](Impl& d) { d.answer_pings = on; });
}

void WsHub::set_reading(bool on) {
    impl_->on_strand([on](Impl& d) { d.reading = on; });
}

void WsHub::set_pong_delay(std::chrono::milliseconds delay) {
    impl_->on_strand([delay](Impl& d) { d.pong_delay = delay; });
}

// Replaces the name lookup as well, even when switching off; an empty one makes the tid serve as
// the name. Nothing is announced until the next change in a channel.
void WsHub::set_announce_voice(bool on, std::function<Json(const std::string&)> brief) {
    impl_->on_strand([on, brief = std::move(brief)](Impl& d) mutable {
        d.announce_voice = on;
        d.member_brief = std::move(brief);
    });
}

void WsHub::set_voice_residents(std::function<Json(int64_t channel)> residents) {
    impl_->on_strand(
        [residents = std::move(residents)](Impl& d) mutable { d.residents = std::move(residents); });
}

void WsHub::set_silent(bool on) {
    impl_->on_strand([on](Impl& d) { d.silent = on; });
}

void WsHub::set_confirm_shares(bool on) {
    impl_->on_strand([on](Impl& d) { d.confirm_shares = on; });
}

// Affects sessions whose handshake ends later, not those already open; the code matters for
// CloseWithCode only.
void WsHub::set_on_open(WsOnOpen action, uint16_t close_code) {
    impl_->on_strand([action, close_code](Impl& d) {
        d.on_open = action;
        d.on_open_code = close_code;
    });
}

// Leaves `stopped` alone, so clients can connect again at once.
void WsHub::close_sessions(std::optional<uint16_t> code) {
    impl_->on_strand([code](Impl& d) {
        for (auto& [id, s] : d.sessions) s->finish(code);
    });
}

void WsHub::drop_sessions() {
    impl_->on_strand([](Impl& d) {
        for (auto& [id, s] : d.sessions) s->finish(std::monostate{});
    });
}

// The calls as last published; a message still on its way to the strand is not in them yet.
WsCalls WsHub::calls() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->calls_seen;
}

std::vector<WsConnectRecord> WsHub::connects() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connect_log;
}

std::vector<WsTextRecord> WsHub::texts() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->text_log;
}

std::vector<Clock::time_point> WsHub::ping_times() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->pings;
}

uint64_t WsHub::binary_received() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->binary_count;
}

size_t WsHub::paused_readers() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->paused_readers;
}

uint64_t WsHub::texts_received() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->text_count;
}

std::vector<Clock::time_point> WsHub::binary_times() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->binary_at;
}

size_t WsHub::open_sessions() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->open_count;
}

bool WsHub::connected(const std::string& tid) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->open_tids.contains(tid);
}

std::set<std::string> WsHub::connected_tids() const {
    std::lock_guard lock(impl_->mutex);
    return {impl_->open_tids.begin(), impl_->open_tids.end()};
}

// Clears what accumulates and keeps what describes the present: the open sessions, the paused
// readers and the calls. Resetting those would upset later decrements.
void WsHub::clear_records() {
    std::lock_guard lock(impl_->mutex);
    impl_->connect_log.clear();
    impl_->text_log.clear();
    impl_->pings.clear();
    impl_->binary_count = 0;
    impl_->binary_at.clear();
    impl_->text_count = 0;
}

// Runs `pred` without the lock, because it may call getters that take it. It is tested before the
// deadline, so a timeout of zero still gives one try.
bool WsHub::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const {
    const auto until = Clock::now() + timeout;
    std::unique_lock lock(impl_->mutex);
    while (true) {
        lock.unlock();
        if (pred()) return true;
        lock.lock();
        if (Clock::now() >= until) return false;
        // A notification sent while `pred` runs is missed, so each wait lasts 20 ms at most, or
        // less near the deadline: with 7 ms left it waits 7.
        impl_->cv.wait_for(lock,
                           std::min<Clock::duration>(std::chrono::milliseconds(20), until - Clock::now()));
    }
}

}  // namespace vdrm_test
