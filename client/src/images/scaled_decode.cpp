/*
 * Shrinks a PNG while it is being decoded, using libpng's row reader and a box average. The entry
 * point sets up libpng over the bytes in memory and passes control to the row loop, which adds
 * each source row into per-column sums and writes an output row whenever a band of source rows is
 * complete. Errors inside libpng jump back to the start of the row loop's function, so the buffers
 * live in a Work object owned by the caller's frame. The outcome stays NotHandled for an
 * interlaced picture, an empty target size or a failed libpng set-up.
 */
#include "images/scaled_decode.h"

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tamvex {

namespace {

struct Source {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
};

void read_bytes(png_structp png, png_bytep out, png_size_t n) {
    auto* s = static_cast<Source*>(png_get_io_ptr(png));
    // at never passes size, so the subtraction cannot wrap. png_error does not return, so the copy
    // below runs only with enough bytes left.
    if (n > s->size - s->at) png_error(png, "картинка оборвалась");
    std::memcpy(out, s->data + s->at, n);
    s->at += n;
}

// What the row loop keeps; it lives outside the frame that the library's errors jump back to.
struct Work {
    QSize out;
    int limit_mib = 0;
    std::uint32_t width = 0, height = 0;
    std::vector<unsigned char> row;
    std::vector<std::uint32_t> column_bin;    // the output column of each source column
    std::vector<std::uint32_t> column_count;  // source columns per output column
    std::vector<std::uint64_t> sums;          // per output column: r*a, g*a, b*a, a
    QImage image;
    std::string error;
    bool interlaced = false;
};

// Colours were summed multiplied by alpha and are divided by the alpha sum, so transparent pixels
// do not darken the edges; alpha itself is averaged over all pixels of the box. One opaque red and
// one clear pixel give red 65025 / 255 = 255 and alpha (255 + 1) / 2 = 128. Adding half the
// divisor rounds to nearest.
void flush_row(Work& w, int out_y, std::uint32_t rows) {
    auto* line = reinterpret_cast<QRgb*>(w.image.scanLine(out_y));
    for (int x = 0; x < w.out.width(); ++x) {
        std::uint64_t* s = &w.sums[std::size_t(x) * 4];
        const std::uint64_t count = std::uint64_t(w.column_count[std::size_t(x)]) * rows;
        const std::uint64_t a = s[3];
        if (a == 0 || count == 0) {
            line[x] = 0;
        } else {
            line[x] = qRgba(int((s[0] + a / 2) / a), int((s[1] + a / 2) / a), int((s[2] + a / 2) / a),
                            int((a + count / 2) / count));
        }
        // Cleared for the next band, which adds into the same sums.
        s[0] = s[1] = s[2] = s[3] = 0;
    }
}

// Returns false when the picture is not one this reader takes (`w.interlaced`) or failed (`w.error`).
bool read_rows(png_structp png, png_infop info, Work* w) {
    // Returns 0 when first called and non-zero after a jump from the error handler. It must come
    // before the libpng calls below, as any of them may raise an error.
    if (setjmp(png_jmpbuf(png))) {
        if (w->error.empty()) w->error = "не удалось прочитать картинку";
        return false;
    }
    png_read_info(png, info);
    w->width = png_get_image_width(png, info);
    w->height = png_get_image_height(png, info);
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
        w->interlaced = true;
        return false;
    }
    // With the output no larger than the source, each output column and row receives at least one
    // source pixel.
    if (w->width == 0 || w->height == 0 || std::uint32_t(w->out.width()) > w->width ||
        std::uint32_t(w->out.height()) > w->height) {
        w->error = "размер картинки не тот, что в заголовке";
        return false;
    }
    // A canvas of gigabytes is not inflated.
    if (std::uint64_t(w->width) * w->height * 4u > (std::uint64_t(w->limit_mib) << 20)) {
        w->error = "картинка больше " + std::to_string(w->limit_mib) + " МиБ";
        return false;
    }
    // These four bring palette, grey, 16-bit and alpha-less pictures to 8-bit RGBA.
    // png_read_update_info must follow them, or the row size checked next would describe the
    // untransformed data.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t(w->width) * 4u) {
        w->error = "не удалось прочитать картинку";
        return false;
    }
    const std::uint32_t ow = std::uint32_t(w->out.width()), oh = std::uint32_t(w->out.height());
    w->row.resize(std::size_t(w->width) * 4u);
    w->column_bin.resize(w->width);
    w->column_count.assign(ow, 0);
    for (std::uint32_t x = 0; x < w->width; ++x) {
        // Floor mapping spreads an uneven ratio: 10 columns into 4 give bins of 3, 2, 3 and 2,
        // which is why the count is kept per column. The product is taken in 64 bits so that it
        // cannot overflow.
        const auto bin = std::uint32_t(std::uint64_t(x) * ow / w->width);
        w->column_bin[x] = bin;
        ++w->column_count[bin];
    }
    w->sums.assign(std::size_t(ow) * 4u, 0);
    w->image = QImage(int(ow), int(oh), QImage::Format_ARGB32);
    if (w->image.isNull()) {
        w->error = "не хватает памяти для картинки";
        return false;
    }
    int band = 0;
    std::uint32_t rows = 0;
    for (std::uint32_t y = 0; y < w->height; ++y) {
        png_read_row(png, w->row.data(), nullptr);
        // The same mapping for rows. As oh is at most the height, out_y rises by at most one per
        // row, so no output row is skipped.
        const int out_y = int(std::uint64_t(y) * oh / w->height);
        if (out_y != band) {
            flush_row(*w, band, rows);
            band = out_y;
            rows = 0;
        }
        const unsigned char* p = w->row.data();
        for (std::uint32_t x = 0; x < w->width; ++x, p += 4) {
            std::uint64_t* s = &w->sums[std::size_t(w->column_bin[x]) * 4];
            const std::uint32_t a = p[3];
            s[0] += std::uint32_t(p[0]) * a;
            s[1] += std::uint32_t(p[1]) * a;
            s[2] += std::uint32_t(p[2]) * a;
            s[3] += a;
        }
        ++rows;
    }
    // The last band has no following row to trigger its flush.
    flush_row(*w, band, rows);
    return true;
}

// libpng requires that an error handler does not return; the jump lands at the setjmp in
// read_rows, which sets an error text.
void on_error(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}

}  // namespace

ScaledRead read_png_scaled(std::string_view bytes, QSize out, int limit_mib) {
    ScaledRead result;
    if (!out.isValid() || out.isEmpty()) return result;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, &on_error, &on_warning);
    if (!png) return result;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return result;
    }
    Source source{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
    png_set_read_fn(png, &source, &read_bytes);
    Work work;
    work.out = out;
    work.limit_mib = limit_mib;
    const bool ok = read_rows(png, info, &work);
    // Reached after success and failure alike, because the jump ends inside read_rows and not past
    // this frame.
    png_destroy_read_struct(&png, &info, nullptr);
    if (ok) {
        result.outcome = ScaledRead::Outcome::Done;
        result.image = std::move(work.image);
    } else if (!work.interlaced) {
        result.outcome = ScaledRead::Outcome::Failed;
        result.error = std::move(work.error);
    }
    return result;
}

}  // namespace tamvex
