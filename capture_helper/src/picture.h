#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tcap {

constexpr uint32_t kPreviewWidth = 640;
constexpr uint32_t kPreviewHeight = 360;
constexpr size_t kPreviewBytes = size_t(kPreviewWidth) * kPreviewHeight * 4;

// Area-weighted BGRA resize; equal sizes copy (alpha kept), otherwise alpha is 255.
// Sizes must be > 0 and the spans exactly w*h*4 bytes.
void scale_image(std::span<const uint8_t> src, int32_t sw, int32_t sh, int32_t tw, int32_t th,
                 std::span<uint8_t> dst);

namespace detail {
// The plain form of the same rule, for checking the fast forms against.
void scale_image_reference(std::span<const uint8_t> src, int32_t sw, int32_t sh, int32_t tw, int32_t th,
                           std::span<uint8_t> dst);
}  // namespace detail

size_t nv12_size(size_t w, size_t h);
// BT.601 limited-range BGRA to NV12; leaves dst untouched when sizes do not fit.
void bgra_to_nv12_rows(std::span<const uint8_t> src, size_t w, size_t h, std::span<uint8_t> dst);
bool nv12_fits(std::span<const uint8_t> src, size_t w, size_t h, std::span<const uint8_t> dst);
// The same for picture rows [y0, y1) and the chroma rows they make: y0 even, y1 even or h, and
// sizes that fit. Bands of a picture touch disjoint bytes, so they may run on threads of their own.
void bgra_to_nv12_band(std::span<const uint8_t> src, size_t w, size_t h, std::span<uint8_t> dst, size_t y0,
                       size_t y1);

std::vector<uint8_t> preview_from_bgra(std::span<const uint8_t> src, uint32_t w, uint32_t h);
std::vector<uint8_t> preview_from_nv12(std::span<const uint8_t> src, uint32_t w, uint32_t h);
void preview_from_bgra_into(std::span<const uint8_t> src, uint32_t w, uint32_t h, std::span<uint8_t> out);

uint64_t picture_hash(std::span<const uint8_t> bytes);

// For target indexes [from, to): the source span (a, b) of each.
std::vector<std::pair<uint32_t, uint32_t>> split_proportional(uint32_t source, uint32_t target, uint32_t from,
                                                              uint32_t to);
// The low stream's box filter, BGRA WxH to BGRA wxh.
void box_scale_bgra(std::span<const uint8_t> src, uint32_t W, uint32_t H, std::span<uint8_t> dst, uint32_t w,
                    uint32_t h);

// Watch-mode NV12 (with stride and padding rows) to RGBA.
std::expected<std::vector<uint8_t>, std::string> nv12_to_rgba(std::span<const uint8_t> planes, uint32_t w,
                                                              uint32_t h, uint32_t stride);
// The same into a buffer kept from picture to picture.
std::expected<void, std::string> nv12_to_rgba_into(std::span<const uint8_t> planes, uint32_t w, uint32_t h,
                                                   uint32_t stride, std::vector<uint8_t>& out);

}  // namespace tcap
