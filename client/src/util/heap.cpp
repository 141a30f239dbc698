#include "util/heap.h"

#include <malloc.h>

namespace tamvex {

namespace {
// The UI thread, the connection loop and the I/O threads; more only spread freed memory around.
constexpr int kArenas = 4;
// Blocks from this size up are mapped on their own and go back to the system when freed. A fixed
// size also keeps glibc from raising it after each large free, which would put the next large
// reply or frame arena in the heap, whose pages stay with the process once freed.
constexpr int kMappedFrom = 256 * 1024;
}  // namespace

void bound_heap_arenas() {
#ifdef M_ARENA_MAX
    mallopt(M_ARENA_MAX, kArenas);
#endif
#ifdef M_MMAP_THRESHOLD
    mallopt(M_MMAP_THRESHOLD, kMappedFrom);
#endif
}

void return_freed_heap() {
    // Under the address checker malloc is its own, and glibc's trim walks arenas it never set up.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    malloc_trim(0);
#endif
}

}  // namespace tamvex
