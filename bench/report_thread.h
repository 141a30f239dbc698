#pragma once

// Another member as the benchmarks play her: a thread of its own that hands over one report every
// 100 ms until it is destroyed, as a connection's thread hands over what the server relays.

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace bench {

class ReportThread {
  public:
    // send(n) for n = 0, 1, 2, ..., one every 100 ms.
    explicit ReportThread(std::function<void(int)> send)
        : thread_([this, send = std::move(send)] {
              for (int n = 0; !stop_; ++n) {
                  send(n);
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
          }) {}
    ~ReportThread() {
        stop_ = true;
        thread_.join();
    }
    ReportThread(const ReportThread&) = delete;
    ReportThread& operator=(const ReportThread&) = delete;

  private:
    // Declared before the thread, so it is set before the thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A speaker's level report of turn n: loud and soft by turns, so the rings move every report.
inline nlohmann::ordered_json speaking_report(std::int64_t channel, const char* tid, int n) {
    return {{"t", "speaking"}, {"channel_id", channel}, {"tid", tid}, {"level", n % 2 == 0 ? 0.6 : 0.02}};
}

}  // namespace bench
