#pragma once

// The sized look-ups views make while they render: one cache request per picture, keyed by the
// address (without its token) and the size and form it is drawn at. The answer is the cache's.

#include "images/image_cache.h"
#include "tfw/element.h"

#include <cstdint>
#include <string_view>

namespace tamvex::ui {

// A logical size times the display scale in device pixels: truncated, 0 for a negative or NaN
// product, saturated at the top.
std::uint32_t device_px(float logical, float scale);

ImageLookup lookup_thumb_square(Images& images, std::string_view url, float scale);
ImageLookup lookup_thumb_strip(Images& images, std::string_view url, float scale);
ImageLookup lookup_profile_banner(Images& images, std::string_view url);
// The profile card's banner, 338 x 135 at the scale.
ImageLookup lookup_card_banner(Images& images, std::string_view url, float scale);
// 96 x 96 whatever size it is drawn at; a failed avatar is asked again after a while.
ImageLookup lookup_avatar(Images& images, std::string_view url);
ImageLookup lookup_attachment_image(Images& images, std::string_view url, std::uint32_t w, std::uint32_t h);
ImageLookup lookup_pack_icon(Images& images, std::string_view url, float scale);
// The stickers section's thumbnail: 72 logical pixels times the scale, rounded up.
ImageLookup lookup_sticker_thumbnail(Images& images, std::string_view url, float scale);
// A sticker fitted into a square of `side` logical pixels at the display's density.
ImageLookup lookup_sticker(Images& images, std::string_view url, float side, float scale);
ImageLookup lookup_gif_tile(Images& images, std::string_view url, std::uint32_t w, std::uint32_t h);

// The picture of a ready look-up; an animation's frame wakes the window for the next one only
// while it is seen.
tfw::Element img_of(const ImageLookup& found);

}  // namespace tamvex::ui
