#include "util/heap.h"

#include <malloc.h>

namespace tamvex {

namespace {
// The UI thread, the connection loop and the I/O threads; more only spread freed memory around.
constexpr int kArenas = 4;
}  // namespace

void bound_heap_arenas() {
#ifdef M_ARENA_MAX
    mallopt(M_ARENA_MAX, kArenas);
#endif
}

void return_freed_heap() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace tamvex
