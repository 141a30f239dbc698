#include "bands.h"

#include <algorithm>

#include "picture.h"

namespace tcap {

namespace {
constexpr unsigned kBandsPerThread = 4;
}  // namespace

BandPool::BandPool(unsigned helpers) {
    for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this] { helper(); });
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
    if (n == 0) return;
    if (threads_.empty() || n == 1) {
        for (unsigned i = 0; i < n; ++i) job(i);
        return;
    }
    uint32_t round = 0;
    {
        std::lock_guard l(mu_);
        job_ = &job;
        n_ = n;
        round = ++round_;
        finished_.store(0);
        next_.store(uint64_t(round) << 32);
    }
    start_.notify_all();
    take_jobs(round, n, job);
    std::unique_lock l(mu_);
    done_.wait(l, [&] { return finished_.load() == n; });
    job_ = nullptr;
}

void BandPool::take_jobs(uint32_t round, unsigned n, const std::function<void(unsigned)>& job) {
    // A job taken belongs to a round that cannot end before it is done, so `job` outlives it.
    for (uint64_t c = next_.load(); uint32_t(c >> 32) == round && uint32_t(c) < n;) {
        if (!next_.compare_exchange_weak(c, c + 1)) continue;
        job(unsigned(uint32_t(c)));
        if (finished_.fetch_add(1) + 1 == n) {
            std::lock_guard l(mu_);
            done_.notify_one();
        }
        c = next_.load();
    }
}

void BandPool::helper() {
    uint32_t seen = 0;
    std::unique_lock l(mu_);
    for (;;) {
        start_.wait(l, [&] { return stop_ || round_ != seen; });
        if (stop_) return;
        seen = round_;
        const auto* job = job_;
        if (!job) continue;  // woken after its round ended
        const unsigned n = n_;
        l.unlock();
        take_jobs(seen, n, *job);
        l.lock();
    }
}

unsigned conversion_helpers(uint32_t w, uint32_t h, unsigned cores, bool realtime) {
    const uint64_t areas = (uint64_t(w) * h + 640 * 360 - 1) / (640 * 360);
    // As the encoder's slices: real-time helpers are not kept waiting, so two cores take two bands.
    const uint64_t most = realtime && cores < 4 ? cores : cores / 2;
    const uint64_t bands = std::clamp<uint64_t>(std::min<uint64_t>((areas + 2) / 3, most), 1, 3);
    return unsigned(bands - 1);
}

void bgra_to_nv12_bands(std::span<const uint8_t> src, size_t w, size_t h, std::span<uint8_t> dst,
                        BandPool& pool) {
    if (!nv12_fits(src, w, h, dst)) return;
    // Even band heights keep each chroma row inside one band; four bands a thread let the others
    // take over a late helper's share.
    const unsigned n = unsigned(std::min<size_t>(pool.threads() * kBandsPerThread, (h + 1) / 2));
    const size_t rows = ((h + n - 1) / n + 1) & ~size_t(1);
    pool.run(n, [&](unsigned i) {
        const size_t y0 = std::min(h, i * rows), y1 = std::min(h, (i + 1) * rows);
        if (y0 < y1) bgra_to_nv12_band(src, w, h, dst, y0, y1);
    });
}

}  // namespace tcap
