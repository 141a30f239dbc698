/*
 * Reads a picture file from disk under a size limit, recognises its format from the leading bytes,
 * and decodes it in one of three ways: as a centred square, narrowed to a width, or whole after a
 * size check. The three decoders share one reader set-up and ask for the header's size before they
 * read pixels. The two scaling decoders pass the reduction to the reader up front, then correct
 * the result if the header gave no usable size.
 */
#include "images/picture_file.h"

#include "images/decode.h"
#include "platform/system_errors/system_errors.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>

namespace tamvex {

namespace {

// substr stops at the end of the data, so input shorter than the signature simply compares
// unequal.
bool starts(std::string_view bytes, std::string_view sig) {
    return bytes.substr(0, sig.size()) == sig;
}

}  // namespace

std::optional<PictureFormat> sniff_picture_format(std::string_view b) {
    using namespace std::string_view_literals;
    if (starts(b, "\x89PNG\r\n\x1a\n"sv)) return PictureFormat::Png;
    if (starts(b, "\xFF\xD8\xFF"sv)) return PictureFormat::Jpeg;
    if (starts(b, "GIF87a"sv) || starts(b, "GIF89a"sv)) return PictureFormat::Gif;
    // RIFF is a container for other media too, so the four bytes after its length field must name
    // WebP.
    if (b.size() >= 12 && starts(b, "RIFF"sv) && b.substr(8, 4) == "WEBP"sv) return PictureFormat::Webp;
    // The sv suffix matters here: it keeps the zero bytes inside these signatures, where a plain C
    // string would end at the first one.
    if (starts(b, "BM"sv) || starts(b, "II*\0"sv) || starts(b, "MM\0*"sv) || starts(b, "\0\0\1\0"sv) ||
        starts(b, "8BPS"sv) || starts(b, "qoif"sv) || starts(b, "\0\0\0\x0CjP  "sv) ||
        (b.size() >= 12 && b.substr(4, 4) == "ftyp"sv))
        return PictureFormat::Other;
    return std::nullopt;
}

std::expected<std::string, std::string> read_picture_file(const std::string& path, std::uint64_t limit,
                                                          std::string_view too_large) {
    struct stat st {};
    // lstat: a link is not followed, it counts as no regular file.
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(system_error_text(errno));
    if (!S_ISREG(st.st_mode) || std::uint64_t(st.st_size) > limit)
        return std::unexpected(std::string(too_large));
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(system_error_text(errno));
    std::string bytes;
    // One byte more than the size just seen, so growth in between can show. With a limit of 100
    // and a file of 100 bytes the buffer is 101; if the file has grown, 101 bytes come back and
    // the caller sees the limit passed.
    bytes.resize(std::size_t(std::min<std::uint64_t>(std::uint64_t(st.st_size), limit)) + 1);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    // Reaching the end before the buffer is full is the normal case and sets eof and fail but not
    // bad, so only bad() counts as an error; gcount() then gives the true length.
    if (in.bad()) return std::unexpected(system_error_text(errno));
    bytes.resize(std::size_t(in.gcount()));
    return bytes;
}

namespace {

std::string reader_error(const QImageReader& reader) {
    std::string text = reader.errorString().toStdString();
    return text.empty() ? std::string("неизвестная ошибка") : text;
}

// A reader over the bytes, the format told by their content, under the decoder's allocation limit.
struct ContentReader {
    // Declared in order of dependence: the reader uses the buffer and the buffer uses data, and
    // destruction runs in reverse. fromRawData makes no copy, so the caller's bytes must outlive
    // this object.
    QByteArray data;
    QBuffer buffer;
    QImageReader reader;
    explicit ContentReader(std::string_view bytes)
        : data(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()))) {
        use_decoder_allocation_limit();
        buffer.setBuffer(&data);
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
        // Makes the reader go by the bytes themselves; a buffer has no file name to suggest a
        // format.
        reader.setDecideFormatFromContent(true);
    }
};

}  // namespace

std::expected<QImage, std::string> decode_square_picture(std::string_view bytes, int side) {
    ContentReader content(bytes);
    QImageReader& reader = content.reader;
    const QSize announced = reader.size();
    if (announced.isValid() && !announced.isEmpty()) {
        const int s = std::min(announced.width(), announced.height());
        // The clip is in source coordinates and applies before the scaling. For 1920 x 1080 and a
        // side of 256, s is 1080, the clip starts at (420, 0) and the result is 256 x 256.
        reader.setClipRect(QRect((announced.width() - s) / 2, (announced.height() - s) / 2, s, s));
        if (s > side) reader.setScaledSize(QSize(side, side));
    }
    QImage image = reader.read();
    if (image.isNull()) return std::unexpected(reader_error(reader));
    // A size the header did not tell: cut and scaled now.
    const int s = std::min(image.width(), image.height());
    // A clip that took effect has already made the picture square, so this cut is then skipped.
    if (image.width() != image.height())
        image = image.copy((image.width() - s) / 2, (image.height() - s) / 2, s, s);
    if (s > side) image = image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

std::expected<QImage, std::string> decode_narrowed_picture(std::string_view bytes, int width) {
    ContentReader content(bytes);
    QImageReader& reader = content.reader;
    // Scales the height by the same ratio as the width: 1000 x 400 narrowed to 300 gives 120. A
    // very flat picture, such as 5000 x 2, would round to 0 and is held at one row.
    auto narrowed = [width](QSize s) {
        const int h =
            std::max(1, int(std::lround(double(float(s.height()) * (float(width) / float(s.width()))))));
        return QSize(width, h);
    };
    const QSize announced = reader.size();
    if (announced.isValid() && !announced.isEmpty() && announced.width() > width)
        reader.setScaledSize(narrowed(announced));
    QImage image = reader.read();
    if (image.isNull()) return std::unexpected(reader_error(reader));
    // Still true when the header told no size and the picture was read at full width.
    if (image.width() > width)
        image = image.scaled(narrowed(image.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

std::expected<QImage, std::string> decode_checked_picture(std::string_view bytes) {
    ContentReader content(bytes);
    QImageReader& reader = content.reader;
    const QSize announced = reader.size();
    // A size the header does not tell is passed as -1 for both sides. The refusal must come before
    // read(), which is where the pixels are allocated.
    if (auto refusal = oversize_refusal(announced.isValid() ? announced.width() : -1,
                                        announced.isValid() ? announced.height() : -1))
        return std::unexpected(*refusal);
    QImage image = reader.read();
    if (image.isNull()) return std::unexpected(reader_error(reader));
    return image;
}

}  // namespace tamvex
