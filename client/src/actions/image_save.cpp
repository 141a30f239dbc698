#include "actions/image_save.h"

#include "platform/system_errors/system_errors.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include "actions/text_join.h"

#include <fcntl.h>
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
    if (ec) return std::unexpected(system_error_text(ec));
    const std::string base = "tamvex-" + sanitize_file_name(file_name);
    // The extension is what follows the last "." (not a leading one).
    const auto dot = base.rfind('.');
    const bool has_ext = dot != std::string::npos && dot > std::string_view("tamvex-").size();
    const std::string stem = has_ext ? base.substr(0, dot) : base;
    const std::string ext = has_ext ? base.substr(dot) : std::string();
    for (int n = 0; n < 10000; ++n) {
        const std::string candidate = n == 0 ? base : detail::join_text(stem, "-", n, ext);
        const std::string path = (std::filesystem::path(folder) / candidate).string();
        // O_EXCL: a file that appears between two tries is not replaced either.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::unexpected(system_error_text(errno));
        }
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (w < 0) {
                if (errno == EINTR) continue;
                const std::string err = system_error_text(errno);
                ::close(fd);
                ::unlink(path.c_str());
                return std::unexpected(err);
            }
            done += static_cast<std::size_t>(w);
        }
        if (::close(fd) != 0) {
            const std::string err = system_error_text(errno);
            ::unlink(path.c_str());
            return std::unexpected(err);
        }
        return path;
    }
    return std::unexpected(std::string("слишком много файлов с таким именем"));
}

}  // namespace tamvex
