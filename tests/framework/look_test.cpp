#include <gtest/gtest.h>
#include "program_paths.h"

#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "tfw/animated_image.h"
#include "tfw/assets.h"
#include "tfw/clock.h"
#include "tfw/paint.h"
#include "tfw/testing/harness.h"
#include "tfw/testing/test_windows.h"
#include "tfw/text.h"
#include "tfw/window.h"

using namespace tfw;
namespace tt = tfw::testing;

namespace {

const Hsla kRed = hsla_from_packed(0xFF0000), kGreen = hsla_from_packed(0x00FF00),
           kBlue = hsla_from_packed(0x0000FF), kWhite = hsla_from_packed(0xFFFFFF),
           kBlack = hsla_from_packed(0x000000);
// A panel's grey, under the boxes painted over it.
const Hsla kPanel = hsla_from_packed(0x2B2D31);

// The window's blue root, placing the boxes set on it.
Element blue_root() {
    return div("root").size_full().relative().bg(kBlue);
}

struct Look : ::testing::Test, tt::TestWindows {
    void SetUp() override { tt::ensure_app(); }
    std::unique_ptr<Window> open(Window::Build b, QSize size = {200, 200}) {
        return TestWindows::open(std::move(b), {.bounds = QRect(QPoint(10, 10), size)});
    }
};

QRgb at(const QImage& img, int x, int y) {
    return img.pixelColor(x, y).rgb() & 0xFFFFFF;
}

// The pixels of `part` that its repaint over a picture showing any pixel left out (`img`, kept by
// the caller: a few hundred of them, freed in turn, would leave the heap grown) gets other than
// the whole paint.
int wrong_pixels(const Window& w, QImage& img, const QImage& whole, QRect part) {
    img.fill(Qt::magenta);
    w.repaint_part(img, part);
    int wrong = 0;
    part &= whole.rect();
    for (int py = part.top(); py <= part.bottom(); ++py)
        for (int px = part.left(); px <= part.right(); ++px) wrong += at(img, px, py) != at(whole, px, py);
    return wrong;
}

}  // namespace

namespace {

// Values that differ from a field's default, one per type the style holds.
bool other(bool v) {
    return !v;
}
int other(int v) {
    return v + 3;
}
float other(float v) {
    return v + 0.5f;
}
template <class E>
requires std::is_enum_v<E> E other(E v) {
    return static_cast<E>(static_cast<int>(v) + 1);
}
Length other(Length v) {
    return {v.v + 2, Length::Px};
}
Edges other(Edges v) {
    return {v.t, v.r, v.b, v.l + 1};
}
Insets other(Insets v) {
    return {v.t, v.r, v.b, other(v.l)};
}
Corners other(Corners v) {
    return {v.tl, v.tr, v.br + 1, v.bl};
}
Hsla other(Hsla v) {
    return {v.h, v.s, v.l, v.a + 0.25f};
}
Background other(Background v) {
    return {v.kind, v.a, other(v.b), v.angle};
}
BorderSides other(BorderSides v) {
    return {v.t, v.r, v.b, v.l, v.colored, uint8_t(v.dashed | 4)};
}
Shadows other(Shadows v) {
    v.push(Shadow{kRed, 0, 1, 2, 0});
    return v;
}
LineHeight other(LineHeight v) {
    return {v.v, !v.factor};
}
std::string_view other(std::string_view) {
    return "Consolas";
}

}  // namespace

// The repaint check compares styles by their bytes: each field counts, a copy is the same, and a
// family is told by its name wherever the name lies.
TEST(StyleBytes, EveryFieldCountsAndAFamilyByItsName) {
    const Style base;
    EXPECT_TRUE(Style(base).same_bytes(base));
#define TFW_X(name, type, def, group)                             \
    {                                                             \
        Style changed = base;                                     \
        changed.name = other(changed.name);                       \
        EXPECT_FALSE(changed.same_bytes(base)) << #name;          \
        EXPECT_FALSE(base.same_bytes(changed)) << #name;          \
        EXPECT_TRUE(Style(changed).same_bytes(changed)) << #name; \
    }
    TFW_STYLE_FIELDS(TFW_X)
#undef TFW_X
    Style a = base, b = base;
    const std::string one = "Noto Sans", two = "Noto Sans";
    a.font_family = one;
    b.font_family = two;
    EXPECT_TRUE(a.same_bytes(b));
    b.set |= 1;
    EXPECT_FALSE(a.same_bytes(b)) << "what the style sets";
}

// A look's step keeps the frame's layout only while it changes paint-only fields: any other field,
// wherever it lies in the style, makes it a whole frame; a family is still told by its name.
TEST(StyleBytes, OnlyPaintFieldsChangeOnlyTheLooks) {
    const Style base;
    EXPECT_TRUE(changes_only_looks(base, base));
#define TFW_PAINT_ONLY_L false
#define TFW_PAINT_ONLY_T false
#define TFW_PAINT_ONLY_P true
#define TFW_X(name, type, def, group)                                             \
    {                                                                             \
        Style changed = base;                                                     \
        changed.name = other(changed.name);                                       \
        const bool looks = TFW_PAINT_ONLY_##group && prop::name != prop::visible; \
        EXPECT_EQ(changes_only_looks(base, changed), looks) << #name;             \
        EXPECT_EQ(changes_only_looks(changed, base), looks) << #name;             \
    }
    TFW_STYLE_FIELDS(TFW_X)
#undef TFW_X
#undef TFW_PAINT_ONLY_L
#undef TFW_PAINT_ONLY_T
#undef TFW_PAINT_ONLY_P
    Style a = base, b = base;
    const std::string one = "Noto Sans", two = "Noto Sans";
    a.font_family = one;
    b.font_family = two;
    b.opacity = 0.5f;
    EXPECT_TRUE(changes_only_looks(a, b));
    b.font_family = "Consolas";
    EXPECT_FALSE(changes_only_looks(a, b));
    // The other zero of a size is the same size.
    a.width = px(0.f);
    b = a;
    b.width = px(-0.f);
    EXPECT_TRUE(changes_only_looks(a, b));
}

// The paint's own overlap test answers as QRectF::intersects: sides that only touch, empty and
// negative sizes, a box inside another, a side across.
TEST(Overlaps, AnswersAsQtsIntersects) {
    const QRectF boxes[] = {{0, 0, 10, 10},   {10, 0, 5, 5},     {9.5, 9.5, 1, 1},   {2, 2, 3, 3},
                            {-5, -5, 30, 30}, {0, 10, 10, 2},    {5, 5, 0, 4},       {5, 5, 4, 0},
                            {12, 3, -4, 2},   {3, 12, 2, -4},    {10, 10, -10, -10}, {-1, 4, 12, 0.5},
                            {4, -1, 0.5, 12}, {10.001, 0, 1, 1}, {0, 0, 0, 0},       {9.999, 9.999, 5, 5}};
    for (const QRectF& a : boxes)
        for (const QRectF& b : boxes)
            EXPECT_EQ(overlaps(a, b), a.intersects(b))
                << a.x() << "," << a.y() << " " << a.width() << "x" << a.height() << " and " << b.x() << ","
                << b.y() << " " << b.width() << "x" << b.height();
}

// The pictures' comparison passes over rows alike byte for byte: where the bytes do not tell (another
// format, another colour table, the byte an opaque format leaves unused) the pixels still decide,
// and a pixel that differs anywhere in a row still counts.
TEST(DifferingPixels, CountsWhatThePixelsSayWhateverTheBytesAre) {
    const QSize size(7, 5);
    const auto words = [&](QImage::Format format, QRgb raw) {
        QImage img(size, format);
        for (int y = 0; y < size.height(); ++y)
            std::fill_n(reinterpret_cast<QRgb*>(img.scanLine(y)), size.width(), raw);
        return img;
    };
    const auto put = [](QImage img, std::initializer_list<QPoint> at, QRgb raw) {
        for (const QPoint p : at) reinterpret_cast<QRgb*>(img.scanLine(p.y()))[p.x()] = raw;
        return img;
    };
    const auto indexed = [&](QRgb colour) {
        QImage img(size, QImage::Format_Indexed8);
        img.setColorTable({qRgb(0, 0, 0), colour});
        img.fill(1);
        return img;
    };
    QImage rgb888(size, QImage::Format_RGB888);
    rgb888.fill(QColor(10, 20, 30));
    QImage rgb888_last = rgb888;
    rgb888_last.setPixel(6, 4, qRgb(10, 20, 31));
    const QImage base = words(QImage::Format_ARGB32_Premultiplied, 0xff336699);
    const struct {
        const char* name;
        QImage a, b;
        int want;
    } cases[] = {
        {"alike", base, base, 0},
        {"one pixel in a middle row", base, put(base, {{3, 2}}, 0xff336698), 1},
        {"two pixels in one row", base, put(base, {{0, 1}, {5, 1}}, 0xff000000), 2},
        {"the first and the last pixel", base, put(base, {{0, 0}, {6, 4}}, 0xff000000), 2},
        {"the same bytes in another format", words(QImage::Format_RGB32, 0x00ff0000),
         words(QImage::Format_ARGB32, 0x00ff0000), 35},
        {"an opaque format's unused byte", words(QImage::Format_RGB32, 0x00112233),
         words(QImage::Format_RGB32, 0xff112233), 0},
        {"the same indices, another colour table", indexed(qRgb(255, 0, 0)), indexed(qRgb(0, 255, 0)), 35},
        {"three bytes a pixel, the last one", rgb888, rgb888_last, 1},
        {"sizes that differ", base, base.copy(0, 0, 7, 4), -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tt::differing_pixels(c.a, c.b), c.want) << c.name;
        EXPECT_EQ(tt::differing_pixels(c.b, c.a), c.want) << c.name;
    }
}

TEST_F(Look, BordersWithAColourPerSideAndDashedSides) {
    // A 60x60 box at (20, 20) with 4 px borders on a black window.
    struct Case {
        const char* name;
        std::function<void(Element&)> style;
        // colour in the middle of the top, right, bottom and left sides; 1: background (a gap)
        QRgb top, right, bottom, left;
        bool top_has_gaps, left_has_gaps;
    };
    std::vector<Case> cases = {
        {"colours", [](Element& e) { e.border_w(4).border_colors(kRed, kGreen, kBlue, kWhite); }, 0xFF0000,
         0x00FF00, 0x0000FF, 0xFFFFFF, false, false},
        {"one colour, top and bottom dashed",
         [](Element& e) { e.border(4, kRed).dashed_sides(true, false, true, false); }, 0xFF0000, 0xFF0000,
         0xFF0000, 0xFF0000, true, false},
        {"only the left side",
         [](Element& e) {
             e.border_w(0, 0, 0, 4)
                 .border_colors(kRed, kGreen, kBlue, kWhite)
                 .dashed_sides(false, false, false, true);
         },
         0x000000, 0x000000, 0x000000, 0xFFFFFF, false, true},
    };
    for (const Case& c : cases) {
        auto w = open([&](Window&) {
            Element box = div("box").absolute().left(20).top(20).size(60);
            c.style(box);
            return div("root").size_full().bg(kBlack).child(box);
        });
        QImage img = tt::render(*w);
        EXPECT_EQ(at(img, 50, 21), c.top) << c.name;
        EXPECT_EQ(at(img, 78, 50), c.right) << c.name;
        EXPECT_EQ(at(img, 50, 78), c.bottom) << c.name;
        auto gaps = [&](bool horizontal) {
            int background = 0;
            for (int i = 26; i < 74; ++i)
                background += at(img, horizontal ? i : 21, horizontal ? 21 : i) == 0 ? 1 : 0;
            return background > 8;
        };
        if (c.left_has_gaps)
            EXPECT_TRUE(gaps(false)) << c.name;
        else
            EXPECT_EQ(at(img, 21, 50), c.left) << c.name;
        if (c.top != 0) {
            EXPECT_EQ(gaps(true), c.top_has_gaps) << c.name;
        }
    }
}

// A stream's pictures, each shown once, scaled down into a tile: the scaled copies of still pictures
// stay within their budget, and live ones are never kept.
TEST_F(Look, PicturesReplacedEveryFrameDoNotFillTheScaledCache) {
    struct Case {
        const char* what;
        bool live;
    };
    for (const Case& c : {Case{"still pictures", false}, Case{"live pictures", true}}) {
        clear_paint_caches();
        QImage frame;
        auto w = open(
            [&](Window&) {
                return div("root").size_full().child(c.live ? live_img(frame).w(1000).h(562)
                                                            : img(frame).w(1000).h(562));
            },
            {1020, 580});
        const uint64_t scales = image_scales();
        for (int n = 0; n < 64; ++n) {
            frame = QImage(1920, 1080, QImage::Format_ARGB32);
            frame.fill(QColor(n * 4, 100, 200));
            w->run_frame();
            const QImage shot = tt::render(*w);
            ASSERT_EQ(at(shot, 500, 281), QColor(n * 4, 100, 200).rgb() & 0xFFFFFF) << c.what << " " << n;
        }
        EXPECT_EQ(image_scales() - scales, 64u) << c.what << ": each picture scaled once";
        if (c.live)
            EXPECT_EQ(scaled_image_bytes(), 0u) << c.what;
        else
            EXPECT_LE(scaled_image_bytes(), kScaledImageBudget) << c.what;
    }
}

// A producer thread makes pictures as a decoder does. The window is built with the newest, then
// lets it go for a newer one before the paint: the paint still shows the one it was built with and
// reads no freed bytes (the sanitizer build checks that).
TEST_F(Look, APictureKeepsItsOwnersBytesUntilItIsPainted) {
    struct Frame {
        uint32_t colour = 0;
        std::vector<uint32_t> pixels;
    };
    std::mutex mutex;
    std::shared_ptr<const Frame> latest;
    std::atomic<int> made{0};
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        for (int n = 0; !stop.load(); ++n) {
            auto f = std::make_shared<Frame>();
            f->colour = 0xFF000000u | ((uint32_t(n) * 40503u + 0x305070u) & 0xFFFFFFu);
            f->pixels.assign(640 * 360, f->colour);
            {
                std::lock_guard lock(mutex);
                latest = std::move(f);
            }
            made.store(n + 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    auto newest = [&] {
        std::lock_guard lock(mutex);
        return latest;
    };
    std::shared_ptr<const Frame> shown;
    auto w = open(
        [&](Window&) {
            Element root = div("root").size_full();
            if (shown)
                root.child(live_img(image_held_by(shown, reinterpret_cast<const uchar*>(shown->pixels.data()),
                                                  640, 360, 640 * 4, QImage::Format_ARGB32))
                               .w(160)
                               .h(90));
            return root;
        },
        {200, 120});
    while (made.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int round = 0; round < 40; ++round) {
        shown = newest();
        w->run_frame();
        const uint32_t built = shown->colour & 0xFFFFFF;
        const int seen = made.load();
        while (made.load() == seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        shown = newest();  // the built picture's owner is let go here and by the producer
        EXPECT_EQ(at(w->render(1), 80, 45), built) << "round " << round;
    }
    stop = true;
    producer.join();
}

TEST_F(Look, ALargePictureIsScaledOncePerSize) {
    QImage big(2400, 1600, QImage::Format_ARGB32_Premultiplied);
    big.fill(QColor(200, 10, 10));
    float side = 100;
    uint64_t before = image_scales();
    auto w = open(
        [&](Window&) { return div("root").size_full().child(img(big).id("pic").w(side).h(side * 2 / 3)); });
    QImage a = tt::render(*w);
    tt::render(*w);
    tt::render(*w);
    EXPECT_EQ(image_scales() - before, 1u);
    EXPECT_EQ(at(a, 50, 30), 0xC80A0A);
    side = 150;
    w->run_frame();
    tt::render(*w);
    tt::render(*w);
    EXPECT_EQ(image_scales() - before, 2u);
}

// Card-sized glows each take over half a megabyte: a flood of distinct ones must stay within the
// cache's byte budget, and a shadow drawn all along survives it while the untouched ones go.
TEST_F(Look, AFloodOfDistinctShadowsStaysWithinTheByteBudget) {
    clear_paint_caches();
    const Shadow glow{kRed, 0, 0, 20, 0, false};
    const QImage kept = shadow_image(QSizeF(461, 259), Corners{}, glow, 1.0);
    const QImage dropped = shadow_image(QSizeF(300, 200), Corners{4, 4, 4, 4}, glow, 1.0);
    std::size_t most = 0;
    for (int i = 0; i < 160; ++i) {
        const Corners r = i % 2 ? Corners{} : Corners{6, 6, 6, 6};
        shadow_image(QSizeF(400 + i, 250), r, Shadow{kRed, 0, 0, float(6 + i % 20), 0, false}, 1.0);
        most = std::max(most, shadow_cache_bytes());
        ASSERT_EQ(shadow_image(QSizeF(461, 259), Corners{}, glow, 1.0).cacheKey(), kept.cacheKey()) << i;
    }
    EXPECT_LE(most, kShadowCacheBudget);
    EXPECT_GT(most, kShadowCacheBudget / 2);
    EXPECT_NE(shadow_image(QSizeF(300, 200), Corners{4, 4, 4, 4}, glow, 1.0).cacheKey(), dropped.cacheKey());
    clear_paint_caches();
    EXPECT_EQ(shadow_cache_bytes(), 0u);
}

TEST_F(Look, SpanUnderlineColourAndRoundedSpanBackgroundsGolden) {
    const Hsla accent = hsla_from_packed(0x3B82F6);
    const std::string s = "see the docs, @mira and code here";
    auto w = open(
        [&](Window&) {
            std::size_t docs = s.find("docs"), mira = s.find("@mira"), code = s.find("code");
            return div("root").size_full().bg(kBlack).padding(10).child(
                text(s)
                    .id("t")
                    .color(kWhite)
                    .text_size(16)
                    .span(docs, docs + 4,
                          StyleRef().color(accent).underline_color(hsla_from_packed(0xFF3030, 0.8f)))
                    .span(mira, mira + 5, StyleRef().text_bg(hsla_from_packed(0x3B82F6, 0.35f), 4, 3))
                    .span(code, code + 4,
                          StyleRef().font("Consolas").text_bg(hsla_from_packed(0x808080, 0.5f), 3, 4)));
        },
        {320, 44});
    QImage img = tt::render(*w);
    auto r = tt::compare_golden(img, std::string(TAMVEX_SOURCE_DIR) + "/tests/framework/golden/spans@1x.png");
    EXPECT_TRUE(r.ok || r.updated) << r.message;
    // The underline is drawn in its own colour under the accent-coloured word.
    QRectF t = tt::bounds(*w, "t");
    int reddish = 0;
    for (int y = static_cast<int>(t.top()); y < static_cast<int>(t.bottom()); ++y)
        for (int x = static_cast<int>(t.left()); x < static_cast<int>(t.left()) + 120; ++x) {
            QColor c = img.pixelColor(x, y);
            reddish += c.red() > 150 && c.green() < 110 && c.blue() < 110 ? 1 : 0;
        }
    EXPECT_GT(reddish, 10);
}

TEST_F(Look, ASpanHasItsOwnHoverLookAndCursor) {
    const std::string s = "open the link now";
    std::size_t a = s.find("link");
    auto w = open(
        [&](Window&) {
            return div("root").size_full().padding(10).child(text(s).id("t").text_size(16).span(
                a, a + 4, StyleRef().cursor_pointer(), 7, StyleRef().underline()));
        },
        {300, 60});
    QRectF t = tt::bounds(*w, "t");
    auto span_underlined = [&] {
        Node* n = tt::find(*w, "t");
        return n->spans && n->spans->over.underline;
    };
    tt::move_to(*w, QPointF(t.left() + 3, t.center().y()));
    tt::settle(*w);
    EXPECT_FALSE(span_underlined());
    EXPECT_EQ(w->widget()->cursor().shape(), Qt::IBeamCursor);
    // Over the link: find its x from the text hit of a click.
    QPointF over_link;
    for (int x = static_cast<int>(t.left()); x < static_cast<int>(t.right()); x += 2) {
        tt::move_to(*w, QPointF(x, t.center().y()));
        tt::settle(*w);
        if (span_underlined()) {
            over_link = QPointF(x, t.center().y());
            break;
        }
    }
    ASSERT_FALSE(over_link.isNull()) << "no hover look anywhere on the text";
    EXPECT_EQ(w->widget()->cursor().shape(), Qt::PointingHandCursor);
    tt::move_to(*w, QPointF(t.left() + 3, t.center().y()));
    tt::settle(*w);
    EXPECT_FALSE(span_underlined());
    EXPECT_EQ(w->widget()->cursor().shape(), Qt::IBeamCursor);
}

namespace {

// A 4x4 GIF of solid frames (palette: red, green, blue, black) with delays in 1/100 s. Codes are
// 3 bits wide: a clear code before every two pixels keeps the table from growing.
QByteArray solid_gif(const std::vector<std::pair<int, int>>& frames) {
    QByteArray g("GIF89a");
    auto u16 = [&](int v) { g.append(char(v & 0xFF)).append(char(v >> 8)); };
    u16(4), u16(4);
    g.append(char(0xF1)).append(char(0)).append(char(0));
    const unsigned char pal[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0};
    g.append(reinterpret_cast<const char*>(pal), sizeof pal);
    g.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (auto [index, delay] : frames) {
        g.append("\x21\xF9\x04\x04", 4);
        u16(delay);
        g.append(char(0)).append(char(0));
        g.append(char(0x2C));
        u16(0), u16(0), u16(4), u16(4);
        g.append(char(0)).append(char(2));
        std::vector<int> codes;
        for (int i = 0; i < 8; ++i) codes.insert(codes.end(), {4, index, index});
        codes.push_back(5);
        QByteArray data;
        uint32_t acc = 0;
        int bits = 0;
        for (int c : codes) {
            acc |= uint32_t(c) << bits;
            bits += 3;
            while (bits >= 8) data.append(char(acc & 0xFF)), acc >>= 8, bits -= 8;
        }
        if (bits) data.append(char(acc & 0xFF));
        g.append(char(data.size())).append(data).append(char(0));
    }
    g.append(char(0x3B));
    return g;
}

struct GifSource : AssetSource {
    QByteArray gif = solid_gif({{0, 10}, {1, 20}, {2, 30}});  // 100, 200, 300 ms
    std::expected<std::optional<QByteArray>, AssetError> load(std::string_view path) override {
        if (path == "test/blink.gif") return std::optional<QByteArray>(gif);
        return std::optional<QByteArray>();
    }
    std::expected<std::vector<std::string>, AssetError> list(std::string_view) override { return {}; }
};

}  // namespace

TEST_F(Look, AnAnimatedImagePlaysOnTheClockAndPausesOutOfViewAndWhenAnimationsAreOff) {
    auto before = asset_source();
    set_asset_source(std::make_shared<GifSource>());
    auto w = open([&](Window&) {
        return div("root").size_full().col().child(
            div("list")
                .h(60)
                .scroll_y()
                .col()
                .child(animated_img("test/blink.gif").id("gif").size(40).no_shrink())
                .child(div("rest").h(300).no_shrink()));
    });
    auto shown = [&] {
        w->flush();
        Node* n = w->find("gif");
        return n && n->image ? n->image->pixelColor(1, 1).rgb() & 0xFFFFFF : 0u;
    };
    EXPECT_EQ(shown(), 0xFF0000u);
    clock.advance(120);
    EXPECT_EQ(shown(), 0x00FF00u) << "the first frame stays 100 ms";
    clock.advance(200);
    EXPECT_EQ(shown(), 0x0000FFu);
    // Scrolled out of view: its time stops.
    w->set_scroll("list", 200);
    w->run_frame();
    clock.advance(1000);
    w->run_frame();
    EXPECT_EQ(shown(), 0x0000FFu);
    w->set_scroll("list", 0);
    w->run_frame();
    clock.advance(300);  // 320 + 300: past the 600 ms loop
    EXPECT_EQ(shown(), 0xFF0000u) << "it goes on from where it stopped and loops";
    set_animations_suppressed(true);
    clock.advance(150);
    w->run_frame();
    EXPECT_EQ(shown(), 0xFF0000u) << "held while animations are off";
    set_animations_suppressed(false);
    set_asset_source(before);
}

// Under a layer that paints over all of it with an opaque fill it is not seen: its time stops and
// the window draws no frames for it (a GIF in a chat under the settings window). A see-through layer
// (a dim backdrop) or one that covers only part of it leaves it playing.
TEST_F(Look, AnAnimatedImageUnderAnOpaqueLayerStopsUntilTheLayerGoes) {
    auto before = asset_source();
    set_asset_source(std::make_shared<GifSource>());
    struct Case {
        const char* name;
        Hsla bg;
        float x, w;
        bool plays;
    };
    const Case cases[] = {
        {"opaque over all of it", hsla_from_packed(0x202020), 0, 200, false},
        {"see-through", hsla_from_packed(0x202020, 0.7f), 0, 200, true},
        {"opaque over half of it", hsla_from_packed(0x202020), 30, 170, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool layer = true;
        auto w = open([&](Window&) {
            Element root = div("root").size_full().col().padding(10).child(
                animated_img("test/blink.gif").id("gif").size(40).no_shrink());
            if (layer) root.child(div("cover").absolute().top(0).left(c.x).w(c.w).h(200).bg(c.bg).layer(1));
            return root;
        });
        auto shown = [&] {
            w->flush();
            Node* n = w->find("gif");
            return n && n->image ? n->image->pixelColor(1, 1).rgb() & 0xFFFFFF : 0u;
        };
        EXPECT_EQ(shown(), 0xFF0000u);
        const uint64_t built = w->frames_built();
        clock.advance(120);
        tt::settle(*w);
        EXPECT_EQ(w->frames_built() > built, c.plays);
        EXPECT_EQ(shown(), c.plays ? 0x00FF00u : 0xFF0000u);
        layer = false;
        w->run_frame();
        clock.advance(200);
        EXPECT_EQ(shown(), c.plays ? 0x0000FFu : 0x00FF00u) << "it goes on from where it stopped";
    }
    set_asset_source(before);
}

// A frame handed in from outside (the image cache's animations) keeps its owner's time; the window
// wakes for its next frame only while some of it is seen, and builds it again once it shows.
TEST_F(Look, AFrameFromOutsideWakesTheWindowOnlyWhileItIsSeen) {
    QImage frame(8, 8, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::red);
    struct Case {
        const char* name;
        bool plays;
    };
    const Case cases[] = {{"in view", true},
                          {"under an opaque layer", false},
                          {"scrolled out of its list", false},
                          {"in a hidden window", false},
                          {"in a window minimised but left on the screen", true},
                          {"under a see-through layer", true},
                          {"its box hidden but placed", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string_view name = c.name;
        bool away = true;  // the case's state, until it is undone
        auto w = open([&](Window& win) {
            Element list = div("list").h(60).scroll_y().col();
            Element pic = frame_img(frame, 100).id("pic").size(40).no_shrink();
            if (away && name == "its box hidden but placed") pic.invisible();
            list.child(std::move(pic)).child(div("rest").h(300).no_shrink());
            Element root = div("root").size_full().col().child(std::move(list));
            if (away && name.starts_with("under"))
                root.child(div("cover").absolute().top(0).left(0).size_full().layer(1).bg(
                    hsla_from_packed(0x202020, name == "under an opaque layer" ? 1.f : 0.7f)));
            (void)win;
            return root;
        });
        if (name == "scrolled out of its list") w->set_scroll("list", 200), w->run_frame();
        if (name == "in a hidden window") w->widget()->hide();
        // The offscreen platform keeps a minimised window exposed, as an X display with no window
        // manager does.
        if (name == "in a window minimised but left on the screen") w->widget()->showMinimized();
        tt::settle(*w);
        uint64_t built = w->frames_built();
        for (int i = 0; i < 10; ++i) clock.advance(100), tt::settle(*w);
        if (c.plays)
            EXPECT_GE(w->frames_built() - built, 9u);
        else
            EXPECT_EQ(w->frames_built(), built) << "it woke the window for a frame nobody sees";
        // Undone, it plays again from the next frame on.
        away = false;
        if (name == "scrolled out of its list") w->set_scroll("list", 0);
        if (name == "in a hidden window") w->widget()->show();
        if (name == "in a window minimised but left on the screen") w->widget()->showNormal();
        w->notify();
        tt::settle(*w);
        built = w->frames_built();
        for (int i = 0; i < 5; ++i) clock.advance(100), tt::settle(*w);
        EXPECT_GE(w->frames_built() - built, 4u) << "it plays once it shows";
    }
}

TEST_F(Look, AnInlinePictureTakesItsWidthInTheTextFlow) {
    auto before = asset_source();
    set_asset_source(std::make_shared<GifSource>());  // its first frame is red
    const std::string s =
        "ab\xEF\xBF\xBC"
        "cd";  // U+FFFC stands for the picture
    bool with_box = true;
    auto w = open([&](Window&) {
        Element t = text(s).id("t").text_size(14).color(kWhite);
        if (with_box) t.inline_image(2, "test/blink.gif", 24, 16, 5);
        return div("root").size_full().col().items_start().bg(kBlack).padding(10).child(t);
    });
    float wide = static_cast<float>(tt::bounds(*w, "t").width());
    QImage img = tt::render(*w);
    with_box = false;
    w->run_frame();
    float plain = static_cast<float>(tt::bounds(*w, "t").width());
    QFontMetricsF fm(make_font([] {
        Style st;
        st.font_size = 14;
        return st;
    }()));
    EXPECT_NEAR(wide - plain, 24, 1.5) << "the stand-in character lies at no width without its picture";
    // The picture sits after "ab", centred on the line.
    QRectF t = tt::bounds(*w, "t");
    float x = static_cast<float>(t.left() + fm.horizontalAdvance(QStringLiteral("ab")) + 12);
    EXPECT_EQ(at(img, static_cast<int>(x), static_cast<int>(t.center().y())), 0xFF0000u);
    set_asset_source(before);
}

// Rounded boxes of one colour come from a picture of the box made once; drawn again and again at
// places with all sorts of fractions of a pixel, they give exactly the pixels a fill of their outline
// there gives: on a patterned ground, translucent or not, with opacity (no picture then) or not.
TEST_F(Look, ARoundedBoxFromItsPictureHasTheFillsPixels) {
    struct Box {
        float x, y, w, h, radius;
        QColor colour;
        float opacity;
    };
    const std::vector<Box> boxes = {
        {10, 10, 36, 36, 18, QColor(0x24, 0x15, 0x36), 1},         // a round avatar, whole pixels
        {60.25f, 12.5f, 36, 36, 18, QColor(0x24, 0x15, 0x36), 1},  // the same a quarter and a half in
        {110.75f, 9.125f, 24, 14, 3, QColor(200, 40, 90, 120), 1},
        {12.4f, 70.6f, 50, 20, 10, QColor(10, 200, 120), 1},
        {80.015625f, 66.984375f, 14, 14, 3, QColor(255, 255, 255, 30), 1},
        {120.3f, 60.7f, 40, 30, 8, QColor(90, 90, 250), 0.5f},  // opacity: filled as before
    };
    QImage ground(200, 120, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < ground.height(); ++y)
        for (int x = 0; x < ground.width(); ++x)
            ground.setPixel(x, y, qRgb(x * 5 % 256, y * 7 % 256, (x ^ y) % 256));
    auto to_hsla = [](const QColor& c) { return hsla_from_packed(c.rgb() & 0xFFFFFF, float(c.alphaF())); };
    QImage want = ground;
    {
        QPainter p(&want);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        for (const Box& b : boxes) {
            p.setOpacity(b.opacity);
            p.fillPath(
                rounded_path(QRectF(b.x, b.y, b.w, b.h), Corners{b.radius, b.radius, b.radius, b.radius}),
                to_qcolor(to_hsla(b.colour)));
        }
    }
    Arena arena;
    for (int pass = 0; pass < 2; ++pass) {  // the second pass draws from the pictures made by the first
        SCOPED_TRACE(pass);
        arena.reset();
        ArenaScope scope(arena);
        Element root = div().w(200).h(120).relative();
        for (const Box& b : boxes)
            root.child(div()
                           .absolute()
                           .left(b.x)
                           .top(b.y)
                           .w(b.w)
                           .h(b.h)
                           .radius(b.radius)
                           .bg(to_hsla(b.colour))
                           .opacity(b.opacity));
        Node* laid = tt::lay_out(root, 200, 120);
        QImage got = ground;
        {
            QPainter p(&got);
            PaintEnv env;
            paint_tree(p, laid, QRectF(0, 0, 200, 120), env);
        }
        int differing = 0;
        for (int y = 0; y < got.height(); ++y)
            for (int x = 0; x < got.width(); ++x) differing += got.pixel(x, y) != want.pixel(x, y);
        EXPECT_EQ(differing, 0);
    }
}

// A vertical gradient filled row by row, over its parent's plain fill or opaque over anything, has
// the pixels the raster engine's blend gives; where what lies under it is not one colour (a
// translucent parent, a sibling reaching in) or its edges split pixels, it is blended as before.
// The parent is large enough to leave its own fill out under a box filled by rows.
namespace {
// A picture of `w` x `h` at `dpr` whose every pixel differs from its neighbours: a blend over it
// shows where it differs.
QImage patterned_ground(int w, int h, qreal dpr) {
    const QSize dev(int(w * dpr), int(h * dpr));
    QImage ground(dev, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < dev.height(); ++y)
        for (int x = 0; x < dev.width(); ++x)
            ground.setPixel(x, y, qRgb(x * 5 % 256, y * 7 % 256, (x ^ y) % 256));
    ground.setDevicePixelRatio(dpr);
    return ground;
}
}  // namespace

TEST_F(Look, AGradientFilledByRowsHasTheBlendsPixels) {
    struct Case {
        const char* what;
        float angle;
        QColor from, to, parent;
        qreal dpr;
        float x, y;
        bool sibling;
    };
    const QColor accent(0xE0, 0x2A, 0x3C), dark(0x14, 0x10, 0x16);
    const QColor faint(0xE0, 0x2A, 0x3C, 15), clear(0xE0, 0x2A, 0x3C, 0);
    const std::vector<Case> cases = {
        {"translucent over the parent", 180, faint, clear, dark, 1, 10, 10, false},
        {"the same at scale 2", 180, faint, clear, dark, 2, 10, 10, false},
        {"at scale 1.5 on whole pixels", 180, faint, clear, dark, 1.5, 10, 10, false},
        {"opaque at scale 1.5", 180, accent, dark, dark, 1.5, 10, 10, false},
        {"pointing up", 0, QColor(255, 0, 0, 128), QColor(0, 255, 0, 25), dark, 1, 6, 14, false},
        {"opaque over a translucent parent", 180, accent, dark, QColor(40, 200, 90, 100), 1, 10, 10, false},
        {"translucent over a translucent parent", 180, faint, accent, QColor(40, 200, 90, 100), 1, 10, 10,
         false},
        {"a sibling under it", 180, QColor(255, 255, 255, 90), clear, dark, 1, 10, 10, true},
        {"half a pixel in", 180, QColor(255, 255, 255, 90), clear, dark, 1, 10.5f, 10.5f, false},
        {"across", 90, QColor(255, 255, 255, 90), accent, dark, 1, 10, 10, false},
    };
    constexpr int kW = 300, kH = 240;
    const QRectF sibling(20, 30, 40, 20);
    auto to_hsla = [](const QColor& c) { return hsla_from_packed(c.rgb() & 0xFFFFFF, float(c.alphaF())); };
    Arena arena;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage ground = patterned_ground(kW, kH, c.dpr);
        const QRectF box(c.x, c.y, 170, 110);
        QImage want = ground;
        {
            QPainter p(&want);
            p.setRenderHint(QPainter::Antialiasing, true);
            p.fillRect(QRectF(0, 0, kW, kH), to_qcolor(to_hsla(c.parent)));
            if (c.sibling) p.fillRect(sibling, to_qcolor(kBlue));
            const double a = c.angle * M_PI / 180.0;
            const QPointF dir(std::sin(a), -std::cos(a));
            const double len = std::fabs(box.width() * std::sin(a)) + std::fabs(box.height() * std::cos(a));
            QLinearGradient g(box.center() - dir * len / 2, box.center() + dir * len / 2);
            g.setColorAt(0, to_qcolor(to_hsla(c.from)));
            g.setColorAt(1, to_qcolor(to_hsla(c.to)));
            p.fillRect(box, QBrush(g));
        }
        arena.reset();
        ArenaScope scope(arena);
        Element root = div().w(kW).h(kH).relative().bg(to_hsla(c.parent));
        if (c.sibling)
            root.child(div()
                           .absolute()
                           .left(sibling.x())
                           .top(sibling.y())
                           .w(sibling.width())
                           .h(sibling.height())
                           .bg(kBlue));
        root.child(div()
                       .absolute()
                       .left(c.x)
                       .top(c.y)
                       .w(box.width())
                       .h(box.height())
                       .gradient(c.angle, to_hsla(c.from), to_hsla(c.to)));
        Node* laid = tt::lay_out(root, kW, kH);
        QImage got = ground;
        {
            QPainter p(&got);
            PaintEnv env;
            env.dpr = c.dpr;
            paint_tree(p, laid, QRectF(0, 0, kW, kH), env);
        }
        // The box's own pixels: around it the parent's banded fill may differ from one fill by a
        // step at a scale between whole ones.
        const QRect inside =
            QRectF(box.x() * c.dpr, box.y() * c.dpr, box.width() * c.dpr, box.height() * c.dpr)
                .toAlignedRect();
        int differing = 0;
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x)
                differing += got.pixel(x, y) != want.pixel(x, y);
        EXPECT_EQ(differing, 0);
        // A part of it painted again, as a frame repaints what changed: the same pixels there.
        const QRectF part(0, 40.5, kW, 30);
        QImage again = ground;
        {
            QPainter p(&again);
            p.setClipRect(part);
            PaintEnv env;
            env.dpr = c.dpr;
            paint_tree(p, laid, part, env);
        }
        const QRect band = inside & QRectF(0, part.y() * c.dpr, kW * c.dpr, part.height() * c.dpr).toRect();
        int differing_part = 0;
        for (int y = band.top(); y <= band.bottom(); ++y)
            for (int x = band.left(); x <= band.right(); ++x)
                differing_part += again.pixel(x, y) != want.pixel(x, y);
        EXPECT_EQ(differing_part, 0);
    }
}

// A square box's background and border fills, drawn with the painter's antialiasing as a whole
// paint draws them, at whole device pixels and off them, through a fade and a cut: the tree's paint
// gives each pixel those fills give.
TEST_F(Look, ABorderedBoxHasTheAntialiasedFillsPixels) {
    struct Case {
        const char* what;
        float x, y, w, h;
        Edges border;
        QColor bg, border_colour, side;  // `side`: the right side's own colour, if valid
        qreal dpr;
        float opacity;
        bool cut;  // painted through a clip that cuts the box
    };
    const QColor accent(0xE0, 0x2A, 0x3C), faint(0xE0, 0x2A, 0x3C, 40), glow(0x58, 0x65, 0xF2, 170);
    const std::vector<Case> cases = {
        {"an avatar's ring", 12, 9, 22, 22, {1, 1, 1, 1}, QColor(0x2B, 0x2D, 0x31), glow, {}, 1, 1, false},
        {"translucent fill and border", 30, 40, 120, 70, {2, 2, 2, 2}, faint, glow, {}, 1, 1, false},
        {"a border of one side", 30, 40, 120, 3, {0, 0, 1, 0}, {}, accent, {}, 1, 1, false},
        {"sides of their own colours", 30, 40, 60, 44, {1, 3, 1, 2}, faint, glow, accent, 1, 1, false},
        {"faded", 30, 40, 60, 44, {1, 1, 1, 1}, accent, glow, {}, 1, 0.45f, false},
        {"cut by the part painted", 30, 40, 60, 44, {2, 2, 2, 2}, faint, accent, {}, 1, 1, true},
        {"at scale 2", 12, 9, 22, 22, {1, 1, 1, 1}, accent, glow, {}, 2, 1, false},
        {"at scale 1.5, off the device grid", 11, 9, 22, 22, {1, 1, 1, 1}, accent, glow, {}, 1.5, 1, false},
        {"half a pixel in", 10.5f, 9.5f, 16, 16, {1, 1, 1, 1}, faint, glow, {}, 1, 1, false},
        {"a border half a pixel wide", 10, 9, 16, 16, {0.5f, 0.5f, 0.5f, 0.5f}, faint, glow, {}, 1, 1, false},
    };
    constexpr int kW = 200, kH = 140;
    const QRectF part(0, 50.5, kW, 30);
    auto to_hsla = [](const QColor& c) { return hsla_from_packed(c.rgb() & 0xFFFFFF, float(c.alphaF())); };
    Arena arena;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage ground = patterned_ground(kW, kH, c.dpr);
        const QRectF r(c.x, c.y, c.w, c.h);
        const Edges& e = c.border;
        QImage want = ground;
        {
            QPainter p(&want);
            p.setRenderHint(QPainter::Antialiasing, true);
            if (c.cut) p.setClipRect(part);
            p.setOpacity(c.opacity);
            if (c.bg.isValid()) p.fillRect(r, c.bg);
            const QColor right = c.side.isValid() ? c.side : c.border_colour;
            if (e.t > 0) p.fillRect(QRectF(r.left(), r.top(), r.width(), e.t), c.border_colour);
            if (e.b > 0) p.fillRect(QRectF(r.left(), r.bottom() - e.b, r.width(), e.b), c.border_colour);
            if (e.l > 0) p.fillRect(QRectF(r.left(), r.top() + e.t, e.l, r.height() - e.t - e.b), c.border_colour);
            if (e.r > 0) p.fillRect(QRectF(r.right() - e.r, r.top() + e.t, e.r, r.height() - e.t - e.b), right);
        }
        arena.reset();
        ArenaScope scope(arena);
        Element box = div().absolute().left(c.x).top(c.y).w(c.w).h(c.h).opacity(c.opacity);
        const Hsla bc = to_hsla(c.border_colour);
        box.border_w(e.t, e.r, e.b, e.l).border_color(bc);
        if (c.side.isValid()) box.border_colors(bc, to_hsla(c.side), bc, bc);
        if (c.bg.isValid()) box.bg(to_hsla(c.bg));
        Node* laid = tt::lay_out(div().w(kW).h(kH).relative().child(std::move(box)), kW, kH);
        QImage got = ground;
        {
            QPainter p(&got);
            if (c.cut) p.setClipRect(part);
            PaintEnv env;
            env.dpr = c.dpr;
            paint_tree(p, laid, c.cut ? part : QRectF(0, 0, kW, kH), env);
        }
        EXPECT_EQ(tt::differing_pixels(got, want), 0);
    }
}

// A window-sized opaque layer lets the frame skip what lies wholly under it and fill only what
// shows around it: every pixel stays as painting everything gives.
TEST_F(Look, WhatAnOpaqueLayerCoversIsLeftOutWithNoPixelChanged) {
    struct Case {
        const char* name;
        std::function<void(Element&)> cover;  // the layer over (10, 10)-(160, 160)
        QRgb inside;                          // at (50, 50), over the green box under it
        bool exact;                           // `inside` exactly, else anything but it
    };
    const std::vector<Case> cases = {
        {"opaque", [](Element&) {}, 0xFF0000, true},
        {"fading in", [](Element& e) { e.opacity(0.5f); }, 0xFF0000, false},
        {"see-through colour", [](Element& e) { e.bg(hsla_from_packed(0xFF0000, 0.5f)); }, 0xFF0000, false},
    };
    for (const Case& c : cases) {
        auto w = open([&c](Window&) {
            Element cover = div("cover").layer(1).absolute().left(10).top(10).size(150).bg(kRed);
            c.cover(cover);
            return blue_root()
                // Wholly under the cover, with a layer of its own inside that lies above it.
                .child(div("under").absolute().left(20).top(20).size(60).bg(kGreen).child(
                    div("above").layer(2).absolute().left(10).top(10).size(10).bg(kWhite)))
                // Partly under it.
                .child(div("across").absolute().left(100).top(100).size(80).bg(kWhite))
                .child(cover);
        });
        const QImage img = tt::render(*w);
        SCOPED_TRACE(c.name);
        if (c.exact)
            EXPECT_EQ(at(img, 50, 50), c.inside);
        else
            EXPECT_NE(at(img, 50, 50), c.inside);
        EXPECT_EQ(at(img, 35, 35), 0xFFFFFFu);    // the nested layer above the cover
        EXPECT_EQ(at(img, 170, 170), 0xFFFFFFu);  // the box's part beside the cover
        EXPECT_EQ(at(img, 5, 5), 0x0000FFu);      // the root's background around it
        EXPECT_EQ(at(img, 165, 50), 0x0000FFu);
    }
    // Rounded corners show what lies under them.
    auto w = open([](Window&) {
        return div("root").size_full().relative().bg(kBlue).child(
            div("cover").layer(1).absolute().left(10).top(10).size(150).radius(20).bg(kRed));
    });
    EXPECT_EQ(at(tt::render(*w), 11, 11), 0x0000FFu);
    // An opaque layer inside a row that its clipping list has scrolled away is never painted: it
    // covers nothing, and what lies where it would be still shows.
    w = open([](Window&) {
        return div("root")
            .size_full()
            .relative()
            .bg(kBlue)
            .child(div("under").absolute().left(20).top(80).size(60).bg(kGreen))
            .child(div("list").absolute().left(0).top(0).w(200).h(50).overflow_hidden().child(
                div("away")
                    .relative()
                    .margin(100, 0, 0, 0)
                    .h(20)
                    .child(div("cover").layer(1).absolute().left(10).top(-40).w(150).h(100).bg(kRed))));
    });
    const QImage away = tt::render(*w);
    EXPECT_EQ(at(away, 50, 100), 0x00FF00u);
    EXPECT_EQ(at(away, 120, 100), 0x0000FFu);
}

// A small part is painted from the deepest opaque box under it: every pixel of it is what a whole
// paint gives, over boxes it hides, boxes and layers painted over it, scroll bars around it, and
// where a rounded cut, a fade or a see-through fill must not be taken for an opaque box.
TEST_F(Look, APartPaintedFromTheOpaqueBoxUnderItHasTheWholePaintsPixels) {
    auto w = open(
        [&](Window&) {
            return blue_root()
                // Under the card, with a layer of its own that lies above it (rounded: no cover).
                .child(div("under").absolute().left(20).top(20).size(60).bg(kGreen).child(
                    div("above").layer(2).absolute().inset(10).radius(2).bg(kWhite)))
                .child(
                    div("card")
                        .absolute()
                        .left(10.5f)
                        .top(10.5f)
                        .w(200)
                        .h(170)
                        .bg(kPanel)
                        .child(div("dot").absolute().left(20).top(20).size(6).bg(kRed).opacity(0.6f))
                        .child(div("words").absolute().left(40).top(4).child(text("Слова").color(kWhite)))
                        .child(
                            div("scroll").absolute().left(60).top(60).w(50).h(40).scroll_y().bg(kBlack).child(
                                div("tall").h(200).child(div("row").w(50).h(10).bg(kRed))))
                        .child(div("round")
                                   .absolute()
                                   .left(120)
                                   .top(60)
                                   .size(40)
                                   .radius(12)
                                   .overflow_hidden()
                                   .child(div("inner").size_full().bg(kGreen)))
                        .child(div("faded").absolute().left(20).top(110).size(40).opacity(0.5f).child(
                            div("faded-inner").size_full().bg(kWhite)))
                        .child(div("glass")
                                   .absolute()
                                   .left(120)
                                   .top(115)
                                   .size(40)
                                   .bg(hsla_from_packed(0xFFFFFF, 0.5f))
                                   .child(div("glass-dot").absolute().left(10).top(10).size(8).bg(kRed))))
                // Over the card, painted after it.
                .child(div("over").absolute().left(100).top(5).size(30).bg(kWhite).opacity(0.7f));
        },
        {240, 200});
    const QImage whole = tt::render(*w);
    const auto start_of = [&](QRect part) {
        const Node* s = opaque_start(w->root(), QRectF(part), 1);
        return s && !s->id.empty() ? std::string(s->id) : std::string(s ? "?" : "");
    };
    QImage img(whole.size(), QImage::Format_ARGB32_Premultiplied);
    const auto wrong = [&](QRect part) { return wrong_pixels(*w, img, whole, part); };
    struct Case {
        QRect part;
        const char* start;  // the box painting starts at
    };
    const std::vector<Case> cases = {
        {QRect(28, 28, 12, 12), "card"},   // the dot, over the box under the card and its layer
        {QRect(50, 14, 30, 20), "card"},   // the text
        {QRect(105, 12, 20, 12), "card"},  // under the fading box over the card
        {QRect(108, 72, 10, 6), "row"},    // a scrolled row under its container's bar
        {QRect(72, 85, 6, 6), "scroll"},   // the container's own fill below the row
        {QRect(131, 71, 10, 10), "card"},  // a rounded cut: not from the box inside it
        {QRect(35, 125, 10, 10), "card"},  // a fade: not from the box inside it
        {QRect(140, 135, 6, 6), "card"},   // a see-through fill: not from it
        {QRect(11, 11, 20, 20), "card"},   // the card's first whole pixel
        {QRect(10, 10, 20, 20), "root"},   // its edge's half-covered pixels
        {QRect(0, 0, 240, 200), "root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " " + std::to_string(c.part.x()) + "," +
                     std::to_string(c.part.y()));
        EXPECT_EQ(start_of(c.part), c.start);
        EXPECT_EQ(wrong(c.part), 0);
    }
    // Every small part across the window, each over a picture that shows any pixel left out. Not
    // across the rounded cut's edge: a part cutting it gets its edge a shade off a whole paint's
    // from whichever box it is painted.
    const QRect round = tt::bounds(*w, "round").toAlignedRect();
    int below_root = 0;
    for (int y = 0; y < 200; y += 9)
        for (int x = 0; x < 240; x += 11) {
            const QRect part(x, y, 13, 10);
            if (part.intersects(round) && !round.contains(part)) continue;
            const std::string from = start_of(part);
            below_root += !from.empty() && from != "root";
            EXPECT_EQ(wrong(part), 0) << "part at " << x << "," << y << " painted from " << from;
        }
    EXPECT_GT(below_root, 50);
}

// A popup's blurred shadow is left out of a part painted inside its opaque fill, and is there in every
// part where it shows: around the box, at its rounded corners, at its edges' smoothed pixels, and
// through the box while it fades.
TEST_F(Look, APopupsShadowIsLeftOutOnlyWhereItsFillCoversIt) {
    const Shadow drop{hsla_from_packed(0x000000, 0.6f), 0, 8, 16, 0, false};
    auto w = open(
        [&](Window&) {
            return blue_root()
                .child(div("pop")
                           .absolute()
                           .left(30.5f)
                           .top(20)
                           .w(150)
                           .h(120)
                           .radius(8)
                           .bg(kPanel)
                           .shadow(drop)
                           .child(div("row").absolute().left(20).top(30).w(100).h(20).bg(kRed)))
                .child(
                    div("faded").absolute().left(200).top(40).size(60).opacity(0.5f).bg(kWhite).shadow(drop));
        },
        {300, 200});
    const QImage whole = tt::render(*w);
    QImage img(whole.size(), QImage::Format_ARGB32_Premultiplied);
    const auto wrong = [&](QRect part) { return wrong_pixels(*w, img, whole, part); };
    const std::vector<std::pair<QRect, const char*>> cases = {
        {QRect(60, 50, 40, 30), "inside the fill, over its row"},
        {QRect(28, 18, 12, 12), "around the rounded corner"},
        {QRect(31, 20, 4, 4), "the rounded corner inside the box"},
        {QRect(30, 60, 3, 10), "the left edge's half-covered pixels"},
        {QRect(20, 130, 170, 30), "the shadow below"},
        {QRect(215, 55, 20, 20), "inside the fading box"},
    };
    for (const auto& [part, what] : cases) EXPECT_EQ(wrong(part), 0) << what;
    for (int y = 0; y < 200; y += 9)
        for (int x = 0; x < 300; x += 11) {
            const QRect part(x, y, 13, 10);
            EXPECT_EQ(wrong(part), 0) << "part at " << x << "," << y;
        }
}

// A large box leaves its own fill out under children that paint an opaque fill over it. Whatever
// the children, the picture is the one a box filled whole gives: the same tree in a box a half
// pixel wider, which is always filled whole, is the reference (its last column aside).
TEST_F(Look, ABoxFilledAroundItsOpaqueChildrenLooksAsOneFilledWhole) {
    const Hsla kHalfBlue = hsla_from_packed(0x0000FF, 0.5f);
    struct Case {
        const char* name;
        void (*style)(Element&);
    };
    const Case cases[] = {
        {"opaque", [](Element& e) { e.bg(kGreen); }},
        {"translucent", [](Element& e) { e.bg(hsla_from_packed(0x00FF00, 0.5f)); }},
        {"half opacity", [](Element& e) { e.bg(kGreen).opacity(0.5f); }},
        {"rounded", [](Element& e) { e.bg(kGreen).radius(12); }},
        {"turned", [](Element& e) { e.bg(kGreen).rotate(30); }},
        {"hidden", [](Element& e) { e.bg(kGreen).hidden(); }},
        {"half a pixel off", [](Element& e) { e.bg(kGreen).left(20.5f).top(20.5f); }},
        {"past the box's edge", [](Element& e) { e.bg(kGreen).left(-30).top(250); }},
        {"a layer", [](Element& e) { e.bg(kGreen).layer(1); }},
    };
    for (const Case& c : cases)
        for (const bool cut : {false, true}) {
            const auto picture = [&](float width) {
                auto w = open(
                    [&](Window&) {
                        Element child = div("child").absolute().left(20).top(20).size(60);
                        c.style(child);
                        Element box = div("box").w(width).h(300).bg(kRed).relative().child(std::move(child));
                        // An opaque child beside it and one translucent over both.
                        box.child(div("side").absolute().left(120).top(40).w(50).h(200).bg(kWhite))
                            .child(div("over").absolute().left(100).top(100).size(100).bg(kHalfBlue));
                        if (cut) box.overflow_hidden();
                        return div("root").size_full().bg(kBlack).child(std::move(box));
                    },
                    QSize(320, 320));
                return tt::render(*w).copy(0, 0, 299, 300);
            };
            EXPECT_EQ(tt::differing_pixels(picture(300), picture(300.5f)), 0)
                << c.name << (cut ? ", cut to the box" : "");
        }
}
