#pragma once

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
// conversion waits for its slowest band rather than for the whole picture. They are made by the
// caller and so run at its scheduling priority.
class BandPool {
  public:
    explicit BandPool(unsigned helpers);
    ~BandPool();
    BandPool(const BandPool&) = delete;
    BandPool& operator=(const BandPool&) = delete;

    unsigned bands() const { return unsigned(threads_.size()) + 1; }
    // Runs job(i) for every i below n (at most bands()), band 0 on the calling thread; returns once
    // every band has run.
    void run(unsigned n, const std::function<void(unsigned)>& job);

  private:
    void helper(unsigned index);

    std::vector<std::thread> threads_;
    std::mutex mu_;
    std::condition_variable start_, done_;
    const std::function<void(unsigned)>* job_ = nullptr;
    unsigned n_ = 0, pending_ = 0;
    uint64_t generation_ = 0;
    bool stop_ = false;
};

// Helper threads for converting a picture of w x h: one band per started three 640x360 areas, at
// most 3 bands and half the cores.
unsigned conversion_helpers(uint32_t w, uint32_t h, unsigned cores);

// bgra_to_nv12_rows in bands of even rows over the pool: the same bytes, the same size rules.
void bgra_to_nv12_bands(std::span<const uint8_t> src, size_t w, size_t h, std::span<uint8_t> dst,
                        BandPool& pool);

}  // namespace tcap
