#pragma once

// Just enough PNG writing for the test data: chunks with their checksums, and a picture stored
// without compression, so neither the server nor the fixtures need an image library.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vdrm_test {

// By table, a byte a step: every stored picture is checksummed whole, and the demo model makes its
// pictures at each server's construction, which every test with a server pays.
inline std::uint32_t png_crc32(std::string_view bytes) {
    static constexpr auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char ch : bytes) crc = table[(crc ^ ch) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

inline void put_be32(std::string& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
}

inline void png_chunk(std::string& out, const char* type, const std::string& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    put_be32(out, png_crc32(body));
}

// The signature and the header of a w x h picture of the given colour type (2 RGB, 6 RGBA).
inline std::string png_start(std::uint32_t w, std::uint32_t h, char colour_type) {
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    put_be32(ihdr, w);
    put_be32(ihdr, h);
    ihdr += '\x08';
    ihdr += colour_type;
    ihdr += std::string("\x00\x00\x00", 3);
    png_chunk(out, "IHDR", ihdr);
    return out;
}

// `raw` is the filtered scanlines (a filter byte, then the pixels, per row), kept in stored blocks.
inline std::string png_stored(std::uint32_t w, std::uint32_t h, char colour_type, const std::string& raw) {
    std::string z("\x78\x01", 2);
    for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        z += static_cast<char>(at + n >= raw.size() ? 1 : 0);
        z += static_cast<char>(n & 0xFF);
        z += static_cast<char>(n >> 8);
        z += static_cast<char>(~n & 0xFF);
        z += static_cast<char>((~n >> 8) & 0xFF);
        z.append(raw, at, n);
    }
    // Adler-32, reduced once per 5552 bytes: the most that cannot overflow 32 bits.
    std::uint32_t a = 1, b = 0;
    for (std::size_t at = 0; at < raw.size(); at += 5552) {
        const std::size_t end = std::min(raw.size(), at + 5552);
        for (std::size_t i = at; i < end; ++i) {
            a += static_cast<unsigned char>(raw[i]);
            b += a;
        }
        a %= 65521;
        b %= 65521;
    }
    put_be32(z, (b << 16) | a);
    std::string out = png_start(w, h, colour_type);
    png_chunk(out, "IDAT", z);
    png_chunk(out, "IEND", "");
    return out;
}

}  // namespace vdrm_test
