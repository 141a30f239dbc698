#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tamvex {

// What background threads tell the application view. New kinds are added to `Kind` as the
// subsystems that post them arrive.
struct SessionEvent {
    struct Connected {};
    struct ConnectionLost {
        std::optional<uint64_t> last_rtt_ms;
        std::string reason;
        std::string error_class;
        uint64_t elapsed_ms = 0;  // since the attempt started
        uint64_t tx_total = 0;
        uint64_t rx_total = 0;
        std::optional<uint16_t> close_code;
        bool voice = false;
        bool screen = false;
        bool watch = false;
        // The client reset the link itself, having already told the user why.
        bool asked_by_client = false;
    };
    // The server refused the WebSocket handshake as unauthorised: the token is no longer valid. The
    // connection has stopped and does not retry.
    struct SessionExpired {};
    struct RoundTrip {
        uint64_t ms = 0;
    };
    struct ServerMessage {
        nlohmann::ordered_json value;
    };

    // Voice engine. `session` is the voice session number the event belongs to; events of another
    // session are stale.
    struct VoiceFailed {
        std::string text;
        uint32_t session = 0;
    };
    struct MicFailed {
        std::string text;
        uint64_t send_generation = 0;
        uint32_t session = 0;
    };
    struct OutputFallback {
        std::string failed_id;
        std::string previous_id;  // empty: the system default device
        std::string text;
        uint32_t session = 0;
    };
    struct SpeakingLevel {
        uint32_t session = 0;
        float level = 0;
    };
    // Something the user should know while voice goes on (noise suppression unavailable).
    struct VoiceNotice {
        std::string text;
        uint32_t session = 0;
    };

    // Own screen share (`screen` is the screen session id).
    struct CaptureStarted {
        nlohmann::ordered_json start;  // the helper's start message: "codec", "width", "height", ...
        uint64_t screen = 0;
    };
    struct PreviewReady {
        uint64_t screen = 0;
    };
    struct CaptureAudioUnavailable {
        std::string text;
        uint64_t screen = 0;
    };
    struct CaptureEnded {
        std::string reason;
        uint64_t screen = 0;
        // The helper's own exit code when it ended by itself (negative: killed by that signal).
        std::optional<int> exit_code;
    };

    // Watched streams (`receiver` is the watch receiver id).
    struct WatchFrame {
        uint64_t receiver = 0;
    };
    struct WatchEnded {
        std::string reason;
        uint64_t receiver = 0;
    };

    struct MetricsLoaded {
        nlohmann::ordered_json reply;
    };
    // A window picker thumbnail: 32-bit BGRA rows, at most 320x180.
    struct Thumbnail {
        uint64_t window = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        std::vector<uint8_t> bgra;
    };
    struct WindowThumbnails {
        std::vector<Thumbnail> thumbnails;
    };

    enum class HotkeyAction : uint8_t { ToggleMute = 0, ToggleDeafen = 1, PushToTalkDown = 2, PushToTalkUp = 3 };
    struct Hotkey {
        HotkeyAction action = HotkeyAction::ToggleMute;
    };
    // A voice hotkey the system would not give the client (another program holds it), in words.
    struct HotkeyRefused {
        std::string text;
    };

    using Kind = std::variant<Connected, ConnectionLost, RoundTrip, ServerMessage, VoiceFailed, MicFailed,
                              OutputFallback, SpeakingLevel, VoiceNotice, CaptureStarted, PreviewReady,
                              CaptureAudioUnavailable, CaptureEnded, WatchFrame, WatchEnded, MetricsLoaded,
                              WindowThumbnails, Hotkey, SessionExpired, HotkeyRefused>;
    Kind kind;
    // The link that sent it (`SessionEventSender::for_link`), 0 from any other sender.
    std::uint64_t link = 0;
    // When it was queued, if it waited for a step instead of waking the UI thread.
    std::optional<std::chrono::steady_clock::time_point> held_since;

    template <class T>
    requires std::is_constructible_v<Kind, T&&> SessionEvent(T&& v) : kind(std::forward<T>(v)) {}

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(kind);
    }
    template <class T>
    const T* get() const {
        return std::get_if<T>(&kind);
    }
};

namespace detail {
struct SessionChannelState;
}

// Sending side of the session-event channel; cheap to copy, usable from any thread.
class SessionEventSender {
  public:
    SessionEventSender() = default;
    // Never blocks; false when the receiving side is gone (the event is dropped).
    bool send(SessionEvent event) const;
    // An event that only the UI thread's next step draws (a member's speaking level): while such a
    // step is due (`SessionEventReceiver::set_step_due`) it waits for it, stamped, without a wake.
    bool send_for_step(SessionEvent event) const;
    bool is_closed() const;
    // A copy that marks every event it sends as the given link's.
    SessionEventSender for_link(std::uint64_t link) const;

  private:
    bool queue(SessionEvent event, bool for_step) const;
    friend struct SessionChannel;
    explicit SessionEventSender(std::shared_ptr<detail::SessionChannelState> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::SessionChannelState> state_;
    std::uint64_t link_ = 0;
};

// Receiving side; owned by the UI thread. Destroying it closes the channel.
class SessionEventReceiver {
  public:
    SessionEventReceiver() = default;
    ~SessionEventReceiver();
    SessionEventReceiver(SessionEventReceiver&&) noexcept = default;
    SessionEventReceiver& operator=(SessionEventReceiver&& other) noexcept;
    SessionEventReceiver(const SessionEventReceiver&) = delete;
    SessionEventReceiver& operator=(const SessionEventReceiver&) = delete;

    // Called (from the sending thread) once when the channel goes from drained to non-empty; the UI
    // side turns it into one queued call of its event loop.
    void set_wake(std::function<void()> wake);
    std::optional<SessionEvent> try_recv();
    // Everything queued now, oldest first; re-arms the wake.
    std::vector<SessionEvent> drain();
    // While a step of the UI thread that takes the queue itself comes soon, events sent for it wake
    // nothing; turned off, such an event left waiting gets its wake.
    void set_step_due(bool due);
    // For tests and benchmarks: waits up to `timeout` for one event.
    std::optional<SessionEvent> recv_for(std::chrono::milliseconds timeout);
    void close();

  private:
    friend struct SessionChannel;
    explicit SessionEventReceiver(std::shared_ptr<detail::SessionChannelState> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::SessionChannelState> state_;
};

struct SessionChannel {
    SessionEventSender sender;
    SessionEventReceiver receiver;
    static SessionChannel create();
};

}  // namespace tamvex
