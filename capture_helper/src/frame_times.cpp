/*
 * Turns one frame's stage times into a text line of name=value pairs and back, and appends such
 * lines to a file named by the environment. Writing and parsing both walk kNames beside the
 * pointers from fields, so the two must list the same stages in the same order. The log opens its
 * file once, in the constructor, and writes nothing when that gave no descriptor.
 */
#include "frame_times.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdlib>

namespace tcap {

namespace {
constexpr std::array<std::string_view, 9> kNames{"pass", "changed",   "read",    "got", "due",
                                                 "go",   "converted", "encoded", "sent"};

std::array<int64_t*, 9> fields(FrameTimes& t) {
    return {&t.pass, &t.changed, &t.read, &t.got, &t.due, &t.go, &t.converted, &t.encoded, &t.sent};
}
}  // namespace

int64_t steady_us(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

std::string frame_times_line(const FrameTimes& t) {
    // fields hands out mutable pointers, so the const argument is copied first.
    FrameTimes copy = t;
    const auto values = fields(copy);
    std::string line;
    for (size_t i = 0; i < kNames.size(); ++i) {
        if (i) line.push_back(' ');
        line.append(kNames[i]).push_back('=');
        line.append(std::to_string(*values[i]));
    }
    line.push_back('\n');
    return line;
}

std::optional<FrameTimes> parse_frame_times(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    FrameTimes t;
    const auto values = fields(t);
    for (size_t i = 0; i < kNames.size(); ++i) {
        if (i) {
            if (line.empty() || line.front() != ' ') return std::nullopt;
            line.remove_prefix(1);
        }
        // The length test comes before the index, so a line that ends right after the name is
        // refused without reading past it.
        if (!line.starts_with(kNames[i]) || line.size() <= kNames[i].size() || line[kNames[i].size()] != '=')
            return std::nullopt;
        line.remove_prefix(kNames[i].size() + 1);
        // Takes a leading minus but no plus or space; a number outside int64_t sets ec and the
        // whole line is refused.
        const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), *values[i]);
        if (ec != std::errc() || end == line.data()) return std::nullopt;
        line.remove_prefix(size_t(end - line.data()));
    }
    if (!line.empty()) return std::nullopt;
    return t;
}

FrameTimesLog::FrameTimesLog() {
    if (const char* path = std::getenv("TAMVEX_CAPTURE_TIMES"); path && *path)
        fd_ = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

FrameTimesLog::~FrameTimesLog() {
    if (fd_ >= 0) ::close(fd_);
}

void FrameTimesLog::write(const FrameTimes& t) const {
    if (fd_ < 0) return;
    // One write a line: a reader never sees half of one, even while the helper is killed.
    const std::string line = frame_times_line(t);
    ssize_t r = ::write(fd_, line.data(), line.size());
    (void)r;
}

}  // namespace tcap
