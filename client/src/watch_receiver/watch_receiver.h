#pragma once

#include "events/session_event.h"
#include "media_packet/media_port.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamvex {

// One decoded picture of a watched stream: rows top first, 4 bytes a pixel in the order B, G, R, A.
struct WatchFrame {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bgra;
};

// Framed packets on their way to the watch helper's input: never waits on the putting side.
class WatchPacketQueue {
  public:
    static constexpr size_t kCapacity = 8;
    // False when full or closed (the packet is not taken).
    bool try_put(std::vector<uint8_t> packet);
    // Waits; none once closed and empty.
    std::optional<std::vector<uint8_t>> take();
    void drain();
    void close();
    size_t size() const;

  private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::vector<uint8_t>> packets_;
    bool closed_ = false;
};

// One watched stream: takes the video packets of its layer in sequence and feeds them to the watch
// helper, keeps the newest decoded frame, and asks for a keyframe while it has lost track.
class WatchReceiver final : public StreamSink {
  public:
    using Clock = std::chrono::steady_clock;
    // Tests: gets each taken access unit instead of the helper.
    using Decoder = std::function<void(bool keyframe, std::span<const uint8_t> access_unit)>;

    static constexpr size_t kMinPacket = 10;
    static constexpr size_t kMaxPacket = 1048583;
    // Keyframe requests after a loss: one at once, one 3 s later, then one every 10 s until a keyframe
    // comes or the watch ends. A lost answer must not freeze the picture for good.
    static constexpr std::chrono::seconds kFirstRetry{3};
    static constexpr std::chrono::seconds kLaterRetry{10};

    WatchReceiver(uint32_t stream_id, uint32_t audio_id, Decoder decoder = {}, SessionEventSender events = {});

    const uint64_t receiver_number;
    const Clock::time_point started_at;
    const SessionEventSender events;
    WatchPacketQueue packet_queue;

    std::atomic<uint32_t> low_id{0};
    std::atomic<bool> want_low{false};
    std::atomic<uint32_t> resyncs{0};
    std::atomic<uint32_t> key_requests{0};

    uint32_t stream_id() const override { return stream_id_; }
    uint32_t audio_id() const override { return audio_id_.load(); }
    void set_audio_id(uint32_t id) { audio_id_.store(id); }
    bool running() const { return running_.load(); }
    uint32_t active_id() const;

    void accept_media_packet(std::span<const uint8_t> packet);
    std::optional<std::string> resync_request(Clock::time_point now = Clock::now());
    void resync(Clock::time_point now = Clock::now());

    // The output side: stores a frame; true when the UI is to be told.
    bool store_frame(std::shared_ptr<const WatchFrame> frame);
    // The UI on its notice: the newest frame, marked as seen.
    std::shared_ptr<const WatchFrame> current_frame();
    // The pop-out window: the newest frame, leaving the mark.
    std::shared_ptr<const WatchFrame> latest_frame() const;

    void set_helper(pid_t pid);
    std::optional<pid_t> take_helper();

    void stop_with_reason(std::string_view reason);

    // The connection's side: the stream's packets in, its "watch" request for a layer out.
    bool receiving() const override { return running(); }
    void deliver(std::span<const uint8_t> packet) override { accept_media_packet(packet); }
    std::optional<std::string> pending_request() override;
    void end_receiving(MediaEnd why) override;
    std::optional<std::string> stop_reason() const;
    uint64_t frames_decoded() const { return decoded_.load(); }

  private:
    const uint32_t stream_id_;
    std::atomic<uint32_t> audio_id_;
    std::atomic<bool> running_{true};
    std::atomic<uint64_t> decoded_{0};
    const Decoder decoder_;

    std::mutex seq_mutex_;
    bool synced_ = false;
    uint16_t last_seq_ = 0;
    bool key_seen_ = false;

    std::mutex request_mutex_;
    Clock::time_point last_request_;
    uint32_t request_count_ = 0;

    mutable std::mutex frame_mutex_;
    std::shared_ptr<const WatchFrame> latest_;
    bool fresh_ = false;

    std::mutex helper_mutex_;
    std::optional<pid_t> helper_;

    mutable std::mutex reason_mutex_;
    std::optional<std::string> stop_reason_;
};

std::shared_ptr<const WatchFrame> watch_receiver_handle(const WatchReceiver& receiver);

// The incident event of a watch's stop text.
std::string_view watch_stop_event(std::string_view reason);

// Texts of a watch's end.
inline constexpr const char* kWatchDecoderEnded = "Декодер стрима завершился";
inline constexpr const char* kWatchUnsupported = "Декодер не поддерживает этот стрим";
inline constexpr const char* kWatchBadFrame = "Некорректный кадр стрима";

// The one case that may move the saved watch quality to "src": the decoder said plainly that it
// cannot show the low layer. Any other end keeps the preference.
bool watch_quality_fallback_applies(std::string_view stop_text, bool wanted_low, bool already_done);

struct WatchStartRequest {
    uint32_t stream_id = 0;
    uint32_t audio_id = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    std::optional<std::pair<uint32_t, uint32_t>> low_size;
    SessionEventSender events;
    // Other users' video is decoded under the same limit as a capture; 0 = none.
    uint32_t memory_limit_mib = 2048;
    std::filesystem::path own_executable;  // empty = /proc/self/exe
};

// Starts the helper in watch mode and the threads "watch-input" and "watch-output".
std::expected<std::shared_ptr<WatchReceiver>, std::string> start_watch_receiver(WatchStartRequest request);

}  // namespace tamvex
