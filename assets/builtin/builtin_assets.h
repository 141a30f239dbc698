#pragma once

#include <span>
#include <string_view>

namespace tamvex {

// One built-in asset: its "qv/..." path and its bytes (static for the life of the process).
struct BuiltinAsset {
    std::string_view path;
    std::string_view bytes;
};

// The 75 built-in assets in their fixed order: the wallpaper, then the icons.
std::span<const BuiltinAsset> builtin_assets();

}  // namespace tamvex
