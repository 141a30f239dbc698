#pragma once

namespace tamvex {

// Caps the allocator's arenas, so short-lived I/O threads share a few heaps instead of each keeping
// one of its own after it ends. Call once at start, before threads are made.
void bound_heap_arenas();

// Hands the free pages of the heap back to the system; after a large reply has been read and freed.
void return_freed_heap();

}  // namespace tamvex
