/*
 * Checks buttons through their laid-out nodes: which children they get, and which colours, borders
 * and sizes they carry at rest and under a hover. The plain tests lay a button out alone in a 600
 * by 100 wrapper and read the hover style straight off the node, without moving a pointer. The
 * fixture's test shows four buttons side by side in a window, hovers them in turn and reads the
 * styles that result. Expected colours mostly come from the palette, read while a ScopedTheme is
 * alive, and are compared as ARGB values.
 */
#include "client/ui/view_fixture.h"
#include "kit_theme_scope.h"

#include "theme/palette.h"
#include "ui/kit/action_buttons.h"
#include "ui/kit/button.h"

#include <string>
#include <vector>

namespace tamvex::testing {
namespace {

using tfw::div;
using tfw::Element;
using tfw::hsla_from_packed;
using tfw::Node;
using tfw::to_argb;

// Walks the sibling list from the first child, so the order of the result is the order of the
// children. Whatever is not an Svg node counts as "label"; a childless node gives an empty list.
std::vector<std::string> child_kinds(const Node* n) {
    std::vector<std::string> out;
    for (const Node* c = n->first; c; c = c->next)
        out.push_back(c->kind == tfw::Kind::Svg ? "icon" : "label");
    return out;
}

TEST(ActionButtons, EmptyIconOrLabelLeavesThatChildOut) {
    tfw::testing::ensure_app();
    ScopedTheme theme;
    struct Case {
        // Printed on failure, and its prefix also decides whether the padding is checked below.
        const char* name;
        Element button;
        std::vector<std::string> children;
    };
    const Case cases[] = {
        {"small caps: icon and label",
         ui::kit::button({.id = "f1",
                          .look = ui::kit::Look::Accent,
                          .size = ui::kit::Size::Small,
                          .face = ui::kit::Face::Caps,
                          .icon = "check",
                          .label = "Принять"}),
         {"icon", "label"}},
        {"small caps rename: no label",
         ui::kit::button({.id = "f2",
                          .look = ui::kit::Look::Outline,
                          .size = ui::kit::Size::Small,
                          .face = ui::kit::Face::Caps,
                          .icon = "pencil"}),
         {"icon"}},
        {"small caps remove: no label",
         ui::kit::button({.id = "f3",
                          .look = ui::kit::Look::Danger,
                          .size = ui::kit::Size::Small,
                          .face = ui::kit::Face::Caps,
                          .icon = "close"}),
         {"icon"}},
        {"small caps: no icon",
         ui::kit::button({.id = "f4",
                          .look = ui::kit::Look::Outline,
                          .size = ui::kit::Size::Small,
                          .face = ui::kit::Face::Caps,
                          .label = "Написать"}),
         {"label"}},
        {"medium caps: no icon",
         ui::kit::button({.id = "uprof-cancel",
                          .look = ui::kit::Look::Outline,
                          .size = ui::kit::Size::Medium,
                          .face = ui::kit::Face::Caps,
                          .label = "Отменить заявку"}),
         {"label"}},
        {"editor: both always",
         ui::editor_action_button("role-del", "trash", "Удалить роль", true),
         {"icon", "label"}},
        {"tool: the icon only",
         ui::kit::button({.id = "settings",
                          .look = ui::kit::Look::Subtle,
                          .size = ui::kit::Size::Medium,
                          .face = ui::kit::Face::Icon,
                          .icon = "gear",
                          .group = "u-gear"}),
         {"icon"}},
    };
    for (const Case& c : cases) {
        // The layout's root is the wrapper div, so its first child is the button itself.
        Node* n = tfw::testing::lay_out(div().child(c.button), 600, 100)->first;
        EXPECT_EQ(child_kinds(n), c.children) << c.name;
        // The padding stays, so an icon-only button is still a pill.
        if (std::string_view(c.name).starts_with("small caps")) {
            // Reached by the four rows f1 to f4, with and without a label; "medium caps" does not
            // match the prefix.
            EXPECT_EQ(n->cs->padding.l, 12) << c.name;
        }
    }
}

// The caps pills answer a hover with their fill and border only: the label and the icon keep their
// ink, and the accent has no border to stay behind as a ring.
TEST(ActionButtons, CapsHoverChangesTheFillNotTheInk) {
    tfw::testing::ensure_app();
    ScopedTheme theme;
    const Palette& pal = palette();
    struct Case {
        ui::kit::Look look;
        float border;
        // One ink for both children: the icon and the label are each compared with it.
        std::uint32_t ink;
        std::uint32_t hover_bg;
    };
    // Outline and Danger rest in the same ink and differ in their hover fill. The rows carry no
    // size, so the same values must hold at Small, Medium and Large.
    const Case cases[] = {
        {ui::kit::Look::Outline, 1, to_argb(pal.fg_secondary), to_argb(with_alpha(pal.accent, 0.14f))},
        {ui::kit::Look::Accent, 0, to_argb(pal.white), to_argb(pal.accent_light)},
        {ui::kit::Look::Danger, 1, to_argb(pal.fg_secondary), to_argb(pal.danger_fill)},
    };
    for (const Case& c : cases) {
        for (ui::kit::Size size : {ui::kit::Size::Small, ui::kit::Size::Medium, ui::kit::Size::Large}) {
            Node* n = tfw::testing::lay_out(div().child(ui::kit::button({.id = "b",
                                                                         .look = c.look,
                                                                         .size = size,
                                                                         .face = ui::kit::Face::Caps,
                                                                         .icon = "send",
                                                                         .label = "Написать"})),
                                            600, 100)
                          ->first;
            // Packs look and size into one number for the failure message: look value 2 with size
            // value 1 prints 21. The two stay readable while size values are below 10.
            const int at = int(c.look) * 10 + int(size);
            EXPECT_EQ(n->cs->border_w.t, c.border) << at;
            // An assertion, because the next lines dereference the hover style; a null one ends
            // the test here.
            ASSERT_NE(n->hover, nullptr) << at;
            EXPECT_EQ(to_argb(n->hover->bg.a), c.hover_bg) << at;
            // The hover style's set is a bit mask indexed by property. Shifting the colour's bit
            // down to position 0 and masking gives 1 if the hover names a colour; 0 means the
            // resting ink stays. Were the index 3, a mask of 8 would give 1 and a mask of 4 would
            // give 0.
            EXPECT_FALSE((n->hover->set >> tfw::prop::color) & 1) << at;
            EXPECT_EQ(to_argb(n->first->cs->color), c.ink) << at;
            // The icon comes first and the label is its next sibling, which is why the button
            // above is given both.
            EXPECT_EQ(to_argb(n->first->next->cs->color), c.ink) << at;
            // No group was passed in, and the button must not make one up, unlike the editor's
            // button, which derives one from its id.
            EXPECT_TRUE(n->group.empty()) << at;
        }
    }
}

// The small subtle button (the copy-id one) is the quiet one: a dim icon and a hover that leaves the
// label's colour; the larger subtle buttons light their label up.
TEST(ActionButtons, OnlyTheSmallSubtleButtonKeepsItsLabelColourOnHover) {
    tfw::testing::ensure_app();
    ScopedTheme theme;
    const Palette& pal = palette();
    for (ui::kit::Size size : {ui::kit::Size::Small, ui::kit::Size::Medium, ui::kit::Size::Large}) {
        Node* n =
            tfw::testing::lay_out(
                div().child(ui::kit::button(
                    {.id = "b", .look = ui::kit::Look::Subtle, .size = size, .icon = "copy", .label = "ID"})),
                600, 100)
                ->first;
        const bool small = size == ui::kit::Size::Small;
        ASSERT_NE(n->hover, nullptr);
        EXPECT_EQ(to_argb(n->hover->bg.a), to_argb(pal.tint(0.08f))) << int(size);
        // The same colour bit as in the caps test, turned into a bool: clear for Small, set for
        // Medium and Large.
        EXPECT_EQ(((n->hover->set >> tfw::prop::color) & 1) != 0, !small) << int(size);
        EXPECT_EQ(to_argb(n->first->cs->color), to_argb(small ? pal.fg_dim : pal.fg_muted)) << int(size);
        // Medium and Large share the height of 34; Small is 30.
        EXPECT_EQ(n->cs->height.v, small ? 30 : 34) << int(size);
    }
}

// Keeps a danger and a plain editor button beside an inactive and an active icon button, so that
// hovering one also shows whether a neighbour reacts.
class ActionButtonHover : public ViewFixture {
  protected:
    void SetUp() override {
        ViewFixture::SetUp();
        show([](AppView&, tfw::Window&) {
            return div("page")
                .row()
                .gap(20)
                .padding(20)
                .items_start()
                .child(ui::editor_action_button("role-del", "trash", "Удалить роль", true))
                .child(ui::editor_action_button("ed-ic-rm", "trash", "Убрать", false))
                .child(ui::kit::button({.id = "toggle-pins",
                                        .look = ui::kit::Look::Subtle,
                                        .size = ui::kit::Size::Medium,
                                        .face = ui::kit::Face::Icon,
                                        .icon = "pin",
                                        .group = "h-pins",
                                        .icon_size = 18}))
                .child(ui::kit::button({.id = "toggle-members",
                                        .look = ui::kit::Look::Subtle,
                                        .size = ui::kit::Size::Medium,
                                        .face = ui::kit::Face::Icon,
                                        .icon = "friends",
                                        .group = "h-members",
                                        .active = true}));
        });
    }
    // Looks the button up afresh on every call, so a read after settle() sees the current node.
    // The id must be on the page and the icon must be the button's first child.
    std::uint32_t icon_of(std::string_view id) { return to_argb(find(id)->first->cs->color); }
    // As a member it is built before SetUp() shows the page and destroyed after TearDown(), so it
    // covers the whole test.
    ScopedTheme theme;
};

TEST_F(ActionButtonHover, TheButtonsGroupLightsItsIcon) {
    const Palette& pal = palette();
    const std::uint32_t danger = to_argb(hsla_from_packed(0xF0707C));
    EXPECT_EQ(icon_of("role-del"), danger);
    EXPECT_EQ(to_argb(style("role-del").color), danger);
    EXPECT_EQ(icon_of("ed-ic-rm"), to_argb(pal.fg_muted));
    EXPECT_EQ(icon_of("toggle-pins"), to_argb(pal.fg_muted));
    // Built with active set, so it rests in the full foreground colour, while the inactive
    // toggle-pins rests muted.
    EXPECT_EQ(icon_of("toggle-members"), to_argb(pal.fg));
    // The group is "edg-" plus the button's id, which keeps the groups of two editor buttons
    // apart.
    EXPECT_EQ(find("role-del")->group, "edg-role-del");

    tfw::testing::hover(*window, "role-del");
    settle();
    EXPECT_EQ(icon_of("role-del"), to_argb(pal.white));
    EXPECT_EQ(to_argb(style("role-del").color), to_argb(pal.white));
    EXPECT_EQ(to_argb(style("role-del").bg.a), to_argb(hsla_from_packed(0xD92D3F)));
    // The neighbour has a group of its own and stays muted while role-del is hovered.
    EXPECT_EQ(icon_of("ed-ic-rm"), to_argb(pal.fg_muted));

    tfw::testing::hover(*window, "ed-ic-rm");
    settle();
    EXPECT_EQ(icon_of("ed-ic-rm"), to_argb(pal.fg));
    EXPECT_EQ(to_argb(style("ed-ic-rm").color), to_argb(pal.fg));
    // With the pointer moved on, role-del is back in its resting red: the hover leaves nothing
    // behind.
    EXPECT_EQ(icon_of("role-del"), danger);

    tfw::testing::hover(*window, "toggle-pins");
    settle();
    EXPECT_EQ(icon_of("toggle-pins"), to_argb(pal.fg));
    // The icon-face button's hover fill is a fainter tint, 0.05, than the 0.08 of the labelled
    // subtle buttons above.
    EXPECT_EQ(to_argb(style("toggle-pins").bg.a), to_argb(pal.tint(0.05f)));
}

}  // namespace
}  // namespace tamvex::testing
