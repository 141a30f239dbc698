#pragma once

// How media leave and enter the connection. The connection holds these and knows nothing of the
// voice engine, the screen share or the watch helpers behind them; they know nothing of the
// connection. Every call comes from the connection's thread, is quick and never blocks.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tamvex {

// Why the connection lets a media end go: it was replaced or removed, or the link was lost.
enum class MediaEnd : std::uint8_t { Detached, LinkLost };

// Media the connection sends: whole media packets, counted by their kind.
class MediaSource {
  public:
    virtual ~MediaSource() = default;

    // Still sending; a source that is not is skipped and not reported as running when the link is lost.
    virtual bool sending() const = 0;
    // Called when the connection first meets this source: a packet queued for it calls `wake`.
    virtual void set_waker(std::function<void()> wake) = 0;
    // One turn of the connection: `begin_turn`, then `next_packet` until it has none. The source
    // keeps its own share of a turn; `more_waiting` after the turn says the next must not wait.
    virtual void begin_turn() = 0;
    virtual std::optional<std::vector<std::uint8_t>> next_packet() = 0;
    virtual bool more_waiting() const = 0;
    // Large writes: the socket's send timeout is the long one while this holds.
    virtual bool long_writes() const { return false; }
    // A source that needs its own duplicate of the socket (to cut the link itself) gets one;
    // `fd` is -1 when none could be made. The source owns the descriptor.
    virtual bool wants_socket_copy() const { return false; }
    virtual void take_socket_copy(int /*fd*/) {}
    virtual void end_sending(MediaEnd why) = 0;
};

// Media the connection hands on: whole media packets of the kinds it routes to this sink.
class MediaSink {
  public:
    virtual ~MediaSink() = default;
    virtual bool receiving() const = 0;
    virtual void deliver(std::span<const std::uint8_t> packet) = 0;
};

// The voice: its packets go out, the members' packets (and a watched stream's sound) come in, and
// a control message (JSON text) that the voice loop left for the connection to send goes out too.
class VoicePort : public MediaSource, public MediaSink {
  public:
    virtual std::optional<std::string> pending_message() { return std::nullopt; }
};

// A watched stream: its video packets come in; its sound is played through the voice under
// `audio_id`; it asks for its layer again with a control message.
class StreamSink : public MediaSink {
  public:
    virtual std::uint32_t stream_id() const = 0;
    virtual std::uint32_t audio_id() const = 0;
    // The control message (JSON text) to send now, if the stream wants one.
    virtual std::optional<std::string> pending_request() = 0;
    virtual void end_receiving(MediaEnd why) = 0;
};

// What the voice engine needs of the connection: where its port goes and where its messages go.
// The connection hands one out (`Connection::voice_link`), so the engine never includes it.
struct VoiceLink {
    std::function<void(std::shared_ptr<VoicePort>)> set_voice;
    std::function<void(const nlohmann::ordered_json&)> send_json;
};

}  // namespace tamvex
