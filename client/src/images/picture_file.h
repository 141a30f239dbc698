#pragma once

// A picture file the user picked for an upload (avatar, banner, server icon): read whole only once
// its length is within its limit, decoded within the image cache's limits, and written out as the
// PNG that is sent.

#include <QImage>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace tamvex {

struct PickedPicture {
    std::string bytes;
    bool gif = false;  // by its first bytes
};

struct PictureFileRefusal {
    enum Kind : std::uint8_t { Unreadable, TooLarge };
    Kind kind = Unreadable;
    bool gif = false;
    std::string reason;  // for Unreadable: why, in the system's words or "Не удалось прочитать файл"
};

// The file's bytes; a file longer than `limit` (a GIF: `gif_limit`) is refused before it is read.
std::expected<PickedPicture, PictureFileRefusal> read_picture_file(const std::string& path, std::uintmax_t limit,
                                                                   std::uintmax_t gif_limit);
// Decoded; none when it is no picture or its announced size is beyond the image cache's limits.
std::optional<QImage> decode_picture(const std::string& bytes);
// The largest square in the picture's middle.
QImage centre_square(const QImage& image);
// RGBA PNG bytes; none when they could not be written.
std::optional<std::string> rgba_png(const QImage& image);

}  // namespace tamvex
