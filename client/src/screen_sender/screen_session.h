#pragma once

#include "events/session_event.h"
#include "media_packet/media_port.h"
#include "screen_audio/stream_audio_queue.h"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamvex {

// Sizes, rates and bitrates of the main layer and the optional low layer (bitrates in bit/s).
struct StreamSettings {
    uint32_t low_layer = 0;  // 1 = a low-quality layer is encoded too
    uint32_t low_width = 0;
    uint32_t low_height = 0;
    uint32_t low_fps = 0;
    uint32_t low_bitrate = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 0;
    uint32_t bitrate = 0;
};

// Access units of one layer waiting for the connection. Small on purpose: a full queue is emptied,
// never grown, and the layer restarts at the next keyframe.
class VideoSendQueue {
  public:
    static constexpr size_t kMaxUnitBytes = 524288;
    static constexpr size_t kMaxUnits = 3;
    static constexpr size_t kMaxQueuedBytes = 1048576;

    using Clock = std::chrono::steady_clock;

    // True when a keyframe should be requested.
    bool push(bool keyframe, std::vector<uint8_t> unit);
    std::optional<std::pair<std::vector<uint8_t>, bool>> take();
    // Empties the queue; the layer waits for a keyframe. The overflow count is kept.
    void clear();
    // True (and the time noted) when at least 250 ms passed since the last keyframe request.
    bool keyframe_request_due(Clock::time_point now);

    uint32_t overflows() const;
    size_t size() const;
    bool waiting_for_keyframe() const;

  private:
    void empty_locked();
    mutable std::mutex mutex_;
    std::deque<std::pair<std::vector<uint8_t>, bool>> units_;
    size_t queued_bytes_ = 0;
    uint32_t overflows_ = 0;
    bool waiting_for_keyframe_ = true;
    Clock::time_point last_keyframe_request_ = Clock::now() - std::chrono::seconds(1);
};

// A preview of the share as the helper wrote it: rows top first, 4 bytes a pixel (B, G, R, A).
struct SharePreview {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bgra;
};

// The running capture helper process (owned by the session once the start has put it there).
struct HelperProcess {
    pid_t pid = -1;
};

// The one running screen share, shared by the UI thread, the capture reader, the connection thread
// and the emergency-stop thread. Each lock guards one field; no operation holds two at once except
// install_helper, which takes the helper lock before the helper-input lock.
class ScreenSession final : public MediaSource {
  public:
    using Clock = std::chrono::steady_clock;

    struct Params {
        StreamSettings settings;
        int64_t voice_channel_id = 0;
        uint64_t session_number = 0;
        std::shared_ptr<StreamAudioQueue> stream_audio;
        SessionEventSender events;
    };

    ScreenSession();
    explicit ScreenSession(Params params);
    ~ScreenSession() override;
    ScreenSession(const ScreenSession&) = delete;
    ScreenSession& operator=(const ScreenSession&) = delete;

    std::atomic<bool> active{true};
    const std::shared_ptr<StreamAudioQueue> audio;
    const StreamSettings settings;
    const int64_t voice_channel_id;
    const uint64_t session_number;
    const SessionEventSender events;

    VideoSendQueue main_queue;
    VideoSendQueue low_queue;
    std::atomic<uint32_t> keyframe_requests{0};

    // The connection's wake: a unit or a sound packet queued for it ends the connection's wait.
    void set_waker(std::function<void()> wake) override;

    void set_stream_ids(uint32_t main_id, uint32_t audio_id);
    void set_low_stream_id(uint32_t low_id);
    uint32_t main_stream_id() const { return main_id_.load(); }
    // The main id the server gave last. A connection loss forgets the main id, but the view still
    // lists the share's stream under this one until the reload after the reconnect.
    uint32_t announced_stream_id() const { return announced_id_.load(); }
    uint32_t low_stream_id() const { return low_id_.load(); }

    // What the capture reader does with a unit: dropped while the layer has no stream id.
    void push_main_access_unit(std::vector<uint8_t> access_unit, bool keyframe);
    void push_low_access_unit(std::vector<uint8_t> access_unit, bool keyframe);

    std::optional<std::vector<uint8_t>> next_main_video_packet();
    std::optional<std::vector<uint8_t>> next_low_video_packet();

    // One command byte to the helper; a failed write stops the share.
    bool send_helper_command(uint8_t command);
    // Command 10, at most once per 250 ms whoever asks.
    bool request_keyframe(Clock::time_point now = Clock::now());

    // The reader's side of the preview slot: true when the UI has not been told of one yet.
    bool store_preview(std::shared_ptr<const SharePreview> preview);
    std::shared_ptr<const SharePreview> take_preview();

    // Puts the started helper and its input pipe into the session while it is still active; false
    // (and nothing taken) when a stop came first.
    bool install_helper(HelperProcess helper, int input_fd);
    std::optional<HelperProcess> take_helper();

    bool needs_socket_clone() const;
    // Takes ownership of `fd` in every case; false when the share is no longer active.
    bool attach_socket_clone(int fd);
    void reset_transport();

    // The connection's side: a turn sends up to four sound packets, then one unit of each layer,
    // while the share is active; the share cuts the link itself through its socket copy.
    bool sending() const override { return active.load(); }
    void begin_turn() override;
    std::optional<std::vector<uint8_t>> next_packet() override;
    bool more_waiting() const override { return turn_more_; }
    bool long_writes() const override { return true; }
    bool wants_socket_copy() const override { return needs_socket_clone(); }
    void take_socket_copy(int fd) override;
    void end_sending(MediaEnd why) override;
    // Shuts the socket duplicate down in both directions and closes it; false when there was none.
    // The duplicate shares the connection's socket, so the connection's session ends too.
    bool shutdown_socket_clone();
    // The emergency key: cuts the connection and stops the share.
    void emergency_stop();

    // The one way to end a share; only the first call counts.
    void stop(std::string_view message, std::optional<int> helper_exit_code = std::nullopt);
    std::optional<std::string> stop_reason() const;
    std::optional<Clock::time_point> started_at() const;

  private:
    std::optional<std::vector<uint8_t>> next_video_packet(VideoSendQueue& queue, std::atomic<uint32_t>& id,
                                                          std::atomic<uint16_t>& seq);

    // The connection thread's place in its turn.
    enum class TurnStep : std::uint8_t { Audio, Main, Low, Done };
    TurnStep turn_step_ = TurnStep::Done;
    int turn_audio_ = 0;
    bool turn_audio_began_ = false;
    bool turn_audio_live_ = false;
    bool turn_more_ = false;

    std::atomic<uint32_t> main_id_{0};
    std::atomic<uint32_t> announced_id_{0};
    std::atomic<uint32_t> low_id_{0};
    std::atomic<uint16_t> main_seq_{0};
    std::atomic<uint16_t> low_seq_{0};
    std::atomic<bool> preview_ready_{false};

    void wake_sender();
    std::mutex waker_mutex_;
    std::function<void()> waker_;

    mutable std::mutex clone_mutex_;
    int clone_fd_ = -1;
    mutable std::mutex preview_mutex_;
    std::shared_ptr<const SharePreview> preview_;
    mutable std::mutex helper_mutex_;
    std::optional<HelperProcess> helper_;
    mutable std::mutex input_mutex_;
    int input_fd_ = -1;
    mutable std::mutex started_mutex_;
    std::optional<Clock::time_point> started_at_;
    mutable std::mutex reason_mutex_;
    std::optional<std::string> stop_reason_;
};

// Stops the share and records why; safe from any thread, any number of times.
void stop_screen_session(ScreenSession& session, std::string_view message,
                         std::optional<int> helper_exit_code = std::nullopt);

// The incident and journal event code of a stop message.
std::string_view screen_stop_reason_code(std::string_view message);

// The low layer's description for "media_start"; none when the low layer is off.
std::optional<nlohmann::ordered_json> stream_description_json(const StreamSettings& settings,
                                                              const nlohmann::ordered_json& codec);

}  // namespace tamvex
