// The sticker picture on synthetic images: what is refused before and while decoding, where the
// 512 x 512 render puts the picture's pixels (fit, cover, zoom, offsets, outline), and the file
// that is uploaded.
#include "client/images/image_fixtures.h"
#include "client/sticker_image/gif_fixture.h"
#include "sticker_image/sticker_image.h"

#include <gtest/gtest.h>

#include "platform/system_errors/system_errors.h"

#include <QGuiApplication>
#include <QImage>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

namespace tamvex::testing {
namespace {

// Uses EXPECT because a fatal assertion needs a function that returns void; on failure the empty
// string still reaches the caller.
std::string encoded(const QImage& image, const char* format) {
    std::string out = image_fixtures::encode(image, format);
    EXPECT_FALSE(out.empty()) << format;
    return out;
}

// RGBA8888 stores the bytes as red, green, blue, alpha on any platform, which is what at() and the
// loops that write pixels by hand rely on.
QImage rgba(int w, int h, QColor fill) {
    QImage img(w, h, QImage::Format_RGBA8888);
    img.fill(fill);
    return img;
}

// One pixel as plain numbers, so that a whole pixel is compared at once.
struct Px {
    int r, g, b, a;
    bool operator==(const Px&) const = default;
};
// GoogleTest finds this by argument lookup and prints the colour on a failed comparison instead of
// raw bytes.
std::ostream& operator<<(std::ostream& os, const Px& p) {
    return os << "(" << p.r << "," << p.g << "," << p.b << "," << p.a << ")";
}

// Reads the bytes directly, so the image must be in a format with four bytes per pixel in this
// order, and x and y must lie inside it.
Px at(const QImage& img, int x, int y) {
    const uchar* p = img.constScanLine(y) + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

// All four bytes must be 0, so a colour left behind under zero alpha counts as a failure too. An
// image without pixels passes.
bool all_transparent(const QImage& img) {
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (at(img, x, y) != Px{0, 0, 0, 0}) return false;
    return true;
}

// Default settings apart from the zoom; with zoom 1 the picture is fitted into the square and
// centred.
StickerRenderParams params(float zoom = 1.f) {
    StickerRenderParams p;
    p.zoom = zoom;
    return p;
}

// Gives each test a new directory of its own, so file names can repeat between tests, and removes
// it afterwards.
class StickerImage : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/tamvex-stk-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        // With an error code passed in, a file system error during cleanup is not thrown out of
        // TearDown.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = (dir / name).string();
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before its path is returned. Binary mode keeps the bytes exact.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::filesystem::path dir;
};

TEST_F(StickerImage, BytesAreRefusedBySizeAndSignatureBeforeTheDecoderSeesThem) {
    const std::string png_sig("\x89PNG\r\n\x1a\n", 8);
    struct Case {
        const char* what;
        std::string bytes;
        std::string error_start;
    };
    // Errors are compared by their beginning because some carry a detail after the colon. The
    // signature's 8 bytes count towards the size, so the padding is 25 MiB less 8: that input
    // passes the size and format tests and then fails in decoding. 4097 x 4096 makes 16,781,312
    // pixels, just above the limit of 16,777,216, while 8193 in one direction is refused however
    // few pixels there are.
    const Case cases[] = {
        {"empty", "", "Выбери изображение не больше 25 МБ"},
        {"one byte over 25 MiB", png_sig + std::string((25u << 20) + 1 - 8, '\0'), "Выбери изображение не больше 25 МБ"},
        {"exactly 25 MiB passes the size test", png_sig + std::string((25u << 20) - 8, '\0'),
         "Не удалось прочитать картинку: "},
        {"text", "hello, this is no picture", "Не удалось определить формат картинки"},
        {"BMP", encoded(rgba(4, 4, Qt::red), "BMP"), "Поддерживаются PNG, JPEG, WebP и GIF"},
        {"TIFF", std::string("II*\0", 4) + std::string(64, '\0'), "Поддерживаются PNG, JPEG, WebP и GIF"},
        {"8193 wide", encoded(QImage(8193, 1, QImage::Format_Mono), "PNG"), "Не удалось прочитать картинку: "},
        {"4097 x 4096", encoded(QImage(4097, 4096, QImage::Format_Mono), "PNG"),
         "Картинка слишком большая: максимум 16 мегапикселей"},
    };
    for (const Case& c : cases) {
        auto r = decode_sticker_source(c.bytes);
        // Stops at a picture that was wrongly accepted, before its error is read.
        ASSERT_FALSE(r) << c.what;
        EXPECT_TRUE(r.error().starts_with(c.error_start)) << c.what << ": " << r.error();
    }
    // Exactly 16,777,216 pixels, the largest count allowed. One bit per pixel keeps the source
    // small, and the result still comes back as RGBA8888.
    QImage big(4096, 4096, QImage::Format_Mono);
    big.fill(1);
    auto ok = decode_sticker_source(encoded(big, "PNG"));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->image->size(), QSize(4096, 4096));
    EXPECT_EQ(ok->image->format(), QImage::Format_RGBA8888);
}

TEST_F(StickerImage, TheFormatComesFromTheBytesNotTheNameAndAFileIsReadOnlyWhenItIsARegularOne) {
    const std::string png = encoded(rgba(3, 2, Qt::green), "PNG");
    auto as_gif_name = read_sticker_source(write("really.gif", png));
    ASSERT_TRUE(as_gif_name) << as_gif_name.error();
    EXPECT_FALSE(as_gif_name->is_gif);
    EXPECT_EQ(*as_gif_name->bytes, png) << "the bytes are kept as read";

    // The reverse case: real GIF bytes under a PNG name are recognised as a GIF.
    auto gif = read_sticker_source(write("anim.png", flat_gif(30, 20)));
    ASSERT_TRUE(gif) << gif.error();
    EXPECT_TRUE(gif->is_gif);
    EXPECT_EQ(gif->image->size(), QSize(30, 20));

    const std::string target = write("real.png", png);
    const std::filesystem::path link = dir / "link.png";
    std::filesystem::create_symlink(target, link);
    // The link points at a good PNG and is refused all the same, as is the directory; both get the
    // message used for a bad size.
    for (const std::string& path : {dir.string(), link.string()}) {
        auto r = read_sticker_source(path);
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error(), "Выбери изображение не больше 25 МБ") << path;
    }
    auto missing = read_sticker_source((dir / "none.png").string());
    ASSERT_FALSE(missing);
    // A missing file is reported with the system's own text, not with the size message.
    EXPECT_EQ(missing.error(), system_error_text(ENOENT));
}

TEST_F(StickerImage, A512PictureAtRestMapsPixelForPixelAndTransparentColoursDoNotSurvive) {
    QImage src(512, 512, QImage::Format_RGBA8888);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            uchar* p = src.scanLine(y) + x * 4;
            // The three colours repeat after different lengths, so a shifted or swapped pixel
            // shows up. At x 300, y 10 the values are 49, 10 and 71. The left half is opaque, the
            // upper right half translucent and the lower right fully transparent while still
            // carrying colour.
            const uchar v[4] = {uchar(x % 251), uchar(y % 241), uchar((x + y) % 239),
                                uchar(x < 256 ? 255 : (y < 256 ? 128 : 0))};
            std::copy(v, v + 4, p);
        }
    const QImage out = render_sticker_image(src, params());
    ASSERT_EQ(out.size(), QSize(512, 512));
    int mismatches = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            Px want = at(src, x, y);
            // Under zero alpha the render must hold no colour, so the source's colour is dropped
            // from the expectation.
            if (want.a == 0) want = {0, 0, 0, 0};
            // The counter goes up for each differing pixel, but only the first five are printed; a
            // broken render could otherwise report up to 262,144 of them.
            if (at(out, x, y) != want && mismatches++ < 5) ADD_FAILURE() << x << "," << y << " " << at(out, x, y);
        }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(StickerImage, TheOutlineShrinksTheBoxAndRingsThePictureInWhiteWithATwoPixelMargin) {
    StickerRenderParams p = params();
    p.outline = true;
    // Ten pixels of outline and two of margin take 12 from each side, which leaves 512 - 24 = 488.
    // The picture covers columns 12 to 499, the outline 2 to 11 and 500 to 509, and the two
    // outermost columns on each side stay clear.
    p.line_width = 10;
    const QImage out = render_sticker_image(rgba(512, 512, QColor(200, 10, 20)), p);
    EXPECT_EQ(at(out, 256, 256), (Px{200, 10, 20, 255}));
    EXPECT_EQ(at(out, 12, 256), (Px{200, 10, 20, 255})) << "the 488 px picture starts 12 px in";
    EXPECT_EQ(at(out, 499, 256), (Px{200, 10, 20, 255}));
    EXPECT_EQ(at(out, 11, 256), (Px{255, 255, 255, 255})) << "the outline beside it";
    EXPECT_EQ(at(out, 2, 256), (Px{255, 255, 255, 255})) << "10 px beyond the edge";
    EXPECT_EQ(at(out, 509, 256), (Px{255, 255, 255, 255}));
    EXPECT_EQ(at(out, 256, 2), (Px{255, 255, 255, 255}));
    for (auto [x, y] : {std::pair{1, 256}, {0, 256}, {510, 256}, {256, 1}, {256, 511}, {0, 0}})
        EXPECT_EQ(at(out, x, y), (Px{0, 0, 0, 0})) << x << "," << y;

    // Widths outside 3..24 render as the nearest end.
    for (auto [given, used] : {std::pair{1u, 3u}, {100u, 24u}}) {
        // Both copies keep the outline switched on, since the width would have no visible effect
        // without it.
        StickerRenderParams a = p, b = p;
        a.line_width = given;
        b.line_width = used;
        EXPECT_EQ(render_sticker_image(rgba(300, 200, Qt::blue), a), render_sticker_image(rgba(300, 200, Qt::blue), b))
            << given;
    }
}

TEST_F(StickerImage, FitKeepsTheWholeWidePictureAndCoverFillsTheSquareCuttingTheSides) {
    QImage wide(1000, 500, QImage::Format_RGBA8888);
    for (int y = 0; y < 500; ++y)
        for (int x = 0; x < 1000; ++x) {
            uchar* px = wide.scanLine(y) + x * 4;
            // Left half red, right half blue, so the colour at an edge tells which side of the
            // picture ended up there.
            px[0] = x < 500 ? 255 : 0, px[1] = 0, px[2] = x < 500 ? 0 : 255, px[3] = 255;
        }
    // The scale is 512 / 1000, giving 512 x 256, and (512 - 256) / 2 puts the first row at 128 and
    // the last at 383.
    const QImage fit = render_sticker_image(wide, params());
    EXPECT_EQ(at(fit, 256, 127).a, 0) << "512 x 256, centred: 128 rows above";
    EXPECT_EQ(at(fit, 256, 128).a, 255);
    EXPECT_EQ(at(fit, 256, 383).a, 255);
    EXPECT_EQ(at(fit, 256, 384).a, 0);
    EXPECT_EQ(at(fit, 0, 200), (Px{255, 0, 0, 255}));
    EXPECT_EQ(at(fit, 511, 200), (Px{0, 0, 255, 255}));

    StickerRenderParams c = params();
    c.cover = true;
    // Here the shorter side decides: 512 / 500 makes the picture 1024 x 512, so 256 output pixels
    // fall off at the left and at the right.
    const QImage cover = render_sticker_image(wide, c);
    EXPECT_EQ(at(cover, 256, 0).a, 255) << "1024 x 512: every row is filled";
    EXPECT_EQ(at(cover, 256, 511).a, 255);
    EXPECT_EQ(at(cover, 0, 0), (Px{255, 0, 0, 255}));
    EXPECT_EQ(at(cover, 511, 0), (Px{0, 0, 255, 255}));
    // x 0 maps to column 250 of 1000: a quarter of the picture is cut on each side.
    QImage marked = wide;
    // Adds green to column 248, two columns outside the visible part. If the cut were too small,
    // it would show up in the first output column.
    for (int y = 0; y < 500; ++y) {
        uchar* px = marked.scanLine(y) + 248 * 4;
        px[1] = 255;
    }
    EXPECT_EQ(at(render_sticker_image(marked, c), 0, 100).g, 0);
}

TEST_F(StickerImage, ZoomAndOffsetsAreTakenWithinTheirRanges) {
    const QImage src = rgba(300, 200, QColor(10, 200, 30));
    auto with = [&](float zoom, float ox) {
        StickerRenderParams p = params(zoom);
        p.offset_x = ox;
        return render_sticker_image(src, p);
    };
    // Zoom is held between 0.2 and 4. NaN and infinity both fall back to 1, so infinity is not
    // treated as a very large zoom.
    EXPECT_EQ(with(0.1f, 0), with(0.2f, 0));
    EXPECT_EQ(with(9.f, 0), with(4.f, 0));
    EXPECT_EQ(with(std::numeric_limits<float>::quiet_NaN(), 0), with(1.f, 0));
    EXPECT_EQ(with(std::numeric_limits<float>::infinity(), 0), with(1.f, 0));
    // Shows that zoom does change the result; if it were ignored, the equalities above would hold
    // for nothing.
    EXPECT_NE(with(1.5f, 0), with(1.f, 0));
    StickerRenderParams far = params();
    // A picture 512 wide has to move by at least 512 to leave the square, so whatever range the
    // offset is held to must still allow that.
    far.offset_x = 5000;
    EXPECT_TRUE(all_transparent(render_sticker_image(rgba(512, 512, Qt::red), far)));
    // Half zoom: a 256 x 256 picture in the middle; shifted 100 right it starts at 228.
    const QImage shifted = with(0.5f, 100);
    // 300 x 200 fits at a width of 512, which half zoom makes 256. Centred it would start at 128,
    // and the shift moves it to columns 228 to 483. Row 256 crosses its middle.
    EXPECT_EQ(at(shifted, 227, 256).a, 0);
    EXPECT_EQ(at(shifted, 229, 256).a, 255);
    EXPECT_EQ(at(shifted, 483, 256).a, 255);
    EXPECT_EQ(at(shifted, 485, 256).a, 0);
    // A null picture leaves nothing to draw and must not fail.
    EXPECT_TRUE(all_transparent(render_sticker_image(QImage(), params())));
}

TEST_F(StickerImage, AKeptGifIsSentAsItIsUpTo2MiBWithItsSizeFittedAndAnyOtherPictureAsA512Png) {
    // The bytes are filler and no real GIF, so saving a kept GIF can succeed only if they are
    // passed on without being decoded; the dimensions come from the image beside them.
    auto gif_source = [](int w, int h, std::size_t bytes) {
        StickerSource s;
        s.image = std::make_shared<const QImage>(rgba(w, h, Qt::red));
        s.bytes = std::make_shared<const std::string>(bytes, 'g');
        s.is_gif = true;
        return s;
    };
    StickerRenderParams keep = params();
    keep.keep_gif = true;
    // The limit is inclusive: 2,097,152 bytes pass and one more is refused, with no fallback to a
    // still picture.
    auto at_limit = save_sticker_image(gif_source(10, 10, 2u << 20), keep);
    ASSERT_TRUE(at_limit) << at_limit.error();
    EXPECT_EQ(at_limit->file_name, "sticker.gif");
    EXPECT_EQ(at_limit->bytes.size(), 2u << 20);
    auto over = save_sticker_image(gif_source(10, 10, (2u << 20) + 1), keep);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "GIF больше 2 МБ — отключи сохранение анимации");

    struct Size {
        int w, h;
        std::uint32_t sent_w, sent_h;
    };
    // The sizes reported shrink so that the longer side is 512, and smaller pictures are not
    // enlarged. 1000 x 10 gives 5.12, so 5; 2000 x 1 would give 0.256 and is raised to 1, since a
    // height of 0 would be no valid size.
    for (const Size& s : {Size{1000, 10, 512, 5}, {2000, 1, 512, 1}, {300, 200, 300, 200}, {1024, 256, 512, 128}}) {
        auto f = save_sticker_image(gif_source(s.w, s.h, 100), keep);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->width, s.sent_w) << s.w << "x" << s.h;
        EXPECT_EQ(f->height, s.sent_h) << s.w << "x" << s.h;
    }

    // Without keeping, and for a picture that is no GIF, the render goes out as PNG.
    StickerSource still = gif_source(300, 200, 100);
    still.is_gif = false;
    // The first round asks to keep the GIF, which has no effect on a source that is not one.
    for (const StickerRenderParams& p : {keep, params()}) {
        auto f = save_sticker_image(still, p);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->file_name, "sticker.png");
        EXPECT_EQ(f->width, 512u);
        QImage back;
        // Decoding the result again proves that it is a real PNG and that transparency survived
        // the encoding.
        ASSERT_TRUE(back.loadFromData(QByteArray::fromStdString(f->bytes), "PNG"));
        EXPECT_EQ(back.size(), QSize(512, 512));
        EXPECT_EQ(QColor::fromRgba(back.pixel(256, 256)), QColor(Qt::red));
        // 300 x 200 fits as 512 x 341, which leaves about 85 clear rows above it.
        EXPECT_EQ(qAlpha(back.pixel(256, 0)), 0) << "fit leaves the rows above the wide picture clear";
    }
}

}  // namespace
}  // namespace tamvex::testing
