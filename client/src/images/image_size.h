#pragma once

#include <QImage>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamvex {

// The size a view asks a picture at, in device pixels. No kind ever enlarges a picture.
struct ImageSize {
    enum class Kind : std::uint32_t { Fit = 0, Cover = 1, Height = 2 };
    Kind kind = Kind::Fit;
    // Fit and Cover: width, height. Height: height, minimum width, maximum width.
    std::uint32_t a = 0, b = 0, c = 0;

    static ImageSize fit(std::uint32_t w, std::uint32_t h) { return {Kind::Fit, w, h, 0}; }
    static ImageSize cover(std::uint32_t w, std::uint32_t h) { return {Kind::Cover, w, h, 0}; }
    static ImageSize height(std::uint32_t h, std::uint32_t min_w, std::uint32_t max_w) {
        return {Kind::Height, h, min_w, max_w};
    }

    // The centre cut and fit of an RGBA picture (any 32-bit format), returned in the framework's pixel
    // order (straight BGRA: QImage::Format_ARGB32).
    static QImage resize(const QImage& rgba, ImageSize size);

    friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// The whole number nearest to x, halves away from zero, saturated to u32.
std::uint32_t nearest_u32(double x);

// The address without its session token: the "t" query parameter is taken out (and a "?" left with
// nothing behind it). Cache keys, log lines and anything handed on are built from this form.
std::string url_without_token(std::string_view url);

// The cache key of a URL at a size: "url|WxH", "url|WxHc" or "url|sH:MIN-MAX", the token left out.
std::string image_cache_key(std::string_view url, ImageSize size);
// The URL part of a key (the text before the first "|").
std::string_view cache_key_url(std::string_view key);
// A key whose text after the last "|" begins with "s".
bool is_height_key(std::string_view key);

// The darkened, slightly greyed average colour 0xRRGGBB of a picture in framework pixel order;
// none when no pixel has alpha 40 or more.
std::optional<std::uint32_t> square_tint(const QImage& bgra);

}  // namespace tamvex
