#include "actions/attachments.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <expected>
#include "actions/text_join.h"
#include "util/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamvex {
namespace {

std::string system_error(int err) {
    return std::strerror(err);
}

}  // namespace

std::string attachment_name(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.empty() || last == "." || last == ".." || last == "/") return "file.bin";
    // Invalid sequences become U+FFFD so the name is always text.
    return utf8_sanitize(last);
}

namespace {

// Type, permission and size of one path, before anything is read; the refusal text otherwise.
std::optional<std::string> check_path(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return system_error(errno);
    if (S_ISDIR(st.st_mode)) return std::string("это папка");
    if (!S_ISREG(st.st_mode)) return std::string("это не обычный файл");
    if (static_cast<std::uint64_t>(st.st_size) > kMaxAttachmentBytes) return std::string("больше 25 МБ");
    if (::access(path.c_str(), R_OK) != 0) return system_error(errno);
    return std::nullopt;
}

std::expected<std::string, std::string> read_checked(const std::string& path) {
    // O_NONBLOCK: should the path be swapped for a FIFO after the check, open must not wait
    // for a writer; the descriptor is checked again below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::unexpected(system_error(errno));
    struct stat fst {};
    std::string bytes;
    std::optional<std::string> error;
    if (::fstat(fd, &fst) != 0) {
        error = system_error(errno);
    } else if (!S_ISREG(fst.st_mode)) {
        error = "это не обычный файл";
    } else if (static_cast<std::uint64_t>(fst.st_size) > kMaxAttachmentBytes) {
        error = "больше 25 МБ";
    } else {
        bytes.resize(static_cast<std::size_t>(fst.st_size));
        std::size_t got = 0;
        while (!error) {
            if (got == bytes.size()) {
                // A file that grew since fstat: one byte more than the limit is enough to refuse.
                if (got == kMaxAttachmentBytes) {
                    char probe;
                    const ssize_t n = ::read(fd, &probe, 1);
                    if (n > 0) error = "больше 25 МБ";
                    break;
                }
                bytes.resize(std::min<std::size_t>(kMaxAttachmentBytes, got + 65536));
            }
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0) {
                if (errno == EINTR) continue;
                error = system_error(errno);
            } else if (n == 0) {
                bytes.resize(got);
                break;
            } else {
                got += static_cast<std::size_t>(n);
            }
        }
    }
    ::close(fd);
    if (error) return std::unexpected(std::move(*error));
    return bytes;
}

}  // namespace

ReadFilesResult read_attachment_files(const std::vector<std::string>& paths, std::size_t room) {
    // Every path is checked before any is read: a drop of hundreds of files reads none of them.
    std::vector<std::optional<std::string>> refusals;
    refusals.reserve(paths.size());
    std::size_t passed = 0;
    for (const std::string& path : paths) {
        refusals.push_back(check_path(path));
        if (!refusals.back()) ++passed;
    }
    ReadFilesResult result;
    result.too_many = passed > room;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string name = attachment_name(paths[i]);
        if (!refusals[i] && !result.too_many) {
            auto bytes = read_checked(paths[i]);
            if (bytes) {
                result.files.push_back({name, std::move(*bytes)});
                continue;
            }
            refusals[i] = std::move(bytes.error());
        }
        if (refusals[i]) result.errors.push_back(detail::join_text(name, ": ", *refusals[i]));
    }
    return result;
}

std::string pasted_image_name(const std::tm& t, std::string_view format) {
    std::string f(format);
    for (char& c : f) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view ext = "png";
    if (f == "jpeg" || f == "jpg")
        ext = "jpg";
    else if (f == "webp")
        ext = "webp";
    else if (f == "gif")
        ext = "gif";
    else if (f == "bmp")
        ext = "bmp";
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &t);
    return detail::join_text("image_", std::string_view(stamp), ".", ext);
}

std::optional<std::string> pasted_image_refusal(std::string_view name, std::size_t size) {
    if (size > kMaxAttachmentBytes) return detail::join_text(name, ": больше 25 МБ");
    return std::nullopt;
}

std::string send_label(const std::vector<UploadFile>& files) {
    if (files.size() == 1) return detail::join_text("«", files.front().name, "»");
    return detail::join_text(files.size(), " ", files.size() <= 4 ? "файла" : "файлов");
}

std::optional<std::string> file_count_refusal(std::size_t count) {
    if (count > kMaxFilesPerSend) return std::string("За раз — не больше 6 файлов");
    return std::nullopt;
}

}  // namespace tamvex
