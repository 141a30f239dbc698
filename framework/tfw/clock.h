#pragma once

#include <cstdint>
#include <functional>
#include <map>

class QTimer;

namespace tfw {

// Time and timers for tooltips and animation frames: Qt's in the program, a virtual one in tests.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual double now_ms() const = 0;
    // Runs fn once after delay_ms on the UI thread; returns an id for cancel().
    virtual uint64_t after(double delay_ms, std::function<void()> fn) = 0;
    virtual void cancel(uint64_t id) = 0;
};

Clock& system_clock();

class VirtualClock : public Clock {
  public:
    double now_ms() const override { return now_; }
    uint64_t after(double delay_ms, std::function<void()> fn) override;
    void cancel(uint64_t id) override;
    // Moves time forward, running due timers in order (timers they start run too when due).
    void advance(double ms);
    std::size_t pending() const { return timers_.size(); }

  private:
    double now_ = 1000;
    uint64_t next_ = 1;
    std::multimap<std::pair<double, uint64_t>, std::function<void()>> timers_;
};

}  // namespace tfw
