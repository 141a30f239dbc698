#include "util/json_text.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace tamvex {

namespace {
std::atomic<std::uint64_t> g_deep_dropped{0};
constexpr std::uint64_t kLoggedDrops = 20;
}  // namespace

bool json_text_depth_at_most(std::string_view text, std::size_t limit) {
    const char* p = text.data();
    const char* const end = p + text.size();
    std::size_t depth = 0;
    while (p < end) {
        switch (*p++) {
            case '[':
            case '{':
                if (++depth > limit) return false;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            case '"':
                // To the closing quote; an escape takes the byte after it along.
                for (;;) {
                    const char* q =
                        static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
                    if (!q) return true;
                    const char* b = q;
                    while (b > p && b[-1] == '\\') --b;
                    p = q + 1;
                    if ((q - b) % 2 == 0) break;
                }
                break;
            default:
                break;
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
