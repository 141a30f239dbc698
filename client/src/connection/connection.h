#pragma once

#include "connection/conn_stats.h"
#include "connection/connection_options.h"
#include "events/session_event.h"
#include "media_packet/media_port.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tamvex {

// Incoming messages the session could not use.
struct InputDrops {
    std::atomic<uint64_t> malformed_json{0};
    std::atomic<uint64_t> too_deep{0};  // nested deeper than kMaxJsonTextDepth
    std::atomic<uint64_t> oversize{0};
    std::atomic<uint64_t> bad_length{0};
    std::atomic<uint64_t> unknown_kind{0};
};

namespace detail {
struct ConnShared;
}

// The WebSocket link shared by the application view and the connection thread. Copies share one state;
// every operation is safe from any thread and never blocks on the network.
class Connection {
  public:
    static Connection start(std::string base_address, std::string token, SessionEventSender events,
                            ConnectionOptions options = {});

    void send_json(const nlohmann::ordered_json& value) const;
    // The media ends the connection carries (media_packet/media_port.h). A replaced or removed end
    // is told so (`MediaEnd::Detached`); every end still held when the link is lost is told that.
    void set_voice(std::shared_ptr<VoicePort> port) const;
    // The voice engine's way in: set_voice and send_json of a copy of this connection.
    VoiceLink voice_link() const;
    // The own screen share (one at most).
    void set_share(std::shared_ptr<MediaSource> share) const;
    // A watched stream, by its stream id; the one added last is the current one, whose sound plays.
    void add_watch(std::shared_ptr<StreamSink> stream) const;
    void stop_watch(uint32_t stream_id) const;
    void stop_all_media() const;
    // Forces a reconnect at the session's next turn (or ends the next session at its first).
    void request_reset() const;

    // Runs `fn` on the statistics under their mutex.
    void with_stats(const std::function<void(ConnStats&)>& fn) const;
    ConnStatsSnapshot stats_snapshot() const;
    void update_rates() const;

    uint32_t current_watch() const;
    bool closing() const;
    bool thread_running() const;
    const InputDrops& drops() const;

    std::shared_ptr<detail::ConnShared> shared() const { return shared_; }

  private:
    explicit Connection(std::shared_ptr<detail::ConnShared> s) : shared_(std::move(s)) {}
    std::shared_ptr<detail::ConnShared> shared_;
};

}  // namespace tamvex
