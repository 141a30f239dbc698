/*
 * Lays a multipart/form-data body out as consecutive pieces: a head and the content for each file,
 * then the closing line. Opening it measures every piece and opens the files on disk, so the total
 * size is known before anything is sent. Reading maps an offset to the pieces it covers and copies
 * from memory or with pread, which uses no shared file position, so a range can be read again or
 * out of order. Contents in memory are pointed to, not copied, while descriptors belong to the
 * body and close with it.
 */
#include "net/upload.h"

#include "platform/system_errors/system_errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace tamvex {

// A quote or line break would end the quoted file name in the part's header early. Other bytes
// pass unchanged, so the length stays the same.
std::string sanitize_form_filename(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c == '\n' || c == '\r' || c == '"') c = '_';
    }
    return out;
}

std::string_view mime_type_for(std::string_view file_name) {
    size_t dot = file_name.rfind('.');
    // A name without a dot is taken whole as the extension: "png" gives image/png. Only the last
    // extension counts, so "a.zip.bak" falls to the generic type.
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
    // The unsigned product wraps modulo 2^64 by design. Zero padding below makes it 16 digits
    // whatever the value, which with the terminator fills the 17-byte buffer.
    const std::uint64_t n = (unix_ms * 0x9E3779B97F4A7C15ull) ^ static_cast<std::uint64_t>(pid);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(n));
    return std::string("----TamvexNative") + hex;
}

namespace {

std::string part_head(std::string_view boundary, std::string_view field, const UploadFile& f, bool first) {
    // The line break before a boundary belongs to the delimiter and ends the previous part's
    // content; the first part has nothing to end.
    std::string head(first ? "" : "\r\n");
    head.append("--").append(boundary).append("\r\n");
    head.append("Content-Disposition: form-data; name=\"").append(field).append("\"; filename=\"");
    head.append(sanitize_form_filename(f.name)).append("\"\r\n");
    head.append("Content-Type: ").append(mime_type_for(f.name)).append("\r\n\r\n");
    return head;
}

}  // namespace

std::expected<MultipartBody, std::string> MultipartBody::open(std::string_view boundary,
                                                              std::string_view field,
                                                              const std::vector<UploadFile>& files) {
    MultipartBody body;
    auto add = [&body](Piece p) {
        // Each piece starts where the sum of the earlier sizes ends: a head of 120 bytes and a
        // content of 50 put the next piece at 170. read relies on there being no gaps.
        p.start = body.size_;
        body.size_ += p.size;
        body.pieces_.push_back(std::move(p));
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        const UploadFile& f = files[i];
        std::string head = part_head(boundary, field, f, i == 0);
        // Braced initialisers are evaluated left to right, so the size is taken before the string
        // is moved out.
        add(Piece{.size = head.size(), .text = std::move(head)});
        if (f.path.empty()) {
            add(Piece{.size = f.bytes.size(), .bytes = &f.bytes});
            continue;
        }
        // O_NONBLOCK: a FIFO put in the path's place must not hold the open; it is refused below.
        const int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat st {};
        const bool opened = fd >= 0 && ::fstat(fd, &st) == 0;
        if (!opened || !S_ISREG(st.st_mode)) {
            // The error text is made before close, which may change errno.
            const std::string why = opened ? "это не обычный файл" : system_error_text(errno);
            if (fd >= 0) ::close(fd);
            // Leaving here destroys the body, which closes the descriptors of the files already
            // added.
            return std::unexpected("файл «" + f.name + "» не читается: " + why);
        }
        add(Piece{.size = static_cast<std::uint64_t>(st.st_size), .fd = fd});
    }
    std::string tail(files.empty() ? "" : "\r\n");
    tail.append("--").append(boundary).append("--\r\n");
    add(Piece{.size = tail.size(), .text = std::move(tail)});
    return body;
}

// The source is left empty, so each descriptor has one owner and is closed once.
MultipartBody::MultipartBody(MultipartBody&& other) noexcept
    : pieces_(std::exchange(other.pieces_, {})), size_(std::exchange(other.size_, 0)) {}

MultipartBody& MultipartBody::operator=(MultipartBody&& other) noexcept {
    if (this != &other) {
        // Takes over the old pieces, so their descriptors close at the end of this block.
        MultipartBody gone(std::move(*this));
        pieces_ = std::exchange(other.pieces_, {});
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

MultipartBody::~MultipartBody() {
    for (const Piece& p : pieces_)
        if (p.fd >= 0) ::close(p.fd);
}

std::optional<std::size_t> MultipartBody::read(std::uint64_t offset, char* out, std::size_t max) const {
    // Finds the first piece that ends after the offset, which skips empty pieces. An offset at or
    // past the end finds none, and the result is 0 bytes.
    auto it = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                               [](std::uint64_t at, const Piece& p) { return at < p.start + p.size; });
    std::size_t done = 0;
    for (; it != pieces_.end() && done < max; ++it) {
        // With pieces starting at 0, 120 and 170, reading 100 bytes from 130 takes 40 from
        // position 10 of the second, then goes on at position 0 of the third.
        const std::uint64_t from = std::max(offset + done, it->start) - it->start;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(it->size - from, max - done));
        if (it->fd >= 0) {
            for (std::size_t got = 0; got < n;) {
                const ssize_t r = ::pread(it->fd, out + done + got, n - got, static_cast<off_t>(from + got));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) return std::nullopt;  // shorter than it was
                got += static_cast<std::size_t>(r);
            }
        } else {
            const char* src = it->bytes ? it->bytes->data() : it->text.data();
            std::memcpy(out + done, src + from, n);
        }
        done += n;
    }
    return done;
}

std::string build_multipart_body(std::string_view boundary, std::string_view field,
                                 const std::vector<UploadFile>& files) {
    auto body = MultipartBody::open(boundary, field, files);
    // Failure gives an empty string, which a built body never is, since it has at least the
    // closing line.
    if (!body) return {};
    std::string out(static_cast<std::size_t>(body->size()), '\0');
    (void)body->read(0, out.data(), out.size());
    return out;
}

}  // namespace tamvex
