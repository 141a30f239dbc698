// The drag chip and the drop line in every palette, against their sizes and colours; a golden
// picture of both, dark and light.
#include "program_paths.h"
#include "theme/assets.h"
#include "theme/palette.h"
#include "theme/theme_state.h"
#include "tfw/testing/harness.h"
#include "ui/kit/drag.h"
#include "view_fixture.h"

#include <gtest/gtest.h>

namespace tamvex::testing {
namespace {

using namespace tfw;
namespace tt = tfw::testing;

// The style and dark flag go together into theme_state(), while the name labels failures and forms
// part of the golden picture's file name.
struct Look {
    const char* name;
    std::uint8_t style;
    bool dark;
};
// Order matters here: TearDown() goes back to entry 0, and the golden test takes entries 0 and 1.
// Those two share style 0 and differ only in the dark flag.
constexpr Look kLooks[] = {
    {"dark", 0, true}, {"light", 0, false}, {"anime", 1, true}, {"ascii", 2, true}, {"pixel", 3, true}};

class DragGallery : public ViewFixture {
  protected:
    void SetUp() override {
        ViewFixture::SetUp();
        register_builtin_assets();
    }
    // theme_state() outlives the test, so the last look of a loop would leak into whatever runs
    // next in the process. A fixed look is put back, not the one found at the start.
    void TearDown() override {
        use(kLooks[0]);
        ViewFixture::TearDown();
    }
    // Call this before show_gallery(): the view builder reads palette() while it runs, so a later
    // change would not be in the tree just built.
    static void use(const Look& look) {
        theme_state().ui_style = look.style;
        theme_state().dark = look.dark;
        theme_state().accent = 0xD62839;
    }
    // The window is 272 wide, which leaves 272 - 2 * 16 = 240 inside the padding, exactly the
    // width of the row that carries the drop lines.
    void show_gallery() {
        show(
            [](AppView&, Window&) {
                const auto name = std::make_shared<const std::string>("очень-длинное-имя-канала-для-обрезки");
                // The id sits on a wrapper because the chip is rendered by its own view. Tests
                // therefore find the wrapper and step to its first child to reach the chip.
                const auto chip = [&](std::string_view id, bool category, bool voice) {
                    return div(id).child(ui::NavDragView{NavDragItem{1, 7, name, category, voice}}.render());
                };
                return div("root")
                    .size_full()
                    .bg(palette().bg_sidebar)
                    .col()
                    .gap(12)
                    .padding(16)
                    .child(chip("g-chan", false, false))
                    .child(chip("g-voice", false, true))
                    .child(chip("g-cat", true, false))
                    .child(div("g-row")
                               .relative()
                               .w(240)
                               .h(32)
                               .bg(palette().bg_low)
                               .child(ui::drop_indicator_line(true).id("g-line-top"))
                               .child(ui::drop_indicator_line(false).id("g-line-bottom")));
            },
            {272, 200});
    }
};

TEST_F(DragGallery, ResolvedStylesInEveryPalette) {
    for (const Look& look : kLooks) {
        use(look);
        show_gallery();
        const Palette& pal = palette();
        SCOPED_TRACE(look.name);
        for (auto [wrapper, glyph] : {std::pair{"g-chan", "qv/hash.svg"}, {"g-voice", "qv/speaker.svg"},
                                      {"g-cat", "qv/chevron.svg"}}) {
            Node* chip = find(wrapper)->first;
            // Stops the test here, since everything below reads through this pointer.
            ASSERT_NE(chip, nullptr);
            const Style& s = *chip->cs;
            EXPECT_EQ(chip->w, 208);
            EXPECT_EQ(chip->h, 34);
            EXPECT_EQ(s.padding.l, 10);
            EXPECT_EQ(s.padding.r, 10);
            EXPECT_EQ(s.gap_x, 8);
            // Colours are compared in packed ARGB form, so tiny float differences inside the
            // colour type do not count as a mismatch.
            EXPECT_EQ(to_argb(s.bg.a), to_argb(pal.bg_mid));
            EXPECT_EQ(s.border_w.t, 1);
            EXPECT_EQ(s.border_w.l, 1);
            EXPECT_EQ(to_argb(s.border_color), to_argb(with_alpha(pal.accent, 0.7f)));
            EXPECT_EQ(s.shadows, theme_popup_shadows());
            EXPECT_FLOAT_EQ(s.opacity, 0.94f);
            EXPECT_EQ(s.font_size, 14);
            EXPECT_EQ(to_argb(s.color), to_argb(pal.fg));
            // The chip's children are ordered: the glyph first, then the box with the name. The
            // walk below relies on that order.
            Node* glyph_node = chip->first;
            EXPECT_EQ(glyph_node->asset, glyph);
            EXPECT_EQ(glyph_node->w, 16);
            EXPECT_EQ(to_argb(glyph_node->cs->color), to_argb(pal.fg_dim));
            Node* name = glyph_node->next;
            // 208 less 2 for the borders, 20 for the padding, 16 for the glyph and 8 for the gap
            // gives 162.
            EXPECT_EQ(name->w, 208 - 2 - 20 - 16 - 8) << "the name takes the rest (inside the border) and is cut";
            EXPECT_TRUE(name->first->cs->ellipsis);
            EXPECT_TRUE(name->first->cs->nowrap);
        }
        const QRectF row = bounds("g-row");
        // Each line is inset 4 px on both sides, so a 240 px row gives a 232 px line. The bottom
        // one starts 2 px above the row's lower edge and so stays inside it.
        EXPECT_EQ(bounds("g-line-top"), QRectF(row.left() + 4, row.top(), row.width() - 8, 2));
        EXPECT_EQ(bounds("g-line-bottom"), QRectF(row.left() + 4, row.bottom() - 2, row.width() - 8, 2));
        EXPECT_EQ(to_argb(style("g-line-top").bg.a), to_argb(pal.accent));
    }
}

TEST_F(DragGallery, GoldenPictures) {
    for (const Look& look : {kLooks[0], kLooks[1]}) {
        use(look);
        show_gallery();
        const auto path = std::string(TAMVEX_SOURCE_DIR) + "/tests/client/ui/golden/kit_drag_" + look.name + ".png";
        auto r = tt::compare_golden(tt::render(*window), path);
        EXPECT_TRUE(r.ok) << look.name << ": " << r.message;
    }
}

}  // namespace
}  // namespace tamvex::testing
