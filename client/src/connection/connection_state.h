#pragma once

// The state a Connection shares with its thread; private to this module.

#include "connection/connection.h"

#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>

namespace tamvex::detail {

struct ConnShared {
    std::mutex outgoing_mutex;
    std::deque<std::string> outgoing;
    bool outgoing_closed = false;  // the thread has ended: nobody will send these

    std::atomic<bool> closing{false};
    std::atomic<bool> reset_requested{false};
    std::atomic<uint32_t> current_watch{0};
    std::atomic<bool> thread_running{false};

    std::mutex voice_mutex;
    std::shared_ptr<VoicePort> voice_slot;

    std::mutex screen_mutex;
    std::shared_ptr<MediaSource> screen_slot;

    std::mutex watches_mutex;
    std::unordered_map<uint32_t, std::shared_ptr<StreamSink>> watches;

    mutable std::mutex stats_mutex;
    ConnStats stats;

    InputDrops drops;

    // Ends the session loop's wait: set by a running session, called by whoever queues work for it.
    std::atomic<bool> work_queued{false};
    std::mutex waker_mutex;
    std::function<void()> waker;

    void wake() {
        work_queued.store(true);
        std::lock_guard lock(waker_mutex);
        if (waker) waker();
    }
    void set_waker(std::function<void()> w) {
        std::lock_guard lock(waker_mutex);
        waker = std::move(w);
    }

    std::deque<std::string> take_outgoing() {
        std::lock_guard lock(outgoing_mutex);
        std::deque<std::string> out;
        out.swap(outgoing);
        return out;
    }
    void close_outgoing() {
        std::lock_guard lock(outgoing_mutex);
        outgoing_closed = true;
        outgoing.clear();
    }
};

// The body of the "tamvex-ws" thread.
void websocket_thread_main(std::shared_ptr<ConnShared> shared, std::string base, std::string token,
                           SessionEventSender events, ConnectionOptions options);

}  // namespace tamvex::detail
