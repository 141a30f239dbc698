#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tcap {

struct GrabResult {
    enum Kind { Picture, Nothing, Failed } kind = Nothing;
    std::string error;
    // A picture whose buffer is known to hold the previous picture unchanged.
    bool same = false;
    // When the wait for a change ended, and when the picture's read began; unset: at the grab's start.
    std::chrono::steady_clock::time_point changed_at{}, read_at{};
    static GrabResult picture(bool same = false) { return {Picture, {}, same}; }
    static GrabResult nothing() { return {Nothing, {}, false}; }
    static GrabResult failed(std::string e) { return {Failed, std::move(e), false}; }
    GrabResult read_from(std::chrono::steady_clock::time_point changed,
                         std::chrono::steady_clock::time_point read) && {
        changed_at = changed;
        read_at = read;
        return std::move(*this);
    }
};

// The session's one picture source. Pictures are BGRA, rows of exactly width*4 bytes.
class CaptureSource {
  public:
    virtual ~CaptureSource() = default;
    // Fills `buffer` with a new picture, or leaves it as it was.
    virtual GrabResult grab(std::vector<uint8_t>& buffer, uint32_t timeout_ms) = 0;
    // The last picture where the source keeps it itself (the screen read into shared memory): its
    // grabs leave `buffer` alone, and the picture holds until the next grab. Empty: it is in `buffer`.
    virtual std::span<const uint8_t> picture() const { return {}; }
    virtual std::pair<int32_t, int32_t> size() const = 0;
    virtual bool alive() = 0;
    // Sources that do not wait for updates themselves are paced by the session.
    virtual bool paced() const = 0;
    // A change seen sooner is read no sooner than `t` (a source that waits for changes): the
    // picture read is then the newest at that time.
    virtual void read_not_before(std::chrono::steady_clock::time_point) {}
    virtual const char* kind() const = 0;
};

using SourcePtr = std::unique_ptr<CaptureSource>;

// Screen: shared-memory capture woken by damage events, else plain image reads.
// Window: composite redirection, else plain reads of the window.
// On failure of both ways the opener logs why and gives an error; the session exits with 3.
std::expected<SourcePtr, std::string> open_screen_source();
std::expected<SourcePtr, std::string> open_window_source(int64_t window);

}  // namespace tcap
