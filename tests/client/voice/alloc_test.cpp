// The voice loop of a running call allocates nothing: this program counts every allocation made
// on the engines' threads ("tamvex-voice") while two engines talk through the local test server.
#include "client/voice/voice_scene.h"

#include <gtest/gtest.h>

#include <execinfo.h>
#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

namespace {

std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_voice_allocations{0};
thread_local int t_voice_thread = -1;  // not looked at yet
thread_local bool t_in_backtrace = false;

// Where the first few came from, printed when the test fails.
struct Stack {
    void* frames[28];
    int depth = 0;
};
constexpr int kStacks = 12;
Stack g_stacks[kStacks];
std::atomic<int> g_stacks_taken{0};

void note_allocation() {
    if (!g_counting.load(std::memory_order_relaxed) || t_in_backtrace) return;
    if (t_voice_thread < 0) {
        char name[17] = {};
        ::prctl(PR_GET_NAME, name);
        t_voice_thread = std::strcmp(name, "tamvex-voice") == 0;
    }
    if (!t_voice_thread) return;
    g_voice_allocations.fetch_add(1);
    if (const int i = g_stacks_taken.fetch_add(1); i < kStacks) {
        t_in_backtrace = true;
        g_stacks[i].depth = ::backtrace(g_stacks[i].frames, 28);
        t_in_backtrace = false;
    }
}

void* counted(std::size_t n) {
    note_allocation();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

void* counted_aligned(std::size_t n, std::align_val_t a) {
    note_allocation();
    const std::size_t align = std::max(std::size_t(a), sizeof(void*));
    if (void* p = std::aligned_alloc(align, (n + align - 1) / align * align)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) {
    return counted(n);
}
void* operator new[](std::size_t n) {
    return counted(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    note_allocation();
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    note_allocation();
    return std::malloc(n ? n : 1);
}
void* operator new(std::size_t n, std::align_val_t a) {
    return counted_aligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return counted_aligned(n, a);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

namespace tamvex::testing {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return pred();
}

// Both members speak; A's microphone also hears its own loudspeaker, so its echo canceller works
// too. Once the call has settled, allocations are counted for at least ten seconds and until the
// loop has handled enough frames on every path: on a busy machine a frame whose reference did not
// line up passes the canceller by, so the window's length alone proves nothing.
TEST(VoiceLoop, TenSecondsOfACallAllocateNothingOnTheVoiceThreads) {
    void* warm[4];
    ::backtrace(warm, 4);  // its first call loads what it needs
    const auto clock = steady_sample_clock();
    const size_t now = size_t(clock());
    VoiceScene scene;
    // Enough speech for the longest window below.
    auto a_backend = make_loopback_backend(clock, 0.3f, 960, speech_like(now, 150 * 48000));
    auto b_backend = make_loopback_backend(clock, 0.f, 0, speech_like(now + 7 * 48000, 150 * 48000));
    scene.a.backend = a_backend;
    scene.b.backend = b_backend;
    ASSERT_TRUE(scene.join());
    MediaSettings settings;  // the defaults: suppressor on (no library here), canceller on
    auto b = scene.start(scene.b, settings);
    auto a = scene.start(scene.a, settings);
    ASSERT_TRUE(a && b);
    a->flush(false);
    b->flush(false);
    // Heard: B's mixer plays A's packets (nothing recorded here: the recording would allocate).
    auto b_hears = [&] { return b->counters->frames_played > 100 && a->counters->packets_sent > 100; };
    ASSERT_TRUE(eventually(b_hears, 20s)) << "no call";
    std::this_thread::sleep_for(3s);

    struct Totals {
        uint64_t captured, played, echo, sent, b_played, concealed, underruns, echo_resets;
    };
    auto totals = [&] {
        const VoiceCounters& ca = *a->counters;
        const VoiceCounters& cb = *b->counters;
        return Totals{ca.frames_captured + cb.frames_captured,
                      ca.frames_played + cb.frames_played,
                      ca.echo_frames,
                      ca.packets_sent + cb.packets_sent,
                      cb.frames_played,
                      cb.concealed_frames,
                      ca.speaker_underruns + cb.speaker_underruns,
                      ca.echo_resets};
    };
    const Totals before = totals();
    auto grown = [&] {
        const Totals t = totals();
        return Totals{t.captured - before.captured,   t.played - before.played,
                      t.echo - before.echo,           t.sent - before.sent,
                      t.b_played - before.b_played,   t.concealed - before.concealed,
                      t.underruns - before.underruns, t.echo_resets - before.echo_resets};
    };
    // Ten seconds of an unhindered call give 1000, 1000, 500 and 1000.
    auto handled_enough = [&] {
        const Totals g = grown();
        return g.captured > 800 && g.played > 800 && g.echo > 300 && g.sent > 400;
    };
    const auto started = std::chrono::steady_clock::now();
    g_counting = true;
    std::this_thread::sleep_for(10s);
    const bool enough = eventually(handled_enough, 60s);
    g_counting = false;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const uint64_t allocations = g_voice_allocations.load();
    const Totals g = grown();
    std::printf(
        "in %.1f s: %llu frames captured, %llu played, %llu through the canceller (%llu resets), %llu "
        "loudspeaker underruns; %llu allocations on the voice threads\n",
        seconds, (unsigned long long)g.captured, (unsigned long long)g.played, (unsigned long long)g.echo,
        (unsigned long long)g.echo_resets, (unsigned long long)g.underruns, (unsigned long long)allocations);
    EXPECT_TRUE(enough) << "the call ran: captured, played, canceller and both spoke";
    EXPECT_LT(g.concealed * 5, g.b_played) << "B played what A sent";
    EXPECT_EQ(allocations, 0u);
    for (int i = 0; i < std::min(kStacks, g_stacks_taken.load()); ++i) {
        std::fprintf(stderr, "allocation %d on a voice thread:\n", i + 1);
        ::backtrace_symbols_fd(g_stacks[i].frames, g_stacks[i].depth, 2);
    }
}

}  // namespace
}  // namespace tamvex::testing
