#pragma once

#include "tasks/scheduler.h"

#include <memory>

class QObject;

namespace tamvex {

// Posts through queued calls on an object of the UI thread; timers are that object's own.
class QtScheduler final : public Scheduler {
  public:
    QtScheduler();  // on the UI thread
    ~QtScheduler() override;

    void post(std::function<void()> fn) override;
    TimerId call_after(std::chrono::milliseconds delay, std::function<void()> fn) override;
    void cancel(TimerId id) override;
    Clock::time_point now() const override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tamvex
