#pragma once

#include <cstddef>
#include <string_view>

namespace tamvex {

// Writes every byte, retrying short writes and EINTR. Returns 0 or the errno of the failure.
// Async-signal-safe: the crash hook uses it too.
int write_all(int fd, std::string_view bytes) noexcept;

}  // namespace tamvex
