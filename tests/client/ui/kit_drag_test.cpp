// A channel-list drag through the real window: the drag source, the targets, the preview chip and
// the accent line where the item lands.
#include "app/app_view.h"
#include "app/servers/channel_layout.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "theme/palette.h"
#include "tfw/testing/harness.h"
#include "ui/kit/drag.h"
#include "kit_seed.h"
#include "view_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace tamvex::testing {
namespace {

using namespace tfw;
namespace tt = tfw::testing;

// Every item belongs to server 1. A position counts within its parent, so several channels can
// have position 0; no parent means a category or a channel outside any category.
Channel chan(std::int64_t id, std::string name, std::int64_t position, std::optional<std::int64_t> parent,
             std::string kind = "text") {
    return {.id = id, .server_id = 1, .name = std::move(name), .kind = std::move(kind), .position = position,
            .parent_id = parent};
}

// Gives each test one server whose layout is channel 5 outside any category, then category 10 with
// 7 and 8, then category 11 with the voice channel 9. The tests compare against this order after a
// drop.
class NavDragTest : public ViewFixture {
  protected:
    void SetUp() override {
        ViewFixture::SetUp();
        Server s = seed_single_member_server(*app, "100000000000000001");
        s.categories = {chan(10, "Текст", 0, std::nullopt, "category"), chan(11, "Голос", 1, std::nullopt, "category")};
        s.channels = {chan(5, "правила", 0, std::nullopt), chan(7, "общий", 0, 10), chan(8, "мемы", 1, 10),
                      chan(9, "Болталка", 0, 11, "voice")};
        s.my_perms = 0x1FF;
        // Replaces the whole list, so servers.front() is this server wherever the tests read it.
        app->servers.servers = {s};
    }

    // A bare list: each row a relatively positioned drag source and target, 32 px high.
    void show_list() {
        // The builder reads the server and nav_drop afresh on each run, so a new target or a new
        // order shows at the next draw.
        show([](AppView& v, Window&) {
            Element list = div("channels").col().w(240).padding(8, 0);
            const Server& s = v.servers.servers.front();
            for (const LayoutGroup& g : server_layout(s)) {
                if (g.category) {
                    Element head = div(idf("cat-", *g.category)).relative().h(24);
                    ui::nav_drag_source(head, v, NavDragItem{1, *g.category, std::make_shared<std::string>("cat"), true, false});
                    ui::nav_drop_target(head, v, 1, *g.category, true);
                    list.child(head);
                }
                for (std::int64_t id : g.channels) {
                    Element row = div(idf("ch-", static_cast<std::uint64_t>(id))).relative().h(32);
                    ui::nav_drag_source(row, v, NavDragItem{1, id, std::make_shared<std::string>("ch"), false, false});
                    ui::nav_drop_target(row, v, 1, id, false);
                    const auto& drop = v.servers.nav_drop;
                    // Both levels can be empty: no nav_drop means no drag, and a nav_drop without
                    // a position means a drag that has no place to land.
                    if (drop && drop->position) {
                        // Only positions next to a channel draw a line in this list. At most one
                        // row matches, so the id "line" stays unique.
                        if (auto* b = std::get_if<drop::BeforeChannel>(&*drop->position); b && b->channel == id)
                            row.child(ui::drop_indicator_line(true).id("line"));
                        if (auto* a = std::get_if<drop::AfterChannel>(&*drop->position); a && a->channel == id)
                            row.child(ui::drop_indicator_line(false).id("line"));
                    }
                    list.child(row);
                }
            }
            // The zone below the last group has no item of its own, so it registers under the
            // fixed id kNavEndZoneTarget and counts as a category.
            Element end = div("nav-dnd-end").h(40);
            ui::nav_drop_target(end, v, 1, kNavEndZoneTarget, true);
            return div("root").size_full().child(list.child(end));
        });
    }
    // Worked out from the server's present state on each call, so a copy taken before a drag can
    // be compared with the result after it.
    ChannelLayout layout() { return server_layout(app->servers.servers.front()); }
};

TEST_F(NavDragTest, DroppingAChannelBelowAnotherReordersAtOnce) {
    show_list();
    // Taken before the press and used up to the release, which works because the rows keep their
    // places until the drop.
    const QRectF from = bounds("ch-5"), onto = bounds("ch-8");
    tt::press_at(*window, from.center());
    // Moving 6 px with the button held turns the press into a drag. It takes another move to bring
    // the drag to a target.
    tt::move_to(*window, from.center() + QPointF(0, 6), Qt::LeftButton);
    settle();
    ASSERT_TRUE(window->dragging());
    ASSERT_TRUE(app->servers.nav_drop);
    EXPECT_FALSE(app->servers.nav_drop->position) << "a new drag starts with no target";
    // The lower half of "мемы": after it, with the line at the row's bottom edge.
    tt::move_to(*window, QPointF(onto.center().x(), onto.top() + 24), Qt::LeftButton);
    settle();
    ASSERT_TRUE(app->servers.nav_drop && app->servers.nav_drop->position);
    EXPECT_EQ(*app->servers.nav_drop->position, DropTarget(drop::AfterChannel{8}));
    const QRectF line = bounds("line");
    // The line is 2 px high, ends at the row's bottom edge and stops 4 px short of each side.
    EXPECT_EQ(line, QRectF(onto.left() + 4, onto.bottom() - 2, onto.width() - 8, 2));
    EXPECT_EQ(to_argb(style("line").bg.a), to_argb(palette().accent));

    tt::release_at(*window, QPointF(onto.center().x(), onto.top() + 24));
    settle();
    EXPECT_FALSE(app->servers.nav_drop) << "the drop takes the target";
    // Channel 5 lands after 8 inside category 10. The group without a category stays in the layout
    // although it is now empty.
    EXPECT_EQ(layout(), (ChannelLayout{{std::nullopt, {}}, {10, {7, 8, 5}}, {11, {9}}}));
}

TEST_F(NavDragTest, OverItsOwnRowThereIsNoTargetAndNothingMoves) {
    show_list();
    const ChannelLayout before = layout();
    const QRectF row = bounds("ch-7");
    tt::press_at(*window, row.center());
    tt::move_to(*window, row.center() + QPointF(0, 5), Qt::LeftButton);
    // The first move starts the drag and this one moves it within the same row, so the missing
    // target is an answer and not just the state of a fresh drag.
    tt::move_to(*window, row.center() + QPointF(0, 6), Qt::LeftButton);
    settle();
    ASSERT_TRUE(app->servers.nav_drop);
    EXPECT_FALSE(app->servers.nav_drop->position);
    EXPECT_FALSE(shown("line"));
    tt::release_at(*window, row.center() + QPointF(0, 6));
    settle();
    EXPECT_EQ(layout(), before);
}

TEST_F(NavDragTest, ADragLetGoWhereNothingTakesItLeavesNoMark) {
    show_list();
    const ChannelLayout before = layout();
    const QRectF from = bounds("ch-5"), onto = bounds("ch-8");
    tt::press_at(*window, from.center());
    tt::move_to(*window, from.center() + QPointF(0, 6), Qt::LeftButton);
    tt::move_to(*window, QPointF(onto.center().x(), onto.top() + 24), Qt::LeftButton);
    settle();
    ASSERT_TRUE(shown("line"));
    // This point is right of the 240 px list and on no drop target, so no drop handler gets the
    // release. The drag state has to be cleared all the same.
    tt::release_at(*window, QPointF(900, 600));
    settle();
    EXPECT_FALSE(window->dragging());
    EXPECT_FALSE(app->servers.nav_drop);
    EXPECT_FALSE(shown("line"));
    EXPECT_EQ(layout(), before);
}

// The line goes as soon as the drag leaves the list for a place that takes nothing, not at the
// release; Escape puts the channel back: no line, no drag, and the release then moves nothing.
TEST_F(NavDragTest, LeavingTheListOrEscapeTakesTheLineAwayBeforeTheRelease) {
    show_list();
    const ChannelLayout before = layout();
    const QRectF from = bounds("ch-5"), onto = bounds("ch-8");
    // away is also right of the list, over the root element, which is not a drop target.
    const QPointF over(onto.center().x(), onto.top() + 24), away(390, 290);
    struct Case {
        const char* name;
        std::function<void()> step;
        bool dragging;
        QPointF release;
    };
    // Off the list the drag goes on and the release falls on nothing. After Escape the release
    // falls on "мемы", where a drag still alive would have moved the channel.
    const Case cases[] = {
        {"off the list", [&] { tt::move_to(*window, away, Qt::LeftButton); }, true, away},
        {"Escape", [&] { tt::key(*window, Qt::Key_Escape); }, false, over},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tt::press_at(*window, from.center());
        tt::move_to(*window, from.center() + QPointF(0, 6), Qt::LeftButton);
        tt::move_to(*window, over, Qt::LeftButton);
        settle();
        ASSERT_TRUE(shown("line"));
        c.step();
        settle();
        EXPECT_EQ(window->dragging(), c.dragging);
        EXPECT_FALSE(shown("line"));
        // Either form will do: the drag may be over, or still running without a target.
        EXPECT_TRUE(!app->servers.nav_drop || !app->servers.nav_drop->position);
        tt::release_at(*window, c.release);
        settle();
        EXPECT_FALSE(app->servers.nav_drop);
        // Both cases use the same window and the same rectangles, so the first must leave the
        // order as it was for the second to hold.
        EXPECT_EQ(layout(), before);
    }
}

TEST_F(NavDragTest, EndZoneTakesACategoryToTheEnd) {
    show_list();
    const QRectF head = bounds("cat-10"), end = bounds("nav-dnd-end");
    tt::press_at(*window, head.center());
    tt::move_to(*window, head.center() + QPointF(0, 6), Qt::LeftButton);
    tt::move_to(*window, end.center(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(app->servers.nav_drop && app->servers.nav_drop->position);
    EXPECT_EQ(*app->servers.nav_drop->position, DropTarget(drop::CategoriesEnd{}));
    // The hovered reference keeps the zone's fixed id and its category flag, next to the position
    // worked out from them.
    EXPECT_EQ(app->servers.nav_drop->hovered, (NavDragRef{kNavEndZoneTarget, true}));
    tt::release_at(*window, end.center());
    settle();
    // Category 10 takes its channels 7 and 8 along. Channel 5, outside any category, stays in
    // front.
    EXPECT_EQ(layout(), (ChannelLayout{{std::nullopt, {5}}, {11, {9}}, {10, {7, 8}}}));
}

TEST_F(NavDragTest, WithoutTheRightToManageChannelsADropChangesNothing) {
    // Makes the user an ordinary member: someone else owns the server, and both sets of
    // permissions are lowered to match.
    app->servers.servers.front().owner = "100000000000000002";
    app->servers.servers.front().members = {Member{.tid = "100000000000000001", .login = "demo"}};
    app->servers.servers.front().my_perms = 0x180;
    app->servers.servers.front().base_perms = 0x180;
    const ChannelLayout before = layout();
    const NavDragItem item{1, 5, std::make_shared<std::string>("x"), false, false};
    begin_nav_drag(*app, item);
    // Calls the handlers directly, without a window. The pointer at y = 30 is in the lower half of
    // a 32 px row, which gives a place after channel 8.
    on_channel_drag_move(*app, item, 1, 8, false, {10, 30}, {0, 0, 100, 32});
    // The target is set even without the right; the refusal comes only at the drop.
    ASSERT_TRUE(app->servers.nav_drop->position);
    on_channel_drop(*app, item);
    EXPECT_EQ(layout(), before);
    // A refused drop still ends the drag.
    EXPECT_FALSE(app->servers.nav_drop);
}

// Goes through the drag state by direct calls, in one sequence: each step starts from what the
// last one left.
TEST_F(NavDragTest, DragStateRules) {
    const NavDragItem item{1, 5, std::make_shared<std::string>("x"), false, false};
    begin_nav_drag(*app, item);
    on_channel_drag_move(*app, item, 1, 8, false, {10, 30}, {0, 0, 100, 32});
    ASSERT_TRUE(app->servers.nav_drop->position);
    // Leaving the hovered target keeps the drag but no target.
    on_channel_drag_move(*app, item, 1, 8, false, {10, 40}, {0, 0, 100, 32});
    // y = 40 is below the row's bottom edge at 32, so the target goes, while nav_drop itself stays
    // and can still be read.
    EXPECT_FALSE(app->servers.nav_drop->position);
    EXPECT_FALSE(app->servers.nav_drop->hovered);
    // A drag of another server's list is not this one's.
    on_channel_drag_move(*app, item, 2, 8, false, {10, 30}, {0, 0, 100, 32});
    // The pointer is back inside the row, but the row belongs to server 2 and the dragged item to
    // server 1, so the move sets nothing.
    EXPECT_FALSE(app->servers.nav_drop->position);
    // A new drag forgets the last one's target.
    on_channel_drag_move(*app, item, 1, 8, false, {10, 30}, {0, 0, 100, 32});
    // Makes sure there is a target to forget; without it the check after the new drag would prove
    // nothing.
    ASSERT_TRUE(app->servers.nav_drop->position);
    begin_nav_drag(*app, item);
    EXPECT_FALSE(app->servers.nav_drop->position);
    // A drop of another item than the recorded one sends and moves nothing.
    on_channel_drag_move(*app, item, 1, 8, false, {10, 30}, {0, 0, 100, 32});
    const ChannelLayout before = layout();
    // Channel 5 is the recorded item and a valid target is set, so a drop that skipped the
    // comparison would have moved something. The mismatch still clears the drag.
    on_channel_drop(*app, NavDragItem{1, 7, nullptr, false, false});
    EXPECT_EQ(layout(), before);
    EXPECT_FALSE(app->servers.nav_drop);
}

TEST_F(NavDragTest, ADragStartsWhenTheViewIsGone) {
    std::weak_ptr<AppView> gone = app;
    // The weak pointer is taken first, because app is null from here on.
    app.reset();
    const auto name = std::make_shared<const std::string>("общий");
    // With no view to reach, the chip has to be built from the item alone.
    const ui::NavDragView chip = ui::start_nav_drag(gone, NavDragItem{1, 7, name, false, true});
    EXPECT_EQ(chip.item.id, 7);
    EXPECT_TRUE(chip.item.is_voice);
    // Comparing the pointers, not the text, shows that both items hold the same string object.
    EXPECT_EQ(chip.item.name.get(), name.get()) << "the name is shared, not copied";
}

}  // namespace
}  // namespace tamvex::testing
