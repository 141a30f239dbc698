#include "bands.h"

#include <algorithm>

#include "picture.h"

namespace tcap {

BandPool::BandPool(unsigned helpers) {
    for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this, i] { helper(i + 1); });
}

BandPool::~BandPool() {
    {
        std::lock_guard l(mu_);
        stop_ = true;
    }
    start_.notify_all();
    for (auto& t : threads_) t.join();
}

void BandPool::run(unsigned n, const std::function<void(unsigned)>& job) {
    n = std::min(n, bands());
    if (n == 0) return;
    if (n > 1) {
        std::lock_guard l(mu_);
        job_ = &job;
        n_ = n;
        pending_ = n - 1;
        ++generation_;
    }
    if (n > 1) start_.notify_all();
    job(0);
    if (n > 1) {
        std::unique_lock l(mu_);
        done_.wait(l, [&] { return pending_ == 0; });
        job_ = nullptr;
    }
}

void BandPool::helper(unsigned index) {
    uint64_t seen = 0;
    std::unique_lock l(mu_);
    for (;;) {
        start_.wait(l, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
        if (index >= n_) continue;  // not needed for this picture
        const auto* job = job_;
        l.unlock();
        (*job)(index);
        l.lock();
        if (--pending_ == 0) done_.notify_one();
    }
}

unsigned conversion_helpers(uint32_t w, uint32_t h, unsigned cores) {
    const uint64_t areas = (uint64_t(w) * h + 640 * 360 - 1) / (640 * 360);
    const uint64_t bands = std::clamp<uint64_t>(std::min<uint64_t>((areas + 2) / 3, cores / 2), 1, 3);
    return unsigned(bands - 1);
}

void bgra_to_nv12_bands(std::span<const uint8_t> src, size_t w, size_t h, std::span<uint8_t> dst,
                        BandPool& pool) {
    if (!nv12_fits(src, w, h, dst)) return;
    // Even band heights keep each chroma row inside one band.
    const unsigned n = unsigned(std::min<size_t>(pool.bands(), (h + 1) / 2));
    const size_t rows = ((h + n - 1) / n + 1) & ~size_t(1);
    pool.run(n, [&](unsigned i) {
        const size_t y0 = std::min(h, i * rows), y1 = std::min(h, (i + 1) * rows);
        if (y0 < y1) bgra_to_nv12_band(src, w, h, dst, y0, y1);
    });
}

}  // namespace tcap
