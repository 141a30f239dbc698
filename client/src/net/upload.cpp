#include "net/upload.h"

#include <algorithm>
#include <cstdio>

namespace tamvex {

std::string sanitize_form_filename(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c == '\n' || c == '\r' || c == '"') c = '_';
    }
    return out;
}

std::string_view mime_type_for(std::string_view file_name) {
    size_t dot = file_name.rfind('.');
    std::string ext(dot == std::string_view::npos ? file_name : file_name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    struct Entry {
        std::string_view ext, type;
    };
    static constexpr Entry table[] = {
        {"md", "text/plain; charset=utf-8"},
        {"txt", "text/plain; charset=utf-8"},
        {"log", "text/plain; charset=utf-8"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"bmp", "image/bmp"},
        {"webp", "image/webp"},
        {"mp4", "video/mp4"},
        {"webm", "video/webm"},
        {"mp3", "audio/mpeg"},
        {"ogg", "audio/ogg"},
        {"wav", "audio/wav"},
        {"pdf", "application/pdf"},
        {"zip", "application/zip"},
    };
    for (const auto& e : table) {
        if (e.ext == ext) return e.type;
    }
    return "application/octet-stream";
}

std::string make_upload_boundary(std::uint64_t unix_ms, std::uint32_t pid) {
    const std::uint64_t n = (unix_ms * 0x9E3779B97F4A7C15ull) ^ static_cast<std::uint64_t>(pid);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(n));
    return std::string("----TamvexNative") + hex;
}

std::string build_multipart_body(std::string_view boundary, std::string_view field,
                                 const std::vector<UploadFile>& files) {
    size_t reserve = boundary.size() + 8;
    for (const auto& f : files) reserve += f.bytes.size() + 256;
    std::string body;
    body.reserve(reserve);
    for (const auto& f : files) {
        body.append("--").append(boundary).append("\r\n");
        body.append("Content-Disposition: form-data; name=\"").append(field).append("\"; filename=\"");
        body.append(sanitize_form_filename(f.name)).append("\"\r\n");
        body.append("Content-Type: ").append(mime_type_for(f.name)).append("\r\n\r\n");
        body.append(f.bytes).append("\r\n");
    }
    body.append("--").append(boundary).append("--\r\n");
    return body;
}

}  // namespace tamvex
