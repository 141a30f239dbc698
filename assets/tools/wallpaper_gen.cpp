// Draws the anime-style wallpaper of the built-in assets: a dusk sky with stars, a large moon,
// layered hills and a blossoming branch with falling petals. Deterministic: the same picture
// every run. Usage: tamvex_wallpaper_gen <out.webp>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <cstdio>

namespace {

// Paints one 1280x800 image from back to front, so the order of the calls in main is the depth of
// the scene. A single Lcg feeds the stars, then the blossoms, then the petals; changing a count or
// adding a draw shifts everything random after it. The blossom helper sets only the brush and
// relies on main having switched the pen off, while hills fills its path without using the pen.
struct Lcg {
    uint32_t s = 0x7A3C91u;
    double next() {
        s = s * 1664525u + 1013904223u;
        // Drops the low 8 bits, which repeat soonest in such a generator, and gives 0 up to but
        // not including 1.
        return (s >> 8) / double(1 << 24);
    }
};

void hills(QPainter& p, double base, double amp, double freq, double phase, QColor c) {
    QPainterPath path;
    path.moveTo(0, 800);
    for (int x = 0; x <= 1280; x += 8) {
        // The second, faster wave breaks the regularity. The ridge stays within 1.4 * amp of base:
        // 600 and 40 give 544 to 656, where a larger y is lower.
        double y =
            base + amp * std::sin(x * freq + phase) + amp * 0.4 * std::sin(x * freq * 2.7 + phase * 1.3);
        path.lineTo(x, y);
    }
    path.lineTo(1280, 800);
    path.closeSubpath();
    p.fillPath(path, c);
}

void blossom(QPainter& p, QPointF c, double r, QColor col) {
    p.setBrush(col);
    for (int i = 0; i < 5; ++i) {
        double a = i * 2 * M_PI / 5;
        p.drawEllipse(QPointF(c.x() + std::cos(a) * r * 0.55, c.y() + std::sin(a) * r * 0.55), r * 0.5,
                      r * 0.5);
    }
    p.setBrush(QColor(0xFF, 0xF2, 0xF8));
    p.drawEllipse(c, r * 0.22, r * 0.22);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s out.webp\n", argv[0]);
        return 2;
    }
    // Must be set before the application object, which picks its platform plugin as it is built;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QImage img(1280, 800, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, 0, 800);
    sky.setColorAt(0.0, QColor(0x14, 0x0A, 0x26));
    sky.setColorAt(0.45, QColor(0x3A, 0x1D, 0x5C));
    sky.setColorAt(0.8, QColor(0xB4, 0x5C, 0x98));
    sky.setColorAt(1.0, QColor(0xF0, 0x9A, 0xBE));
    // A new QImage has undefined pixels, so this fill must cover all of it.
    p.fillRect(img.rect(), sky);

    Lcg rnd;
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 260; ++i) {
        // Separate declarators are initialised from left to right, which fixes the order of the
        // draws and so the picture.
        double x = rnd.next() * 1280, y = rnd.next() * 460, r = 0.6 + rnd.next() * 1.6;
        p.setBrush(QColor(255, 240, 250, static_cast<int>(90 + rnd.next() * 165)));
        p.drawEllipse(QPointF(x, y), r, r);
    }

    QRadialGradient glow(QPointF(960, 240), 320);
    glow.setColorAt(0, QColor(255, 210, 235, 150));
    // The same colour at zero alpha lets the glow fade out without a visible rim.
    glow.setColorAt(1, QColor(255, 210, 235, 0));
    p.setBrush(glow);
    p.drawEllipse(QPointF(960, 240), 320, 320);
    p.setBrush(QColor(0xFF, 0xEE, 0xF6));
    p.drawEllipse(QPointF(960, 240), 118, 118);
    p.setBrush(QColor(0xF4, 0xD8, 0xE8));
    p.drawEllipse(QPointF(925, 210), 22, 22);
    p.drawEllipse(QPointF(1000, 280), 14, 14);

    hills(p, 600, 40, 0.006, 0.5, QColor(0x5A, 0x2E, 0x78));
    hills(p, 650, 34, 0.009, 2.0, QColor(0x3E, 0x1F, 0x5A));
    hills(p, 710, 26, 0.013, 4.1, QColor(0x24, 0x11, 0x38));

    QPen branch(QColor(0x1E, 0x0E, 0x2A), 16, Qt::SolidLine, Qt::RoundCap);
    p.setPen(branch);
    p.setBrush(Qt::NoBrush);
    QPainterPath b;
    b.moveTo(-20, 120);
    b.cubicTo(160, 140, 300, 90, 470, 170);
    p.drawPath(b);
    // The painter holds its own copy of the pen, so the new width takes effect only with the next
    // setPen.
    branch.setWidth(8);
    p.setPen(branch);
    QPainterPath b2;
    b2.moveTo(220, 125);
    b2.cubicTo(260, 200, 330, 230, 380, 300);
    p.drawPath(b2);
    QPainterPath b3;
    b3.moveTo(360, 150);
    b3.cubicTo(420, 90, 500, 70, 560, 60);
    p.drawPath(b3);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 70; ++i) {
        double t = rnd.next();
        // Right of x = 300 the blossoms rise with the upper twig: at x = 500 they sit 60 pixels
        // higher.
        double x = 20 + t * 540, y = 60 + rnd.next() * 250 - (x > 300 ? (x - 300) * 0.3 : 0);
        int tone = static_cast<int>(rnd.next() * 40);
        blossom(p, QPointF(x, y), 9 + rnd.next() * 9, QColor(255, 170 + tone, 205 + tone / 2, 235));
    }
    for (int i = 0; i < 90; ++i) {
        double x = rnd.next() * 1280, y = 200 + rnd.next() * 600;
        // Without save and restore, each petal's shift and turn would add to those of the petals
        // before.
        p.save();
        p.translate(x, y);
        p.rotate(rnd.next() * 360);
        p.setBrush(QColor(255, 185, 215, static_cast<int>(120 + rnd.next() * 120)));
        p.drawEllipse(QPointF(0, 0), 5 + rnd.next() * 3, 2.5);
        p.restore();
    }
    // Painting has to be finished before the writer reads the image.
    p.end();

    QImageWriter w(QString::fromLocal8Bit(argv[1]), "webp");
    w.setQuality(100);  // lossless
    if (!w.write(img)) {
        std::fprintf(stderr, "write failed: %s\n", qPrintable(w.errorString()));
        return 1;
    }
    return 0;
}
