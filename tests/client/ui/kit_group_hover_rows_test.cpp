/*
 * Builds one page of elements that change their look when a named group is hovered, then moves the
 * pointer over it and reads the resolved colours. An element marked with group() lends its hover
 * state to elements that name the same group in group_hover(). The page is shown once in SetUp(),
 * so each test starts from a fresh one. Tests hover an element, call settle() and then compare
 * packed colours with the palette, because the styles are resolved again only after the pointer
 * has moved.
 */
#include "client/ui/view_fixture.h"
#include "kit_theme_scope.h"

#include "theme/palette.h"

#include <string>

namespace tamvex::testing {
namespace {

using tfw::div;
using tfw::Element;
using tfw::idf;
using tfw::StyleRef;
using tfw::to_argb;

// The page holds a case for each rule: separate groups side by side, nested followers, own hover
// against group hover, a group that does not exist, and a second group on one element.
class GroupHover : public ViewFixture {
  protected:
    // Two member rows, each its own group, and the composer's GIF button beside a sticker button.
    static Element render() {
        const Palette& pal = palette();
        Element page = div("page").col().gap(8).padding(20);
        // The same string serves as the row's id and as its group name, for instance "mem-42", so
        // every row forms a group of its own and the name inside follows just that row.
        for (std::uint64_t user : {42, 43}) {
            const std::string_view group = idf("mem-", user);
            page.child(div(group).group(group).row().w(200).h(32).items_center().child(
                tfw::text("name")
                    .id(idf("mem-name-", user))
                    .color(pal.fg_muted)
                    .group_hover(group, StyleRef().color(pal.fg))));
        }
        // The frame and the text inside it both follow the outer button, at different depths: one
        // changes its border, the other its colour.
        page.child(div("xp-gif").group("xp-gif").w(40).h(28).center().child(
            div("gif-frame")
                .w(28)
                .h(17)
                .border(1, pal.fg_muted)
                .group_hover("xp-gif", StyleRef().border_color(pal.fg))
                .center()
                .child(tfw::text("GIF")
                           .id("gif-text")
                           .color(pal.fg_muted)
                           .group_hover("xp-gif", StyleRef().color(pal.fg)))));
        // The text sits in "xp-stk" but follows "xp-gif", so hovering the button around it must
        // leave it muted.
        page.child(div("xp-stk").group("xp-stk").w(40).h(28).child(
            tfw::text("S")
                .id("stk-text")
                .color(pal.fg_muted)
                .group_hover("xp-gif", StyleRef().color(pal.fg))));
        // Hover and group hover on one element: the own hover wins where both set a field.
        page.child(div("both")
                       .group("both")
                       .w(100)
                       .h(30)
                       .border(1, pal.border)
                       .hover(StyleRef().border_color(pal.white))
                       .group_hover("both", StyleRef().border_color(pal.accent).color(pal.fg))
                       .child(tfw::text("x").id("both-text")));
        // Nothing in the frame is marked "nobody".
        page.child(tfw::text("orphan")
                       .id("orphan")
                       .color(pal.fg_muted)
                       .group_hover("nobody", StyleRef().color(pal.fg)));
        // A second member on one element keeps only its own group and look.
        page.child(div("twice").group("twice").w(100).h(30).child(
            tfw::text("t")
                .id("twice-text")
                .color(pal.fg_muted)
                .group_hover("other", StyleRef().color(pal.fg_secondary))
                .group_hover("twice", StyleRef().color(pal.white))));
        return page;
    }
    void SetUp() override {
        ViewFixture::SetUp();
        show([](AppView&, tfw::Window&) { return render(); });
    }
    // Looks the style up by id on every call, so it gives the current colour after each hover.
    std::uint32_t text_argb(std::string_view id) { return to_argb(style(id).color); }
    std::uint32_t border_argb(std::string_view id) { return to_argb(style(id).border_color); }

    // Being a member, it exists before SetUp() builds the page from palette() and until after
    // TearDown().
    ScopedTheme theme;
};

TEST_F(GroupHover, HoveringOneMemberRowLightsOnlyThatRowsName) {
    const Palette& pal = palette();
    // The resting colour is checked first; otherwise a name that was lit all the time would pass
    // the next check.
    EXPECT_EQ(text_argb("mem-name-42"), to_argb(pal.fg_muted));
    tfw::testing::hover(*window, "mem-42");
    settle();
    EXPECT_EQ(text_argb("mem-name-42"), to_argb(pal.fg));
    EXPECT_EQ(text_argb("mem-name-43"), to_argb(pal.fg_muted));
    // Going straight from one row to the other checks both directions: the new row lights up and
    // the old one goes back.
    tfw::testing::hover(*window, "mem-43");
    settle();
    EXPECT_EQ(text_argb("mem-name-42"), to_argb(pal.fg_muted));
    EXPECT_EQ(text_argb("mem-name-43"), to_argb(pal.fg));
}

TEST_F(GroupHover, TheGifButtonLightsItsFrameAndTextButNotTheOtherPickerButton) {
    const Palette& pal = palette();
    // The pointer on the button's edge, outside the frame: the whole button is the group.
    const QRectF b = bounds("xp-gif");
    // The 28 x 17 frame is centred in a 40 x 28 button, leaving 6 px at each side and 5.5 px above
    // and below. A point 2 px in from the corner is therefore on the button but not on the frame.
    tfw::testing::move_to(*window, b.topLeft() + QPointF(2, 2));
    settle();
    EXPECT_EQ(border_argb("gif-frame"), to_argb(pal.fg));
    EXPECT_EQ(text_argb("gif-text"), to_argb(pal.fg));
    tfw::testing::hover(*window, "xp-stk");
    settle();
    EXPECT_EQ(text_argb("stk-text"), to_argb(pal.fg_muted));
    EXPECT_EQ(text_argb("gif-text"), to_argb(pal.fg_muted));
}

TEST_F(GroupHover, OwnHoverLiesOverTheGroupHover) {
    const Palette& pal = palette();
    tfw::testing::hover(*window, "both");
    settle();
    // Both looks set the border: the group asks for the accent, the element's own hover for white,
    // and white must win.
    EXPECT_EQ(border_argb("both"), to_argb(pal.white));
    // The text node sets no colour itself, so it shows the one its parent takes from the group
    // look.
    EXPECT_EQ(text_argb("both-text"), to_argb(pal.fg));  // set only by the group look
}

TEST_F(GroupHover, UnmarkedAndReplacedGroupsNeverShow) {
    const Palette& pal = palette();
    // The pointer is on the element itself, yet a group look is no hover of its own; with no
    // element marked "nobody" it stays muted.
    tfw::testing::hover(*window, "orphan");
    settle();
    EXPECT_EQ(text_argb("orphan"), to_argb(pal.fg_muted));
    tfw::testing::hover(*window, "twice");
    settle();
    // White comes from the second group_hover() call. The first one, for "other", has been
    // replaced and leaves no trace of its secondary colour.
    EXPECT_EQ(text_argb("twice-text"), to_argb(pal.white));
}

}  // namespace
}  // namespace tamvex::testing
