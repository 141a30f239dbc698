/*
 * Derives icon names from the paths of the embedded assets, so listing and lookup both walk the
 * same asset list and follow one path rule.
 */
#include "theme/icons.h"

#include "builtin_assets.h"

namespace tamvex {

namespace {

// "qv/bell.svg" -> "bell"; anything else -> empty.
std::string_view icon_name_of(std::string_view path) {
    if (!path.starts_with("qv/") || !path.ends_with(".svg")) return {};
    // The 7 is the prefix's 3 characters plus the suffix's 4: "qv/bell.svg" has 11, which leaves 4
    // for "bell". The two cannot overlap, so the subtraction never wraps.
    return path.substr(3, path.size() - 7);
}

}  // namespace

std::vector<std::string_view> builtin_icon_names() {
    std::vector<std::string_view> out;
    for (const BuiltinAsset& a : builtin_assets())
        if (auto name = icon_name_of(a.path); !name.empty()) out.push_back(name);
    return out;
}

bool is_builtin_icon(std::string_view name) {
    // Assets that are not icons yield an empty name, so without the check on name an empty query
    // would match them.
    for (const BuiltinAsset& a : builtin_assets())
        if (icon_name_of(a.path) == name && !name.empty()) return true;
    return false;
}

std::string icon_asset_path(std::string_view name) {
    return "qv/" + std::string(name) + ".svg";
}

}  // namespace tamvex
