// The sized look-ups: the request and key each one makes, and how a failed picture is asked again.
#include "ui/kit/image_lookups.h"

#include "tasks/virtual_scheduler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace tamvex::testing {
namespace {

using namespace std::chrono_literals;
using State = ImageLookup::State;

TEST(DevicePixels, TruncatedAndSaturated) {
    struct Case {
        float logical, scale;
        std::uint32_t want;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Fractions are cut off, not rounded: 72 x 1.1 is 79.2 and gives 79. Negative, NaN and zero
    // scales give 0, and whatever is too large gives the greatest 32-bit value. 4294967040 is the
    // largest float below 2^32, so it must still pass through unchanged.
    const Case cases[] = {
        {72, 1, 72},     {72, 1.5f, 108}, {72, 1.1f, 79},    {40, 1.1f, 44},  {140, 1.1f, 154},
        {72, -1, 0},     {72, nan, 0},    {72, 0, 0},        {1e10f, 1, 4294967295u},
        {4294967040.f, 1, 4294967040u},   {72, std::numeric_limits<float>::infinity(), 4294967295u},
    };
    for (const Case& c : cases) EXPECT_EQ(ui::device_px(c.logical, c.scale), c.want) << c.logical << " x " << c.scale;
}

// Holds an image cache with no loaders running, so a look-up stays in Loading until a test hands
// in a result through apply_results. Time moves only when a test advances the scheduler.
class Lookups : public ::testing::Test {
  protected:
    void SetUp() override {
        ImagesOptions o;
        o.scheduler = &sched;
        o.start_loaders = false;
        images = std::make_unique<Images>(std::move(o));
    }
    // Takes the whole key, the URL with its size suffix, because one URL can have several entries
    // and only the named one should fail.
    void fail(const std::string& key) {
        std::vector<ImageLoadResult> batch;
        batch.push_back(ImageLoadResult{key, std::unexpected(std::string("HTTP 404"))});
        images->apply_results(std::move(batch));
    }
    // Declared before images, which holds a pointer to it: members are destroyed in reverse order,
    // so the scheduler outlives the cache.
    VirtualScheduler sched;
    ScopedUiScheduler scoped{sched};
    std::unique_ptr<Images> images;
    const std::string url = "http://h/p.png";
};

TEST_F(Lookups, EachLookupAsksItsOwnSizeAndForm) {
    struct Case {
        const char* name;
        std::function<ImageLookup(Images&)> look;
        const char* key;
    };
    const std::string u = url;
    // Each key is the suffix expected after the shared URL. Scaled sizes are cut off one number at
    // a time: the strip at 1.1 turns 72, 40 and 140 into 79, 44 and 154. The profile banner and
    // the avatar take no scale, so their suffix is fixed.
    const Case cases[] = {
        {"sticker thumbnail", [&](Images& i) { return ui::lookup_thumb_square(i, u, 1); }, "|72x72"},
        {"sticker thumbnail at 1.5", [&](Images& i) { return ui::lookup_thumb_square(i, u, 1.5f); }, "|108x108"},
        {"strip", [&](Images& i) { return ui::lookup_thumb_strip(i, u, 1); }, "|s72:40-140"},
        {"strip at 1.5", [&](Images& i) { return ui::lookup_thumb_strip(i, u, 1.5f); }, "|s108:60-210"},
        {"strip at 1.1, each number on its own", [&](Images& i) { return ui::lookup_thumb_strip(i, u, 1.1f); },
         "|s79:44-154"},
        {"strip at a negative scale", [&](Images& i) { return ui::lookup_thumb_strip(i, u, -2); }, "|s0:0-0"},
        {"banner", [&](Images& i) { return ui::lookup_profile_banner(i, u); }, "|1100x160c"},
        {"card banner at 1.5", [&](Images& i) { return ui::lookup_card_banner(i, u, 1.5f); }, "|507x202c"},
        {"avatar", [&](Images& i) { return ui::lookup_avatar(i, u); }, "|96x96c"},
        {"attachment", [&](Images& i) { return ui::lookup_attachment_image(i, u, 300, 200); }, "|300x200"},
        {"pack icon", [&](Images& i) { return ui::lookup_pack_icon(i, u, 2); }, "|64x64"},
        {"gif tile", [&](Images& i) { return ui::lookup_gif_tile(i, u, 300, 200); }, "|300x200c"},
        // The stickers section rounds up; the picker's cells truncate as every other look-up.
        {"section thumbnail at 1.25", [&](Images& i) { return ui::lookup_sticker_thumbnail(i, u, 1.25f); }, "|90x90"},
        {"section thumbnail at 1.1", [&](Images& i) { return ui::lookup_sticker_thumbnail(i, u, 1.1f); }, "|80x80"},
        {"picker sticker at 1.5", [&](Images& i) { return ui::lookup_sticker(i, u, 80, 1.5f); }, "|120x120"},
    };
    std::size_t entries = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(c.look(*images).state, State::Loading) << c.name;
        EXPECT_TRUE(images->has_entry(url + c.key)) << c.name;
        // All the cases use one URL, so the count grows by one per case only if no two suffixes
        // are equal. The attachment and the gif tile, both 300x200, differ just by the final "c".
        EXPECT_EQ(images->entry_count(), ++entries) << c.name << ": one entry of its own";
    }
}

TEST_F(Lookups, TheTokenStaysOutOfTheKey) {
    // The query is dropped before the key is built, so the entry is found under the bare URL, and
    // the count of one shows that no second entry was made with the token.
    ui::lookup_avatar(*images, url + "?t=secret");
    EXPECT_TRUE(images->has_entry(url + "|96x96c"));
    EXPECT_EQ(images->entry_count(), 1u);
}

TEST_F(Lookups, OneAvatarEntryWhateverItIsDrawnAtAndPeekFindsIt) {
    ui::lookup_avatar(*images, url);
    ui::lookup_avatar(*images, url);
    EXPECT_EQ(images->entry_count(), 1u);
    QImage pic(96, 96, QImage::Format_ARGB32_Premultiplied);
    pic.fill(QColor(200, 40, 60));
    std::vector<ImageLoadResult> batch;
    // The tint is deliberately unlike the picture's fill colour, so the peek below can return
    // 0x112233 only by reading the tint that came with the result, not by working one out from the
    // pixels.
    batch.push_back(ImageLoadResult{url + "|96x96c", DecodedImage{.tint = 0x112233, .image = pic, .bytes = 96 * 96 * 4,
                                                                   .width = 96, .height = 96}});
    images->apply_results(std::move(batch));
    EXPECT_EQ(ui::lookup_avatar(*images, url).state, State::Ready);
    EXPECT_EQ(images->peek_square(url, 96), 0x112233u);
}

TEST_F(Lookups, OnlyAFailedAvatarIsAskedAgainAfter15s) {
    ui::lookup_avatar(*images, url);
    fail(url + "|96x96c");
    ui::lookup_attachment_image(*images, url, 300, 200);
    fail(url + "|300x200");
    // Stops 100 ms short of the 15 s wait. The look-up made here must neither ask again nor
    // restart the wait, since the next 100 ms have to be enough for the avatar to go back to
    // Loading.
    sched.advance(14900ms);
    EXPECT_EQ(ui::lookup_avatar(*images, url).state, State::Failed);
    sched.advance(100ms);
    EXPECT_EQ(ui::lookup_avatar(*images, url).state, State::Loading);
    sched.advance(60s);
    // By now 75 s have passed since the attachment failed, five times the avatar's wait, and it is
    // still Failed.
    EXPECT_EQ(ui::lookup_attachment_image(*images, url, 300, 200).state, State::Failed);
}

}  // namespace
}  // namespace tamvex::testing
