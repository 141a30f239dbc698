#pragma once

// The generated clip blob and its two tables (assets/sfx makes them at build time).

#include <cstdint>
#include <string_view>

namespace tamvex {

struct ClipEntry {
    std::string_view name;
    std::uint64_t offset;  // bytes into the blob
    std::uint64_t length;  // bytes, always even
};

inline constexpr std::size_t kClipTableSize = 52;
inline constexpr std::size_t kEventClipCount = 21;
// Ascending byte order of the names; back to back from offset 0 up to kClipTableEnd.
extern const ClipEntry kClipTable[kClipTableSize];
// "<pack>/<event>", after the table in the blob.
extern const ClipEntry kEventClips[kEventClipCount];
extern const std::uint64_t kClipTableEnd;
extern const std::uint64_t kBlobSize;

}  // namespace tamvex

extern "C" const unsigned char tamvex_sfx_blob[];
