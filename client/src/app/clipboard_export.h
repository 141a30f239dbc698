#pragma once

// Pictures and long texts put on the system clipboard as data the clipboard owns from then on.

#include <cstdint>
#include <span>
#include <string_view>

namespace tamvex {

// The text as plain text; true when the clipboard holds it afterwards.
bool copy_text_to_clipboard(std::string_view text);
// 8-bit RGBA rows, top row first; refused (false, the clipboard untouched) unless there are exactly
// width x height pixels. The picture goes opaque: pasted elsewhere, a transparent pixel would
// otherwise show as whatever lies behind it.
bool copy_image_to_clipboard(std::span<const std::uint8_t> pixels, std::int32_t width, std::int32_t height);

}  // namespace tamvex
