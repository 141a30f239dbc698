#pragma once

#include "screen_audio/stream_audio_queue.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamvex {

// The running screen share as the connection sees it: stream ids from the server, the encoded video
// waiting per layer, its sound, and the socket duplicate kept for the emergency stop.
class ScreenSession {
  public:
    // Per layer; on overflow the queue restarts at the next keyframe rather than sending a broken picture.
    static constexpr size_t kMaxQueuedFrames = 30;

    ScreenSession();
    ~ScreenSession();
    ScreenSession(const ScreenSession&) = delete;
    ScreenSession& operator=(const ScreenSession&) = delete;

    std::atomic<bool> active{true};
    const std::shared_ptr<StreamAudioQueue> audio;

    void set_stream_ids(uint32_t main_id, uint32_t audio_id);
    void set_low_stream_id(uint32_t low_id);
    uint32_t main_stream_id() const;
    uint32_t low_stream_id() const;

    // From the encoder: one H.264 access unit of a layer.
    void push_main_access_unit(std::vector<uint8_t> access_unit, bool keyframe);
    void push_low_access_unit(std::vector<uint8_t> access_unit, bool keyframe);

    std::optional<std::vector<uint8_t>> next_main_video_packet();
    std::optional<std::vector<uint8_t>> next_low_video_packet();

    bool needs_socket_clone() const;
    // Takes ownership of `fd` in every case; false when the share is no longer active.
    bool attach_socket_clone(int fd);
    void reset_transport();

    // What the stop hotkey does: shuts the socket duplicate down in both directions and closes it.
    // False when there was none.
    bool emergency_stop();

    void stop(std::string_view reason);
    std::optional<std::string> stop_reason() const;

  private:
    struct Layer {
        uint32_t id = 0;
        uint16_t seq = 0;
        bool wait_keyframe = true;
        std::deque<std::pair<std::vector<uint8_t>, bool>> frames;
    };
    void push(Layer& layer, std::vector<uint8_t> au, bool keyframe);
    std::optional<std::vector<uint8_t>> next(Layer& layer);

    mutable std::mutex mutex_;
    Layer main_;
    Layer low_;
    int clone_fd_ = -1;
    std::optional<std::string> stop_reason_;
};

// Stops the share and records why.
void stop_screen_session(ScreenSession& session, std::string_view reason);

}  // namespace tamvex
