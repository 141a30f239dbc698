/*
 * Starts the connection thread and hands it work through one ConnShared, which the thread and all
 * copies of a Connection hold together. A caller changes a queue, slot or flag, under that item's
 * own mutex or atomically, and where the session loop has to notice, calls wake afterwards.
 * Statistics go through their mutex without waking anyone.
 */
#include "connection/connection.h"

#include "connection/connection_state.h"
#include "crash/crash_hook.h"
#include "diagnostics/diagnostics.h"
#include "incident/incident.h"

#include <system_error>
#include <thread>

namespace tamvex {

namespace {

// std::thread reports a failed start by throwing std::system_error, which becomes false here. The
// thread is detached and never joined, so the body must own everything it uses.
bool spawn_detached(std::function<void()> body) {
    try {
        std::thread t(std::move(body));
        t.detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

Connection Connection::start(std::string base_address, std::string token, SessionEventSender events,
                             ConnectionOptions options) {
    auto shared = std::make_shared<detail::ConnShared>();
    // Copied out before the lambda below moves `options` away.
    auto spawn = options.spawn_thread ? options.spawn_thread : spawn_detached;
    // Set before the spawn, so the flag is already true when the body starts running.
    shared->thread_running.store(true);
    // `events` is copied, not moved, because the failure branch below still sends through it.
    // Holding `shared` keeps the state alive after the last Connection copy is gone.
    bool started = spawn([shared, base = std::move(base_address), token = std::move(token), events,
                          options = std::move(options)]() mutable {
        // Guarded however the thread was started: a fault is reported, never silent.
        run_thread_guarded("tamvex-ws", [&] {
            detail::websocket_thread_main(shared, std::move(base), std::move(token), std::move(events),
                                          std::move(options));
        });
    });
    if (!started) {
        // Without the thread the link never comes up; say so rather than leave the user waiting.
        shared->thread_running.store(false);
        // Empties the queue and makes later send_json calls return at once, so messages do not
        // pile up with no thread to take them.
        shared->close_outgoing();
        journal_event("ws_other_error");
        append_incident("ws_connect_failed", {{"attempt", 0}, {"error_class", "ws_other_error"}});
        SessionEvent::ConnectionLost lost;
        lost.reason = "не удалось запустить поток соединения";
        lost.error_class = "ws_other_error";
        events.send(std::move(lost));
    }
    return Connection(std::move(shared));
}

void Connection::send_json(const nlohmann::ordered_json& value) const {
    // Invalid UTF-8 is replaced, where the default handler would throw. Serialising before taking
    // the lock keeps the queue's mutex held only briefly.
    std::string text = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    {
        std::lock_guard lock(shared_->outgoing_mutex);
        // Checked under the mutex close_outgoing takes, so nothing can be queued after it has
        // cleared the queue.
        if (shared_->outgoing_closed) return;
        shared_->outgoing.push_back(std::move(text));
    }
    shared_->wake();
}

VoiceLink Connection::voice_link() const {
    // Each callback holds its own copy of the connection, so the shared state lives at least as
    // long as the link.
    return {[c = *this](std::shared_ptr<VoicePort> port) { c.set_voice(std::move(port)); },
            [c = *this](const nlohmann::ordered_json& value) { c.send_json(value); }};
}

void Connection::set_voice(std::shared_ptr<VoicePort> port) const {
    // Declared outside the locked block, so that if this is the last reference the old port is
    // destroyed after the mutex is released.
    std::shared_ptr<VoicePort> old;
    {
        std::lock_guard lock(shared_->voice_mutex);
        old = std::exchange(shared_->voice_slot, std::move(port));
        // Runs with voice_mutex held: an end_sending that called set_voice on the same thread
        // would deadlock.
        if (old) old->end_sending(MediaEnd::Detached);
    }
    shared_->wake();  // the read wait depends on the engine
}

void Connection::set_share(std::shared_ptr<MediaSource> share) const {
    std::shared_ptr<MediaSource> old;
    {
        std::lock_guard lock(shared_->screen_mutex);
        old = std::exchange(shared_->screen_slot, std::move(share));
    }
    shared_->wake();
    // Unlike in set_voice, the old share is told after its mutex is released.
    if (old) old->end_sending(MediaEnd::Detached);
}

void Connection::add_watch(std::shared_ptr<StreamSink> stream) const {
    if (!stream) return;
    // Read first, since the pointer is moved into the map below.
    const uint32_t id = stream->stream_id();
    shared_->current_watch.store(id);
    {
        std::lock_guard lock(shared_->watches_mutex);
        shared_->watches[id] = std::move(stream);
    }
    shared_->wake();
}

void Connection::stop_watch(uint32_t stream_id) const {
    std::lock_guard lock(shared_->watches_mutex);
    auto it = shared_->watches.find(stream_id);
    if (it == shared_->watches.end()) return;
    // The stream is told before it is erased and under watches_mutex, so end_receiving must not
    // call add_watch or stop_watch on this connection. An unknown id has already returned.
    it->second->end_receiving(MediaEnd::Detached);
    shared_->watches.erase(it);
}

void Connection::stop_all_media() const {
    {
        std::lock_guard lock(shared_->watches_mutex);
        for (auto& [id, r] : shared_->watches) r->end_receiving(MediaEnd::Detached);
        shared_->watches.clear();
    }
    shared_->current_watch.store(0);
    // The mutexes are taken one after another, never nested. `closing` is set only once the media
    // ends are detached, and the last wake is needed because the earlier ones came before that
    // flag.
    set_share(nullptr);
    set_voice(nullptr);
    shared_->closing.store(true);
    shared_->wake();
}

void Connection::request_reset() const {
    shared_->reset_requested.store(true);
    shared_->wake();
}

void Connection::with_stats(const std::function<void(ConnStats&)>& fn) const {
    std::lock_guard lock(shared_->stats_mutex);
    // `fn` must not call with_stats, stats_snapshot or update_rates of the same connection: the
    // mutex is not recursive.
    fn(shared_->stats);
}

ConnStatsSnapshot Connection::stats_snapshot() const {
    std::lock_guard lock(shared_->stats_mutex);
    return shared_->stats.snapshot();
}

void Connection::update_rates() const {
    std::lock_guard lock(shared_->stats_mutex);
    shared_->stats.update_rates();
}

uint32_t Connection::current_watch() const {
    return shared_->current_watch.load();
}
bool Connection::closing() const {
    return shared_->closing.load();
}
bool Connection::thread_running() const {
    return shared_->thread_running.load();
}
const InputDrops& Connection::drops() const {
    // Readable without a lock because the counters are atomic; the reference is valid only while
    // something still holds the shared state.
    return shared_->drops;
}

}  // namespace tamvex
