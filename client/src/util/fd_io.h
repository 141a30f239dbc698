#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tamvex {

// Writes every byte, retrying short writes and EINTR. Returns 0 or the errno of the failure.
// Async-signal-safe: the crash hook uses it too.
int write_all(int fd, std::string_view bytes) noexcept;

// The bytes of a regular file of at most `limit` bytes; none for anything else (missing, a folder
// or a device in its place, unreadable, larger), where a stream would throw or block.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit = 1u << 20);

}  // namespace tamvex
