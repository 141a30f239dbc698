#pragma once

// Saving a picture of a message into the download folder.

#include <expected>
#include <string>
#include <string_view>

namespace tamvex {

// Letters and digits of any script, "-", "." and "_" stay; everything else becomes "_", and ".."
// runs become "_" too, so the result never leaves the folder it is joined to.
std::string sanitize_file_name(std::string_view name);

// Where saved pictures go: the user's download folder, else the system's temporary folder.
std::string image_download_folder();

// Writes `bytes` as the file "tamvex-<sanitised name>" inside `folder` (created when missing),
// replacing one saved before under that name. The full path, or the system's error text.
std::expected<std::string, std::string> save_image_bytes(const std::string& folder,
                                                         std::string_view file_name, std::string_view bytes);

}  // namespace tamvex
