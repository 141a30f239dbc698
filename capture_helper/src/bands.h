#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace tcap {

// A few threads that take bands of one picture beside the calling thread, so that a frame's
// conversion takes a share of the picture's time. Each thread takes the next band nobody has
// taken: a helper that a busy machine wakes late finds its share done by the others instead of
// holding the picture. They are made by the caller and so run at its scheduling priority.
class BandPool {
  public:
    explicit BandPool(unsigned helpers);
    ~BandPool();
    BandPool(const BandPool&) = delete;
    BandPool& operator=(const BandPool&) = delete;

    // Threads that take bands, the calling thread with them.
    unsigned threads() const { return unsigned(threads_.size()) + 1; }
    // Runs job(i) once for every i below n, on the calling thread and the helpers; returns once
    // every job has run.
    void run(unsigned n, const std::function<void(unsigned)>& job);

  private:
    void helper();
    // Runs the jobs of `round` nobody has taken yet.
    void take_jobs(uint32_t round, unsigned n, const std::function<void(unsigned)>& job);

    std::vector<std::thread> threads_;
    std::mutex mu_;
    std::condition_variable start_, done_;
    const std::function<void(unsigned)>* job_ = nullptr;
    unsigned n_ = 0;
    uint32_t round_ = 0;
    // The round in the high half, the next job to take in the low half.
    std::atomic<uint64_t> next_{0};
    std::atomic<unsigned> finished_{0};
    bool stop_ = false;
};

// Helper threads for converting a picture of w x h: one band per started three 640x360 areas, at
// most 3 bands and half the cores, or both of two in the real-time class.
unsigned conversion_helpers(uint32_t w, uint32_t h, unsigned cores, bool realtime);

// bgra_to_nv12_rows in bands of even rows over the pool, a few per thread: the same bytes, the
// same size rules.
void bgra_to_nv12_bands(std::span<const uint8_t> src, size_t w, size_t h, std::span<uint8_t> dst,
                        BandPool& pool);

}  // namespace tcap
