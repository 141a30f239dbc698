#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace tamvex {

// Encoded application sound of a screen share, waiting for the connection to frame and send it, and
// the chunk hand-over from the capture reader to the encoder thread. Both bounds drop audio rather than
// block: the newest chunk at the channel, the oldest packet at the list.
class StreamAudioQueue {
  public:
    static constexpr size_t kMaxQueued = 6;
    static constexpr size_t kMaxChunks = 6;
    static constexpr size_t kChunkBytes = 3840;  // 20 ms of 48 kHz stereo 16-bit

    explicit StreamAudioQueue(bool with_audio = true) : active_(with_audio), with_audio_(with_audio) {}

    bool with_audio() const { return with_audio_; }
    bool active() const { return active_.load(); }
    // The server's id for this share's sound; 0 = none. A change empties the packet list.
    void set_stream_id(uint32_t id);
    void set_audio_id(uint32_t id) { set_stream_id(id); }
    uint32_t audio_id() const { return stream_id_.load(); }
    // Ends sound for this share: nothing more is encoded or handed out.
    void close();

    // The capture reader's side: a chunk of exactly 3840 bytes, only while active with an id.
    void offer_chunk(std::span<const uint8_t> chunk);
    // The encoder thread's side: waits for a chunk; none once closed and empty.
    std::optional<std::vector<uint8_t>> wait_chunk();
    void push_opus(std::vector<uint8_t> opus);
    // Called after each packet queued (the connection's wake); none to stop.
    void set_waker(std::function<void()> wake);

    void clear();
    size_t size() const;

    // The oldest packet framed as a media packet of kind 4; none when closed, without an id or empty.
    std::optional<std::vector<uint8_t>> next_packet();

  private:
    mutable std::mutex mutex_;
    std::deque<std::vector<uint8_t>> queue_;
    std::function<void()> waker_;  // under mutex_
    std::mutex chunk_mutex_;
    std::condition_variable chunk_ready_;
    std::deque<std::vector<uint8_t>> chunks_;
    bool chunks_closed_ = false;
    std::atomic<uint32_t> stream_id_{0};
    std::atomic<uint16_t> seq_{0};
    std::atomic<bool> active_;
    const bool with_audio_;
};

}  // namespace tamvex
