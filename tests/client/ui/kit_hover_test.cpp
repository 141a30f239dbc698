// The named hover looks, checked field by field against their tables in the five themes.
#include "client/ui/kit_looks.h"

#include "tfw/arena.h"
#include "tfw/element.h"
#include "ui/kit/hover.h"

#include <cmath>
#include <functional>

namespace tamvex::testing {
namespace {

using tfw::Element;
using tfw::StyleRef;
using S = StyleRef;

// Applies each named hover look to a fresh element and compares the partial style stored on its
// node with one built by hand from the theme's roles. A table pairs the look with its expected
// style, and the main test walks it under each theme with two accents. Other tests cover what the
// table leaves out: the blended accent, unusual theme states and one look laid over another. The
// theme is global state, so a test sets it before it builds either side, and the fixture puts it
// back afterwards.
struct HoverKit : ::testing::Test {
    tfw::Arena arena;
    // Elements are made in the arena in scope, so one must be current before the first div().
    // Members are built in order and destroyed in reverse, hence the scope comes after the arena
    // it refers to and ends before it.
    tfw::ArenaScope scope{arena};
    // A test leaves the theme as it last set it, which would change the colours seen by the next
    // one.
    void TearDown() override { reset_look(); }
};

// One row of the table. Both sides are functions, so nothing is worked out until the theme of the
// current pass has been set.
struct Case {
    const char* name;
    // Takes an element and returns it with the look added. Looks with an extra flag are wrapped in
    // a lambda, with one row for each value of the flag.
    std::function<Element(Element)> apply;
    // Builds the expected style. Borders and some accents come from theme_ functions that read the
    // current theme and not the arguments, so call it only after set_look for the same look.
    std::function<S(const Look&, const Roles&)> want;
};

// The same red under each theme, which is why rows that use only this colour ignore both the look
// and the roles.
const tfw::Hsla kDanger = rgb(0xD92D3F);

// The expected styles are written out field by field, since a row must name exactly the fields its
// look sets. An opacity of 1 is still a field that was set: on an element resting at 0.48 it
// brings full strength back on hover. To add a look, add a row here, with two rows if it takes a
// flag.
std::vector<Case> cases() {
    // The accent of the roles passed in, opaque unless an alpha is given. The rows that use it
    // capture by copy, because they are called after this function has returned and a reference to
    // it would dangle.
    const auto acc = [](const Roles& r, float a = 1.f) { return rgb(r.accent, a); };
    using L = const Look&;
    using R = const Roles&;
    // A row's style may list its fields in any order, as setting different fields does not depend
    // on sequence. The numbers are literals on purpose: taking them from the code under test would
    // make the comparison agree with itself.
    return {
        {"hover_bg_tint05", ui::hover_bg_tint05, [](L l, R) { return S().bg(tint(l, 0.05f)); }},
        {"hover_fg", ui::hover_fg, [](L, R r) { return S().color(rgb(r.fg)); }},
        {"hover_bg_accent_light", ui::hover_bg_accent_light,
         [](L, R) { return S().bg(rgb(theme_accent_light_rgb())); }},
        {"hover_danger_outline", ui::hover_danger_outline, [](L, R) { return S().bg(kDanger).border_color(kDanger); }},
        {"hover_accent_outline", ui::hover_accent_outline,
         [=](L, R r) { return S().bg(acc(r, 0.14f)).border_color(acc(r, 0.6f)); }},
        {"hover_danger_fill_white", ui::hover_danger_fill_white,
         [](L, R) { return S().bg(kDanger).color(rgb(0xFFFFFF)); }},
        {"hover_accent_stripe_fg", ui::hover_accent_stripe_fg,
         [=](L, R r) {
             // The ground has the accent at 0.16 while the shadow that forms the stripe has it at
             // full strength.
             return S().bg(acc(r, 0.16f)).color(rgb(r.fg)).shadow(tfw::Shadow{acc(r), 2, 0, 0, 0, true});
         }},
        {"hover_accent_outline_fg", ui::hover_accent_outline_fg,
         [=](L, R r) { return S().bg(acc(r, 0.14f)).border_color(acc(r, 0.6f)).color(rgb(r.fg)); }},
        {"hover_accent_outline_white", ui::hover_accent_outline_white,
         [=](L, R r) { return S().bg(acc(r, 0.14f)).border_color(acc(r, 0.6f)).color(rgb(0xFFFFFF)); }},
        {"hover_danger_outline_white", ui::hover_danger_outline_white,
         [](L, R) { return S().bg(kDanger).border_color(kDanger).color(rgb(0xFFFFFF)); }},
        {"hover_bg_tint07_border", ui::hover_bg_tint07_border,
         [](L l, R) { return S().bg(tint(l, 0.07f)).border_color(theme_border()); }},
        {"hover_bg_tint05_border", ui::hover_bg_tint05_border,
         [](L l, R) { return S().bg(tint(l, 0.05f)).border_color(theme_border()); }},
        {"hover_opacity85", ui::hover_opacity85, [](L, R) { return S().opacity(0.85f); }},
        {"hover_bg_tint05_fg", ui::hover_bg_tint05_fg, [](L l, R r) { return S().bg(tint(l, 0.05f)).color(rgb(r.fg)); }},
        {"hover_accent_outline50_fg", ui::hover_accent_outline50_fg,
         [=](L, R r) { return S().bg(acc(r, 0.14f)).border_color(acc(r, 0.5f)).color(rgb(r.fg)); }},
        {"hover_bg_danger", ui::hover_bg_danger, [](L, R) { return S().bg(kDanger); }},
        {"hover_bg_accent18", ui::hover_bg_accent18, [=](L, R r) { return S().bg(acc(r, 0.18f)); }},
        {"hover_fg_border_accent on", [](Element e) { return ui::hover_fg_border_accent(e, true); },
         [=](L, R r) { return S().color(rgb(r.fg)).border_color(acc(r, 0.45f)); }},
        {"hover_fg_border_accent off", [](Element e) { return ui::hover_fg_border_accent(e, false); },
         [](L, R r) { return S().color(rgb(r.fg)).border_color(theme_border()); }},
        {"hover_border_accent", ui::hover_border_accent, [=](L, R r) { return S().border_color(acc(r, 0.6f)); }},
        {"hover_accent_outline70", ui::hover_accent_outline70,
         [=](L, R r) { return S().border_color(acc(r, 0.7f)).bg(acc(r, 0.1f)); }},
        {"hover_bg_tint08_border_fg", ui::hover_bg_tint08_border_fg,
         [](L l, R r) { return S().bg(tint(l, 0.08f)).border_color(theme_border()).color(rgb(r.fg)); }},
        {"hover_accent_outline60", ui::hover_accent_outline60,
         [=](L, R r) { return S().border_color(acc(r, 0.6f)).bg(acc(r, 0.1f)); }},
        {"hover_fg_bright", ui::hover_fg_bright, [](L, R r) { return S().color(rgb(r.bright)); }},
        {"hover_bg_danger25", ui::hover_bg_danger25, [](L, R) { return S().bg(rgb(0xD92D3F, 0.25f)); }},

        {"hover_bg_mint", ui::hover_bg_mint, [](L, R) { return S().bg(rgb(0x3FE3A6)); }},
        {"hover_accent_outline_bg16", ui::hover_accent_outline_bg16,
         [=](L, R r) { return S().bg(acc(r, 0.16f)).border_color(acc(r)); }},
        {"hover_accent_outline_bg25", ui::hover_accent_outline_bg25,
         [=](L, R r) { return S().bg(acc(r, 0.25f)).border_color(acc(r, 0.6f)); }},
        {"hover_accent_outline35_fg", ui::hover_accent_outline35_fg,
         [=](L, R r) { return S().bg(acc(r, 0.12f)).border_color(acc(r, 0.35f)).color(rgb(r.fg)); }},
        {"hover_bg_tint08_border_subtle", ui::hover_bg_tint08_border_subtle,
         [](L l, R) { return S().bg(tint(l, 0.08f)).border_color(theme_border_subtle()); }},
        {"hover_bg_accent10_border_subtle", ui::hover_bg_accent10_border_subtle,
         [=](L, R r) { return S().bg(acc(r, 0.1f)).border_color(theme_border_subtle()); }},
        {"hover_alert_red_outline", ui::hover_alert_red_outline,
         [](L, R) { return S().bg(rgb(0xE8394B)).border_color(rgb(0xE8394B)); }},
        {"hover_border_tint50", ui::hover_border_tint50, [](L l, R) { return S().border_color(tint(l, 0.5f)); }},
        {"hover_bg_accent16", ui::hover_bg_accent16, [=](L, R r) { return S().bg(acc(r, 0.16f)); }},
        {"hover_bg_tint025", ui::hover_bg_tint025, [](L l, R) { return S().bg(tint(l, 0.025f)); }},
        {"hover_bg_tint09_border", ui::hover_bg_tint09_border,
         [](L l, R) { return S().bg(tint(l, 0.09f)).border_color(theme_border()); }},
        {"hover_underline", ui::hover_underline, [](L, R) { return S().underline(); }},
        {"hover_bg_accent12", ui::hover_bg_accent12, [=](L, R r) { return S().bg(acc(r, 0.12f)); }},
        {"hover_visible", ui::hover_visible, [](L, R) { return S().invisible(false); }},
        {"hover_bg_tint05_fg_border_accent50", ui::hover_bg_tint05_fg_border_accent50,
         [=](L l, R r) { return S().bg(tint(l, 0.05f)).color(rgb(r.fg)).border_color(acc(r, 0.5f)); }},
        {"hover_bg_tint05_border_accent", ui::hover_bg_tint05_border_accent,
         [=](L l, R r) { return S().bg(tint(l, 0.05f)).border_color(acc(r, 0.6f)); }},
        {"hover_border_accent50", ui::hover_border_accent50, [=](L, R r) { return S().border_color(acc(r, 0.5f)); }},
        {"hover_bg_alert_red", ui::hover_bg_alert_red, [](L, R) { return S().bg(rgb(0xE8394B)); }},
        {"hover_border_tint22", ui::hover_border_tint22, [](L l, R) { return S().border_color(tint(l, 0.22f)); }},
        {"hover_bg_tint05_border_accent55", ui::hover_bg_tint05_border_accent55,
         [=](L l, R r) { return S().bg(tint(l, 0.05f)).border_color(acc(r, 0.55f)); }},
        {"hover_bg_white15", ui::hover_bg_white15, [](L, R) { return S().bg(rgb(0xFFFFFF, 0.15f)); }},
        {"hover_bg_white18", ui::hover_bg_white18, [](L, R) { return S().bg(rgb(0xFFFFFF, 0.18f)); }},
        {"hover_bg_white20", ui::hover_bg_white20, [](L, R) { return S().bg(rgb(0xFFFFFF, 0.2f)); }},
        {"hover_bg_danger85", ui::hover_bg_danger85, [](L, R) { return S().bg(rgb(0xD92D3F, 0.85f)); }},
        {"hover_bg_tint05_opacity plain", [](Element e) { return ui::hover_bg_tint05_opacity(e, false); },
         [](L l, R) { return S().bg(tint(l, 0.05f)); }},
        {"hover_bg_tint05_opacity dim", [](Element e) { return ui::hover_bg_tint05_opacity(e, true); },
         [](L l, R) { return S().bg(tint(l, 0.05f)).opacity(0.82f); }},
        {"hover_bg_tint05_fg_opacity plain", [](Element e) { return ui::hover_bg_tint05_fg_opacity(e, false); },
         [](L l, R r) { return S().bg(tint(l, 0.05f)).color(rgb(r.fg)); }},
        {"hover_bg_tint05_fg_opacity dim", [](Element e) { return ui::hover_bg_tint05_fg_opacity(e, true); },
         [](L l, R r) { return S().bg(tint(l, 0.05f)).color(rgb(r.fg)).opacity(0.82f); }},
        {"hover_bg_tint05_border_subtle", ui::hover_bg_tint05_border_subtle,
         [](L l, R) { return S().bg(tint(l, 0.05f)).border_color(theme_border_subtle()); }},
        {"hover_green_outline", ui::hover_green_outline,
         [](L, R) { return S().bg(rgb(0x34D399, 0.12f)).border_color(rgb(0x34D399)); }},
        {"hover_bg_tint06", ui::hover_bg_tint06, [](L l, R) { return S().bg(tint(l, 0.06f)); }},
        {"hover_accent_fill_white_edge", ui::hover_accent_fill_white_edge,
         [=](L, R r) {
             // Here the ground is already the full accent, so the stripe uses the theme's darker
             // accent to stand out from it.
             return S().bg(acc(r)).color(rgb(0xFFFFFF)).shadow(
                 tfw::Shadow{rgb(theme_accent_dark_rgb()), 2, 0, 0, 0, true});
         }},
        {"hover_accent_outline35", ui::hover_accent_outline35,
         [=](L, R r) { return S().bg(acc(r, 0.08f)).border_color(acc(r, 0.35f)); }},
        {"hover_bg_dark70", ui::hover_bg_dark70, [](L, R) { return S().bg(rgb(0x000000, 0.7f)); }},
        {"hover_accent_outline_text", ui::hover_accent_outline_text,
         [=](L, R r) { return S().color(acc(r)).border_color(acc(r)).bg(acc(r, 0.08f)); }},
        {"hover_bg_tint05_fg_profile", ui::hover_bg_tint05_fg_profile,
         [](L l, R r) { return S().bg(tint(l, 0.05f)).color(rgb(r.fg)); }},
        {"hover_accent_outline50", ui::hover_accent_outline50,
         [=](L, R r) { return S().border_color(acc(r, 0.5f)).bg(acc(r, 0.07f)); }},
        {"hover_border_accent_solid", ui::hover_border_accent_solid, [=](L, R r) { return S().border_color(acc(r)); }},
        {"hover_bg_dark75", ui::hover_bg_dark75, [](L, R) { return S().bg(rgb(0x000000, 0.75f)); }},
        {"hover_accent_outline_fg12", ui::hover_accent_outline_fg12,
         [=](L, R r) { return S().color(rgb(r.fg)).border_color(acc(r)).bg(acc(r, 0.12f)); }},
        {"hover_bg_tint05_opacity_sticker", ui::hover_bg_tint05_opacity_sticker,
         [](L l, R) { return S().bg(tint(l, 0.05f)).opacity(1.f); }},
        {"hover_bg_tint07", ui::hover_bg_tint07, [](L l, R) { return S().bg(tint(l, 0.07f)); }},
        {"hover_bg_tint08_border", ui::hover_bg_tint08_border,
         [](L l, R) { return S().bg(tint(l, 0.08f)).border_color(theme_border()); }},
        {"hover_bg_warn_red", ui::hover_bg_warn_red, [](L, R) { return S().bg(rgb(0xE5404F)); }},
        {"hover_bg_accent14", ui::hover_bg_accent14, [=](L, R r) { return S().bg(acc(r, 0.14f)); }},
        {"hover_accent_fill", ui::hover_accent_fill, [=](L, R r) { return S().bg(acc(r)).border_color(acc(r)); }},
        {"hover_fg_accent_text", ui::hover_fg_accent_text, [](L, R) { return S().color(rgb(theme_accent_text_rgb())); }},
        {"hover_border_accent_fg", ui::hover_border_accent_fg,
         [=](L, R r) { return S().border_color(acc(r, 0.6f)).color(rgb(r.fg)); }},
        {"hover_bg_danger22_white", ui::hover_bg_danger22_white,
         [](L, R) { return S().bg(rgb(0xD92D3F, 0.22f)).color(rgb(0xFFFFFF)); }},
        {"hover_link_accent", ui::hover_link_accent, [=](L, R r) { return S().color(acc(r)).underline(); }},
        {"hover_title_button close", [](Element e) { return ui::hover_title_button(e, true); },
         [](L, R) { return S().bg(rgb(0xE02941)); }},
        {"hover_title_button other", [](Element e) { return ui::hover_title_button(e, false); },
         [=](L, R r) { return S().bg(acc(r, 0.55f)); }},
    };
}

TEST_F(HoverKit, EveryMemberSetsOnlyItsFieldsInEveryTheme) {
    // Two stored accents tell apart a look that follows the user's choice from one with a fixed
    // colour, which could agree with a single accent by chance.
    for (std::uint32_t stored : {0xD62839u, 0x2A7FFFu}) {
        for (const Look& look : kLooks) {
            // Must come first: the looks and the theme_ functions in the table read the theme set
            // here, while the roles are computed for the same look and accent.
            set_look(look, stored);
            const Roles r = roles(look, stored);
            for (const Case& c : cases()) {
                // The base gets a background and an opacity of its own, so a look that wrote to
                // the base style instead of the hover style could be noticed.
                Element e = c.apply(tfw::div().bg(rgb(0x123456)).opacity(0.48f));
                // Stops here when a look stored nothing, since the next line dereferences the
                // pointer.
                ASSERT_NE(e.node()->hover, nullptr) << c.name;
                // The whole partial style is compared, so a look that sets one field too many
                // fails just as one with a wrong colour does.
                EXPECT_TRUE(same_partial(*e.node()->hover, c.want(look, r).s))
                    << c.name << " in " << look.name << " accent " << std::hex << stored;
                // The base style is left as it was.
                EXPECT_EQ(e.node()->style.opacity, 0.48f) << c.name;
            }
        }
    }
}

// Works the blend out twice: first against fixed figures in the look a test starts with, then by
// formula for each look. The figures fit the accent 0xD62839 over the base 0x140D11, as in red
// 0.88 × 214 + 0.12 × 20 = 190.72.
TEST_F(HoverKit, TheAccentMixIsAnOpaqueBlendWithTheFieldBase) {
    const tfw::Rgbf mix = tfw::hsla_to_rgbf(ui::hover_bg_accent_mix(tfw::div()).node()->hover->bg.a);
    // Channels are scaled to 255 and left unrounded. The tolerance of 0.05 absorbs the trip
    // through HSLA and back yet stays well below one colour step.
    EXPECT_NEAR(mix.r * 255, 190.72, 0.05);
    EXPECT_NEAR(mix.g * 255, 36.76, 0.05);
    EXPECT_NEAR(mix.b * 255, 52.2, 0.05);
    for (const Look& look : kLooks) {
        set_look(look);
        // The element is a temporary, but its node lives in the fixture's arena, so the reference
        // holds until the test ends.
        const tfw::Style& s = *ui::hover_bg_accent_mix(tfw::div()).node()->hover;
        // The set mask has one bit for each property; equality with the background's bit alone
        // rules out any other field.
        EXPECT_EQ(s.set, std::uint64_t(1) << tfw::prop::bg) << look.name;
        // The accent's share is mixed into the colour itself. With a lower alpha, whatever lies
        // behind the element would show through.
        EXPECT_EQ(s.bg.a.a, 1.f) << look.name;
        const Roles r = roles(look);
        const tfw::Rgbf got = tfw::hsla_to_rgbf(s.bg.a);
        // Cuts one channel out of a packed colour: 0xD62839 shifted by 16 gives 0xD6, or 214, and
        // a shift of 0 gives the blue 0x39, or 57.
        const auto ch = [](std::uint32_t c, int shift) { return float((c >> shift) & 0xFF); };
        // The field base weighs 0.12 and the accent 0.88, which add up to 1, so the result lies
        // between the two colours.
        EXPECT_NEAR(got.r * 255, 0.12f * ch(r.field_base, 16) + 0.88f * ch(r.accent, 16), 0.05) << look.name;
        EXPECT_NEAR(got.b * 255, 0.12f * ch(r.field_base, 0) + 0.88f * ch(r.accent, 0), 0.05) << look.name;
    }
}

TEST_F(HoverKit, ThemeEdgeCases) {
    // The context-menu row with the first accent: a 0x76161F stripe; in Ascii whatever is stored.
    EXPECT_EQ(argb_text(ui::hover_accent_fill_white_edge(tfw::div()).node()->hover->shadows.v[0].color), "FF76161F");
    // A blue accent is stored, yet the Ascii look must answer with its own green for both the
    // ground and the stripe.
    set_look(kLooks[3], 0x2A7FFF);
    const tfw::Style& ascii = *ui::hover_accent_fill_white_edge(tfw::div()).node()->hover;
    EXPECT_EQ(argb_text(ascii.bg.a), "FF33FF66");
    EXPECT_EQ(argb_text(ascii.shadows.v[0].color), "FF1A8038");
    // A style byte past the known ones reads as Default.
    theme_state().ui_style = 7;
    // With dark cleared, the fallback is the light variant, which the tint checks further down
    // rely on as well.
    theme_state().dark = false;
    // The blue stored together with the Ascii look is still in place. Ascii ignored it, and the
    // fallback style uses it again.
    EXPECT_EQ(argb_text(ui::hover_bg_accent16(tfw::div()).node()->hover->bg.a), argb_text(rgb(0x2A7FFF, 0.16f)));
    // Light Default tints at 1.45 times the alpha.
    const tfw::Hsla light = ui::hover_bg_tint05_opacity(tfw::div(), false).node()->hover->bg.a;
    // 0.05 × 1.45 = 0.0725. The alpha is checked apart from the colour, because packing it into
    // eight bits would hide a small error.
    EXPECT_NEAR(light.a, 0.0725, 1e-6);
    // Setting the alpha to 1 leaves only the tint colour to compare.
    EXPECT_EQ(argb_text(with_alpha(light, 1.f)), "FF2A1C22");
    // The close button stays red in Pixel.
    set_look(kLooks[4]);
    // The other title buttons take the accent at 0.55, so only the close flag keeps this one red.
    EXPECT_EQ(argb_text(ui::hover_title_button(tfw::div(), true).node()->hover->bg.a), "FFE02941");
}

// Each look stores a complete hover style in place of the one before, without merging. Looks
// therefore cannot be stacked to combine their fields; a combination needs a look of its own.
TEST_F(HoverKit, ASecondMemberReplacesTheFirstWhole) {
    Element e = ui::hover_fg(ui::hover_bg_tint05(tfw::div()));
    // The inner call set the background and the outer one the text colour; only the colour's bit
    // is left.
    EXPECT_EQ(e.node()->hover->set, std::uint64_t(1) << tfw::prop::color);
    Element edge = ui::hover_bg_tint06(ui::hover_accent_fill_white_edge(tfw::div()));
    // Shadows are a list with a count, so this makes sure that the stripe of the first look went
    // too and not just its colours.
    EXPECT_EQ(edge.node()->hover->shadows.n, 0);
}

}  // namespace
}  // namespace tamvex::testing
