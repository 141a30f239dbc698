/*
 * Draws the program's icon from the embedded home mark, once for each of six sizes, with the
 * accent in force at the call. The result is a finished set of pixmaps, so a later theme change
 * shows only in an icon made anew.
 */
#include "theme/program_icon.h"

#include "builtin_assets.h"
#include "theme/theme_rgb.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <string>

namespace tamvex {

QIcon program_icon() {
    std::string mark;
    for (const BuiltinAsset& a : builtin_assets())
        if (a.path == "qv/home.svg") mark = a.bytes;
    // The line icons draw in black; the mark stands white on the accent.
    for (std::size_t at = mark.find("#000"); at != std::string::npos; at = mark.find("#000", at))
        mark.replace(at, 4, "#fff");
    // If the asset is not found, mark stays empty and the renderer is not valid; the icon is then
    // the bare accent square.
    QSvgRenderer svg(QByteArray::fromStdString(mark));
    const QColor accent = QColor::fromRgb(theme_accent_rgb());
    QIcon icon;
    for (int n : {16, 24, 32, 48, 64, 128}) {
        QImage img(n, n, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has uninitialised pixels, so the corners outside the rounded square must be
        // cleared first.
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(accent);
        // All measures scale with n: at 16 pixels the corner radius is 4.8 and the mark fills a
        // 9.6 pixel square inset by 3.2.
        p.drawRoundedRect(QRectF(0, 0, n, n), n * 0.3, n * 0.3);
        if (svg.isValid()) svg.render(&p, QRectF(n * 0.2, n * 0.2, n * 0.6, n * 0.6));
        // Painting has to end before the image is converted, while the painter is still in scope.
        p.end();
        icon.addPixmap(QPixmap::fromImage(img));
    }
    return icon;
}

}  // namespace tamvex
