#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamvex {

struct UploadFile {
    std::string name;   // the user's file name, any characters
    std::string bytes;  // the content, unless `path` is set
    std::string path;   // when set, the content is read from this file while it is sent
};

// The file name with line feeds, carriage returns and double quotes turned into "_".
std::string sanitize_form_filename(std::string_view name);
// The MIME type announced for a file, by the extension of its (unsanitised) name.
std::string_view mime_type_for(std::string_view file_name);
// "----TamvexNative" and 16 lower-case hex digits of (ms * 0x9E3779B97F4A7C15) ^ pid.
std::string make_upload_boundary(std::uint64_t unix_ms, std::uint32_t pid);
// The multipart/form-data body, one part per file under `field`, read in pieces while it is sent:
// the part heads, then each file's content straight from its bytes or its file, never gathered
// into one string. The files it reads from must outlive it.
class MultipartBody {
  public:
    // The failure's text when a file cannot be opened.
    static std::expected<MultipartBody, std::string> open(std::string_view boundary, std::string_view field,
                                                          const std::vector<UploadFile>& files);
    MultipartBody(MultipartBody&&) noexcept;
    MultipartBody& operator=(MultipartBody&&) noexcept;
    ~MultipartBody();

    std::uint64_t size() const { return size_; }
    // Up to `max` bytes from `offset` on (fewer only at the end); none when a file no longer
    // holds what it held when opened.
    std::optional<std::size_t> read(std::uint64_t offset, char* out, std::size_t max) const;

  private:
    struct Piece {
        std::uint64_t start = 0;  // its offset in the body
        std::uint64_t size = 0;
        std::string text;                    // a head or the closing line
        const std::string* bytes = nullptr;  // a file's content in memory
        int fd = -1;                         // a file's content on disk
    };
    MultipartBody() = default;
    std::vector<Piece> pieces_;
    std::uint64_t size_ = 0;
};

// The whole body as one string (for small bodies and checks).
std::string build_multipart_body(std::string_view boundary, std::string_view field,
                                 const std::vector<UploadFile>& files);

}  // namespace tamvex
