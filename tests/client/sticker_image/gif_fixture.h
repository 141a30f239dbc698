#pragma once

// A GIF of one colour at any size, written by hand (the picture library reads GIF but writes none):
// two colours, 3-bit LZW codes with a clear code after every second pixel so the code size never grows.

#include <cstdint>
#include <string>

namespace tamvex::testing {

inline std::string flat_gif(std::uint16_t w, std::uint16_t h) {
    std::string g = "GIF89a";
    auto u16 = [&g](std::uint16_t v) {
        g += char(v & 0xFF);
        g += char(v >> 8);
    };
    u16(w);
    u16(h);
    g += char(0x80);  // a global table of two colours
    g += char(0);
    g += char(0);
    g += std::string("\xE0\x30\x40\xFF\xFF\xFF", 6);
    g += ',';
    u16(0);
    u16(0);
    u16(w);
    u16(h);
    g += char(0);
    g += char(2);  // LZW minimum code size
    std::string data;
    std::uint32_t acc = 0;
    int bits = 0;
    auto put = [&](std::uint32_t code) {
        acc |= code << bits;
        bits += 3;
        while (bits >= 8) {
            data += char(acc & 0xFF);
            acc >>= 8;
            bits -= 8;
        }
    };
    const std::uint64_t pixels = std::uint64_t(w) * h;
    for (std::uint64_t i = 0; i < pixels; ++i) {
        if (i % 2 == 0) put(4);  // clear
        put(0);
    }
    put(5);  // end of information
    if (bits > 0) data += char(acc & 0xFF);
    for (std::size_t at = 0; at < data.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, data.size() - at);
        g += char(n);
        g += data.substr(at, n);
    }
    g += char(0);
    g += ';';
    return g;
}

}  // namespace tamvex::testing
