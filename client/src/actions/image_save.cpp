#include "actions/image_save.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QChar>
#include <QDir>
#include <QList>
#include <QStandardPaths>
#include <QString>

namespace tamvex {

std::string sanitize_file_name(std::string_view name) {
    const QString s = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    QString out;
    out.reserve(s.size());
    for (const uint u : s.toUcs4()) {
        const char32_t cp = u;
        if (cp == '-' || cp == '.' || cp == '_' || QChar::isLetterOrNumber(cp))
            out.append(QString::fromUcs4(&cp, 1));
        else
            out.append(u'_');
    }
    while (out.contains(QStringLiteral(".."))) out.replace(QStringLiteral(".."), QStringLiteral("_"));
    return out.toStdString();
}

std::string image_download_folder() {
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Without a home the location falls back to the home itself or to nothing: take the temp folder.
    if (downloads.isEmpty() || QDir(downloads) == QDir(QDir::homePath()) ||
        QDir::homePath() == QDir::rootPath())
        return QDir::tempPath().toStdString();
    return downloads.toStdString();
}

std::expected<std::string, std::string> save_image_bytes(const std::string& folder,
                                                         std::string_view file_name, std::string_view bytes) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());
    const std::string path =
        (std::filesystem::path(folder) / ("tamvex-" + sanitize_file_name(file_name))).string();
    // Written whole beside it, then renamed over it: a second save replaces the first, a link put in
    // its place is replaced rather than followed, and a failed write leaves the old file as it was.
    std::string temp = path + ".part-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    auto fail = [&](int err) {
        ::unlink(temp.c_str());
        return std::unexpected(std::string(std::strerror(err)));
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return fail(err);
        }
        done += static_cast<std::size_t>(w);
    }
    if (::fchmod(fd, 0644) != 0 || ::close(fd) != 0) return fail(errno);
    if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno);
    return path;
}

}  // namespace tamvex
