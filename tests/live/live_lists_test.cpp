// The live suite, where the pointer meets the lists: tooltips on rows of the virtual lists, a
// selection dragged across messages and copied, files dragged in from outside, and the partial
// repaint after fast pointer moves held against a whole repaint of the same window.
#include "live_harness.h"
#include "server/model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>

namespace {

using namespace live;
using namespace std::chrono_literals;

namespace demo = vdrm_test::demo;

// With TAMVEX_LIVE_PIXELS naming a folder, pixels read off the screen are kept there as pictures.
void keep_pixels(const std::string& name, QSize size, const std::vector<std::uint32_t>& px) {
    const char* dir = std::getenv("TAMVEX_LIVE_PIXELS");
    if (!dir || !*dir) return;
    std::ofstream out(std::string(dir) + "/" + name + ".ppm", std::ios::binary);
    out << "P6\n" << size.width() << " " << size.height() << "\n255\n";
    for (std::uint32_t v : px) out << char(v >> 16) << char(v >> 8) << char(v);
}

// The screen's pixels of the client's window as they stand, and after the client repainted all of
// it: a resize by one pixel and back makes it paint every pixel again.
struct Repaint {
    std::vector<std::uint32_t> before, after;
    int width = 0;
    // Native inputs draw themselves (a caret blinks in a focused one): only the canvas is compared.
    std::vector<QRect> inputs;
    bool counted(std::size_t i) const {
        const QPoint p(int(i % width), int(i / width));
        return std::none_of(inputs.begin(), inputs.end(), [&](const QRect& r) { return r.contains(p); });
    }
    int differing() const {
        if (before.size() != after.size()) return -1;
        int n = 0;
        for (std::size_t i = 0; i < before.size(); ++i) n += before[i] != after[i] && counted(i);
        return n;
    }
    // Where they differ, for the failure message.
    QRect where() const {
        QRect r;
        for (std::size_t i = 0; i < before.size() && i < after.size(); ++i)
            if (before[i] != after[i] && counted(i)) r |= QRect(int(i % width), int(i / width), 1, 1);
        return r;
    }
};

Repaint against_whole_repaint(Live& l) {
    l.wait([](const Picture&) { return true; }, steady_ms(), 0, 300);
    const QRect win(l.picture().origin, l.picture().size);
    Repaint r;
    r.width = win.width();
    for (const Item& i : l.picture().items)
        if (i.kind == 'i') r.inputs.push_back(i.box.toAlignedRect());
    r.before = l.x.pixels(win);
    const unsigned long id = l.client_window();
    l.x.resize(id, l.picture().size + QSize(1, 0));
    l.wait([&](const Picture& p) { return p.size == win.size() + QSize(1, 0); }, steady_ms(), 1000, 100);
    l.x.resize(id, win.size());
    l.wait([&](const Picture& p) { return p.size == win.size(); }, steady_ms(), 1000, 300);
    r.after = l.x.pixels(win);
    static int n = 0;
    ++n;
    keep_pixels(std::to_string(n) + "-before", win.size(), r.before);
    keep_pixels(std::to_string(n) + "-after", win.size(), r.after);
    return r;
}

}  // namespace

TEST(LiveLists, TooltipsSelectionDropsAndRepaintsWhereThePointerMeetsTheLists) {
    Live l;
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    ASSERT_TRUE(l.sign_in()) << l.picture().dump();
    ASSERT_TRUE(l.open_lounge()) << l.picture().dump();
    l.click_text(demo::kGeneralName);
    l.park_pointer();
    ASSERT_TRUE(l.wait([](const Picture& p) { return p.shown(demo::kHello) && p.shown(demo::kSunset); },
                       steady_ms(), kContent + kSlack));

    // A tooltip on a rail tile (the server's name) and on a channel row (its topic's first line).
    for (const auto& [over_id, over_text, tip] :
         {std::tuple{"rail-2", "", demo::kGamesName}, {"", demo::kGeneralName, demo::kGeneralTopic}}) {
        SCOPED_TRACE(tip);
        l.drain();
        const Item* at = *over_id ? l.picture().id(over_id) : l.picture().text(over_text);
        ASSERT_NE(at, nullptr);
        l.x.move(l.on_screen(at->box));
        EXPECT_TRUE(l.wait([tip](const Picture& p) { return p.tooltip() && p.tooltip()->text == tip; },
                           steady_ms(), kTooltip + kSlack))
            << l.picture().dump();
        keep_pixels(std::string("tooltip-") + tip, l.picture().size,
                    l.x.pixels(QRect(l.picture().origin, l.picture().size)));
        l.park_pointer();
        EXPECT_TRUE(l.wait([](const Picture& p) { return !p.tooltip_drawn(); }, steady_ms(), kSlack));
    }
    {
        SCOPED_TRACE("a selection dragged across three messages, copied with Ctrl+C");
        l.drain();
        const Item* first = l.picture().text(demo::kHello);
        const Item* third = l.picture().text(demo::kWelcome);
        ASSERT_TRUE(first && third);
        const QPoint from =
            l.picture().origin + QPoint(int(first->box.left()) + 1, int(first->box.center().y()));
        const QPoint to =
            l.picture().origin + QPoint(int(third->box.right()) - 1, int(third->box.center().y()));
        l.x.move(from);
        std::this_thread::sleep_for(30ms);
        l.x.button(1, true);
        for (int i = 1; i <= 10; ++i) {
            l.x.move(from + (to - from) * i / 10);
            std::this_thread::sleep_for(15ms);
        }
        l.x.button(1, false);
        l.wait([](const Picture&) { return true; }, steady_ms(), 0, 200);
        // The copy is seen once the clipboard holds another text than before the key.
        const std::optional<std::string> before = l.x.clipboard_text();
        l.x.key("c", true);
        std::optional<std::string> copied = before;
        for (const double end = steady_ms() + 5000; copied == before && steady_ms() < end;) {
            std::this_thread::sleep_for(20ms);
            copied = l.x.clipboard_text();
        }
        ASSERT_TRUE(copied.has_value() && copied != before) << "nothing new on the clipboard";
        const auto at = [&](std::string_view t) { return copied->find(t); };
        EXPECT_TRUE(copied->starts_with(demo::kHello)) << *copied;
        EXPECT_TRUE(copied->ends_with(demo::kWelcome)) << *copied;
        EXPECT_NE(at(demo::kHelloAlice), std::string::npos) << *copied;
        EXPECT_LT(at(demo::kHelloAlice), at(demo::kWelcome)) << *copied;
        EXPECT_EQ(at(demo::kSunset), std::string::npos) << *copied;
        // A click ends the selection: on another message than the one its press began on, as a
        // second press there within the double-click time (the client's, counted when it handles
        // the presses, so a busy machine's stall shortens it) reacts to that message.
        l.click_text(demo::kHelloAlice);
        l.park_pointer();
    }
    {
        SCOPED_TRACE("a file dragged in over the member list and dropped on the chat");
        const std::filesystem::path file = l.work() / "заметка.txt";
        std::ofstream(file) << "строка для живого теста\n";
        l.drain();
        const Item* member = nullptr;
        for (const Item& i : l.picture().items)
            if (i.kind == 't' && i.text == demo::kAliceName && i.box.x() > l.picture().size.width() - 260)
                member = &i;
        const Item* msg = l.picture().text(demo::kHelloAlice);
        ASSERT_TRUE(member && msg) << l.picture().dump();
        const QPoint over_member = l.on_screen(member->box), over_chat = l.on_screen(msg->box);
        const XInput::Dragged d = l.x.drag_files(
            l.client_window(), {over_member, over_member + QPoint(0, 20), over_chat}, {file.string()});
        ASSERT_EQ(d.accepted.size(), 3u);
        EXPECT_FALSE(d.accepted[0]) << "the member list takes no files";
        EXPECT_TRUE(d.accepted[2]) << "the chat refused the drop (the drag entered over the member list)";
        EXPECT_TRUE(d.dropped);
        EXPECT_TRUE(l.wait([](const Picture& p) { return p.shown("заметка.txt", true); }, steady_ms(), 3000))
            << l.picture().dump();
        EXPECT_FALSE(l.server.requests_to(std::string(vdrm_test::kApi) + "/upload").empty());
    }
    {
        SCOPED_TRACE("hover after a wheel step, and with the pointer resting on the composer");
        l.click_text(demo::kRulesName);
        l.park_pointer();
        ASSERT_TRUE(
            l.wait([](const Picture& p) { return p.shown(demo::kRule + std::to_string(demo::kRuleCount)); },
                   steady_ms(), 1000))
            << l.picture().dump();
        const auto hover_bar = [](const Picture& p) -> std::string {
            for (const Item& i : p.items)
                if (i.id.starts_with("act-react-") && i.opacity >= 0.999) return i.id;
            return {};
        };
        const Item* rule = l.picture().text(demo::kRule + std::to_string(demo::kRuleCount - 5));
        ASSERT_NE(rule, nullptr);
        const QPoint at = l.on_screen(rule->box);
        l.x.move(at);
        ASSERT_TRUE(l.wait([&](const Picture& p) { return !hover_bar(p).empty(); }, steady_ms(), 1000))
            << l.picture().dump();
        const std::string before = hover_bar(l.picture());
        l.x.wheel(at, -3);
        EXPECT_TRUE(l.wait([&](const Picture& p) { return !hover_bar(p).empty() && hover_bar(p) != before; },
                           steady_ms(), 1000))
            << "no row under the pointer shows its actions after the wheel step";
        l.drain();
        const Item* composer = nullptr;
        for (const Item& i : l.picture().items)
            if (i.kind == 'i' && (!composer || i.box.y() > composer->box.y())) composer = &i;
        ASSERT_NE(composer, nullptr);
        // From the row straight onto the input, as a hand moves: the canvas hears no move between.
        l.x.move(l.on_screen(composer->box));
        EXPECT_TRUE(l.wait([&](const Picture& p) { return hover_bar(p).empty(); }, steady_ms(), 1000))
            << "a row keeps its actions while the pointer rests on the composer";
        l.click_text(demo::kGeneralName);
        l.park_pointer();
        // The channel opens at its newest messages: its oldest sits at the top edge, where a date
        // line (in the hour after midnight) leaves a sliver of it. The channel's title tells a lost
        // click from a slow switch, the last frame's age a window that never came to rest.
        ASSERT_TRUE(l.wait([](const Picture& p) { return p.shown(demo::kSunset); }, steady_ms(), 1000))
            << "last frame " << steady_ms() - l.picture().ms << " ms ago\n"
            << l.picture().dump();
    }
    {
        SCOPED_TRACE("a flick across the rail at 5 ms a step, held against a whole repaint");
        // Another server gets an unread message: the bar beside its tile grows under the pointer,
        // a hover look that lays the rail out again.
        vdrm_test::Json event;
        l.server.with_model([&](vdrm_test::Model& m) {
            const vdrm_test::Json b = m.user_brief("100000000000000002");
            vdrm_test::Json msg{{"id", m.next_message_id++},
                                {"channel_id", demo::kLobby},
                                {"author", "100000000000000002"},
                                {"login", b["login"]},
                                {"display", b["display"]},
                                {"avatar", b["avatar"]},
                                {"content", "рейд в девять"},
                                {"attachments", vdrm_test::Json::array()},
                                {"created_at", 0}};
            m.messages[demo::kLobby].push_back(msg);
            event = vdrm_test::Json{{"t", "message_new"}, {"message", msg}, {"server_id", demo::kGames}};
        });
        l.server.hub().broadcast(event);
        l.park_pointer();
        l.wait([](const Picture&) { return true; }, steady_ms(), 0, 300);
        const Item* home = l.picture().id("rail-0");
        const Item* add = l.picture().id("rail-add");
        ASSERT_TRUE(home && add);
        const QPoint top = l.on_screen(home->box) - QPoint(0, 20),
                     bottom = l.on_screen(add->box) + QPoint(0, 40);
        for (int round = 0; round < 4; ++round) {
            const QPoint a = round % 2 ? bottom : top, b = round % 2 ? top : bottom;
            for (int i = 0; i <= 12; ++i) {
                l.x.move(a + (b - a) * i / 12 + QPoint(i % 2 ? 3 : -3, 0));
                std::this_thread::sleep_for(5ms);
            }
            // Off the rail to the right, the pointer rests over the channel list's header.
            l.x.move(l.picture().origin + QPoint(140, 14));
            const Repaint r = against_whole_repaint(l);
            EXPECT_EQ(r.differing(), 0)
                << "round " << round << ": the window drew stale looks at " << r.where().x() << ","
                << r.where().y() << " " << r.where().width() << "x" << r.where().height();
        }
    }
    {
        SCOPED_TRACE("the settings window closed by Escape with the composer focused");
        l.drain();
        const Item* composer = nullptr;
        for (const Item& i : l.picture().items)
            if (i.kind == 'i' && (!composer || i.box.y() > composer->box.y())) composer = &i;
        ASSERT_NE(composer, nullptr);
        l.click(*composer);
        l.park_pointer();
        l.click_id("u-gear");
        l.park_pointer();
        ASSERT_TRUE(l.wait([](const Picture& p) { return p.shown("Настройки"); }, steady_ms(), 1000));
        l.x.key("Escape");
        ASSERT_TRUE(l.wait([](const Picture& p) { return p.gone("Настройки"); }, steady_ms(), 1000));
        const Repaint r = against_whole_repaint(l);
        EXPECT_EQ(r.differing(), 0) << "the window drew stale looks at " << r.where().x() << ","
                                    << r.where().y() << " " << r.where().width() << "x" << r.where().height();
    }
    // A focused input's caret blinks: the window rests once the focus left it.
    l.click_text(demo::kHello);
    l.park_pointer();
    l.wait([](const Picture&) { return true; }, steady_ms(), 0, 500);
    EXPECT_EQ(l.frames_during(3000), 0u)
        << "the window at rest drew frames, the last at " << l.picture().area.x() << ","
        << l.picture().area.y() << " " << l.picture().area.width() << "x" << l.picture().area.height() << "\n"
        << l.picture().dump();
}

// A member's menu open while a member listed above them leaves the server: the list closes up
// under the menu, which stays open and goes up with its member's row instead of closing or
// standing by the next member.
TEST(LiveLists, AMembersMenuGoesWithItsRowWhenTheListClosesUpAboveIt) {
    Live l;
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    ASSERT_TRUE(l.open_general()) << l.picture().dump();
    ASSERT_TRUE(l.wait([](const Picture& p) { return p.id("mem-100000000000000004"); }, steady_ms(),
                       kContent + kSlack))
        << l.picture().dump();
    // The menu's panel: every item drawn under its element. The offline members are drawn dimmed.
    const auto menu_box = [](const Picture& p) {
        QRectF box;
        for (const Item& i : p.items)
            if (i.id.starts_with("ctx-") && i.opacity > 0.99) box |= i.box;
        return box;
    };
    const QRectF row_was = l.picture().id("mem-100000000000000004")->box;
    l.click(*l.picture().id("mem-100000000000000004"), 3);
    ASSERT_TRUE(l.wait([&](const Picture& p) { return !menu_box(p).isEmpty(); }, steady_ms(), kMenu + kSlack))
        << l.picture().dump();
    const QRectF menu_was = menu_box(l.picture());
    nlohmann::ordered_json members;
    l.server.with_model([&](vdrm_test::Model& m) {
        for (const auto& srv : m.servers)
            if (srv["id"] == demo::kLounge)
                for (const auto& mem : srv["members"])
                    if (mem["tid"] != "100000000000000003") members.push_back(mem);
    });
    l.server.hub().broadcast({{"t", "members_updated"}, {"server_id", demo::kLounge}, {"members", members}});
    ASSERT_TRUE(l.wait(
        [&](const Picture& p) {
            const Item* row = p.id("mem-100000000000000004");
            return row && row->box.top() < row_was.top() - 0.5 && !p.id("mem-100000000000000003");
        },
        steady_ms(), kContent + kSlack))
        << l.picture().dump();
    const double dy = l.picture().id("mem-100000000000000004")->box.top() - row_was.top();
    const QRectF menu = menu_box(l.picture());
    ASSERT_FALSE(menu.isEmpty()) << "the menu closed";
    // Up with it, as far as the window's margin lets it: the tall menu opened near the window's
    // foot stood pushed up off it.
    EXPECT_LT(menu.top(), menu_was.top() - 0.5);
    EXPECT_GE(menu.top(), menu_was.top() + dy - 0.5);
    EXPECT_NEAR(menu.left(), menu_was.left(), 0.5);
}
