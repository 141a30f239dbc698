#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vdrm_test {

struct FormPart {
    std::string name;
    std::string filename;
    std::string content_type;
    std::string data;
};

// The boundary of a "multipart/form-data; boundary=..." content type, if any.
std::optional<std::string> multipart_boundary(std::string_view content_type);
// Splits a multipart/form-data body; none when it is malformed.
std::optional<std::vector<FormPart>> parse_multipart(std::string_view body, std::string_view boundary);

}  // namespace vdrm_test
