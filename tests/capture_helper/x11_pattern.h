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

// A picture of one colour in the B, G, R, A order the windows are drawn in.
inline std::vector<uint8_t> flat_picture(uint32_t w, uint32_t h, uint8_t blue, uint8_t green, uint8_t red) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = blue;
        px[i + 1] = green;
        px[i + 2] = red;
        px[i + 3] = 255;
    }
    return px;
}

class TestWindow {
  public:
    TestWindow(int x, int y, uint32_t w, uint32_t h);
    ~TestWindow();
    unsigned long id() const { return win_; }
    bool ok() const { return win_ != 0; }
    // Draws a BGRA picture of the window's size and waits until the server has it. The window
    // changes at once: a capture never sees half of one picture and half of the one before.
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
    unsigned long pixmap_ = 0;  // where a picture is put before it is copied in one request
    uint32_t w_, h_;
    std::mutex mu_;
    std::thread anim_;
    std::atomic<bool> stop_{false};
    std::atomic<uint32_t> step_{0};
};

}  // namespace tcap_test
