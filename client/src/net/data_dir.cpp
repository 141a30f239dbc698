/*
 * Finds the local folders from the environment and reads the wall clock. Both folder functions go
 * down the same ladder: the override, the XDG variable, HOME, then a path relative to the working
 * directory. Nothing is remembered between calls, so a changed variable counts from the next one.
 */
#include "net/data_dir.h"

#include <chrono>
#include <cstdlib>
#include <string>

namespace tamvex {

namespace {

// An absolute path from the environment, or none (XDG says relative values are to be ignored).
const char* absolute_env(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] == '/' ? v : nullptr;
}

}  // namespace

std::filesystem::path data_dir() {
    // Taken even when relative, unlike the XDG and HOME values, which count only when they start
    // with "/".
    if (const char* dir = std::getenv("VDRM_DATA_DIR")) return std::filesystem::path(dir);
    if (const char* xdg = absolute_env("XDG_DATA_HOME"))
        return std::filesystem::path(xdg) / "TamvexVendrimoor";
    if (const char* home = absolute_env("HOME"))
        return std::filesystem::path(home) / ".local/share/TamvexVendrimoor";
    return ".";
}

std::filesystem::path cache_dir() {
    if (const char* dir = std::getenv("VDRM_DATA_DIR")) return std::filesystem::path(dir) / "cache";
    if (const char* xdg = absolute_env("XDG_CACHE_HOME"))
        return std::filesystem::path(xdg) / "TamvexVendrimoor";
    if (const char* home = absolute_env("HOME"))
        return std::filesystem::path(home) / ".cache/TamvexVendrimoor";
    return "./cache";
}

std::uint64_t now_unix_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A negative count cast to unsigned would wrap to an enormous time.
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace tamvex
