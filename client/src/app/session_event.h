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
    };
    struct Rtt {
        uint64_t ms = 0;
    };
    struct ServerEvent {
        nlohmann::ordered_json value;
    };

    using Kind = std::variant<Connected, ConnectionLost, Rtt, ServerEvent>;
    Kind kind;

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
    bool is_closed() const;

  private:
    friend struct SessionChannel;
    explicit SessionEventSender(std::shared_ptr<detail::SessionChannelState> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::SessionChannelState> state_;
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
