#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tcap {

// When each stage of one encoded frame ended, on the steady clock (microseconds), as the frame
// loop saw it: the pass began, the wait for a change ended, the read began, the picture was in
// hand, the frame was due, it was let go (the wait for its due time over), converted, encoded and
// written out.
struct FrameTimes {
    int64_t pass = 0, changed = 0, read = 0, got = 0, due = 0, go = 0, converted = 0, encoded = 0, sent = 0;
    bool operator==(const FrameTimes&) const = default;
};

int64_t steady_us(std::chrono::steady_clock::time_point t);

std::string frame_times_line(const FrameTimes& t);
// Reads a line made by frame_times_line; none for anything else.
std::optional<FrameTimes> parse_frame_times(std::string_view line);

// Where the frame loop writes its frames' times, a line each: the file named by
// TAMVEX_CAPTURE_TIMES, else nowhere (one check a frame).
class FrameTimesLog {
  public:
    FrameTimesLog();
    ~FrameTimesLog();
    FrameTimesLog(const FrameTimesLog&) = delete;
    FrameTimesLog& operator=(const FrameTimesLog&) = delete;
    bool on() const { return fd_ >= 0; }
    void write(const FrameTimes& t) const;

  private:
    int fd_ = -1;
};

}  // namespace tcap
