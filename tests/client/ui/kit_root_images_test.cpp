// The root view hands the image cache its frame switch: pictures eviction let go leave with the
// next frame of the main window.
#include "client/ui/view_fixture.h"

#include "images/image_cache.h"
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
        batch.push_back(ImageLoadResult{key, DecodedImage{.image = pic, .bytes = 100 * 100 * 4, .width = 100, .height = 100}});
    }
    app->images->apply_results(std::move(batch));
    ASSERT_LT(app->images->entry_count(), 2u);  // something was evicted and waits to be let go
    show([](AppView& a, tfw::Window& w) { return ui::render_root_view(a, w); });
    EXPECT_TRUE(app->images->sync_frame(true).empty());
}

}  // namespace
}  // namespace tamvex::testing
