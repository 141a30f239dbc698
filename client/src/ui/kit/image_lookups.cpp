/*
 * Each look-up turns a drawn size into device pixels, picks how the picture fills it, and makes
 * one cache request. The caller checks that the result is ready before making an element of it.
 * Fixed sizes ignore the display scale; the others change with it, and so does their cache key.
 */
#include "ui/kit/image_lookups.h"

#include <cmath>

namespace tamvex::ui {

namespace {

// The same `size` goes into the key and the request, so sizes can't share an entry by mistake.
ImageLookup ask(Images& images, std::string_view url, ImageSize size, bool allow_retry = false) {
    return image_cache_get(images, image_cache_key(url, size), url, size, allow_retry);
}

}  // namespace

std::uint32_t device_px(float logical, float scale) {
    const float v = logical * scale;
    if (!(v >= 0.f)) return 0;  // negative or NaN
    // 4294967040 is the largest float below 2^32; converting anything above it to 32 bits would be
    // undefined.
    if (v > 4294967040.f) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

ImageLookup lookup_thumb_square(Images& images, std::string_view url, float scale) {
    const std::uint32_t side = device_px(72, scale);
    return ask(images, url, ImageSize::fit(side, side));
}

ImageLookup lookup_thumb_strip(Images& images, std::string_view url, float scale) {
    return ask(images, url,
               ImageSize::height(device_px(72, scale), device_px(40, scale), device_px(140, scale)));
}

ImageLookup lookup_profile_banner(Images& images, std::string_view url) {
    return ask(images, url, ImageSize::cover(1100, 160));
}

ImageLookup lookup_card_banner(Images& images, std::string_view url, float scale) {
    // At scale 1.25 this asks for 422 x 168, from 422.5 and 168.75.
    return ask(images, url, ImageSize::cover(device_px(338, scale), device_px(135, scale)));
}

ImageLookup lookup_avatar(Images& images, std::string_view url) {
    // One fixed size lets small and large avatars of the same address share an entry.
    return ask(images, url, ImageSize::cover(96, 96), true);
}

ImageLookup lookup_attachment_image(Images& images, std::string_view url, std::uint32_t w, std::uint32_t h) {
    return ask(images, url, ImageSize::fit(w, h));
}

ImageLookup lookup_pack_icon(Images& images, std::string_view url, float scale) {
    const std::uint32_t side = device_px(32, scale);
    return ask(images, url, ImageSize::fit(side, side));
}

ImageLookup lookup_sticker_thumbnail(Images& images, std::string_view url, float scale) {
    // The scale is already applied before rounding up, hence the 1: at 1.3, 93.6 becomes 94, where
    // truncation would give 93.
    const std::uint32_t n = device_px(std::ceil(72 * scale), 1);
    return ask(images, url, ImageSize::fit(n, n));
}

ImageLookup lookup_sticker(Images& images, std::string_view url, float side, float scale) {
    const std::uint32_t n = device_px(side, scale);
    return ask(images, url, ImageSize::fit(n, n));
}

ImageLookup lookup_gif_tile(Images& images, std::string_view url, std::uint32_t w, std::uint32_t h) {
    return ask(images, url, ImageSize::cover(w, h));
}

tfw::Element img_of(const ImageLookup& found) {
    return tfw::frame_img(found.image, found.next_frame_ms);
}

}  // namespace tamvex::ui
