#pragma once

#include <cstddef>

namespace tamvex {

// Unmaps from the process the pages of its program's and libraries' code and read-only data: they
// stay in the page cache and come back on the next touch, so what only the start ran stops counting
// against the process. Writable segments (relocated data among them) and objects that write their
// own code at load time are left alone. Returns the bytes of the ranges given back.
std::size_t release_code_pages();

}  // namespace tamvex
