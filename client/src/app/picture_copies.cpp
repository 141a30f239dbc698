/*
 * Writes picture bytes to uniquely named temporary files and remembers their paths in one
 * process-wide list. The list's mutex guards both adding and removing. The files are deleted on
 * request, or when the list itself is destroyed at process exit.
 */
#include "app/picture_copies.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryFile>

#include <mutex>
#include <system_error>
#include <vector>

namespace tamvex {

namespace {

struct Copies {
    std::mutex mutex;
    std::vector<std::filesystem::path> files;
    ~Copies() { remove_all(); }
    void remove_all() {
        std::lock_guard lock(mutex);
        for (const auto& f : files) {
            // With an error code the removal does not throw on a file system error, so one
            // stubborn file does not stop the rest.
            std::error_code ec;
            std::filesystem::remove(f, ec);
        }
        files.clear();
    }
};

Copies& copies() {
    static Copies c;
    return c;
}

// The suffix from what the bytes are, never from the address: the viewer is chosen by it.
QString picture_suffix(std::string_view bytes) {
    // Wraps the caller's bytes without copying them; they need to stay alive only until this
    // function returns.
    QByteArray data = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    const QByteArray format = QImageReader::imageFormat(&buffer).toLower();
    if (format.isEmpty()) return {};
    // Qt reports "jpeg", which gets the shorter suffix; other names are used as they are, so "png"
    // gives ".png".
    if (format == "jpeg") return QStringLiteral(".jpg");
    return "." + QString::fromLatin1(format);
}

}  // namespace

std::expected<std::filesystem::path, std::string> keep_picture_copy(std::string_view bytes) {
    QTemporaryFile file(QDir::tempPath() + "/tamvex-picture-XXXXXX" + picture_suffix(bytes));
    // Otherwise the file would be deleted as soon as this object goes out of scope on return.
    file.setAutoRemove(false);
    if (!file.open()) return std::unexpected(std::string("файл не записался"));
    std::filesystem::path path(file.fileName().toStdString());
    {
        // Listed before the write, so a file left by a failed write is also removed later.
        std::lock_guard lock(copies().mutex);
        copies().files.push_back(path);
    }
    if (file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
        return std::unexpected(std::string("файл не записался"));
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

void remove_picture_copies() {
    copies().remove_all();
}

}  // namespace tamvex
