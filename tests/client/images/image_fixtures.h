#pragma once

// Small pictures made in memory for the image tests and the benchmark.

#include "server/png.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QColor>
#include <QImage>
#include <QImageWriter>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace image_fixtures {

// Image plug-ins are found through the application object.
inline void ensure_core_app() {
    static int argc = 1;
    static char name[] = "images-test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

inline std::string encode(const QImage& img, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0) writer.setQuality(quality);
    writer.write(img);
    return bytes.toStdString();
}

inline QImage solid(int w, int h, QColor c) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(c);
    return img;
}

inline std::string png(int w, int h, QColor c) {
    return encode(solid(w, h, c), "PNG");
}

// A PNG that announces a w x h RGBA canvas but carries only a token of pixel data: a few dozen bytes.
inline std::string png_header_only(std::uint32_t w, std::uint32_t h) {
    std::string out = vdrm_test::png_start(w, h, '\x06');
    vdrm_test::png_chunk(out, "IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9));
    vdrm_test::png_chunk(out, "IEND", "");
    return out;
}

// A GIF of solid frames in a four-colour table (0 black, 1 red, 2 green, 3 blue), each with its
// delay in hundredths of a second. The pixel codes are written with a clear code every two pixels,
// so the code width never grows. `break_last` puts a byte no block starts with before the last frame.
inline std::string gif(int w, int h, const std::vector<std::pair<int, int>>& frames, bool break_last = false) {
    std::string out = "GIF89a";
    auto u16 = [&](int v) {
        out += static_cast<char>(v & 0xFF);
        out += static_cast<char>((v >> 8) & 0xFF);
    };
    u16(w);
    u16(h);
    out += static_cast<char>(0x81);
    out += '\0';
    out += '\0';
    out += std::string("\x00\x00\x00\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF", 12);
    out += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const auto [colour, delay] = frames[f];
        if (break_last && f + 1 == frames.size()) out += '\x99';
        out += std::string("\x21\xF9\x04\x04", 4);
        u16(delay);
        out += std::string("\x00\x00", 2);
        out += '\x2C';
        u16(0);
        u16(0);
        u16(w);
        u16(h);
        out += '\0';
        out += '\x02';
        std::string data;
        std::uint32_t acc = 0;
        int nbits = 0;
        auto code = [&](int c) {
            acc |= std::uint32_t(c) << nbits;
            nbits += 3;
            while (nbits >= 8) {
                data += static_cast<char>(acc & 0xFF);
                acc >>= 8;
                nbits -= 8;
            }
        };
        const int pixels = w * h;
        for (int p = 0; p < pixels; ++p) {
            if (p % 2 == 0) code(4);
            code(colour);
        }
        code(5);
        if (nbits > 0) data += static_cast<char>(acc & 0xFF);
        for (std::size_t at = 0; at < data.size(); at += 255) {
            const std::size_t n = std::min<std::size_t>(255, data.size() - at);
            out += static_cast<char>(n);
            out += data.substr(at, n);
        }
        out += '\0';
    }
    out += '\x3B';
    return out;
}

}  // namespace image_fixtures
