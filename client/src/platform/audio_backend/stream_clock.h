#pragma once

// Where a stream stands, told from the sound server's reports of it: samples captured as they
// arrive, or samples played as the server says. Each report comes late by the sound server's and
// this process's scheduling and never early, on a busy machine by milliseconds, report by report;
// the least delayed report of the last two seconds tells best where the stream stands, the stream
// moving on at its nominal rate.

#include <algorithm>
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

// What of a playback stream has played, from the sound server's timing reports: the sample the
// server had read last when it made a report plays once the sink's latency has passed; what the
// server has read but the sink still holds has not played. Between reports the stream moves on at
// its nominal rate (the least delayed report of the window, as above), never past what was written
// (it ran dry) and never back.
class PlaybackReckoning {
  public:
    void wrote(uint64_t samples) { written_ += samples; }
    // The last `samples` written were dropped before they played (at most what has not played).
    void took_back(uint64_t samples) { written_ -= std::min(samples, written_ - played_); }
    uint64_t written() const { return written_; }
    // The server had read `read` samples when it reported at `at_ns`, and its sink held `sink_ns`
    // more to play.
    void report(uint64_t read, int64_t sink_ns, int64_t at_ns) { clock_.report(read, at_ns + sink_ns); }
    // Paused or just started again: the reports so far no longer tell where it plays.
    void restarted() { clock_.clear(); }
    // The server found the stream empty: it had taken all that was written, and what comes next
    // starts a new run.
    void ran_dry() {
        clock_.clear();
        played_ = written_;
    }
    // Samples played by `at_ns`; until a report tells more, what was known to have played.
    uint64_t played(int64_t at_ns);
    // Where the stream stands at `at_ns`, in samples with their fraction; none without a report.
    std::optional<double> position(int64_t at_ns) const { return clock_.samples_at(at_ns); }

  private:
    StreamClock clock_;
    uint64_t written_ = 0, played_ = 0;
};

}  // namespace tamvex
