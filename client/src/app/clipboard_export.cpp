/*
 * Puts text and pictures on the system clipboard and looks at the clipboard afterwards to report
 * whether they arrived. Text passes through a replaceable writer, with Qt's clipboard used when
 * none is set, while pictures go straight to Qt.
 */
#include "app/clipboard_export.h"

#include "app/app_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <cstring>

namespace tamvex {

namespace {

// A function-local static is built on first use, so it is ready however early a writer is set.
ClipboardWriter& clipboard_writer() {
    static ClipboardWriter writer;
    return writer;
}

bool system_clipboard_write(std::string_view text) {
    // Qt's clipboard needs a GUI application; with none, or only a core one, the cast gives null
    // and the write reports failure.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    const QString wanted = QString::fromUtf8(text.data(), qsizetype(text.size()));
    clipboard->setText(wanted);
    return clipboard->text() == wanted;
}

}  // namespace

bool write_clipboard_text(std::string_view text) {
    if (const ClipboardWriter& w = clipboard_writer()) return w(text);
    return system_clipboard_write(text);
}

void set_clipboard_writer(ClipboardWriter writer) {
    clipboard_writer() = std::move(writer);
}

void copy_and_report(AppView& app, std::string_view text, std::string_view done) {
    app.set_status_text(write_clipboard_text(text) ? done : kClipboardFailedText);
    app.notify();
}

bool copy_image_to_clipboard(std::span<const std::uint8_t> pixels, std::int32_t width, std::int32_t height) {
    if (width < 1 || height < 1) return false;
    // Multiplied in 64 bits, since 65536 x 65536 would wrap to zero in 32. A 2 x 3 picture must
    // bring exactly 24 bytes, which keeps the row copies below in bounds.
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
        // Alpha is the fourth byte of each pixel, at offsets 3, 7, 11 and so on.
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
