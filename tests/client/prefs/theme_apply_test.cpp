#include "prefs/theme_apply.h"

#include "tfw/kit_theme.h"
#include "theme/palette.h"
#include "theme/theme_rgb.h"
#include "theme/theme_state.h"

#include <gtest/gtest.h>

namespace tamvex {
namespace {

int apply(const char* doc, std::optional<std::string> env = std::nullopt) {
    return push_theme_values(theme_values_from_prefs(Json::parse(doc), env));
}

TEST(ThemeApply, KitFollowsStyleAndDarkFlagOnlyOnChange) {
    apply(R"({"theme":"dark"})");
    // A stored dark theme loses to the environment.
    EXPECT_GE(apply(R"({"theme":"dark"})", "light"), 1);
    EXPECT_FALSE(theme_state().dark.load());
    EXPECT_FALSE(tfw::kit_theme().dark);
    EXPECT_EQ(apply(R"({"theme":"dark"})", "light"), 0);  // unchanged: no rebuild

    // A fixed style keeps the kit dark while the flag stays light, with its own accent.
    EXPECT_EQ(apply(R"({"theme":"light","ui":{"style":"ascii"}})"), 1);
    EXPECT_EQ(theme_state().ui_style.load(), 2);
    EXPECT_FALSE(theme_state().dark.load());
    EXPECT_TRUE(tfw::kit_theme().dark);
    EXPECT_EQ(theme_accent_rgb(), 0x33FF66u);

    // Back to the default style: light again, and the user's accent applies.
    EXPECT_EQ(apply(R"({"theme":"light","accent":"#102030"})"), 2);
    EXPECT_FALSE(tfw::kit_theme().dark);
    EXPECT_EQ(theme_accent_rgb(), 0x102030u);
    EXPECT_EQ(apply(R"({"theme":"light","accent":"#102030"})"), 0);

    apply(R"({"animSpeed":5,"animStyle":"pop","anim":false})");
    EXPECT_FLOAT_EQ(theme_state().animation_speed.load(), 2.0f);
    EXPECT_EQ(theme_state().animation_style.load(), 2);
    EXPECT_FALSE(theme_state().animations_on.load());
}

}  // namespace
}  // namespace tamvex
