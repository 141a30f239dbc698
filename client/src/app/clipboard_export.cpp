#include "app/clipboard_export.h"

#include "app/layers/menus.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <cstring>

namespace tamvex {

bool copy_text_to_clipboard(std::string_view text) {
    return write_clipboard_text(text);
}

bool copy_image_to_clipboard(std::span<const std::uint8_t> pixels, std::int32_t width, std::int32_t height) {
    if (width < 1 || height < 1) return false;
    if (pixels.size() != std::uint64_t(std::uint32_t(width)) * std::uint32_t(height) * 4) return false;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    QImage image(width, height, QImage::Format_RGBA8888);
    if (image.isNull()) return false;
    const std::size_t row = std::size_t(width) * 4;
    for (std::int32_t y = 0; y < height; ++y) {
        std::uint8_t* out = image.scanLine(y);
        std::memcpy(out, pixels.data() + std::size_t(y) * row, row);
        for (std::size_t x = 3; x < row; x += 4) out[x] = 255;
    }
    // The clipboard takes the data over; nothing here keeps a pointer into it.
    auto* data = new QMimeData;
    data->setImageData(image);
    clipboard->setMimeData(data);
    const QMimeData* now = clipboard->mimeData();
    return now && now->hasImage();
}

}  // namespace tamvex
