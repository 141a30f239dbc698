#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tcap {

// One application's captured sound: 48 kHz stereo s16.
class LoopbackSource {
  public:
    virtual ~LoopbackSource() = default;
    // Appends every waiting sample; gives the pairs appended. Never waits.
    virtual std::expected<size_t, std::string> read(std::deque<int16_t>& queue) = 0;
};

// The sound server connection that lists applications' playback streams and opens per-stream captures.
class AudioSystem {
  public:
    virtual ~AudioSystem() = default;
    // The sound server still answers; once it went (a restart, a crash) this connection stays dead.
    virtual bool connected() = 0;
    // Process ids of the applications that have a playback stream now.
    virtual std::expected<std::vector<uint32_t>, std::string> session_processes() = 0;
    // Captures the playback of the processes in `tree` (a target and its descendants).
    virtual std::expected<std::unique_ptr<LoopbackSource>, std::string> open_loopback(
        uint32_t pid, const std::set<uint32_t>& tree) = 0;
    // Waits at most `timeout` for any capture to have data.
    virtual void wait_for_data(std::chrono::milliseconds timeout) = 0;
    // Waits at most `timeout` for a new playback stream; true when one appeared.
    virtual bool wait_for_new_session(std::chrono::milliseconds timeout) = 0;
};

std::expected<std::shared_ptr<AudioSystem>, std::string> connect_pulse_audio();

}  // namespace tcap
