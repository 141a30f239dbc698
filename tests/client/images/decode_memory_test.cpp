#include "images/decode.h"
#include "images/image_cache.h"
#include "images/image_size.h"

#include "client/images/image_fixtures.h"
#include "server/test_server.h"
#include "tasks/virtual_scheduler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace tamvex {
namespace {

using namespace image_fixtures;
using namespace std::chrono_literals;

constexpr int kSide = 4000;
constexpr std::uint64_t kWhole = std::uint64_t(kSide) * kSide * 4;  // 61 MiB of pixels
// The address sanitizer's allocator keeps freed blocks in quarantine, so there the peak counts the
// freed row buffers too: its bounds are twice as wide, which a decode at full size still goes past.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t kOneBound = kWhole / 2, kManyBound = kWhole;
#else
constexpr std::uint64_t kOneBound = kWhole / 4, kManyBound = kWhole / 2;
#endif

// The process's resident peak since the last reset, in bytes.
std::uint64_t status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field)) return std::stoull(line.substr(std::string_view(field).size())) * 1024;
    return 0;
}
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
std::uint64_t peak_growth(std::uint64_t before) {
    const std::uint64_t peak = status_kib("VmHWM:");
    return peak > before ? peak - before : 0;
}

// Four quarters (red, green, blue, and half-transparent white) with a black cross through the middle.
QImage quarters(int side) {
    QImage img(side, side, QImage::Format_ARGB32);
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const bool right = x >= side / 2, low = y >= side / 2;
            QRgb c = !right && !low  ? qRgb(255, 0, 0)
                     : right && !low ? qRgb(0, 255, 0)
                     : !right        ? qRgb(0, 0, 255)
                                     : qRgba(255, 255, 255, 128);
            if (std::abs(x - side / 2) < side / 100 || std::abs(y - side / 2) < side / 100) c = qRgb(0, 0, 0);
            line[x] = c;
        }
    }
    return img;
}

struct Pictures {
    std::string png, jpeg;
};
const Pictures& pictures() {
    static const Pictures p = [] {
        const QImage img = quarters(kSide);
        return Pictures{encode(img, "PNG"), encode(img.convertToFormat(QImage::Format_RGB32), "JPEG", 85)};
    }();
    return p;
}

class DecodeMemory : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ensure_core_app();
        (void)pictures();
    }
};

// A 4000 x 4000 picture in the chat's attachment box and in the lightbox's box: it comes out at
// the box's size with the colours of its parts, and the decode never holds anything near the whole
// picture's pixels (61 MiB) on the way.
TEST_F(DecodeMemory, APictureIsDecodedAtTheSizeItIsShown) {
    struct Case {
        const char* what;
        const std::string* bytes;
        ImageSize size;
        int w, h;
        int tolerance;  // per channel, against the whole picture scaled
    };
    const Case cases[] = {
        {"PNG in the attachment box", &pictures().png, ImageSize::fit(400, 300), 300, 300, 6},
        {"PNG in the lightbox", &pictures().png, ImageSize::fit(1860, 984), 984, 984, 6},
        {"PNG as a cover tile", &pictures().png, ImageSize::cover(338, 135), 338, 135, 6},
        {"JPEG in the attachment box", &pictures().jpeg, ImageSize::fit(400, 300), 300, 300, 24},
        {"JPEG in the lightbox", &pictures().jpeg, ImageSize::fit(1860, 984), 984, 984, 24},
    };
    for (const Case& c : cases) {
        const std::uint64_t before = status_kib("VmRSS:");
        reset_peak();
        auto d = decode_image(*c.bytes, c.size);
        const std::uint64_t grown = peak_growth(before);
        ASSERT_TRUE(d.has_value()) << c.what << ": " << d.error();
        EXPECT_EQ(int(d->width), c.w) << c.what;
        EXPECT_EQ(int(d->height), c.h) << c.what;
        EXPECT_LT(grown, kOneBound) << c.what << ": the peak grew " << (grown >> 20) << " MiB";
        // The middle of each quarter, in the picture's straight colours.
        const QImage got = d->image.convertToFormat(QImage::Format_ARGB32);
        // A JPEG has no alpha: its white quarter is the half-transparent white made opaque.
        QImage source = quarters(kSide);
        if (c.bytes == &pictures().jpeg) source = source.convertToFormat(QImage::Format_RGB32);
        const QImage want = ImageSize::resize(source, c.size);
        for (auto [fx, fy] : {std::pair{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}}) {
            const int x = int(fx * c.w), y = int(fy * c.h);
            const QColor g = QColor::fromRgba(got.pixel(x, y)), w = QColor::fromRgba(want.pixel(x, y));
            for (auto [a, b] : {std::pair{g.red(), w.red()},
                                {g.green(), w.green()},
                                {g.blue(), w.blue()},
                                {g.alpha(), w.alpha()}})
                EXPECT_NEAR(a, b, c.tolerance) << c.what << " at " << x << "," << y;
        }
    }
}

// Twenty-four such attachments at once through the cache's loaders, from the server: the process
// never grows by one whole picture's pixels.
TEST_F(DecodeMemory, TwentyFourBigAttachmentsLoadWithoutAWholePicture) {
    VirtualScheduler sched;
    ScopedUiScheduler scoped{sched};
    vdrm_test::TestServer server;
    ASSERT_TRUE(server.start());
    const std::string token = server.add_account("100000000000000001", "demo");
    for (int i = 0; i < 24; ++i)
        server.add_static_file("/img/big" + std::to_string(i) + ".png", pictures().png, "image/png");
    ImagesOptions o;
    o.scheduler = &sched;
    Images images(std::move(o));
    const ImageSize tile = ImageSize::fit(400, 300);
    auto url = [&](int i) { return server.base_url() + "/img/big" + std::to_string(i) + ".png?t=" + token; };
    const std::uint64_t before = status_kib("VmRSS:");
    reset_peak();
    auto ready = [&] {
        int n = 0;
        for (int i = 0; i < 24; ++i)
            n += images.get(image_cache_key(url(i), tile), url(i), tile, false).ready();
        return n;
    };
    ASSERT_TRUE(sched.run_until([&] { return ready() == 24; }, 60s));
    const std::uint64_t grown = peak_growth(before);
    EXPECT_LT(grown, kManyBound) << "the peak grew " << (grown >> 20) << " MiB";
    EXPECT_EQ(images.total_bytes(), 24u * 300 * 300 * 4);
    server.stop();
}

}  // namespace
}  // namespace tamvex
