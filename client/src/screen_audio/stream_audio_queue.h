#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace tamvex {

// Encoded application sound of a screen share, waiting for the connection to frame and send it.
class StreamAudioQueue {
  public:
    // Beyond this the oldest packets go: late sound is worth less than current sound.
    static constexpr size_t kMaxQueued = 100;

    void set_enabled(bool on);
    void set_audio_id(uint32_t id);
    uint32_t audio_id() const;
    void push_opus(std::vector<uint8_t> opus);
    void clear();
    size_t size() const;

    // The oldest packet framed as a media packet of kind 4; none when switched off, without an id or empty.
    std::optional<std::vector<uint8_t>> next_packet();

  private:
    mutable std::mutex mutex_;
    std::deque<std::vector<uint8_t>> queue_;
    bool enabled_ = true;
    uint32_t audio_id_ = 0;
    uint16_t seq_ = 0;
};

}  // namespace tamvex
