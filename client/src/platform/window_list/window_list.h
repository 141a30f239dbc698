#pragma once

// The windows a screen share can take, and small pictures of them. Both block on the X server:
// they open a connection of their own per call, so any thread may run them.

#include <QImage>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tamvex {

struct CaptureWindow {
    std::string title;  // trimmed, never empty
    std::uint64_t handle = 0;
    friend bool operator==(const CaptureWindow&, const CaptureWindow&) = default;
};

inline constexpr std::size_t kMaxCaptureWindows = 64;
inline constexpr int kMinCaptureSide = 40;

// Viewable top-level windows of other processes, at least 40 x 40, with a title, no tool windows;
// sorted by lower-cased title (stable), at most 64. Empty without a display.
std::vector<CaptureWindow> list_capture_windows();

// Sorting and the cap, apart from the display.
void sort_capture_windows(std::vector<CaptureWindow>& windows);

// The thumbnail's size for a window of w x h in a box: never enlarged, each side at least 2.
struct ThumbSize {
    std::uint32_t w = 0, h = 0;
    friend bool operator==(const ThumbSize&, const ThumbSize&) = default;
};
std::optional<ThumbSize> thumbnail_size(int w, int h, std::uint32_t box_w, std::uint32_t box_h);

// One window drawn into the box (opaque ARGB32), or none: too small, gone or unreadable.
std::optional<QImage> window_thumbnail(std::uint64_t handle, std::uint32_t box_w, std::uint32_t box_h);

// The picker's thumbnail work: one job at a time on a thread the owner keeps. A new start cancels
// the running job; a job stops at its time cap; the destructor cancels and joins. Each job opens
// its own X connection. `deliver` runs on the worker thread with what was made before a cancel or
// the cap, and never after `cancel` returned.
class WindowThumbnailJob {
  public:
    using Deliver = std::function<void(std::uint64_t serial, std::vector<std::pair<std::uint64_t, QImage>>)>;
    WindowThumbnailJob() = default;
    ~WindowThumbnailJob();
    WindowThumbnailJob(const WindowThumbnailJob&) = delete;
    WindowThumbnailJob& operator=(const WindowThumbnailJob&) = delete;

    // Returns the job's serial (delivered with its pictures).
    std::uint64_t start(std::vector<std::uint64_t> handles, std::uint32_t box_w, std::uint32_t box_h,
                        std::chrono::milliseconds cap, Deliver deliver);
    // Stops the running job and waits for it; nothing is delivered afterwards.
    void cancel();
    bool running() const { return busy_.load(); }

  private:
    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> busy_{false};
    std::uint64_t serial_ = 0;
};

}  // namespace tamvex
