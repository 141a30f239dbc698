#pragma once

// Copies of pictures handed to the system's viewer. They stay while the client runs (the viewer
// reads them after the hand-over) and go when it ends.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tamvex {

// Blocking. A private file of the user's temporary folder with the bytes, named with the suffix of
// the picture's format (".png", ".jpg", ...; none when the bytes are no picture Qt knows); its
// path, or the error text.
std::expected<std::filesystem::path, std::string> keep_picture_copy(std::string_view bytes);

// Removes every copy kept so far; the client's end calls it.
void remove_picture_copies();

}  // namespace tamvex
