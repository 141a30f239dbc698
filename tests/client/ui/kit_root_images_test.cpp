// The root view hands the image cache its frame switch: pictures eviction let go leave with the
// next frame of the main window.
#include "client/ui/view_fixture.h"

#include "images/image_cache.h"
#include "ui/kit/image_lookups.h"
#include "ui/root_view.h"

namespace tamvex::testing {
namespace {

class RootImages : public ViewFixture {};

TEST_F(RootImages, EachFrameTakesThePicturesEvictionReleased) {
    ImagesOptions o;
    o.scheduler = &clock;
    o.start_loaders = false;
    o.budget_high = 100 * 100 * 4;
    o.budget_low = 0;
    app->images = std::make_unique<Images>(std::move(o));
    std::vector<ImageLoadResult> batch;
    for (const char* key : {"http://h/a.png|100x100", "http://h/b.png|100x100"}) {
        QImage pic(100, 100, QImage::Format_ARGB32_Premultiplied);
        pic.fill(Qt::red);
        batch.push_back(ImageLoadResult{
            key, DecodedImage{.image = pic, .bytes = 100 * 100 * 4, .width = 100, .height = 100}});
    }
    app->images->apply_results(std::move(batch));
    ASSERT_LT(app->images->entry_count(), 2u);  // something was evicted and waits to be let go
    show([](AppView& a, tfw::Window& w) { return ui::render_root_view(a, w); });
    EXPECT_TRUE(app->images->sync_frame(true).empty());
}

// An animated picture from the cache wakes the window for its frames only while it is seen: under
// an opaque layer (the settings window over a chat) the window stays idle, and once the layer goes
// it shows the frame of that moment and plays on.
TEST_F(RootImages, AnAnimationUnderAnOpaqueLayerWakesNothingAndPlaysOnOnceItShows) {
    ImagesOptions o;
    o.scheduler = &clock;
    o.start_loaders = false;
    o.notify = [this] { app->notify(); };
    app->images = std::make_unique<Images>(std::move(o));
    const std::string url = "http://h/cat.gif";
    const auto solid = [](QColor c) {
        QImage pic(40, 40, QImage::Format_ARGB32_Premultiplied);
        pic.fill(c);
        return pic;
    };
    DecodedImage d{.image = solid(Qt::red), .bytes = 3 * 40 * 40 * 4, .width = 40, .height = 40};
    d.frames = AnimatedFrames{{solid(Qt::red), solid(Qt::green), solid(Qt::blue)}, {100, 200, 300}};
    std::vector<ImageLoadResult> batch;
    batch.push_back(ImageLoadResult{url + "|40x40", std::move(d)});
    app->images->apply_results(std::move(batch));
    bool covered = false;
    show(
        [&](AppView& a, tfw::Window& w) {
            (void)a.images->sync_frame(true);
            tfw::Element root = tfw::div("root").size_full().col();
            if (ImageLookup got = ui::lookup_attachment_image(*a.images, url, 40, 40); got.ready())
                root.child(ui::img_of(got).id("pic").size(40).fixed());
            if (covered)
                root.child(
                    tfw::div("cover").absolute().inset(0).layer(1).bg(tfw::hsla_from_packed(0x202020)));
            (void)w;
            return root;
        },
        {400, 300}, &window_clock);
    const auto shown_colour = [&] { return find("pic")->image->pixelColor(1, 1).rgb() & 0xFFFFFF; };
    const auto run = [&](int ms) {
        for (int t = 0; t < ms; t += 10)
            clock.advance(std::chrono::milliseconds(10)), window_clock.advance(10), settle();
    };
    std::uint64_t built = window->frames_built();
    run(1200);
    EXPECT_GE(window->frames_built() - built, 11u) << "seen, it plays: three frames a loop, four loops";
    covered = true;
    redraw();
    built = window->frames_built();
    run(10'000);
    EXPECT_EQ(window->frames_built(), built) << "under the layer nothing wakes the window";
    covered = false;
    redraw();
    const auto loop_ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.elapsed()).count() % 300;
    EXPECT_EQ(shown_colour(), loop_ms < 100   ? 0xFF0000u
                              : loop_ms < 200 ? 0x00FF00u
                                              : 0x0000FFu)
        << "it shows the frame of the moment";
    built = window->frames_built();
    run(600);
    EXPECT_GE(window->frames_built() - built, 5u) << "and plays on";
}

}  // namespace
}  // namespace tamvex::testing
