/*
 * Turns the bytes of a picked picture into an uploadable sticker. Decoding checks size, format and
 * dimensions and yields a shared source that later steps only read. Rendering resamples that
 * picture onto a transparent square canvas and can put a white outline beneath it. Saving either
 * renders and encodes a PNG or passes the original GIF bytes on. The one piece of shared mutable
 * state is the render observer, guarded by its mutex; failures come back as Russian messages for
 * the user.
 */
#include "sticker_image/sticker_image.h"

#include "images/picture_file.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tamvex {

namespace {

constexpr const char* kTooLarge = "Выбери изображение не больше 25 МБ";

std::mutex g_observer_mutex;
std::function<void()> g_observer;

// Copies the callback under the lock and calls it after release, so an observer may replace itself
// without a deadlock and a slow one does not block the setter.
void observe_render() {
    std::function<void()> observer;
    {
        std::lock_guard lock(g_observer_mutex);
        observer = g_observer;
    }
    if (observer) observer();
}

float finite_clamp(float v, float lo, float hi, float fallback) {
    // clamp would let NaN through, so non-finite values take the fallback instead.
    return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

int round_byte(float v) {
    return std::clamp(int(std::round(v)), 0, 255);
}

// The picture's alpha spread `wd` pixels outward along 30 directions, in white, under the canvas.
void add_outline(QImage& canvas, int wd) {
    QImage layer(kStickerSide, kStickerSide, QImage::Format_RGBA8888);
    layer.fill(Qt::transparent);
    for (int k = 0; k < 30; ++k) {
        // Steps of 12 degrees, in radians, cover the full circle. With wd = 10, k = 0 shifts by
        // (10, 0), k = 1 by (10, 2) and k = 15 by (-10, 0).
        const float angle = float(12 * k) * 0.017453292f;
        const int dx = int(std::round(std::cos(angle) * float(wd)));
        const int dy = int(std::round(std::sin(angle) * float(wd)));
        for (int y = 0; y < kStickerSide; ++y) {
            const int ty = y + dy;
            if (ty < 0 || ty >= kStickerSide) continue;
            const uchar* src = canvas.constScanLine(y);
            uchar* dst = layer.scanLine(ty);
            for (int x = 0; x < kStickerSide; ++x) {
                const uchar a = src[x * 4 + 3];
                const int tx = x + dx;
                if (a == 0 || tx < 0 || tx >= kStickerSide) continue;
                uchar* t = dst + tx * 4;
                // Overlapping copies keep the strongest alpha instead of adding up, so soft edges
                // stay soft in the outline.
                if (a > t[3]) t[0] = t[1] = t[2] = 255, t[3] = a;
            }
        }
    }
    for (int y = 0; y < kStickerSide; ++y) {
        const uchar* top = canvas.constScanLine(y);
        uchar* bottom = layer.scanLine(y);
        for (int x = 0; x < kStickerSide; ++x) {
            const uchar* t = top + x * 4;
            uchar* b = bottom + x * 4;
            // Where the picture is fully transparent the outline shows unchanged; where it is
            // opaque it replaces the outline.
            if (t[3] == 0) continue;
            if (t[3] == 255) {
                std::copy(t, t + 4, b);
                continue;
            }
            // Source-over blending with straight alpha, hence the division by out_a, which cannot
            // be zero because t[3] is above 0 here. Black at alpha 128 over opaque white gives
            // out_a = 1 and a grey near 127.
            const float ta = float(t[3]) / 255.f, ba = float(b[3]) / 255.f;
            const float out_a = ta + ba - ta * ba;
            for (int c = 0; c < 3; ++c) {
                const float v = (float(t[c]) / 255.f * ta + float(b[c]) / 255.f * ba * (1.f - ta)) / out_a;
                b[c] = uchar(std::clamp(int(255.f * v), 0, 255));
            }
            b[3] = uchar(std::clamp(int(255.f * out_a), 0, 255));
        }
    }
    canvas = std::move(layer);
}

}  // namespace

void set_sticker_render_observer(std::function<void()> observer) {
    std::lock_guard lock(g_observer_mutex);
    g_observer = std::move(observer);
}

std::expected<StickerSource, std::string> decode_sticker_source(std::string bytes) {
    if (bytes.empty() || bytes.size() > kStickerFileLimit) return std::unexpected(std::string(kTooLarge));
    const auto format = sniff_picture_format(bytes);
    if (!format) return std::unexpected(std::string("Не удалось определить формат картинки"));
    if (*format == PictureFormat::Other)
        return std::unexpected(std::string("Поддерживаются PNG, JPEG, WebP и GIF"));
    auto decoded = decode_checked_picture(bytes);
    if (!decoded) return std::unexpected("Не удалось прочитать картинку: " + decoded.error());
    const std::uint64_t w = std::uint64_t(decoded->width()), h = std::uint64_t(decoded->height());
    // The sides are widened to 64 bits so the product cannot overflow. The limit is inclusive:
    // 4096 x 4096 is exactly 16 << 20 and passes.
    if (w == 0 || h == 0 || w * h > kStickerPixelLimit)
        return std::unexpected(std::string("Картинка слишком большая: максимум 16 мегапикселей"));
    StickerSource source;
    source.image = std::make_shared<const QImage>(decoded->convertToFormat(QImage::Format_RGBA8888));
    source.is_gif = *format == PictureFormat::Gif;
    // Moved last, because sniffing and decoding above still read the bytes.
    source.bytes = std::make_shared<const std::string>(std::move(bytes));
    return source;
}

std::expected<StickerSource, std::string> read_sticker_source(const std::string& path) {
    auto bytes = read_picture_file(path, kStickerFileLimit, kTooLarge);
    if (!bytes) return std::unexpected(bytes.error());
    return decode_sticker_source(std::move(*bytes));
}

// Works backwards from the canvas: each target pixel is mapped to a point in the picture and
// blended from the four pixels around it, so enlarging leaves no holes.
QImage render_sticker_image(const QImage& picture, const StickerRenderParams& p) {
    observe_render();
    QImage canvas(kStickerSide, kStickerSide, QImage::Format_RGBA8888);
    canvas.fill(Qt::transparent);
    const QImage src = picture.format() == QImage::Format_RGBA8888
                           ? picture
                           : picture.convertToFormat(QImage::Format_RGBA8888);
    const int W = src.width(), H = src.height();
    // An empty picture gives a blank canvas and would otherwise divide by zero below.
    if (W <= 0 || H <= 0) return canvas;
    const int wd = int(std::clamp<std::uint32_t>(p.line_width, 3, 24));
    const float z = finite_clamp(p.zoom, 0.2f, 4.f, 1.f);
    const float ox = finite_clamp(p.offset_x, -4096.f, 4096.f, 0.f);
    const float oy = finite_clamp(p.offset_y, -4096.f, 4096.f, 0.f);
    // Leaves room for the outline: a width of 10 gives 488, so a contained, centred picture at
    // zoom 1 has 12 pixels to spare on its tighter axis, 10 for the outline and 2 beyond it.
    const float m = p.outline ? float(508 - 2 * wd) : 512.f;
    const float fx_scale = m / float(W), fy_scale = m / float(H);
    // For 1000 x 500 without an outline the scales are 0.512 and 1.024: containing gives 512 x
    // 256, covering gives 1024 x 512 with the sides cut off.
    const float base = p.cover ? std::max(fx_scale, fy_scale) : std::min(fx_scale, fy_scale);
    const float s = z * base;
    const float left = (512.f - s * float(W)) / 2.f + ox;
    const float top = (512.f - s * float(H)) / 2.f + oy;
    for (int y = 0; y < kStickerSide; ++y) {
        // The half pixels align pixel centres. At s = 0.5 and top = 0, row 0 maps to 0.5, midway
        // between source rows 0 and 1.
        const float sy = (float(y) + 0.5f - top) / s - 0.5f;
        if (sy < -0.5f || sy >= float(H) - 0.5f) continue;
        const float fy0 = std::floor(sy);
        const float fy = sy - fy0;
        // Within half a pixel of an edge one neighbour lies outside the picture; clamping repeats
        // the edge row.
        const int y0 = std::clamp(int(fy0), 0, H - 1), y1 = std::clamp(int(fy0) + 1, 0, H - 1);
        const uchar* r0 = src.constScanLine(y0);
        const uchar* r1 = src.constScanLine(y1);
        uchar* out = canvas.scanLine(y);
        for (int x = 0; x < kStickerSide; ++x) {
            const float sx = (float(x) + 0.5f - left) / s - 0.5f;
            if (sx < -0.5f || sx >= float(W) - 0.5f) continue;
            const float fx0 = std::floor(sx);
            const float fx = sx - fx0;
            const int x0 = std::clamp(int(fx0), 0, W - 1), x1 = std::clamp(int(fx0) + 1, 0, W - 1);
            const uchar* px[4] = {r0 + x0 * 4, r0 + x1 * 4, r1 + x0 * 4, r1 + x1 * 4};
            const float w[4] = {(1 - fy) * (1 - fx), (1 - fy) * fx, fy * (1 - fx), fy * fx};
            float a = 0;
            float wa[4];
            for (int i = 0; i < 4; ++i) {
                // Colours are weighted by alpha so that transparent neighbours do not tint the
                // edge. Midway between opaque red and transparent black, red stays 255 and alpha
                // becomes 128.
                wa[i] = w[i] * (float(px[i][3]) / 255.f);
                a += wa[i];
            }
            // Nearly transparent pixels stay blank, which also keeps the division by a away from
            // zero.
            if (a < 0.00001f) continue;
            uchar* o = out + x * 4;
            for (int c = 0; c < 3; ++c) {
                float sum = 0;
                for (int i = 0; i < 4; ++i) sum += wa[i] * float(px[i][c]);
                o[c] = uchar(round_byte(sum / a));
            }
            o[3] = uchar(round_byte(a * 255.f));
        }
    }
    // Comes last because the outline is grown from the finished alpha of the canvas.
    if (p.outline) add_outline(canvas, wd);
    return canvas;
}

std::expected<SavedStickerFile, std::string> save_sticker_image(const StickerSource& source,
                                                                const StickerRenderParams& params) {
    SavedStickerFile file;
    // A kept GIF is passed on byte for byte: no render takes place, and zoom, offsets and outline
    // have no effect on it.
    if (params.keep_gif && source.is_gif) {
        if (!source.bytes || source.bytes->size() > kStickerGifLimit)
            return std::unexpected(std::string("GIF больше 2 МБ — отключи сохранение анимации"));
        const double W = source.image ? source.image->width() : 0,
                     H = source.image ? source.image->height() : 0;
        // Only the reported size is fitted to 512, never enlarged: 1024 x 300 becomes 512 x 150,
        // while 200 x 100 stays. The 1.0 avoids dividing by zero when there is no image.
        const double g = std::min(512.0 / std::max({W, H, 1.0}), 1.0);
        file.file_name = "sticker.gif";
        file.bytes = *source.bytes;
        file.width = std::uint32_t(std::max(1.0, std::round(W * g)));
        file.height = std::uint32_t(std::max(1.0, std::round(H * g)));
        return file;
    }
    // A source without an image renders as a blank canvas.
    const QImage canvas = render_sticker_image(source.image ? *source.image : QImage(), params);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "PNG");
    if (!writer.write(canvas))
        return std::unexpected("Не удалось сохранить стикер: " + writer.errorString().toStdString());
    file.file_name = "sticker.png";
    file.bytes.assign(png.constData(), std::size_t(png.size()));
    file.width = file.height = kStickerSide;
    return file;
}

}  // namespace tamvex
