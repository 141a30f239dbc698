#pragma once

// Test windows drawn with Xlib, for the capture tests under Xvfb.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

typedef struct _XDisplay Display;

namespace tcap_test {

bool have_display();

class TestWindow {
  public:
    TestWindow(int x, int y, uint32_t w, uint32_t h);
    ~TestWindow();
    unsigned long id() const { return win_; }
    bool ok() const { return win_ != 0; }
    // Draws a BGRA picture of the window's size and waits until the server has it.
    void draw(const std::vector<uint8_t>& bgra);
    // Redraws the moving pattern about every `period_ms` on a thread of its own, until stopped.
    void animate(int period_ms);
    void stop();
    // The last pattern step drawn.
    uint32_t step() const { return step_.load(); }
    void destroy();

  private:
    Display* d_ = nullptr;
    unsigned long win_ = 0;
    uint32_t w_, h_;
    std::mutex mu_;
    std::thread anim_;
    std::atomic<bool> stop_{false};
    std::atomic<uint32_t> step_{0};
};

}  // namespace tcap_test
