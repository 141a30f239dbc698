#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamvex {

inline constexpr const char* kCaptureHelperName = "tamvex-native-capture-helper";
// What a helper may use when the setting says nothing usable.
inline constexpr uint32_t kDefaultHelperMemoryLimitMib = 2048;

// The running program's own file, from /proc/self/exe; the system's error text otherwise.
std::expected<std::filesystem::path, std::string> own_executable_path();

// The helper beside the client (`own`, or this program when empty; never from PATH): the system's
// error text when the program's own file is unknown, `missing_text` when there is no regular file of
// the helper's name.
std::expected<std::filesystem::path, std::string> capture_helper_beside(std::filesystem::path own,
                                                                        std::string_view missing_text);

struct SpawnedHelper {
    pid_t pid = -1;
    int stdin_fd = -1;   // write end of the helper's standard input
    int stdout_fd = -1;  // read end of its standard output
};

// Starts the helper with both pipes close-on-exec in this process, standard error on /dev/null and,
// when memory_limit_mib is not 0, its data size limited in the child before it runs anything.
std::expected<SpawnedHelper, std::string> spawn_helper(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args,
                                                       uint32_t memory_limit_mib);

// Exit code of an ended helper; a negative number is the signal that ended it, -1 also when the wait
// fails.
int wait_helper(pid_t pid);
// Kills the helper (errors ignored) and leaves the wait to a detached thread of that name.
void kill_and_reap(pid_t pid, const char* reaper_name = "screen-reaper");

// Reads exactly n bytes; false on end of input or failure.
bool read_exact(int fd, void* data, size_t n);

// Runs `body` on a detached thread of that name; the system's error text when none can be started.
std::optional<std::string> start_named_thread(const char* name, std::function<void()> body);

// The process ignores SIGPIPE: a helper that went away shows as a failed write.
void ignore_sigpipe();

}  // namespace tamvex
