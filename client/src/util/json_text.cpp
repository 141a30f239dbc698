#include "util/json_text.h"

#include <atomic>
#include <cstdio>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tamvex {

namespace {
std::atomic<std::uint64_t> g_deep_dropped{0};
constexpr std::uint64_t kLoggedDrops = 20;
}  // namespace

namespace {

// The next byte that matters, or end: outside a string a bracket or a quote, inside one a quote
// or a backslash. Sixteen bytes at a time where the processor allows it: the big replies are
// megabytes long and scanned before they are read.
template <bool InString>
const unsigned char* next_mark(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hit = _mm_cmpeq_epi8(v, quote);
        if constexpr (InString) {
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
        } else {
            // '[' and '{', ']' and '}' differ only in the 0x20 bit.
            const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(folded, _mm_set1_epi8('{')));
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(folded, _mm_set1_epi8('}')));
        }
        if (const int bits = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(bits));
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        const unsigned char c = *p;
        if (c == '"') return p;
        if (InString ? c == '\\' : (c | 0x20) == '{' || (c | 0x20) == '}') return p;
    }
    return end;
}

}  // namespace

bool json_text_depth_at_most(std::string_view text, std::size_t limit) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    std::size_t depth = 0;
    bool in_string = false;
    while ((p = in_string ? next_mark<true>(p, end) : next_mark<false>(p, end)) < end) {
        const unsigned char c = *p++;
        if (in_string) {
            if (c == '\\')
                ++p;  // the escaped byte goes with it
            else
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if ((c | 0x20) == '{') {
            if (++depth > limit) return false;
        } else if (depth > 0) {
            --depth;
        }
    }
    return true;
}

void note_deep_json_dropped(std::string_view what, std::size_t bytes) {
    if (g_deep_dropped.fetch_add(1, std::memory_order_relaxed) < kLoggedDrops)
        std::fprintf(stderr, "%.*s dropped: %zu bytes of JSON nested deeper than %zu\n",
                     static_cast<int>(what.size()), what.data(), bytes, kMaxJsonTextDepth);
}

std::uint64_t deep_json_dropped() {
    return g_deep_dropped.load(std::memory_order_relaxed);
}

}  // namespace tamvex
