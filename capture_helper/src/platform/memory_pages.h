#pragma once

namespace tcap {

// Gives this process's memory ordinary pages only, whatever its libraries advise. The encoder asks
// for huge pages for its pictures; each is made at its first write, and on a machine whose memory
// is full of cached files the kernel first frees and compacts room for it in the writing thread:
// the share's first two pictures waited tens of milliseconds on it. True when it took.
bool use_ordinary_pages();

}  // namespace tcap
