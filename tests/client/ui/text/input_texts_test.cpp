#include <gtest/gtest.h>

#include "ui/text/input_texts.h"

namespace tamvex::ui {
namespace {

TEST(InputTexts, Placeholders) {
    EXPECT_EQ(picker_search_placeholder(0), "Искать в GIPHY");
    EXPECT_EQ(picker_search_placeholder(1), "Найти стикер (эмодзи или название)");
    EXPECT_EQ(picker_search_placeholder(2), "Найти эмодзи");
    EXPECT_EQ(picker_search_placeholder(3), "");
    EXPECT_EQ(composer_placeholder(ComposerTarget::ServerChannel, "общий"), "Написать в #\u2068общий\u2069");
    EXPECT_EQ(composer_placeholder(ComposerTarget::DirectMessage, "Анна"), "Написать @\u2068Анна\u2069");
    EXPECT_EQ(composer_placeholder(ComposerTarget::None, "ignored"), "Сообщение");
}

// A query typed on the GIF tab comes back after a visit to the emoji tab, which keeps its own.
TEST(InputTexts, PickerQueriesPerTab) {
    PickerQueries q;
    EXPECT_EQ(q.switch_to(2, "кот"), "");
    EXPECT_EQ(q.switch_to(0, "smile"), "кот");
    EXPECT_EQ(q.switch_to(2, "кот пёс"), "smile");
    EXPECT_EQ(q.current, 2);
    // The tab that is current already, or no tab at all: nothing changes.
    EXPECT_EQ(q.switch_to(2, "zzz"), std::nullopt);
    EXPECT_EQ(q.switch_to(7, "zzz"), std::nullopt);
    EXPECT_EQ(q.current, 2);
    EXPECT_EQ(q.switch_to(0, ""), "кот пёс");
    EXPECT_EQ(q.switch_to(2, "x"), "");
}

TEST(InputTexts, ComposerAnimationMs) {
    struct Case {
        const char* prefs;
        bool reduced;
        std::uint32_t want;
    };
    const Case cases[] = {
        {R"({})", false, 90},
        {R"({"animSpeed": 0.5})", false, 45},
        {R"({"animSpeed": 2.0})", false, 180},
        {R"({"animSpeed": 0.1})", false, 45},
        {R"({"animSpeed": 5})", false, 180},
        {R"({"animSpeed": 1.333})", false, 119},  // truncated
        {R"({"animSpeed": "2"})", false, 90},     // not a number
        {R"({"anim": false, "animSpeed": 2})", false, 0},
        {R"({"anim": true, "animSpeed": 2})", false, 180},
        {R"({"anim": "false"})", false, 90},
        {R"({"animSpeed": 2})", true, 0},
        {R"({"ui": {"animSpeed": 2}})", false, 90},  // only the top level counts
        {R"([])", false, 90},
    };
    for (const auto& c : cases) EXPECT_EQ(composer_animation_ms(Json::parse(c.prefs), c.reduced), c.want) << c.prefs;
}

}  // namespace
}  // namespace tamvex::ui
