#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamvex {

// The registry of built-in icon names: "name" stands for the asset "qv/name.svg". The names come
// from the one list in assets/builtin/CMakeLists.txt, which also embeds the files.
std::vector<std::string_view> builtin_icon_names();
bool is_builtin_icon(std::string_view name);
std::string icon_asset_path(std::string_view name);

}  // namespace tamvex
