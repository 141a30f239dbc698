/*
 * Loops over raw descriptors that carry on after partial transfers and interrupted calls, so
 * callers see either the whole result or a failure.
 */
#include "util/fd_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>

namespace tamvex {

int write_all(int fd, std::string_view bytes) noexcept {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += w;
        left -= static_cast<std::size_t>(w);
    }
    return 0;
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
    // Not blocking on a FIFO in the file's place.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> out;
    // Checking the open descriptor, not the path, ensures that the file examined is the file read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::uint64_t(st.st_size) <= limit) {
        std::string text;
        char buf[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            // The limit is tested again because the file can grow after fstat.
            if (n < 0 || text.size() + std::size_t(n) > limit) break;
            if (n == 0) {
                // Only reaching the end of the file fills the result, so a partial read is never
                // returned; an empty file gives an empty string.
                out = std::move(text);
                break;
            }
            text.append(buf, std::size_t(n));
        }
    }
    ::close(fd);
    return out;
}

}  // namespace tamvex
