// The badges, ornaments, group looks and action buttons in the five looks, checked against the
// colours and sizes they are specified with, and two pictures of the whole sheet.
#include "program_paths.h"
#include "client/ui/view_fixture.h"
#include "kit_theme_scope.h"

#include "tfw/testing/harness.h"
#include "theme/assets.h"
#include "theme/palette.h"
#include "ui/kit/action_buttons.h"
#include "ui/kit/badges.h"
#include "ui/kit/button.h"
#include "ui/kit/decorations.h"
#include "ui/kit/widgets.h"

#include <functional>
#include <string>

namespace tamvex::testing {
namespace {

using tfw::div;
using tfw::Element;
using tfw::Node;
using tfw::to_argb;

// Passed as the accent for each look in the colour test. Rows 0 and 1 of kWants expect it back,
// while the other three expect an accent of their own, for instance 0xFF7EB9 in row 2, so those
// looks must override the one passed in.
constexpr std::uint32_t kStoredAccent = 0x3B82F6;

// What a look must give, as written down for it.
struct Want {
    Look look;
    // Colours are plain RGB; argb() adds the alpha when a check needs one. An accent_dark of 0
    // means that no value is given for the look, and the shadow check then compares with the
    // palette's.
    std::uint32_t accent, accent_dark, fg, fg_secondary, grad_top, grad_bottom;
    std::uint32_t fg_muted = 0;  // 0: not written down for this look, the theme's value
};

// Rows are in the order of kLooks. A row that stops before the last field leaves fg_muted at 0, so
// the second look alone pins a muted colour of its own. The picture test also takes its two looks
// from the first two rows, so reordering them would swap the golden files.
const Want kWants[] = {
    {kLooks[0], 0x3B82F6, 0, 0xF3E9EC, 0xD8CCD1, 0x150E12, 0x100A0D},
    {kLooks[1], 0x3B82F6, 0, 0x241318, 0x4B333B, 0xF2E9ED, 0xECE1E6, 0x7A6670},
    {kLooks[2], 0xFF7EB9, 0xC44F88, 0xFFEEF6, 0xF0D6E6, 0x241536, 0x1A1025},
    {kLooks[3], 0x33FF66, 0x1A8038, 0xC9FFD8, 0x8FE8A8, 0x05140A, 0x020A04},
    {kLooks[4], 0xFF6B35, 0xB8431C, 0xFFFFFE, 0xE6E6F0, 0x1A1A2E, 0x0F0E17},
};

// Expected colours go through the same conversion as the ones read back, so both sides round
// alike, which matters for alphas such as 0.45 or 0.85.
std::uint32_t argb(std::uint32_t rgb, float a = 1) {
    return to_argb(tfw::hsla_from_packed(rgb, a));
}

// The sections wrap, so pieces that do not fit the window's width move to a further line instead
// of being squeezed below their specified size.
Element section(std::string_view id) {
    return div(id).row().items_center().gap(14).padding(10, 14).wrap();
}

// The sheet reads the palette while it is being built, so it has to be built again after a change
// of look. Its ids are the keys the tests search by: renaming one here breaks the lookup in the
// check table, the size table or the hover step.
Element gallery() {
    const Palette& pal = palette();
    // The relative box gives the rule a parent of known size to be placed against. The size test
    // compares the rule's top edge with this box's bottom edge.
    Element rule_holder = div("g-rule-box").relative().w(120).h(20).child(ui::accent_rule().id("g-rule"));
    // The gradient is taken apart and put on a plain box, so both of its end colours can be read
    // back from the box's style and compared with grad_top and grad_bottom.
    const tfw::Background side = ui::panel_gradient();
    Element panel = div("g-panel").w(60).h(40).gradient(side.angle, side.a, side.b);
    return div("gallery")
        .col()
        .size_full()
        .bg(pal.content_bg)
        .child(section("g-marks")
                   .child(ui::live_badge(true).id("g-live-s"))
                   .child(ui::live_badge(false).id("g-live"))
                   .child(ui::count_badge(7, false).id("g-count"))
                   .child(ui::count_badge(120, true).id("g-count-alt"))
                   .child(ui::tile_chip(340).id("g-chip"))
                   .child(ui::tag_pill("alpha").id("g-pill"))
                   .child(ui::accent_diamond().id("g-diamond"))
                   .child(rule_holder)
                   .child(panel)
                   .child(ui::typing_dots().id("g-typing")))
        .child(div("g-lines")
                   .col()
                   .gap(10)
                   .padding(10, 0)
                   .child(ui::message_divider_row("12 декабря").id("g-divider"))
                   .child(div()
                              .row()
                              .gap(20)
                              .padding(0, 14)
                              .child(ui::level_meter("ЦП", 0.42, "42%").w(260).id("g-cpu"))
                              .child(ui::level_meter("ОЗУ", 0.9, "3712 МБ").w(260).id("g-ram"))))
        .child(section("g-buttons")
                   .child(ui::kit::button({.id = "fr-acc",
                                           .look = ui::kit::Look::Accent,
                                           .size = ui::kit::Size::Small,
                                           .face = ui::kit::Face::Caps,
                                           .icon = "check",
                                           .label = "Принять"})
                              .fixed())
                   .child(ui::kit::button({.id = "fr-dec",
                                           .look = ui::kit::Look::Outline,
                                           .size = ui::kit::Size::Small,
                                           .face = ui::kit::Face::Caps,
                                           .icon = "close",
                                           .label = "Отклонить"})
                              .fixed())
                   .child(ui::kit::button({.id = "fr-rm",
                                           .look = ui::kit::Look::Danger,
                                           .size = ui::kit::Size::Small,
                                           .face = ui::kit::Face::Caps,
                                           .icon = "close"})
                              .fixed())
                   .child(div()
                              .row()
                              .w(520)
                              .gap(8)
                              .child(ui::kit::button({.id = "uprof-edit",
                                                      .look = ui::kit::Look::Accent,
                                                      .size = ui::kit::Size::Medium,
                                                      .face = ui::kit::Face::Caps,
                                                      .icon = "pencil",
                                                      .label = "Редактировать профиль"})
                                         .flex1())
                              .child(ui::kit::button({.id = "uprof-add",
                                                      .look = ui::kit::Look::Outline,
                                                      .size = ui::kit::Size::Medium,
                                                      .face = ui::kit::Face::Caps,
                                                      .icon = "user-plus",
                                                      .label = "В друзья"})
                                         .flex1())))
        .child(section("g-tools")
                   .child(ui::editor_action_button("role-del", "trash", "Удалить роль", true))
                   .child(ui::editor_action_button("ed-ic-up", "image", "Загрузить значок", false))
                   .child(ui::kit::button({.id = "toggle-members",
                                           .look = ui::kit::Look::Subtle,
                                           .size = ui::kit::Size::Medium,
                                           .face = ui::kit::Face::Icon,
                                           .icon = "friends",
                                           .group = "h-members",
                                           .active = true}))
                   .child(ui::kit::button({.id = "voice-leave",
                                           .look = ui::kit::Look::Subtle,
                                           .size = ui::kit::Size::Medium,
                                           .face = ui::kit::Face::Icon,
                                           .icon = "phone-off",
                                           .group = "voice-leave-g"}))
                   .child(ui::kit::button(
                              {.id = "chip-on", .look = ui::kit::Look::Accent, .face = ui::kit::Face::Chip})
                              .child(tfw::text("Все")))
                   .child(ui::kit::button(
                              {.id = "chip-off", .look = ui::kit::Look::Subtle, .face = ui::kit::Face::Chip})
                              .child(tfw::text("С ролью")))
                   .child(div("msg").group("msg").padding(6).child(
                       div("msg-box")
                           .size(16)
                           .bg(pal.tint(0.035f))
                           .border(1, pal.border)
                           .group_hover("msg", tfw::StyleRef().border_color(with_alpha(pal.accent, 0.7f))))));
}

class BadgeGallery : public ViewFixture {
  public:
    // For the check table's readers.
    const tfw::Style& st(std::string_view id) { return style(id); }
    // Gives the node itself, for checks that go on to a child or to the hover style, which st()
    // does not reach.
    Node* node(std::string_view id) { return find(id); }

  protected:
    // The icons are registered before the sheet is shown, since the buttons name them. The sheet
    // is passed as a callback and not as a finished element: a redraw can then build it again with
    // the palette of the moment, which lets one window serve all five looks.
    void SetUp() override {
        ViewFixture::SetUp();
        register_builtin_assets();
        show([](AppView&, tfw::Window&) { return gallery(); }, QSize(1000, 330));
    }
    // The order matters. The theme is set before the redraw so that the sheet is built with the
    // new colours. The pointer goes outside the window first, because the loop below leaves it on
    // the message row, and a hover carried over would change the colours read for the next look.
    void look(const Want& w) {
        ScopedTheme::set(w.look, kStoredAccent);
        tfw::testing::move_to(*window, QPointF(-10, -10));
        redraw();
    }
    // The pictures are looked up in the source tree, not in the build directory, so the result
    // does not depend on where the test is started.
    std::string golden(const char* name) {
        return std::string(TAMVEX_SOURCE_DIR) + "/tests/client/ui/golden/" + name;
    }
    // Held for the whole test. As a member of the derived class it is destroyed after TearDown but
    // before the ViewFixture part of the object.
    ScopedTheme theme;
};

// One row of the colour table. Both sides are functions and not values, because the same row is
// evaluated again for each look, after the sheet has been redrawn.
struct Check {
    const char* what;
    // Looks its node up by id at the time of the call, so no node pointer is kept from one redraw
    // to the next.
    std::function<std::uint32_t(BadgeGallery&)> got;
    // Gets the row of kWants being tested. Some of these functions ignore it and read palette()
    // instead; that works because the look is already in force when they run.
    std::function<std::uint32_t(const Want&)> want;
};

TEST_F(BadgeGallery, EveryBuilderTakesItsColoursFromTheLook) {
    // Reads the background's first colour. For a gradient that is its start, so the same reader
    // serves plain fills, the rule's start and the panel's top; the other end is read through
    // bg.b.
    const auto bg = [](std::string_view id) {
        // The id is captured as a view, not as a copy of the text. That holds for the string
        // literals used below, which outlive the table; a temporary string would not do.
        return [id](BadgeGallery& g) { return to_argb(g.st(id).bg.a); };
    };
    // Reads the colour set on the node itself, which suits the editor buttons and the filter
    // chips.
    const auto ink = [](std::string_view id) {
        return [id](BadgeGallery& g) { return to_argb(g.st(id).color); };
    };
    // Reads the colour of the first child. For the friend and tool buttons this is where the
    // icon's colour is checked, not the button's own node. It needs a node with at least one
    // child.
    const auto first_ink = [](std::string_view id) {
        return [id](BadgeGallery& g) { return to_argb(g.node(id)->first->cs->color); };
    };
    // For colours that must not change with the look. The value is compared as it stands, so it
    // has to carry its alpha already, as in 0xFFE02941, or come from argb().
    const auto fixed = [](std::uint32_t v) { return [v](const Want&) { return v; }; };
    // The look's accent at the given alpha. An alpha of 0 is used for the far end of the rule,
    // which fades out completely.
    const auto accent = [](float a) { return [a](const Want& w) { return argb(w.accent, a); }; };
    // Where a want reads palette(), the row checks that the builder uses that palette entry and
    // not what colour the entry has. The alternate count badge changes its fill to 0xD92D3F but
    // keeps the glow of 0xE02941, hence its two rows. The diamond is read through two children:
    // the first carries the glow and the last the icon.
    const std::vector<Check> checks = {
        {"live badge red", bg("g-live"), fixed(0xFFE02941)},
        {"live badge glow", [](BadgeGallery& g) { return to_argb(g.st("g-live").shadows.v[0].color); },
         fixed(argb(0xE02941, 0.45f))},
        {"count badge", bg("g-count"), fixed(0xFFE02941)},
        {"count badge alternate", bg("g-count-alt"), fixed(0xFFD92D3F)},
        {"count badge glow ignores alternate",
         [](BadgeGallery& g) { return to_argb(g.st("g-count-alt").shadows.v[0].color); },
         fixed(argb(0xE02941, 0.45f))},
        {"tile chip", bg("g-chip"), fixed(argb(0x080507, 0.85f))},
        {"tag pill border", [](BadgeGallery& g) { return to_argb(g.st("g-pill").border_color); },
         [](const Want&) { return to_argb(palette().border); }},
        {"diamond icon", [](BadgeGallery& g) { return to_argb(g.node("g-diamond")->last->cs->color); },
         accent(1)},
        {"diamond glow",
         [](BadgeGallery& g) { return to_argb(g.node("g-diamond")->first->cs->shadows.v[0].color); },
         accent(0.8f)},
        {"rule start", bg("g-rule"), accent(1)},
        {"rule end", [](BadgeGallery& g) { return to_argb(g.st("g-rule").bg.b); }, accent(0)},
        {"panel gradient top", bg("g-panel"), [](const Want& w) { return argb(w.grad_top); }},
        {"panel gradient bottom", [](BadgeGallery& g) { return to_argb(g.st("g-panel").bg.b); },
         [](const Want& w) { return argb(w.grad_bottom); }},
        {"divider dot", [](BadgeGallery& g) { return to_argb(g.node("g-divider")->first->last->cs->bg.a); },
         accent(1)},
        {"typing dot", [](BadgeGallery& g) { return to_argb(g.node("tdot0")->cs->bg.a); }, accent(1)},
        {"friend accent fill", bg("fr-acc"), accent(1)},
        {"friend accent ink", first_ink("fr-acc"), fixed(0xFFFFFFFF)},
        {"friend neutral ink", first_ink("fr-dec"), [](const Want& w) { return argb(w.fg_secondary); }},
        {"friend danger hover", [](BadgeGallery& g) { return to_argb(g.node("fr-rm")->hover->bg.a); },
         fixed(0xFFD92D3F)},
        {"profile accent shadow",
         [](BadgeGallery& g) { return to_argb(g.st("uprof-edit").shadows.v[0].color); },
         [](const Want& w) { return w.accent_dark ? argb(w.accent_dark) : to_argb(palette().accent_dark); }},
        {"profile neutral label",
         [](BadgeGallery& g) { return to_argb(g.node("uprof-add")->last->cs->color); },
         [](const Want& w) { return argb(w.fg_secondary); }},
        {"editor danger text", ink("role-del"), fixed(0xFFF0707C)},
        {"editor danger border", [](BadgeGallery& g) { return to_argb(g.st("role-del").border_color); },
         fixed(argb(0xF0707C, 0.45f))},
        {"editor neutral text", ink("ed-ic-up"), [](const Want& w) { return argb(w.fg_secondary); }},
        {"editor neutral hover text",
         [](BadgeGallery& g) { return to_argb(g.node("ed-ic-up")->hover->color); },
         [](const Want& w) { return argb(w.fg); }},
        {"tool active icon", first_ink("toggle-members"), [](const Want& w) { return argb(w.fg); }},
        {"tool inactive icon", first_ink("voice-leave"),
         [](const Want& w) { return w.fg_muted ? argb(w.fg_muted) : to_argb(palette().fg_muted); }},
        {"chip selected border", [](BadgeGallery& g) { return to_argb(g.st("chip-on").border_color); },
         accent(0.45f)},
        {"chip selected fill", bg("chip-on"), accent(0.1f)},
        {"chip selected text", ink("chip-on"), [](const Want& w) { return argb(w.fg); }},
        {"chip text", ink("chip-off"), [](const Want& w) { return argb(w.fg_secondary); }},
        {"chip border", [](BadgeGallery& g) { return to_argb(g.st("chip-off").border_color); },
         [](const Want&) { return to_argb(palette().border_subtle); }},
    };
    for (const Want& w : kWants) {
        // Has to come before the checks, since the readers take their colours from the tree that
        // is now laid out and some wants read the palette now in force.
        look(w);
        // EXPECT and not ASSERT, so one wrong colour does not hide the others; the message names
        // both the look and the row.
        for (const Check& c : checks) EXPECT_EQ(c.got(*this), c.want(w)) << w.look.name << ": " << c.what;
        // The message row's check box takes the look's accent while the row is hovered.
        tfw::testing::hover(*window, "msg");
        // The border is read after settling and not straight after the pointer has moved. The
        // pointer then stays on the row until look() takes it away in the next round.
        settle();
        // The 0.7 here has to agree with the alpha given to the group hover style of msg-box in
        // gallery().
        EXPECT_EQ(to_argb(style("msg-box").border_color), argb(w.accent, 0.7f)) << w.look.name;
    }
}

// No look is chosen here, so the sizes are measured once, in whatever look the fixture starts
// with.
TEST_F(BadgeGallery, SizesAsSpecified) {
    struct Size {
        const char* id;
        float w, h;  // 0: not fixed
    };
    // A width of 0 marks pieces whose width is left open, mostly because it follows their text.
    // The 260 of g-cpu is set by the sheet itself, so for the level meter it is the height of 16
    // that tests the builder.
    const Size sizes[] = {
        {"g-live-s", 0, 14},   {"g-live", 0, 16},     {"g-count", 0, 16},         {"g-chip", 0, 16},
        {"g-pill", 0, 16},     {"g-diamond", 10, 10}, {"g-rule", 84, 1},          {"fr-acc", 0, 32},
        {"uprof-edit", 0, 36}, {"role-del", 0, 32},   {"toggle-members", 32, 32}, {"chip-on", 0, 24},
        {"g-cpu", 260, 16},
    };
    for (const Size& s : sizes) {
        const QRectF b = bounds(s.id);
        // Skips the width for rows that leave it open; the height is compared for all of them.
        if (s.w) {
            EXPECT_EQ(b.width(), s.w) << s.id;
        }
        EXPECT_EQ(b.height(), s.h) << s.id;
    }
    // With the single digit 7 the badge must still be at least 18 wide, which is more than its
    // height of 16, so a short number does not shrink it to a circle.
    EXPECT_GE(bounds("g-count").width(), 18);
    // The rule hangs one pixel under its parent's bottom edge.
    EXPECT_EQ(bounds("g-rule").top(), bounds("g-rule-box").bottom());
    // The two profile buttons share their row.
    EXPECT_NEAR(bounds("uprof-edit").width(), bounds("uprof-add").width(), 0.5);
}

// The colour table reads single values; the pictures also catch what it does not look at, such as
// icons, text and the placing of the pieces.
TEST_F(BadgeGallery, PicturesDarkAndLight) {
    for (const auto& [want, file] :
         {std::pair{kWants[0], "kit_badges_gallery_dark.png"}, std::pair{kWants[1], "kit_badges_gallery_light.png"}}) {
        // Only the look is used from the row. The accent passed here is not kStoredAccent, so the
        // row's expected accent does not apply to these pictures, and changing this number means
        // renewing both golden files.
        ScopedTheme::set(want.look, 0xD62839);
        redraw();
        // The whole window is compared, so the 1000 by 330 given in SetUp is part of what the
        // golden files record.
        const auto r = tfw::testing::compare_golden(tfw::testing::render(*window), golden(file));
        // A picture that has just been updated passes as well as one that matches, so a run that
        // renews the golden files does not fail.
        EXPECT_TRUE(r.ok || r.updated) << file << ": " << r.message;
    }
}

}  // namespace
}  // namespace tamvex::testing
