#include "client/ui/view_fixture.h"
#include "kit_theme_scope.h"

#include "theme/palette.h"
#include "ui/kit/action_buttons.h"

#include <string>
#include <vector>

namespace tamvex::testing {
namespace {

using tfw::div;
using tfw::Element;
using tfw::hsla_from_packed;
using tfw::Node;
using tfw::to_argb;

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
        const char* name;
        Element button;
        std::vector<std::string> children;
    };
    const Case cases[] = {
        {"friend: icon and label", ui::friend_action_button("f1", "check", "Принять", 1), {"icon", "label"}},
        {"friend rename: no label", ui::friend_action_button("f2", "pencil", "", 0), {"icon"}},
        {"friend remove: no label", ui::friend_action_button("f3", "close", "", 2), {"icon"}},
        {"friend: no icon", ui::friend_action_button("f4", "", "Написать", 0), {"label"}},
        {"profile cancel: no icon",
         ui::profile_action_button("uprof-cancel", "", "Отменить заявку", false),
         {"label"}},
        {"profile: label kept even when empty",
         ui::profile_action_button("p2", "send", "", true),
         {"icon", "label"}},
        {"editor: both always",
         ui::editor_action_button("role-del", "trash", "Удалить роль", true),
         {"icon", "label"}},
        {"tool: the icon only", ui::tool_button("settings", "u-gear", "gear", 32, 20, false), {"icon"}},
    };
    for (const Case& c : cases) {
        Node* n = tfw::testing::lay_out(div().child(c.button), 600, 100)->first;
        EXPECT_EQ(child_kinds(n), c.children) << c.name;
        // The padding stays, so an icon-only button is still a pill.
        if (std::string_view(c.name).starts_with("friend")) {
            EXPECT_EQ(n->cs->padding.l, 12) << c.name;
        }
    }
}

TEST(ActionButtons, FriendVariantByteOutsideOneAndTwoIsNeutral) {
    tfw::testing::ensure_app();
    ScopedTheme theme;
    const Palette& pal = palette();
    for (std::uint8_t variant : {0, 3, 255}) {
        Node* n = tfw::testing::lay_out(
                      div().child(ui::friend_action_button("f", "send", "Написать", variant)), 600, 100)
                      ->first;
        EXPECT_EQ(to_argb(n->cs->bg.a), to_argb(pal.tint(0.04f))) << int(variant);
        EXPECT_EQ(n->cs->border_w.t, 1) << int(variant);
        ASSERT_NE(n->hover, nullptr);
        EXPECT_EQ(to_argb(n->hover->bg.a), to_argb(with_alpha(pal.accent, 0.14f))) << int(variant);
        EXPECT_EQ(n->first->style.width.v, 14) << int(variant);
    }
}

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
                .child(ui::tool_button("toggle-pins", "h-pins", "pin", 32, 18, false))
                .child(ui::tool_button("toggle-members", "h-members", "friends", 32, 20, true));
        });
    }
    std::uint32_t icon_of(std::string_view id) { return to_argb(find(id)->first->cs->color); }
    ScopedTheme theme;
};

TEST_F(ActionButtonHover, TheButtonsGroupLightsItsIcon) {
    const Palette& pal = palette();
    const std::uint32_t danger = to_argb(hsla_from_packed(0xF0707C));
    EXPECT_EQ(icon_of("role-del"), danger);
    EXPECT_EQ(to_argb(style("role-del").color), danger);
    EXPECT_EQ(icon_of("ed-ic-rm"), to_argb(pal.fg_muted));
    EXPECT_EQ(icon_of("toggle-pins"), to_argb(pal.fg_muted));
    EXPECT_EQ(icon_of("toggle-members"), to_argb(pal.fg));
    EXPECT_EQ(find("role-del")->group, "edg-role-del");

    tfw::testing::hover(*window, "role-del");
    settle();
    EXPECT_EQ(icon_of("role-del"), to_argb(pal.white));
    EXPECT_EQ(to_argb(style("role-del").color), to_argb(pal.white));
    EXPECT_EQ(to_argb(style("role-del").bg.a), to_argb(hsla_from_packed(0xD92D3F)));
    EXPECT_EQ(icon_of("ed-ic-rm"), to_argb(pal.fg_muted));

    tfw::testing::hover(*window, "ed-ic-rm");
    settle();
    EXPECT_EQ(icon_of("ed-ic-rm"), to_argb(pal.fg));
    EXPECT_EQ(to_argb(style("ed-ic-rm").color), to_argb(pal.fg));
    EXPECT_EQ(icon_of("role-del"), danger);

    tfw::testing::hover(*window, "toggle-pins");
    settle();
    EXPECT_EQ(icon_of("toggle-pins"), to_argb(pal.fg));
    EXPECT_EQ(to_argb(style("toggle-pins").bg.a), to_argb(pal.tint(0.05f)));
}

}  // namespace
}  // namespace tamvex::testing
