#pragma once

// Shared by the state benchmarks: the generated state reply of the test server's big account, a
// median timer and a heap counter. Include from one source file per program: it replaces operator new.

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "server/big_state.h"

namespace bench {

using vdrm_test::generate_state;

template <class F>
double median_ms(int runs, F&& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto a = std::chrono::steady_clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// Live heap bytes, counted with the allocator's own block sizes. Counting costs an atomic add per
// allocation: only the untimed runs switch it on.
inline std::atomic<long long> g_live{0};
inline std::atomic<bool> g_counting{false};

}  // namespace bench

void* operator new(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    if (bench::g_counting.load(std::memory_order_relaxed))
        bench::g_live += static_cast<long long>(malloc_usable_size(p));
    return p;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    if (bench::g_counting.load(std::memory_order_relaxed))
        bench::g_live -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}
