#include "images/picture_file.h"

#include "images/decode.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace tamvex {

std::expected<PickedPicture, PictureFileRefusal> read_picture_file(const std::string& path, std::uintmax_t limit,
                                                                   std::uintmax_t gif_limit) {
    auto unreadable = [](std::string why) {
        return std::unexpected(PictureFileRefusal{PictureFileRefusal::Unreadable, false, std::move(why)});
    };
    std::ifstream in(path, std::ios::binary);
    if (!in) return unreadable(std::strerror(errno));
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (end < 0) return unreadable("Не удалось прочитать файл");
    const auto n = static_cast<std::uintmax_t>(end);
    in.seekg(0);
    char head[4] = {};
    const bool gif = n >= 4 && in.read(head, 4) && std::memcmp(head, "GIF8", 4) == 0;
    if (n > (gif ? gif_limit : limit))
        return std::unexpected(PictureFileRefusal{PictureFileRefusal::TooLarge, gif, {}});
    in.clear();
    in.seekg(0);
    std::string bytes(static_cast<std::size_t>(n), '\0');
    if (n > 0 && !in.read(bytes.data(), static_cast<std::streamsize>(n))) return unreadable("Не удалось прочитать файл");
    return PickedPicture{std::move(bytes), gif};
}

std::optional<QImage> decode_picture(const std::string& bytes) {
    const QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(static_cast<int>(kMaxImageBytes >> 20));
    const QSize announced = reader.size();
    if (!announced.isValid() || oversize_refusal(announced.width(), announced.height())) return std::nullopt;
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

QImage centre_square(const QImage& image) {
    const int w = image.width(), h = image.height();
    const int side = std::max(1, std::min(w, h));
    return image.copy((w - side) / 2, (h - side) / 2, side, side);
}

std::optional<std::string> rgba_png(const QImage& image) {
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (!rgba.save(&out, "PNG")) return std::nullopt;
    return png.toStdString();
}

}  // namespace tamvex
