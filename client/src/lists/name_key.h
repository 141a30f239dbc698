#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace tamvex {

// The collation key of a person's name: punctuation and symbols, then digits, Cyrillic, Latin and
// other scripts; within a class by code point. Compare keys with <.
using NameKey = std::vector<std::pair<std::uint8_t, char32_t>>;

NameKey name_sort_key(std::string_view name);

}  // namespace tamvex
