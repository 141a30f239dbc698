/*
 * Turns the raw bytes of one downloaded picture into images at the size a view asked for.
 * decode_image picks the reader by signature, then tries the animation path for GIF and WebP; when
 * that yields no frame it reads a single still, shrinking during the read where it can. Both paths
 * fill one list of resized frames, from which the byte count, tint and drawing-format images are
 * built. State shared between threads is the observer, under its mutex, and Qt's process-wide
 * allocation limit, which has to be set before a read.
 */
#include "images/decode.h"

#include "images/scaled_decode.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tamvex {

namespace {

std::mutex g_observer_mutex;
std::function<void()> g_observer;

void observe_decode() {
    // Copied under the lock but called outside it, so an observer may replace itself without
    // deadlock and a slow one doesn't hold up other decoding threads.
    std::function<void()> observer;
    {
        std::lock_guard lock(g_observer_mutex);
        observer = g_observer;
    }
    if (observer) observer();
}

std::uint64_t pixel_bytes(const QImage& img) {
    return std::uint64_t(img.width()) * std::uint64_t(img.height()) * 4u;
}

// The format the first bytes name, among those the client meets most; empty for any other. Qt
// finds the format of unnamed bytes by asking every image plugin it has, which loads each with the
// libraries it brings: a megabyte and a half of pages for the first server icon.
const char* common_format(std::string_view b) {
    if (b.starts_with("\x89PNG\r\n\x1a\n")) return "png";
    if (b.starts_with("\xff\xd8\xff")) return "jpeg";
    if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "gif";
    // Bytes 4 to 7 hold the RIFF length, which varies, so they are skipped. The size test keeps
    // substr within range on short input.
    if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "webp";
    return "";
}

// A reader over the bytes that decides the format from the signature alone.
struct Reader {
    // The bytes are not copied: the caller's view must outlive this object. The member order
    // matters too, as reader points at buffer and buffer at data, and destruction runs in reverse.
    QByteArray data;
    QBuffer buffer;
    QImageReader reader;
    explicit Reader(std::string_view bytes)
        : data(QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()))) {
        buffer.setBuffer(&data);
        buffer.open(QIODevice::ReadOnly);
        reader.setDevice(&buffer);
        if (const char* format = common_format(bytes); *format) {
            reader.setFormat(format);
            reader.setAutoDetectImageFormat(false);
        } else {
            reader.setDecideFormatFromContent(true);
        }
    }
};

std::string error_of(const QImageReader& reader) {
    std::string text = reader.errorString().toStdString();
    return text.empty() ? std::string("не удалось прочитать картинку") : text;
}

std::vector<DecodedFrame> collect_animation_frames(QImageReader& reader, ImageSize size) {
    std::vector<DecodedFrame> frames;
    std::uint64_t total = 0;
    // The sum is tested before a frame is read, so it can end one frame over. Frames resized to
    // 512 x 512 take 1 MiB each: after 40 the total equals the limit, and a 41st is still taken.
    while (frames.size() < kMaxFrames && total <= kMaxFrameBytes) {
        QImage frame;
        if (!reader.read(&frame) || frame.isNull()) break;  // the end, or a broken frame: keep what came
        const int delay = reader.nextImageDelay();
        DecodedFrame out;
        // Delays under 20 ms, including 0 and Qt's negative values, become 100 ms: 10 gives 100,
        // while 20 stays 20.
        out.delay_ms = delay < 20 ? 100u : static_cast<std::uint32_t>(delay);
        out.pixels = ImageSize::resize(frame, size);
        total += pixel_bytes(out.pixels);
        frames.push_back(std::move(out));
    }
    return frames;
}

}  // namespace

void use_decoder_allocation_limit() {
    // The limit is one for the process: set once, never changed after.
    static const bool set = [] {
        QImageReader::setAllocationLimit(kDecoderAllocationMiB);
        return true;
    }();
    (void)set;
}

void set_decode_observer(std::function<void()> observer) {
    std::lock_guard lock(g_observer_mutex);
    g_observer = std::move(observer);
}

std::optional<std::string> oversize_refusal(std::int64_t width, std::int64_t height) {
    if (width < 0 || height < 0) return "размер картинки неизвестен";
    // The sides are tested first, so the product can't overflow. Both tests count: 8192 x 4096 is
    // exactly 128 MiB and passes, 8192 x 8192 would be 256 MiB and is refused.
    const bool too_large = width > kMaxImageSide || height > kMaxImageSide ||
                           std::uint64_t(width) * std::uint64_t(height) * 4u > kMaxImageBytes;
    if (!too_large) return std::nullopt;
    return "картинка больше 8192 x 8192 или 128 МиБ: " + std::to_string(width) + " x " +
           std::to_string(height);
}

AnimatedFrames frames_to_images(std::vector<DecodedFrame> frames) {
    AnimatedFrames out;
    std::uint32_t total = 0;
    for (DecodedFrame& f : frames) {
        out.images.push_back(f.pixels.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        total += std::max<std::uint32_t>(f.delay_ms, 20);
        // End times are running sums: delays of 100, 50 and 10 give 100, 150 and 170.
        out.ends_ms.push_back(total);
    }
    return out;
}

QSize scaled_read_size(QSize source, ImageSize size) {
    if (!source.isValid() || source.isEmpty()) return source;
    const double sw = source.width(), sh = source.height();
    double W = size.a, H = size.b;
    if (size.kind == ImageSize::Kind::Height) {
        H = size.a;
        const std::uint32_t lo = std::max<std::uint32_t>(size.b, 1);
        // The upper bound is raised to lo because clamp needs ordered bounds. For a 1000 x 500
        // source with a = 100, b = 50, c = 150, W is 200 cut to 150; the scale is then max(0.15,
        // 0.2) = 0.2 and the read size 200 x 100.
        W = std::clamp<double>(H * sw / sh, lo, std::max(size.c, lo));
    }
    // Fit keeps the whole picture inside the box; Cover and Height keep one whole side of a cut.
    const double s = size.kind == ImageSize::Kind::Fit ? std::min(W / sw, H / sh) : std::max(W / sw, H / sh);
    const double read = std::min(1.0, s);
    if (!(read < 1.0)) return source;
    // Rounded as the resize rounds, so that the picture read is already the one it would make.
    return QSize(std::max(1, int(std::round(sw * read))), std::max(1, int(std::round(sh * read))));
}

std::expected<DecodedImage, std::string> decode_image(std::string_view bytes, ImageSize size) {
    use_decoder_allocation_limit();
    Reader r(bytes);
    if (!r.reader.canRead()) return std::unexpected(error_of(r.reader));
    const QByteArray format = r.reader.format();
    // A format may not tell its size in advance; the invalid size then passes through
    // scaled_read_size unchanged and the picture is read whole.
    const QSize header = r.reader.size();
    if (header.isValid() && (header.width() == 0 || header.height() == 0))
        return std::unexpected(std::string("пустая картинка"));

    std::vector<DecodedFrame> frames;
    const bool animated_format = format == "gif" || format == "webp";
    if (animated_format && r.reader.supportsAnimation()) {
        observe_decode();
        frames = collect_animation_frames(r.reader, size);
    }
    if (frames.empty()) {
        const QSize read = scaled_read_size(header, size);
        QImage picture;
        if (read != header && format == "png") {
            observe_decode();
            ScaledRead rows = read_png_scaled(bytes, read, kDecoderAllocationMiB);
            // Only Failed ends the decode here. Any other outcome that leaves the image null goes
            // on to Qt's reader below, and the observer is then called a second time.
            if (rows.outcome == ScaledRead::Outcome::Failed) return std::unexpected(std::move(rows.error));
            picture = std::move(rows.image);
        }
        if (picture.isNull()) {
            // A fresh reader starts at the first byte again, since a failed animation attempt may
            // have moved the first one on.
            Reader still(bytes);
            if (read != header) still.reader.setScaledSize(read);
            observe_decode();
            picture = still.reader.read();
            if (picture.isNull()) return std::unexpected(error_of(still.reader));
        }
        if (picture.width() == 0 || picture.height() == 0)
            return std::unexpected(std::string("пустая картинка"));
        frames.push_back({ImageSize::resize(picture, size), 100});
    }

    DecodedImage out;
    for (const DecodedFrame& f : frames) out.bytes += pixel_bytes(f.pixels);
    out.width = static_cast<std::uint32_t>(frames.front().pixels.width());
    out.height = static_cast<std::uint32_t>(frames.front().pixels.height());
    // Taken before the frames are moved away below.
    if (size.kind == ImageSize::Kind::Cover && size.a == 96 && size.b == 96)
        out.tint = square_tint(frames.front().pixels);
    AnimatedFrames images = frames_to_images(std::move(frames));
    // Shares its pixels with the first animation frame, which is why the cache releases an
    // animation's frames from index 1.
    out.image = images.images.front();
    if (images.images.size() >= 2) out.frames = std::move(images);
    return out;
}

}  // namespace tamvex
