#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamvex {

struct UploadFile {
    std::string name;   // the user's file name, any characters
    std::string bytes;  // the content
};

// The file name with line feeds, carriage returns and double quotes turned into "_".
std::string sanitize_form_filename(std::string_view name);
// The MIME type announced for a file, by the extension of its (unsanitised) name.
std::string_view mime_type_for(std::string_view file_name);
// "----TamvexNative" and 16 lower-case hex digits of (ms * 0x9E3779B97F4A7C15) ^ pid.
std::string make_upload_boundary(std::uint64_t unix_ms, std::uint32_t pid);
// The multipart/form-data body, one part per file under `field`.
std::string build_multipart_body(std::string_view boundary, std::string_view field,
                                 const std::vector<UploadFile>& files);

}  // namespace tamvex
