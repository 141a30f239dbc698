#include "actions/attachments.h"

#include "platform/system_errors/system_errors.h"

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
    return system_error_text(err);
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

}  // namespace

ReadFilesResult check_attachment_files(const std::vector<std::string>& paths, std::size_t room) {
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
            // Sent from its path: the upload reads it while sending, and checks again that it is
            // a plain file.
            result.files.push_back({name, {}, paths[i]});
            continue;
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
