/*
 * Checks the image decoding path from bytes in memory to pixels at a view's size, mostly as tables
 * of cases run through one loop. The pure steps are tested alone: the resize, the size a picture
 * is read at, the refusal by announced size, and the cache keys. The rest goes through
 * decode_image, fed with pictures encoded on the spot, and looks at size, colours, tint, byte
 * count, frames or the error. No test keeps state for another; they share just the application
 * object made by the fixture.
 */
#include "images/decode.h"
#include "images/image_size.h"

#include "client/images/image_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>

namespace tamvex {
namespace {

using namespace image_fixtures;

class Decode : public ::testing::Test {
  protected:
    // Runs once before the suite's first test: the cases encode and decode through Qt's format
    // plug-ins, such as the WebP one, and those need the application object to be found.
    static void SetUpTestSuite() { ensure_core_app(); }
};

TEST_F(Decode, ResizeCutsAndFitsWithoutEnlarging) {
    struct Case {
        int sw, sh;
        ImageSize size;
        int w, h;
    };
    // A fit scales down and keeps the proportions: 10000 x 1 into 80 x 80 would be 0.008 high, so
    // that side is held at 1. A height size scales to 72 high and then holds the width within its
    // range: 1000 x 100 would be 720 wide and is cut to 140, while 100 x 1000 would be 7 wide and
    // is cut to the shape of 40 x 72 instead.
    const Case cases[] = {
        {40, 20, ImageSize::fit(80, 80), 40, 20},
        {10000, 1, ImageSize::fit(80, 80), 80, 1},
        {200, 100, ImageSize::cover(96, 96), 96, 96},
        {1000, 100, ImageSize::height(72, 40, 140), 140, 72},
        {100, 1000, ImageSize::height(72, 40, 140), 40, 72},
        {500, 500, ImageSize::height(72, 0, 0), 1, 71},  // a 7 x 500 cut fitted into 1 x 72
    };
    for (const Case& c : cases) {
        QImage out = ImageSize::resize(solid(c.sw, c.sh, Qt::red), c.size);
        EXPECT_EQ(out.width(), c.w) << c.sw << "x" << c.sh;
        EXPECT_EQ(out.height(), c.h) << c.sw << "x" << c.sh;
        EXPECT_EQ(out.format(), QImage::Format_ARGB32);
    }
}

TEST_F(Decode, CoverKeepsTheMiddle) {
    // Blue, red, green thirds: the 100 x 100 middle (x from 50) is all red.
    QImage src(200, 100, QImage::Format_ARGB32);
    src.fill(Qt::red);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            if (x < 50)
                src.setPixel(x, y, qRgb(0, 0, 255));
            else if (x >= 150)
                src.setPixel(x, y, qRgb(0, 255, 0));
    // The source already has the target's height, so nothing is scaled and 50 columns go from each
    // side. Output columns 0 and 99 are then source columns 50 and 149, the outermost red ones,
    // and a cut off by a single column would show blue or green.
    QImage out = ImageSize::resize(src, ImageSize::cover(100, 100));
    ASSERT_EQ(out.size(), QSize(100, 100));
    EXPECT_EQ(out.pixel(0, 50), qRgb(255, 0, 0));
    EXPECT_EQ(out.pixel(99, 50), qRgb(255, 0, 0));
    // Framework byte order: blue first, red third.
    const uchar* px = out.constScanLine(0);
    // ARGB32 is one 32-bit word a pixel, which a little-endian machine stores as blue, green, red,
    // alpha; pure red therefore has 0 in byte 0 and 255 in byte 2.
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[2], 255);
}

TEST_F(Decode, TintOnlyForSquareCoverOf96) {
    struct Case {
        QColor colour;
        ImageSize size;
        std::optional<std::uint32_t> tint;
    };
    // The last three cases each miss one condition: the right sides but a fit, a cover one row
    // short of square, and a height size. The transparent picture has the right size but no
    // visible colour to take a tint from.
    const Case cases[] = {
        {QColor(255, 0, 0), ImageSize::cover(96, 96), 0xC50E0E},
        {QColor(255, 255, 255), ImageSize::cover(96, 96), 0xE0E0E0},
        {QColor(0, 0, 0, 0), ImageSize::cover(96, 96), std::nullopt},
        {QColor(255, 0, 0), ImageSize::fit(96, 96), std::nullopt},
        {QColor(255, 0, 0), ImageSize::cover(96, 95), std::nullopt},
        {QColor(255, 0, 0), ImageSize::height(96, 96, 96), std::nullopt},
    };
    for (const Case& c : cases) {
        // The 128 x 128 source is larger than every size in the table, so each case goes through a
        // real reduction first.
        auto d = decode_image(png(128, 128, c.colour), c.size);
        ASSERT_TRUE(d.has_value()) << d.error();
        EXPECT_EQ(d->tint, c.tint) << c.colour.name().toStdString();
    }
}

TEST_F(Decode, TokenStaysOutOfKeys) {
    // Removing the parameter has to leave a well-formed address: the question mark goes when
    // nothing else follows, one ampersand goes with a middle or last parameter, and the fragment
    // stays. The name must match whole, so "at=1" survives, and an empty value is removed too.
    const std::pair<const char*, const char*> urls[] = {
        {"http://h/f/a.png?t=SECRET", "http://h/f/a.png"},
        {"http://h/f/a.png?x=1&t=SECRET&y=2", "http://h/f/a.png?x=1&y=2"},
        {"http://h/f/a.png?x=1&t=SECRET", "http://h/f/a.png?x=1"},
        {"http://h/f/a.png?t=SECRET#top", "http://h/f/a.png#top"},
        {"http://h/f/a.png?at=1&t=", "http://h/f/a.png?at=1"},
        {"http://h/f/a.png", "http://h/f/a.png"},
    };
    for (const auto& [in, out] : urls) EXPECT_EQ(url_without_token(in), out) << in;

    // A key is the address without its token, a bar, and the size: plain for a fit, with a
    // trailing "c" for a cover, and "s" with height and width range for a height size. Without the
    // size in it, two views of one picture would share an entry.
    EXPECT_EQ(image_cache_key("http://h/a.png?t=S", ImageSize::fit(80, 60)), "http://h/a.png|80x60");
    EXPECT_EQ(image_cache_key("http://h/a.png?t=S", ImageSize::cover(96, 96)), "http://h/a.png|96x96c");
    EXPECT_EQ(image_cache_key("http://h/a.png?t=S", ImageSize::height(72, 40, 140)),
              "http://h/a.png|s72:40-140");
    // The kind is told by what follows the bar. The second key has an "s" in its path, right after
    // a slash, and must still count as a cover.
    EXPECT_TRUE(is_height_key("http://h/a.png|s72:40-140"));
    EXPECT_FALSE(is_height_key("http://h/s.png|96x96c"));
    EXPECT_EQ(cache_key_url("http://h/a.png|80x60"), "http://h/a.png");
}

TEST_F(Decode, HeaderRefusalOfTheWholePicturePickers) {
    struct Case {
        std::int64_t w, h;
        bool refused;
    };
    // Two limits apply separately, 8192 a side and 128 MiB at 4 bytes a pixel. 8193 x 1 is tiny in
    // bytes but fails on its side; 6000 x 6000 passes on its sides but needs 144,000,000 bytes
    // against 134,217,728.
    const Case cases[] = {
        {8192, 4096, false},  // exactly 128 MiB
        {4096, 4096, false},  {8193, 1, true},
        {1, 8193, true},      {6000, 6000, true},  // under 8192 a side, over 128 MiB
        {20000, 20000, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(oversize_refusal(c.w, c.h).has_value(), c.refused) << c.w << "x" << c.h;
}

TEST_F(Decode, BigPicturesDecodeForTheViewAndACanvasOfGigabytesIsRefusedByTheDecoder) {
    // No limit on the sides: a 36 megapixel photo and a picture wider than 8192 come out at the
    // view's size.
    struct Big {
        const char* what;
        std::string bytes;
        ImageSize size;
        int w, h;
    };
    // Each picture would fail the limits of oversize_refusal, which shows that decode_image does
    // not apply them. The JPEG's height is 5000 * 400 / 7200 = 277.8, rounded to 278; the last PNG
    // would be 2400 x 72 and is cut to 140 wide.
    const Big bigs[] = {
        {"6000 x 6000 PNG", png(6000, 6000, Qt::red), ImageSize::fit(400, 300), 300, 300},
        {"7200 x 5000 JPEG", encode(solid(7200, 5000, Qt::blue), "JPG", 80), ImageSize::fit(400, 300), 400,
         278},
        {"10000 x 300 PNG", png(10000, 300, Qt::green), ImageSize::height(72, 40, 140), 140, 72},
    };
    for (const Big& b : bigs) {
        auto d = decode_image(b.bytes, b.size);
        ASSERT_TRUE(d.has_value()) << b.what << ": " << d.error();
        EXPECT_EQ(int(d->width), b.w) << b.what;
        EXPECT_EQ(int(d->height), b.h) << b.what;
        EXPECT_EQ(d->bytes, std::uint64_t(b.w) * std::uint64_t(b.h) * 4u) << b.what;
    }
    // A few bytes announcing 20000 x 20000 RGBA (1.6 GB): the decoder's 512 MiB limit refuses it.
    const std::string huge = png_header_only(20000, 20000);
    // Keeps the input honest: with so few bytes, the refusal can only come from the announced
    // size.
    ASSERT_LT(huge.size(), 4096u);
    const auto refused = decode_image(huge, ImageSize::fit(400, 300));
    ASSERT_FALSE(refused.has_value());
    // The exact text matters, since this input also lacks its pixel rows and would fail later for
    // another reason; a bare failure would not prove that the limit acted.
    EXPECT_EQ(refused.error(), "картинка больше 512 МиБ") << "refused before a row is read";
}

TEST_F(Decode, APictureIsReadAtTheSizeItIsShown) {
    struct Case {
        const char* what;
        QSize source;
        ImageSize size;
        QSize read;
    };
    // The expected size is the one before any cut, so it can exceed the view: 8000 x 4000 for a 96
    // x 96 cover is read at 192 x 96, and 12000 x 3000 for a 72 high strip at 288 x 72, though the
    // strip shows at most 140. For 1001 x 999 the height is 99.8 and must round to 100, or the
    // read would be a row short of the resize. An invalid source size is handed back as invalid.
    const Case cases[] = {
        {"fit: the longer side decides", {8000, 6000}, ImageSize::fit(400, 400), {400, 300}},
        {"a small picture is scaled too", {4000, 4000}, ImageSize::fit(400, 300), {300, 300}},
        {"cover: the shorter side decides", {8000, 4000}, ImageSize::cover(96, 96), {192, 96}},
        {"height: the kept width", {12000, 3000}, ImageSize::height(72, 40, 140), {288, 72}},
        {"a box near the picture", {8000, 6000}, ImageSize::fit(6000, 6000), {6000, 4500}},
        {"a box larger than the picture: whole", {300, 200}, ImageSize::fit(400, 400), {300, 200}},
        {"rounded as the resize rounds", {1001, 999}, ImageSize::fit(100, 100), {100, 100}},
        {"unknown size", {}, ImageSize::fit(10, 10), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(scaled_read_size(c.source, c.size), c.read) << c.what;
}

// A PNG read row by row into a smaller box keeps its colours whatever its pixel layout: grey, grey
// with 16 bits, a palette, 16 bits a channel, and half-transparent red (averaged by its alpha, so
// the transparent black beside it does not darken it).
TEST_F(Decode, ScaledPngReadsEveryPixelLayout) {
    QImage half(64, 64, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, and the loop below sets the even columns alone;
    // this fill makes the odd ones transparent black.
    half.fill(Qt::transparent);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; x += 2) half.setPixel(x, y, qRgba(255, 0, 0, 128));
    struct Case {
        const char* what;
        QImage source;
        QRgb want;
    };
    // In the last case each output pixel averages a 4 x 4 block with 8 pixels at alpha 128 and 8
    // at 0, so alpha is 64. Red stays 255 because the colour is weighted by alpha; a plain average
    // would give about 127.
    const Case cases[] = {
        {"grey", solid(64, 64, QColor(100, 100, 100)).convertToFormat(QImage::Format_Grayscale8),
         qRgb(100, 100, 100)},
        {"grey 16", solid(64, 64, QColor(200, 200, 200)).convertToFormat(QImage::Format_Grayscale16),
         qRgb(200, 200, 200)},
        {"palette", solid(64, 64, QColor(0, 0, 255)).convertToFormat(QImage::Format_Indexed8),
         qRgb(0, 0, 255)},
        {"16 bits a channel", solid(64, 64, QColor(0, 255, 0)).convertToFormat(QImage::Format_RGBA64),
         qRgb(0, 255, 0)},
        {"half transparent", half, qRgba(255, 0, 0, 64)},
    };
    for (const Case& c : cases) {
        auto d = decode_image(encode(c.source, "PNG"), ImageSize::fit(16, 16));
        ASSERT_TRUE(d.has_value()) << c.what << ": " << d.error();
        ASSERT_EQ(d->width, 16u) << c.what;
        // Converted to straight ARGB32 so that the half-transparent case compares unmultiplied
        // colour, with red at 255 beside an alpha of 64.
        const QColor got = QColor::fromRgba(d->image.convertToFormat(QImage::Format_ARGB32).pixel(8, 8));
        const QColor want = QColor::fromRgba(c.want);
        EXPECT_NEAR(got.red(), want.red(), 2) << c.what;
        EXPECT_NEAR(got.green(), want.green(), 2) << c.what;
        EXPECT_NEAR(got.blue(), want.blue(), 2) << c.what;
        EXPECT_NEAR(got.alpha(), want.alpha(), 2) << c.what;
    }
}

TEST_F(Decode, SignatureDecidesTheFormat) {
    struct Case {
        std::string bytes;
        bool ok;
        std::size_t frames;
    };
    // A GIF with a single frame counts as a still picture, hence 0 frames. A correct PNG signature
    // followed by junk must fail, as must empty input.
    const Case cases[] = {
        {png(30, 20, Qt::red), true, 0},
        {encode(solid(30, 20, Qt::green), "JPEG", 90), true, 0},
        {encode(solid(30, 20, Qt::blue), "WEBP"), true, 0},
        {gif(4, 4, {{1, 3}, {2, 3}, {3, 3}}), true, 3},
        {gif(4, 4, {{1, 3}}), true, 0},
        {vdrm_test::png_stored(2, 1, '\x02', std::string("\0\xff\0\0\0\xff\0", 7)), true,
         0},                                                // the demo's writer
        {encode(solid(30, 20, Qt::blue), "BMP"), true, 0},  // named by none of the common signatures
        {std::string("\x89PNG\r\n\x1a\n", 8) + "and then no picture", false, 0},
        {std::string(), false, 0},
        {std::string("not a picture at all"), false, 0},
    };
    for (const Case& c : cases) {
        auto d = decode_image(c.bytes, ImageSize::fit(64, 64));
        ASSERT_EQ(d.has_value(), c.ok) << c.bytes.substr(0, 8);
        if (!d) continue;
        EXPECT_FALSE(d->image.isNull());
        EXPECT_EQ(d->frames ? d->frames->images.size() : 0, c.frames);
        // The byte count covers all frames: 4 x 4 with three frames is 4 * 4 * 4 * 3 = 192. A
        // still picture has no frame list and counts once.
        EXPECT_EQ(d->bytes, std::uint64_t(d->width) * d->height * 4 * std::max<std::size_t>(c.frames, 1));
    }
    auto webp = decode_image(encode(solid(30, 20, Qt::blue), "WEBP"), ImageSize::fit(64, 64));
    ASSERT_TRUE(webp.has_value());
    EXPECT_EQ(webp->width, 30u);
    EXPECT_EQ(QColor(webp->image.pixel(15, 10)).blue(), 255);
}

TEST_F(Decode, GifDelaysAndBrokenFrames) {
    struct Case {
        std::vector<std::pair<int, int>> frames;  // colour, hundredths
        bool break_last;
        std::vector<std::uint32_t> ends;
    };
    // The ends are running totals, not single delays: 3, 0 and 5 hundredths play as 30, 100 and 50
    // ms and end at 30, 130 and 180. A delay of 0 is raised to 100 ms just as 10 ms is.
    const Case cases[] = {
        {{{1, 3}, {2, 0}, {3, 5}}, false, {30, 130, 180}},
        {{{1, 1}, {2, 2}}, false, {100, 120}},       // 10 ms plays as 100, 20 ms stays
        {{{1, 4}, {2, 4}, {3, 4}}, true, {40, 80}},  // the broken third frame is dropped
    };
    for (const Case& c : cases) {
        auto d = decode_image(gif(6, 6, c.frames, c.break_last), ImageSize::fit(6, 6));
        ASSERT_TRUE(d.has_value()) << d.error();
        ASSERT_TRUE(d->frames.has_value());
        EXPECT_EQ(d->frames->ends_ms, c.ends);
        // The second frame is green in every case and survives even the broken file, so this shows
        // that the list holds each frame's own picture rather than the first one repeated.
        EXPECT_EQ(QColor(d->frames->images[1].pixel(2, 2)).green(), 255);
    }
}

TEST_F(Decode, LongAnimationsStopAtThreeHundredFrames) {
    std::vector<std::pair<int, int>> frames;
    // Each frame lasts 2 hundredths, or 20 ms, which is played unchanged, so the 300 kept frames
    // end at 6000 ms. The surplus 100 are dropped without failing the decode.
    for (int i = 0; i < 400; ++i) frames.push_back({1 + i % 3, 2});
    auto d = decode_image(gif(2, 2, frames), ImageSize::fit(2, 2));
    ASSERT_TRUE(d.has_value());
    ASSERT_TRUE(d->frames.has_value());
    EXPECT_EQ(d->frames->images.size(), 300u);
    EXPECT_EQ(d->frames->ends_ms.back(), 300u * 20u);
}

}  // namespace
}  // namespace tamvex
