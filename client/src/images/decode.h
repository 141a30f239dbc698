#pragma once

#include "images/image_size.h"

#include <QImage>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamvex {

// The frames of an animation and, per frame, its cumulative end time in ms from the start.
struct AnimatedFrames {
    std::vector<QImage> images;
    std::vector<std::uint32_t> ends_ms;
};

// One decoded picture as the cache keeps it. Images are in the framework's drawing format
// (premultiplied ARGB32: B, G, R, A bytes), ready to paint.
struct DecodedImage {
    std::optional<std::uint32_t> tint;  // 0xRRGGBB, only for 96 x 96 cover requests
    QImage image;                       // the first frame
    std::uint64_t bytes = 0;            // pixel bytes of all frames
    std::uint32_t width = 0, height = 0;
    std::optional<AnimatedFrames> frames;  // two or more frames
};

// A frame while decoding: straight BGRA pixels and the delay in ms.
struct DecodedFrame {
    QImage pixels;
    std::uint32_t delay_ms = 100;
};

// Pictures larger than this are refused from their header by the pickers that hold a picture whole
// (the sticker editor, the profile pictures, the clipboard copy).
inline constexpr std::uint32_t kMaxImageSide = 8192;
inline constexpr std::uint64_t kMaxImageBytes = 128ull << 20;
// What any one allocation of the decoder may take when it reads a picture for the view or a server
// icon; the sides are not limited. A small file may announce a canvas of gigabytes: the decoder
// refuses it at this limit before it allocates.
inline constexpr int kDecoderAllocationMiB = 512;
// Animations stop collecting after this many frames or once their resized pixels pass the sum.
inline constexpr std::size_t kMaxFrames = 300;
inline constexpr std::uint64_t kMaxFrameBytes = 40ull << 20;

// The refusal text for a header size over the limits; none when the picture may be decoded.
std::optional<std::string> oversize_refusal(std::int64_t width, std::int64_t height);

// Recognises the format from the leading bytes (never the address), decodes a still picture or
// up to 300 frames of an animation, resizes each frame and builds the image objects.
std::expected<DecodedImage, std::string> decode_image(std::string_view bytes, ImageSize size);

// Sets the decoder's allocation limit of the process (kDecoderAllocationMiB) the first time; every
// decoding path calls it before it reads.
void use_decoder_allocation_limit();

// The size to read a `source` picture at for `size`: what `size` keeps of it, so that a still picture
// is decoded at the size it is shown (a PNG row by row, a JPEG by the format's own scaling) and never
// whole first; the source itself when it is no larger, never below 1 x 1.
QSize scaled_read_size(QSize source, ImageSize size);

// The images and cumulative end times of resized frames (each frame at least 20 ms).
AnimatedFrames frames_to_images(std::vector<DecodedFrame> frames);

// Called on the decoding thread just before pixels are decoded (tests watch where and whether).
void set_decode_observer(std::function<void()> observer);

}  // namespace tamvex
