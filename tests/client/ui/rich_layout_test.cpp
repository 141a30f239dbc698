#include <gtest/gtest.h>

#include "theme/palette.h"
#include "ui/chat/rich_text_view.h"

namespace tamvex::ui {
namespace {

struct NoNames : MentionResolver {
    UserMentionName user_name(std::string_view id) const override { return {id == "1" ? "Я" : "Ann", id == "1"}; }
    std::optional<RoleMentionName> role_name(std::int64_t) const override { return std::nullopt; }
};

RichLayout layout_of(std::string_view markup, bool revealed) {
    return rich_layout(tokenize_rich_text(markup, NoNames{}), [revealed](std::uint32_t) { return revealed; });
}

const RichRun& run_at(const RichLayout& l, std::uint32_t byte) {
    for (const RichRun& r : l.runs)
        if (r.start <= byte && byte < r.end) return r;
    static const RichRun none;
    ADD_FAILURE() << "no run at " << byte;
    return none;
}

TEST(RichLayout, RunsCoverTheTextInOrder) {
    for (const char* markup : {"", "plain", "**a** `b` <@2> https://x.y/z ~~c~~ ||d||", "**привет** мир"}) {
        const RichText t = tokenize_rich_text(markup, NoNames{});
        const RichLayout l = rich_layout(t, [](std::uint32_t) { return false; });
        std::uint32_t at = 0;
        for (const RichRun& r : l.runs) {
            EXPECT_EQ(r.start, at) << markup;
            EXPECT_LT(r.start, r.end) << markup;
            at = r.end;
        }
        EXPECT_EQ(at, t.text.size()) << markup;
    }
    EXPECT_TRUE(layout_of("", false).runs.empty());
}

TEST(RichLayout, PlainBoldCodeAndMentions) {
    const Palette& pal = palette();
    const RichLayout plain = layout_of("hi", false);
    ASSERT_EQ(plain.runs.size(), 1u);
    EXPECT_EQ(plain.runs[0].weight, 400);
    EXPECT_EQ(plain.runs[0].color, pal.fg_secondary);
    EXPECT_TRUE(plain.regions.empty());

    const RichLayout bold_code = layout_of("**`x`**", false);
    ASSERT_EQ(bold_code.runs.size(), 1u);
    EXPECT_TRUE(bold_code.runs[0].mono);
    EXPECT_EQ(bold_code.runs[0].weight, 700);
    EXPECT_EQ(bold_code.runs[0].color, pal.fg);
    ASSERT_TRUE(bold_code.runs[0].background);

    const RichLayout mentions = layout_of("<@1> <@2> @here", false);
    EXPECT_EQ(run_at(mentions, 0).weight, 600);
    EXPECT_EQ(run_at(mentions, 5).weight, 500);
    EXPECT_EQ(run_at(mentions, 5).color, pal.accent_text);
    // "@here" looks like a mention of the user but opens nothing.
    ASSERT_EQ(mentions.regions.size(), 2u);
    EXPECT_EQ(mentions.regions[0].id, "@tid:1");
    EXPECT_EQ(mentions.regions[1].id, "@tid:2");
    EXPECT_EQ(run_at(mentions, 12).weight, 600);
    EXPECT_EQ(run_at(mentions, 12).region, -1);
}

// While a spoiler is hidden, what lies inside keeps the hidden look and the reveal is the only click.
TEST(RichLayout, NothingInsideAHiddenSpoilerShowsOrOpens) {
    const char* markup = "||a https://x.y/z <@2> `c` **b**||";
    const RichLayout hidden = layout_of(markup, false);
    ASSERT_EQ(hidden.regions.size(), 1u);
    EXPECT_EQ(hidden.regions[0].id, "spoiler:0");
    for (const RichRun& r : hidden.runs) {
        EXPECT_EQ(r.color.a, 0.f) << r.start;
        ASSERT_TRUE(r.background);
        EXPECT_FLOAT_EQ(r.background->a, 0.55f);
        EXPECT_FALSE(r.underline);
        EXPECT_EQ(r.region, 0);
    }
    const RichLayout shown = layout_of(markup, true);
    ASSERT_EQ(shown.regions.size(), 2u);
    EXPECT_EQ(shown.regions[0].id, "https://x.y/z");
    EXPECT_EQ(shown.regions[1].id, "@tid:2");
    EXPECT_TRUE(run_at(shown, 2).underline);
    EXPECT_EQ(run_at(shown, 0).color, palette().fg);
}

TEST(RichLayout, DeletedRoleUsesTheAccentText) {
    const RichLayout l = layout_of("<@&5>", false);
    ASSERT_EQ(l.runs.size(), 1u);
    EXPECT_EQ(l.runs[0].color, palette().accent_text);
    EXPECT_EQ(l.runs[0].weight, 500);
    EXPECT_FLOAT_EQ(l.runs[0].background->a, 0.16f);
}

}  // namespace
}  // namespace tamvex::ui
