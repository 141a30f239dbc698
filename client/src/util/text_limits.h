#pragma once

// The length limits of text inputs: a predicate over the whole text an edit would produce, handed
// to the input as its validator. Characters are code points unless counted in UTF-16 units.

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace tamvex {

// False refuses the edit; the input keeps its text.
using TextValidator = std::function<bool(std::string_view)>;
enum class LengthUnit { CodePoints, Utf16 };

// UTF-16 code units: 2 for a code point above U+FFFF, else 1.
std::size_t utf16_length(std::string_view utf8);

TextValidator text_length_validator(std::size_t max, LengthUnit unit = LengthUnit::CodePoints);
// The limit is read from the cell at every edit, so its owner may change it while the input lives.
using LimitCell = std::shared_ptr<std::size_t>;
TextValidator text_length_validator(LimitCell cell);

}  // namespace tamvex
