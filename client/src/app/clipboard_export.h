#pragma once

// Texts and pictures put on the system clipboard as data the clipboard owns from then on. Every
// copy of the client goes through here.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace tamvex {

struct AppView;

// Writes plain text to the system clipboard; true only when the clipboard holds that text after.
using ClipboardWriter = std::function<bool(std::string_view)>;
bool write_clipboard_text(std::string_view text);
// Tests put a refusing or recording writer in place; an empty one restores the system's.
void set_clipboard_writer(ClipboardWriter writer);

// A clipboard that did not take the text.
inline constexpr std::string_view kClipboardFailedText = "Не удалось скопировать: ошибка буфера";

// Writes and says so: the success text only once the clipboard holds the text.
void copy_and_report(AppView& app, std::string_view text, std::string_view done);
// 8-bit RGBA rows, top row first; refused (false, the clipboard untouched) unless there are exactly
// width x height pixels. The picture goes opaque: pasted elsewhere, a transparent pixel would
// otherwise show as whatever lies behind it.
bool copy_image_to_clipboard(std::span<const std::uint8_t> pixels, std::int32_t width, std::int32_t height);

}  // namespace tamvex
