#pragma once

#include <cstdint>
#include <filesystem>

namespace tamvex {

// The folder of every local file: $VDRM_DATA_DIR as given; else $XDG_DATA_HOME/TamvexVendrimoor;
// else ~/.local/share/TamvexVendrimoor; else ".". Computed on every call, never created here.
std::filesystem::path data_dir();
// Re-creatable files (caches): $XDG_CACHE_HOME/TamvexVendrimoor, else ~/.cache/TamvexVendrimoor;
// under the data folder when VDRM_DATA_DIR is set.
std::filesystem::path cache_dir();

// Milliseconds since the Unix epoch; 0 when the clock reads before it.
std::uint64_t now_unix_ms();

}  // namespace tamvex
