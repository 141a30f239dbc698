#pragma once

// The checks every picture the user picks from disk goes through before it is decoded: a file
// read that stops one byte past its limit, the format told by the leading bytes, and a decode that
// refuses from the header a picture over 8192 x 8192 or 128 MiB before any pixel is made (or, for a
// server icon, an avatar or a banner, reads the picture of any size scaled down).

#include <QImage>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tamvex {

enum class PictureFormat : std::uint8_t { Png, Jpeg, Gif, Webp, Other };

// The format by its signature; Other for a known picture format besides the four (BMP, TIFF,
// ICO and the like), none for bytes that are no known picture.
std::optional<PictureFormat> sniff_picture_format(std::string_view bytes);

// The file's bytes, at most `limit` + 1 of them (a file that grew after its size was read shows
// as too large to the caller). A path that is no regular file, or a file larger than `limit`,
// gives `too_large`; a failed look-up, open or read gives the system's text.
std::expected<std::string, std::string> read_picture_file(const std::string& path, std::uint64_t limit,
                                                          std::string_view too_large);

// The first frame of the picture, decoded under the header and allocation limits; a failure gives
// the decoder's text (or the refusal of the header's size).
std::expected<QImage, std::string> decode_checked_picture(std::string_view bytes);

// The centred square of the picture, no larger than `side` x `side` (never enlarged). No limit on the
// picture's sides; the decoder allocates at most 512 MiB at a time, and formats that decode cut and
// scaled (JPEG) never hold the whole picture. A failure gives the decoder's text.
std::expected<QImage, std::string> decode_square_picture(std::string_view bytes, int side);

// The whole picture, no wider than `width` (the height keeps the aspect ratio; never enlarged),
// decoded at that size where the format can (JPEG), under the same limits as the square.
std::expected<QImage, std::string> decode_narrowed_picture(std::string_view bytes, int width);

}  // namespace tamvex
