#pragma once

// Where a stream stands, told from the sound server's reports of it: samples captured as they
// arrive, or samples played as the server says. Each report comes late by the sound server's and
// this process's scheduling and never early, on a busy machine by milliseconds, report by report;
// the least delayed report of the last two seconds tells best where the stream stands, the stream
// moving on at its nominal rate.

#include <cstdint>
#include <deque>
#include <optional>

namespace tamvex {

class StreamClock {
  public:
    static constexpr int64_t kWindowNs = 2'000'000'000;

    // The stream had passed `samples` by `at_ns` or later.
    void report(uint64_t samples, int64_t at_ns);
    // The stream stopped or jumped: the reports so far no longer hold.
    void clear() { earliest_.clear(); }
    // Samples the stream had passed by `at_ns`; none before the first report.
    std::optional<double> samples_at(int64_t at_ns) const;

  private:
    // A report, and when the stream's first sample would have passed at that pace.
    struct Report {
        int64_t at_ns, origin_ns;
    };
    // The reports of the window that no later one undercuts, earliest origin first.
    std::deque<Report> earliest_;
};

}  // namespace tamvex
