#pragma once

// A picked picture turned into a sticker: the file's bytes checked and decoded once
// (`StickerSource`, shared read-only by the editor, its previews and the upload), the 512 x 512
// render of the editor's framing, and the file that is uploaded (a PNG of the render, or the GIF
// itself when its animation is kept). Plain functions on values, run on I/O threads.

#include <QImage>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace tamvex {

inline constexpr int kStickerSide = 512;
inline constexpr std::uint64_t kStickerFileLimit = 25ull << 20;
inline constexpr std::uint64_t kStickerPixelLimit = 16ull << 20;
inline constexpr std::uint64_t kStickerGifLimit = 2ull << 20;

struct StickerSource {
    std::shared_ptr<const QImage> image;        // 8-bit RGBA, straight alpha
    std::shared_ptr<const std::string> bytes;   // the file as read
    bool is_gif = false;
};

// The framing the editor chose; every render clamps what it uses.
struct StickerRenderParams {
    float zoom = 1.f;
    float offset_x = 0.f;
    float offset_y = 0.f;
    std::uint32_t line_width = 10;
    bool cover = false;
    bool outline = false;
    bool keep_gif = false;
    bool operator==(const StickerRenderParams&) const = default;
};

struct SavedStickerFile {
    std::string file_name;
    std::string bytes;
    std::uint32_t width = 0, height = 0;
};

std::expected<StickerSource, std::string> decode_sticker_source(std::string bytes);
std::expected<StickerSource, std::string> read_sticker_source(const std::string& path);
// The 512 x 512 RGBA canvas of the picture framed by `params`; never fails.
QImage render_sticker_image(const QImage& rgba, const StickerRenderParams& params);
std::expected<SavedStickerFile, std::string> save_sticker_image(const StickerSource& source,
                                                                const StickerRenderParams& params);

// Called at the start of every render (tests count them and see the thread).
void set_sticker_render_observer(std::function<void()> observer);

}  // namespace tamvex
