// The animation closures' formulas and the people pickers' searches and role entries.
#include "app/app_view.h"
#include "app/social/state.h"
#include "tfw/testing/harness.h"
#include "ui/kit/anim_frames.h"
#include "ui/kit/member_entries.h"
#include "view_fixture.h"

#include <gtest/gtest.h>

namespace tamvex::testing {
namespace {

using namespace tfw;

// The listed times are the turning points of a path that is straight between them. At 0.225,
// halfway between 0.15 and 0.3, the bar is at (275 + 292) / 2 = 283.5, and at 0.875 it is at (282
// + 284) / 2 = 283. A time past the end, 1.2, must hold the resting place, 284.
TEST(AnimFrames, ShakeOffsets) {
    const std::pair<float, float> cases[] = {{0.f, 284.f},   {0.15f, 275.f}, {0.225f, 283.5f}, {0.3f, 292.f},
                                             {0.45f, 278.f}, {0.6f, 288.f},  {0.75f, 282.f},   {0.875f, 283.f},
                                             {1.f, 284.f},   {1.2f, 284.f}};
    for (auto [t, left] : cases) EXPECT_NEAR(ui::kUnsavedBarLeft + ui::unsaved_shake_offset(t), left, 1e-4) << t;
}

// The samples 0.79 and 0.8 pin the cut-off from both sides: at 0.8 itself the red must already be
// gone.
TEST(AnimFrames, ShakeColoursOnlyInTheFirstFourFifths) {
    tfw::testing::ensure_app();
    for (auto [t, coloured] : {std::pair{0.f, true}, {0.79f, true}, {0.8f, false}, {1.f, false}}) {
        // The bar starts with a grey fill that differs from the shake's red, so a shake step that
        // sets no colour cannot pass for a coloured one.
        Element bar = div("ub").absolute().left(0).w(100).h(40).bg(hsla_from_packed(0x222222));
        // The shake changes the element in place, so it has to run before the bar is handed to the
        // parent and laid out.
        ui::unsaved_bar_shake(bar, t);
        Node* n = tfw::testing::lay_out(div().size(600).relative().child(bar), 600, 600);
        const Style& s = *tfw::testing::find_in(n, "ub")->cs;
        // Both sides are booleans. After the cut-off the fill just has to differ from the red;
        // which colour it has instead is not checked.
        EXPECT_EQ(to_argb(s.bg.a) == to_argb(hsla_from_packed(0x5A1520)), coloured) << t;
        EXPECT_EQ(to_argb(s.border_color) == to_argb(hsla_from_packed(0xD92D3F)), coloured) << t;
    }
}

TEST(AnimFrames, WaveformDip) {
    const float h = ui::waveform_full_height(10);  // 26 px
    EXPECT_FLOAT_EQ(h, 26.f);
    // A quarter of the full height is left at the lowest point: 26 / 4 = 6.5 px. The two checks
    // after it want the full 26 px at phase 0 and 1, so the loop closes without a jump.
    EXPECT_NEAR(ui::waveform_bar_height(0, 1000, h, 0.5f), h / 4, 1e-4) << "bar 0 at its lowest halfway";
    EXPECT_FLOAT_EQ(ui::waveform_bar_height(0, 1000, h, 0.f), h);
    EXPECT_FLOAT_EQ(ui::waveform_bar_height(0, 1000, h, 1.f), h);
    const float p11 = ui::waveform_period_ms(11);
    EXPECT_FLOAT_EQ(p11, 1990.f);
    // The last argument is a phase from 0 to 1, so times in milliseconds are divided by the bar's
    // own period. Bar 11 must still be full at 494 ms and lower at 600 ms, which puts the start of
    // its dip between the two.
    for (float ms : {0.f, 200.f, 494.f}) EXPECT_FLOAT_EQ(ui::waveform_bar_height(11, p11, h, ms / p11), h) << ms;
    EXPECT_LT(ui::waveform_bar_height(11, p11, h, 600.f / p11), h);
    EXPECT_FLOAT_EQ(ui::waveform_bar_height(11, p11, h, 1.f), h) << "rests for its last 495 ms";
    // The easing curve's ends and its middle.
    EXPECT_NEAR(ui::standard_curve(0.f), 0.f, 1e-5);
    EXPECT_NEAR(ui::standard_curve(1.f), 1.f, 1e-5);
    // A straight line would give exactly 0.5 here and fail; the curve has to be more than halfway
    // by its middle.
    EXPECT_GT(ui::standard_curve(0.5f), 0.5f);
}

TEST(AnimFrames, SpinnerPulse) {
    // The opacity rises from 0.35 to 1 at half time and is back at 0.35 at the end. The quarter
    // point, (0.35 + 1) / 2 = 0.675, shows that the rise is linear.
    for (auto [t, o] : {std::pair{0.f, 0.35f}, {0.25f, 0.675f}, {0.5f, 1.f}, {1.f, 0.35f}})
        EXPECT_FLOAT_EQ(ui::spinner_opacity(t), o) << t;
}

TEST(MemberEntries, RoleMemberEntry) {
    // Just the member list is filled in, so the entries have to come from it and from the role
    // asked for.
    Server s;
    s.members = {Member{.tid = "100000000000000001", .login = "anna", .display = "  ", .roles = {3}},
                 Member{.tid = "100000000000000002", .login = "boris", .display = "Борис", .roles = {5, 7}}};
    // Anna holds role 3 alone, and the entry for role 7 lists 3 and then 7: the asked role is
    // appended to those already held.
    EXPECT_EQ(ui::role_member_entry(s, 7, "100000000000000001"),
              (ui::RoleMemberEntry{"100000000000000001", "anna", {3, 7}}))
        << "a blank display name labels by login";
    EXPECT_EQ(ui::role_member_entry(s, 7, "100000000000000002"),
              (ui::RoleMemberEntry{"100000000000000002", "Борис", {5, 7}}))
        << "a held role is not added twice";
    EXPECT_EQ(ui::role_member_entry(s, 7, "U2"), std::nullopt) << "tids compare byte for byte";
    // A well-formed tid that no member has gives no entry at all, not one with an empty name.
    EXPECT_EQ(ui::role_member_entry(s, 7, "100000000000000009"), std::nullopt);
}

// Adds nothing to ViewFixture; it gives the test its own suite name and the app whose friend
// aliases the search reads.
class PickerSearch : public ViewFixture {};

TEST_F(PickerSearch, FriendsAndMembersBySearchText) {
    // Aliases are keyed by tid, so this one applies to the user aliased below and leaves the other
    // two with their display names.
    app->social.friend_aliases["100000000000000003"] = "Котик";
    const UserBrief plain{.tid = "100000000000000002", .login = "Boris", .display = "Борис Иванов"};
    const UserBrief aliased{.tid = "100000000000000003", .login = "vera", .display = "Вера"};
    const UserBrief blank{.tid = "100000000000000004", .login = "gleb", .display = " "};
    struct Case {
        const char* query;
        const UserBrief* user;
        bool match;
    };
    // Matching ignores case and spans the name and the login: "иванов b" runs from the end of
    // "Борис Иванов" into "Boris". An alias takes the display name's place, so "вера" no longer
    // finds its user while "котик ve" does. An empty query matches, and a blank display name
    // leaves the login to search.
    const Case cases[] = {
        {"", &plain, true},        {"борис", &plain, true},     {"иванов b", &plain, true},
        {"boris", &plain, true},   {"анна", &plain, false},     {"котик", &aliased, true},
        {"котик ve", &aliased, true}, {"вера", &aliased, false}, {"gleb", &blank, true},
        {"иван", &blank, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui::invite_friend_matches(c.query, *app, *c.user), c.match) << c.query << " / " << c.user->login;

    // The member search is given no app, so aliases play no part. The capital letters in the
    // display name and the login check that case is ignored for Cyrillic as well as Latin text.
    const Member m{.tid = "100000000000000002", .login = "Boris", .display = "ИВАН"};
    EXPECT_TRUE(ui::user_matches_query("", m));
    EXPECT_TRUE(ui::user_matches_query("иван", m));
    EXPECT_TRUE(ui::user_matches_query("bor", m));
    EXPECT_FALSE(ui::user_matches_query("x", m));
}

}  // namespace
}  // namespace tamvex::testing
