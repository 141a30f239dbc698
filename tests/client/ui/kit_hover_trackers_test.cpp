/*
 * Checks how pointer enters and leaves change one optional slot that names the hovered item, and
 * how a modal's close button answers mouse buttons. The hover rules first run as a plain table on
 * apply_hover, without a window. The same kind of slot is then driven through track_hover on rows
 * in a window: a test moves the pointer, settles, and reads the slot. The close button is tested
 * in the same window fixture by counting how often its callback runs.
 */
#include "client/ui/view_fixture.h"

#include "ui/kit/hover_trackers.h"

#include <optional>

namespace tamvex::testing {
namespace {

using ui::HoverRule;

TEST(HoverTrackers, EachRuleChangesTheSlotAndRedrawsAsItSays) {
    struct Case {
        const char* name;
        HoverRule rule;
        std::optional<int> before;
        int item;
        bool entered;
        std::optional<int> after;
        bool redraw;
    };
    const Case cases[] = {
        {"channel: enter another", HoverRule::ClearOwnOnLeave, 1, 2, true, 2, true},
        {"channel: enter the same again", HoverRule::ClearOwnOnLeave, 2, 2, true, 2, false},
        {"channel: leave own", HoverRule::ClearOwnOnLeave, 2, 2, false, std::nullopt, true},
        {"channel: leave after entering another row", HoverRule::ClearOwnOnLeave, 3, 2, false, 3, false},
        {"channel: leave with none", HoverRule::ClearOwnOnLeave, std::nullopt, 2, false, std::nullopt, false},
        {"gif: enter", HoverRule::ClearOwnRedrawAlways, std::nullopt, 5, true, 5, true},
        {"gif: enter the same", HoverRule::ClearOwnRedrawAlways, 5, 5, true, 5, true},
        {"gif: leave own", HoverRule::ClearOwnRedrawAlways, 5, 5, false, std::nullopt, true},
        {"gif: leave another's", HoverRule::ClearOwnRedrawAlways, 6, 5, false, 6, true},
        {"sticker: enter", HoverRule::SetOnEnter, 1, 9, true, 9, true},
        {"sticker: leave keeps it", HoverRule::SetOnEnter, 9, 9, false, 9, false},
    };
    for (const Case& c : cases) {
        // apply_hover changes the slot in place and returns only whether to redraw, so each case
        // works on its own copy. A leave of 2 while the slot holds 3 must return false and keep 3.
        std::optional<int> slot = c.before;
        EXPECT_EQ(ui::apply_hover(slot, c.item, c.entered, c.rule), c.redraw) << c.name;
        EXPECT_EQ(slot, c.after) << c.name;
    }
}

// Moving the pointer from one row to the next: the enter of the new row comes after the leave of
// the old one, and the slot ends on the new row.
class ChannelRows : public ViewFixture {
  protected:
    void SetUp() override {
        ViewFixture::SetUp();
        show([this](AppView& app, tfw::Window&) {
            return tfw::div("rows").col().w(200).children(3, [&](std::size_t i) {
                return ui::track_hover(tfw::div(tfw::idf("ch-", i)).h(30), app, hovered, std::int64_t(i),
                                       HoverRule::ClearOwnOnLeave);
            });
        });
    }
    // Kept in the fixture rather than in the builder, so the value outlasts a rebuild of the rows
    // and the test can read it.
    std::optional<std::int64_t> hovered;
};

TEST_F(ChannelRows, TheSlotFollowsThePointer) {
    tfw::testing::hover(*window, "ch-0");
    settle();
    EXPECT_EQ(hovered, 0);
    tfw::testing::hover(*window, "ch-2");
    settle();
    EXPECT_EQ(hovered, 2);
    // The three rows cover 200 by 90 pixels, so this point is off them all: the last row is left,
    // no other is entered, and the slot empties.
    tfw::testing::move_to(*window, QPointF(600, 600));
    settle();
    EXPECT_EQ(hovered, std::nullopt);
}

using ModalFrame = ViewFixture;

TEST_F(ModalFrame, CloseButtonTakesOnlyTheLeftButton) {
    int closes = 0;
    show([&closes](AppView&, tfw::Window&) {
        return tfw::div("frame").padding(20).child(
            ui::close_modal_on_press(tfw::div("modal-x").size(24), [&closes] { ++closes; }));
    });
    const QPointF at = bounds("modal-x").center();
    tfw::testing::press_at(*window, at, Qt::RightButton);
    tfw::testing::release_at(*window, at, Qt::RightButton);
    settle();
    EXPECT_EQ(closes, 0);
    // The frame has 20 pixels of padding, so 2 pixels in from its corner is inside the frame but
    // off the button.
    tfw::testing::press_at(*window, bounds("frame").topLeft() + QPointF(2, 2));
    settle();
    EXPECT_EQ(closes, 0);
    // No release follows: the press alone has to close.
    tfw::testing::press_at(*window, at);
    settle();
    EXPECT_EQ(closes, 1);
}

}  // namespace
}  // namespace tamvex::testing
