#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tamvex {

// One watched stream: takes the video packets of its wanted layer in sequence, hands the access units
// to its decoder, and asks for a keyframe when it has lost track.
class WatchReceiver {
  public:
    // The decoder gets the keyframe flag and one H.264 access unit.
    using Decoder = std::function<void(bool keyframe, std::span<const uint8_t> access_unit)>;

    static constexpr int kMaxResyncRequests = 2;

    WatchReceiver(uint32_t stream_id, uint32_t audio_id, Decoder decoder = {},
                  std::chrono::milliseconds resync_spacing = std::chrono::seconds(2));

    uint32_t stream_id() const { return stream_id_; }
    uint32_t audio_id() const { return audio_id_.load(); }
    void set_audio_id(uint32_t id) { audio_id_.store(id); }
    bool running() const { return running_.load(); }

    // The layer to receive: "src" (the stream id itself) or "low" with the low layer's stream id.
    void set_layer(std::string_view layer, uint32_t layer_id);

    std::optional<std::string> resync_request();
    void accept_media_packet(std::span<const uint8_t> packet);
    void stop_with_reason(std::string_view reason);
    // After a connection loss: wait for a keyframe again and allow new requests.
    void resync();

    std::optional<std::string> stop_reason() const;
    uint64_t frames_decoded() const { return decoded_.load(); }

  private:
    const uint32_t stream_id_;
    std::atomic<uint32_t> audio_id_;
    std::atomic<bool> running_{true};
    std::atomic<uint64_t> decoded_{0};
    const Decoder decoder_;
    const std::chrono::milliseconds resync_spacing_;

    mutable std::mutex mutex_;
    std::string layer_ = "src";
    uint32_t layer_id_;
    bool wait_keyframe_ = true;
    std::optional<uint16_t> last_seq_;
    int resync_count_ = 0;
    std::optional<std::chrono::steady_clock::time_point> last_request_;
    std::optional<std::string> stop_reason_;
};

}  // namespace tamvex
