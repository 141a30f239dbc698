// The overlay, menu, editor and settings builders drawn together in each of the five looks, their
// resolved colours and sizes held against the look tables; two composites as pictures.
#include "client/ui/kit_themes.h"
#include "client/ui/view_fixture.h"

#include "theme/assets.h"
#include "theme/palette.h"
#include "ui/kit/editor.h"
#include "ui/kit/fields.h"
#include "ui/kit/overlay.h"
#include "ui/kit/settings_rows.h"
#include "ui/kit/widgets.h"

#include "tfw/testing/harness.h"

#include <array>
#include <string>

namespace tamvex::testing {
namespace {

using namespace tfw;
using namespace tamvex::ui;

// A colour as the tables write it: packed 0xRRGGBB, with the opacity kept apart and full unless
// given.
struct Rgba {
    std::uint32_t rgb;
    float a = 1;
};
using Cols = std::array<Rgba, 5>;

// Expected values take the same road as drawn ones, through Hsla and then to_argb(), so both sides
// of a comparison are rounded to the same 32-bit form.
std::uint32_t argb(Rgba c) {
    return to_argb(hsla_from_packed(c.rgb, c.a));
}
std::uint32_t argb(Hsla c) {
    return to_argb(c);
}
// For colours that must not change with the look, such as the danger red: all five columns get the
// same value.
Cols same(std::uint32_t rgb, float a = 1) {
    return {Rgba{rgb, a}, Rgba{rgb, a}, Rgba{rgb, a}, Rgba{rgb, a}, Rgba{rgb, a}};
}

// The columns of this and the following tables stand in the order of kKitThemes, because the test
// picks want[t] with the same index it uses for the theme. Reordering the themes means reordering
// every table.
constexpr Cols kMain{{{0xF3E9EC}, {0x241318}, {0xFFEEF6}, {0xC9FFD8}, {0xFFFFFE}}};
constexpr Cols kBright{{{0xD8CCD1}, {0x4B333B}, {0xF0D6E6}, {0x8FE8A8}, {0xE6E6F0}}};
constexpr Cols kDim{{{0x9B8D94}, {0x86707A}, {0xB79CC7}, {0x4F9968}, {0x9A9AB0}}};
constexpr Cols kAccent{{{0xD62839}, {0xD62839}, {0xFF7EB9}, {0x33FF66}, {0xFF6B35}}};
// In the first two columns this is the accent times 0.55: 0xD62839 is 214, 40, 57, which gives
// 118, 22, 31, or 0x76161F. The other columns do not follow that factor and are listed by hand.
constexpr Cols kAccentDark{{{0x76161F}, {0x76161F}, {0xC44F88}, {0x1A8038}, {0xB8431C}}};
constexpr Cols kSurface{{{0x140D11}, {0xFBF6F8}, {0x241536}, {0x05140A}, {0x1A1A2E}}};
// The third look's background is translucent, the only entry in these tables with an opacity of
// its own.
constexpr Cols kContentBg{{{0x0D080B}, {0xF8F2F4}, {0x1A1025, 0.75f}, {0x020A04}, {0x0F0E17}}};

// Works on a copy, so the constant tables stay as they are. The opacity is replaced, not
// multiplied: an entry that already had 0.75 would lose it.
Cols alpha(Cols c, float a) {
    for (Rgba& x : c) x.a = a;
    return c;
}

// Colours come from palette() while the tree is built, so the theme must be set before this runs.
// Some ids the tests look up are composed by the builders: menu_item(1, ...) is found as "mm-1",
// the indexed kick button as "em-kick-3" and the indexed chip as "g-chip-off-1".
Element gallery() {
    return div("gallery")
        .col()
        .size_full()
        .bg(palette().content_bg)
        .color(palette().fg)
        .font("Segoe UI")
        .items_start()
        .gap(6)
        .padding(12)
        .child(div()
                   .row()
                   .gap(6)
                   .child(themed_chip("g-chip", "forward", "Переслать", false))
                   .child(themed_chip("g-chip-d", "trash", "Удалить", true)))
        .child(pins_state_box(text("Загрузка…")).id("g-box"))
        .child(div().w(260).child(status_menu_row("g-st").child(text("Статус"))))
        .child(div()
                   .col()
                   .w(240)
                   .child(menu_item(1, "copy", "Копировать", false))
                   .child(menu_item(2, "trash", "Удалить", true)))
        .child(div()
                   .row()
                   .gap(8)
                   .child(dialog_button("g-dlg-n", "Отмена", DialogButtonKind::Neutral))
                   .child(dialog_button("g-dlg-a", "Сохранить", DialogButtonKind::Accent))
                   .child(dialog_button("g-dlg-d", "Удалить", DialogButtonKind::Danger))
                   .child(dialog_button("g-dlg-3", "Три", dialog_button_kind(3))))
        .child(popup_surface("g-pop").w(120).h(40).child(accent_corner_mark(false).id("g-mark")))
        .child(div()
                   .row()
                   .gap(8)
                   .child(editor_small_button("g-small", "Применить", false))
                   .child(editor_small_button_indexed("em-kick", 3, "выгнать", true))
                   .child(editor_page_title("Обзор").id("g-title")))
        .child(div("g-content").size(20).bg(content_background()))
        .child(div().w(420).child(
            rows::settings_row(rows::Toggle{"g-tog", "Уведомления включены", "Описание", true})))
        .child(div()
                   .row()
                   .w(300)
                   .gap(6)
                   .child(rows::settings_row(rows::Chip{"g-chip-on", "Вкл", true}))
                   .child(rows::settings_row(rows::Chip{indexed_id("g-chip-off", 1), "Выкл", false})))
        .child(rows::settings_row(rows::Button{"g-btn", "Проверить"}))
        .child(rows::settings_row(rows::Title{"Звук"}).id("g-sec"))
        .child(div().w(300).child(rows::settings_row(rows::Hint{"Подсказка", true}).id("g-hint")))
        .child(div().w(300).child(input_box(true).id("g-in-on")))
        .child(div().w(300).child(input_box(false).id("g-in-off")))
        .child(render_toggle_switch(false).id("g-sw-off"));
}

class OverlayGallery : public ViewFixture {
  protected:
    void SetUp() override {
        ViewFixture::SetUp();
        register_builtin_assets();
    }
    // The gallery is rebuilt by the callback instead of being captured once, which lets a redraw
    // pick up the colours of a newly set theme.
    void show_gallery() {
        show([](AppView&, Window&) { return gallery(); }, {720, 900});
    }
    // The style of the element's first child, which is the icon in chips and menu rows and the
    // knob in the switch. The expectation names the id on failure, as a fatal gtest assertion
    // cannot be used in a function that returns a value.
    const Style& first_child(std::string_view id) {
        Node* n = find(id);
        EXPECT_TRUE(n && n->first) << id;
        return *n->first->cs;
    }
    // As a fixture member it is constructed before SetUp() and destroyed after TearDown(), so its
    // lifetime spans every theme change a test makes.
    ThemeReset reset;
};

// Tells the test which resolved colour to read. IconColor and FirstChildBg look at the element's
// first child, the others at the element itself.
enum class Prop { Color, Bg, Border, IconColor, Shadow0, FirstChildBg };

TEST_F(OverlayGallery, ColoursFollowTheLookTablesInEveryStyle) {
    struct Case {
        const char* id;
        Prop prop;
        Cols want;
    };
    const Cols danger = same(0xF0707C);
    // One row checks one property of one element in all five looks. same(0, 0) expects full
    // transparency, which packs to 0; an element may appear several times with different
    // properties.
    const Case cases[] = {
        {"g-chip", Prop::Color, kBright},
        {"g-chip", Prop::IconColor, kDim},
        {"g-chip-d", Prop::Color, danger},
        {"g-chip-d", Prop::IconColor, danger},
        {"g-box", Prop::Color, kDim},
        {"g-st", Prop::Color, kMain},
        {"g-st", Prop::Border, same(0, 0)},
        {"mm-1", Prop::Color, kBright},
        {"mm-1", Prop::IconColor, kDim},
        {"mm-2", Prop::Color, danger},
        {"mm-2", Prop::IconColor, danger},
        {"g-dlg-n", Prop::Color, kBright},
        {"g-dlg-3", Prop::Color, kBright},
        {"g-dlg-a", Prop::Bg, kAccent},
        {"g-dlg-a", Prop::Border, kAccent},
        {"g-dlg-a", Prop::Color, same(0xFFFFFF)},
        {"g-dlg-a", Prop::Shadow0, kAccentDark},
        {"g-dlg-d", Prop::Bg, same(0xD92D3F)},
        {"g-dlg-d", Prop::Shadow0, same(0x7A1420)},
        {"g-pop", Prop::Bg, kSurface},
        {"g-mark", Prop::Bg, kAccent},
        {"g-mark", Prop::Shadow0, alpha(kAccent, 0.8f)},
        {"g-small", Prop::Color, kBright},
        {"em-kick-3", Prop::Color, danger},
        {"em-kick-3", Prop::Border, same(0xF0707C, 0.45f)},
        {"em-kick-3", Prop::Bg, same(0, 0)},
        {"g-title", Prop::Color, kMain},
        {"g-content", Prop::Bg, kContentBg},
        {"g-tog", Prop::Bg, alpha(kSurface, 0.88f)},
        {"g-chip-on", Prop::Border, kAccent},
        {"g-chip-on", Prop::Bg, alpha(kAccent, 0.2f)},
        {"g-chip-on", Prop::Color, {{{0xFFFFFF}, {0x76161F}, {0xFFFFFF}, {0xFFFFFF}, {0xFFFFFF}}}},
        {"g-chip-off-1", Prop::Color, kMain},
        {"g-btn", Prop::Color, kBright},
        {"g-sec", Prop::FirstChildBg, kAccent},
        {"g-in-on", Prop::Border, kAccent},
        {"g-in-on", Prop::Shadow0, alpha(kAccent, 0.14f)},
        {"g-sw-off", Prop::FirstChildBg, kDim},
    };
    // The index serves both the theme list and the columns of each case. The window is created on
    // the first pass only; later passes redraw it, so this also checks that a live window follows
    // a theme change.
    for (std::size_t t = 0; t < kKitThemes.size(); ++t) {
        use_theme(kKitThemes[t]);
        if (t == 0)
            show_gallery();
        else
            redraw();
        for (const Case& c : cases) {
            const Style& s = style(c.id);
            std::uint32_t got = 0;
            // A background of kind None reads as 0, so it matches an expected same(0, 0). A
            // missing shadow reads as 0xDEAD, whose alpha byte is 0; it cannot equal any expected
            // shadow, as those all have an opacity of 0.14 or more.
            switch (c.prop) {
                case Prop::Color: got = argb(s.color); break;
                case Prop::Bg: got = s.bg.kind == Background::None ? 0 : argb(s.bg.a); break;
                case Prop::Border: got = argb(s.border_color); break;
                case Prop::IconColor: got = argb(first_child(c.id).color); break;
                case Prop::Shadow0: got = s.shadows.n ? argb(s.shadows.v[0].color) : 0xDEADu; break;
                case Prop::FirstChildBg: got = argb(first_child(c.id).bg.a); break;
            }
            // A mismatch does not end the loop, so the message has to carry the theme, the id and
            // the property's number in the order of Prop.
            EXPECT_EQ(got, argb(c.want[t])) << kKitThemes[t].name << ": " << c.id << " prop " << int(c.prop);
        }
        // Theme roles the tables name by their role.
        EXPECT_EQ(argb(style("g-chip").bg.a), argb(palette().tint(0.04f))) << kKitThemes[t].name;
        EXPECT_EQ(argb(style("g-chip").border_color), argb(palette().border_subtle)) << kKitThemes[t].name;
        EXPECT_EQ(argb(style("g-pop").border_color), argb(palette().border)) << kKitThemes[t].name;
        // The table row above tests this card's fill; here it must carry exactly one shadow, equal
        // in every field and not just in colour.
        EXPECT_EQ(style("g-tog").shadows.n, 1) << kKitThemes[t].name;
        EXPECT_EQ(style("g-tog").shadows.v[0], theme_card_shadow()) << kKitThemes[t].name;
        // Counterpart of the "g-in-on" cases: without the flag the box has no ring at all and
        // falls back to the subtle border.
        EXPECT_EQ(style("g-in-off").shadows.n, 0) << kKitThemes[t].name;
        EXPECT_EQ(argb(style("g-in-off").border_color), argb(palette().border_subtle)) << kKitThemes[t].name;
    }
}

TEST_F(OverlayGallery, SizesStayPutWhateverTheLabel) {
    show_gallery();
    struct Case {
        const char* id;
        float h;
    };
    // Heights are fixed per builder. The empty label test below expects the same 32, 34 and 24 for
    // a menu row, a dialog button and a small button, so a change here usually concerns both.
    for (const Case& c : {Case{"g-chip", 32}, Case{"mm-1", 32}, Case{"g-dlg-n", 34}, Case{"g-small", 24},
                          Case{"g-btn", 30}, Case{"g-chip-on", 35}, Case{"g-sw-off", 22}})
        EXPECT_EQ(bounds(c.id).height(), c.h) << c.id;
    EXPECT_EQ(bounds("g-sw-off").width(), 40);
    // 13.4 has no exact binary form, hence the tolerant float comparison; the whole numbers below
    // can be compared exactly.
    EXPECT_FLOAT_EQ(style("g-box").font_size, 13.4f);
    EXPECT_EQ(style("g-title").font_size, 20);
    EXPECT_EQ(style("g-title").font_weight, 700);
    // Borders, padding, the 15 px icon and the 7 px gap around the label.
    const QRectF chip = bounds("g-chip");
    // The icon is the chip's first child and the label its second.
    const QRectF label = find("g-chip")->first->next->rect();
    // The fixed part is 2 + 24 + 15 + 7 = 48 px and the rest is measured text, whose width may be
    // fractional; the half pixel of tolerance allows for that.
    EXPECT_NEAR(chip.width(), 2 + 24 + 15 + 7 + label.width(), 0.5);
    // A kind outside 1 and 2 is the neutral button.
    EXPECT_EQ(style("g-dlg-3").bg, style("g-dlg-n").bg);
    // The corner mark lies over the surface's 1 px border at its top-left corner.
    EXPECT_EQ(bounds("g-mark").topLeft(), bounds("g-pop").topLeft());
    EXPECT_EQ(bounds("g-mark").size(), QSizeF(6, 6));
    // The hint's divider stands above its text, 12 px from it.
    Node* hint = find("g-hint");
    // Both children are dereferenced below, so a missing one must end the test.
    ASSERT_TRUE(hint->first && hint->first->next);
    EXPECT_EQ(hint->first->h, 1);
    // The gap is counted from the divider's lower edge, its y plus its 1 px height, to the top of
    // the text.
    EXPECT_EQ(hint->first->next->y - (hint->first->y + 1), 12);
    // The knob sits 3 px inside the track's border on its side.
    Node* knob = find("g-sw-off")->first;
    // Node positions and bounds() share one coordinate space, so subtracting the track's corner
    // gives the offset: 1 px of border plus 3 px of inset.
    EXPECT_EQ(knob->x - bounds("g-sw-off").x(), 1 + 3);
    EXPECT_EQ(knob->y - bounds("g-sw-off").y(), 1 + 3);
}

TEST_F(OverlayGallery, EmptyLabelsKeepTheHeights) {
    // Shows its own small tree instead of the gallery, with ids of its own, because only here are
    // the labels and the description empty strings.
    show([](AppView&, Window&) {
        return div()
            .col()
            .items_start()
            .child(dialog_button("e-dlg", "", DialogButtonKind::Accent))
            .child(editor_small_button("e-small", "", false))
            .child(div().w(200).child(menu_item(5, "copy", "", false)))
            .child(div().w(300).child(rows::settings_row(rows::Toggle{"e-tog", "Звук", "", false})));
    });
    EXPECT_EQ(bounds("e-dlg").size(), QSizeF(34, 34));
    EXPECT_EQ(bounds("e-small").size(), QSizeF(20, 24));
    EXPECT_EQ(bounds("mm-5").height(), 32);
    // An empty label must still produce a child node; leaving it out would change the button's
    // structure between the two cases.
    ASSERT_TRUE(find("e-small")->first);
    // The description stays under the title, empty.
    Node* column = find("e-tog")->first;
    ASSERT_TRUE(column && column->first && column->first->next);
    EXPECT_EQ(column->first->next->text, "");
    EXPECT_FLOAT_EQ(column->first->next->cs->font_size, 11.7f);
}

// No theme is chosen here, so column 0 of the tables stands for the look the fixture starts in.
// Each step moves the pointer, settles the window and only then reads styles.
TEST_F(OverlayGallery, HoverRecoloursOnlyThatChipAndItsIcon) {
    show_gallery();
    const std::uint32_t dim = argb(kDim[0]);
    tfw::testing::hover(*window, "g-chip");
    settle();
    EXPECT_EQ(argb(first_child("g-chip").color), argb(kMain[0]));
    // The tint and the border are the first look's accent, at 0.14 and 0.5 opacity.
    EXPECT_EQ(argb(style("g-chip").bg.a), argb(Rgba{0xD62839, 0.14f}));
    EXPECT_EQ(argb(style("g-chip").border_color), argb(Rgba{0xD62839, 0.5f}));
    // The neighbouring chip still has its resting red, which shows that the hover reached one chip
    // only.
    EXPECT_EQ(argb(first_child("g-chip-d").color), argb(Rgba{0xF0707C}));
    (void)dim;

    tfw::testing::hover(*window, "g-chip-d");
    settle();
    // Moving on to the second chip must also bring the first one's icon back to its resting
    // colour.
    EXPECT_EQ(argb(first_child("g-chip").color), dim);
    EXPECT_EQ(argb(first_child("g-chip-d").color), argb(Rgba{0xFFFFFF}));
    EXPECT_EQ(argb(style("g-chip-d").bg.a), argb(Rgba{0xD92D3F}));

    // The danger menu row fills red and its icon turns white at the same moment.
    tfw::testing::hover(*window, "mm-2");
    settle();
    EXPECT_EQ(argb(style("mm-2").bg.a), argb(Rgba{0xD92D3F}));
    EXPECT_EQ(argb(style("mm-2").color), argb(Rgba{0xFFFFFF}));
    EXPECT_EQ(argb(first_child("mm-2").color), argb(Rgba{0xFFFFFF}));
    // The row above sits in the same column and must keep its dim icon while this one is hovered.
    EXPECT_EQ(argb(first_child("mm-1").color), dim);

    tfw::testing::hover(*window, "mm-1");
    settle();
    EXPECT_EQ(argb(first_child("mm-1").color), argb(kAccent[0]));
    EXPECT_EQ(argb(style("mm-1").color), argb(kMain[0]));

    // A selected chip keeps its look; an unselected one takes the tint.
    const Background selected = style("g-chip-on").bg;
    tfw::testing::hover(*window, "g-chip-on");
    settle();
    EXPECT_EQ(style("g-chip-on").bg, selected);
    tfw::testing::hover(*window, "g-chip-off-1");
    settle();
    EXPECT_EQ(argb(style("g-chip-off-1").bg.a), argb(palette().tint(0.07f)));
    EXPECT_EQ(argb(style("g-chip-off-1").border_color), argb(palette().border));
}

TEST_F(OverlayGallery, TheStoredAccentLeadsOnlyInTheDefaultStyle) {
    // The second argument is the stored accent. With the first theme it colours the accent button,
    // and the button's shadow is derived from it; for the green channel 130 * 0.55 = 71.5 rounds
    // up to 72.
    use_theme(kKitThemes[0], 0x3B82F6);
    show_gallery();
    EXPECT_EQ(argb(style("g-dlg-a").bg.a), argb(Rgba{0x3B82F6}));
    // 59, 130, 246 times 0.55, rounded.
    EXPECT_EQ(argb(style("g-dlg-a").shadows.v[0].color), argb(Rgba{(32u << 16) | (72u << 8) | 135u}));
    EXPECT_EQ(style("g-dlg-a").shadows.v[0].y, 3);
    // The same stored accent is passed again, yet this look must show its own 0x33FF66, the value
    // in column 3 of kAccent.
    use_theme(kKitThemes[3], 0x3B82F6);
    redraw();
    EXPECT_EQ(argb(style("g-dlg-a").bg.a), argb(Rgba{0x33FF66}));
    EXPECT_EQ(argb(style("g-mark").bg.a), argb(Rgba{0x33FF66}));
}

TEST_F(OverlayGallery, PicturesInTheDarkAndTheLightDefaultLook) {
    // Only the first two themes have pictures, and the file name is chosen by the index, so they
    // must remain dark and then light.
    for (std::size_t t : {0u, 1u}) {
        use_theme(kKitThemes[t]);
        // There is no window until the first show; the second pass reuses it and only redraws.
        if (!window)
            show_gallery();
        else
            redraw();
        expect_golden(*window, t == 0 ? "kit_overlay_dark.png" : "kit_overlay_light.png");
    }
}

}  // namespace
}  // namespace tamvex::testing
