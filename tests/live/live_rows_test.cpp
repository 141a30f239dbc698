// The live suite, where the user meets a message row every minute: the tips of its hover bar's
// buttons, and its menu, which goes as soon as the row moves from under it (a message arriving at
// the foot, a wheel turn) and stays while an older page comes in above.
#include "frame_watch.h"
#include "live_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace live;

namespace demo = vdrm_test::demo;

// The rules channel open at its foot, the pointer parked.
void open_rules(Live& l) {
    ASSERT_TRUE(l.sign_in()) << l.picture().dump();
    ASSERT_TRUE(l.open_lounge()) << l.picture().dump();
    l.click_text(demo::kRulesName);
    l.park_pointer();
    ASSERT_TRUE(
        l.wait([](const Picture& p) { return p.shown(demo::kRule + std::to_string(demo::kRuleCount)); },
               steady_ms(), kContent + kSlack))
        << l.picture().dump();
}

// The message id in a message text's element id ("msgsel-<id>-<block>").
std::string message_id_of(const Item& text) {
    const std::string rest = text.id.substr(std::string_view("msgsel-").size());
    return rest.substr(0, rest.find('-'));
}

bool menu_drawn(const Picture& p) {
    return p.text("Переслать") != nullptr;
}

// Where a message's text stands in a frame; none when the frame does not draw it.
std::optional<QRectF> box_of(const Picture& p, const std::string& id) {
    const Item* i = p.id(id, 't');
    return i ? std::optional<QRectF>(i->box) : std::nullopt;
}

bool same_place(const std::optional<QRectF>& a, const QRectF& b) {
    return a && std::abs(a->x() - b.x()) <= 0.5 && std::abs(a->y() - b.y()) <= 0.5;
}

}  // namespace

// Resting on each button of a message's hover bar shows its tip, just under (or over) the button
// and centred on it; moving on to the next replaces it, and leaving the bar takes it away.
TEST(LiveRows, TheHoverBarsButtonsShowTheirTips) {
    Live l;
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    open_rules(l);
    if (HasFatalFailure()) return;
    // The demo user's own rule: every button of the bar is there.
    const Item* rule = l.picture().lowest_message();
    ASSERT_NE(rule, nullptr) << l.picture().dump();
    const std::string id = message_id_of(*rule);
    l.x.move(l.on_screen(rule->box));
    ASSERT_TRUE(l.wait([&id](const Picture& p) { return p.shown_id("act-react-" + id); }, steady_ms(), 1000))
        << "the hover bar never showed\n"
        << l.picture().dump();
    const struct {
        const char* button;
        const char* tip;
    } buttons[] = {{"act-react-", "Реакция"},
                   {"act-reply-", "Ответить"},
                   {"act-edit-", "Редактировать (↑ в пустом поле)"},
                   {"act-del-", "Удалить (Shift — без подтверждения)"},
                   {"act-more-", "Ещё"}};
    std::string before;
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.tip);
        l.drain();
        const Item* icon = l.picture().id(b.button + id);
        ASSERT_NE(icon, nullptr) << "no " << b.button << id << " drawn";
        const QRectF at = icon->box;
        l.x.move(l.on_screen(at));
        const auto took = l.wait([&b](const Picture& p) { return p.tooltip() && p.tooltip()->text == b.tip; },
                                 steady_ms(), kTooltip + kSlack);
        ASSERT_TRUE(took) << "the tip never showed; "
                          << (l.picture().tooltip() ? "\"" + l.picture().tooltip()->text + "\" shows"
                                                    : "none shows");
        EXPECT_GE(*took, kTooltip - 50) << "the tip came before the pointer rested";
        const Picture& p = l.picture();
        if (!before.empty()) { EXPECT_EQ(p.text(before), nullptr) << "the last button's tip is still drawn"; }
        const QRectF tip = p.tooltip()->box;
        EXPECT_NEAR(tip.center().x(), at.center().x(), 2) << "the tip is not centred on its button";
        const double below = tip.top() - at.bottom(), above = at.top() - tip.bottom();
        EXPECT_TRUE((below > 6 && below < 30) || (above > 6 && above < 30))
            << "the tip stands at " << tip.y() << ", the button's icon at " << at.y();
        before = b.tip;
    }
    l.park_pointer();
    EXPECT_TRUE(l.wait([](const Picture& p) { return !p.tooltip_drawn(); }, steady_ms(), kSlack))
        << "the tip stayed after the pointer left";
}

// A message's menu stands by its row. A message arriving at the foot moves the row and every frame
// still draws the menu, which goes along; a wheel turn moves the row and no frame drawn with the
// row moved draws the menu; an older page coming in above leaves the row where it is, and every
// frame keeps the menu.
TEST(LiveRows, AMessagesMenuStaysForAnArrivalAndAnOlderPageAndGoesOnAWheel) {
    Live l;
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    open_rules(l);
    if (HasFatalFailure()) return;
    // Opens the menu of a message's text; the text's id and where it stood.
    using Row = std::optional<std::pair<std::string, QRectF>>;
    const auto open_menu = [&l](const Item& text) -> Row {
        const std::pair<std::string, QRectF> row{text.id, text.box};
        if (!l.open_message_menu(text)) return std::nullopt;
        return row;
    };
    // Every frame until the row has moved and the menu has gone; a frame that draws both is a fault.
    const auto goes = [&l](const std::pair<std::string, QRectF>& row, double within) {
        auto watch = std::make_shared<FrameWatch>();
        const auto done = l.wait(
            [&, watch](const Picture& p) {
                watch->look(p, [&](const Picture& p) -> std::string {
                    if (menu_drawn(p) && !same_place(box_of(p, row.first), row.second))
                        return "the menu drawn with its row moved";
                    return {};
                });
                return !menu_drawn(p) && !same_place(box_of(p, row.first), row.second);
            },
            steady_ms(), within);
        EXPECT_TRUE(done) << (menu_drawn(l.picture()) ? "the menu stayed" : "the row never moved") << "\n"
                          << l.picture().dump();
        watch->report();
        EXPECT_GT(watch->seen, 0u);
    };
    // The menu of the lowest message in view, the window at rest first.
    const auto open_lowest_menu = [&l, &open_menu] {
        l.wait([](const Picture&) { return true; }, steady_ms(), 0, 200);
        const Item* lowest = l.picture().lowest_message();
        return lowest ? open_menu(*lowest) : std::nullopt;
    };
    {
        SCOPED_TRACE("a message arrives at the foot");
        const Row row = open_lowest_menu();
        ASSERT_TRUE(row) << "the menu never showed\n" << l.picture().dump();
        const std::string text = "новое сообщение от алисы";
        auto watch = std::make_shared<FrameWatch>();
        l.post_as("100000000000000002", demo::kRules, text);
        const auto done = l.wait(
            [&, watch](const Picture& p) {
                watch->look(p, [](const Picture& p) -> std::string {
                    return menu_drawn(p) ? std::string() : "a frame without the menu";
                });
                return p.shown(text) && !same_place(box_of(p, row->first), row->second);
            },
            steady_ms(), kRow + kSlack);
        EXPECT_TRUE(done) << "the message never came in under the menu\n" << l.picture().dump();
        watch->report();
        EXPECT_GT(watch->seen, 0u);
        EXPECT_TRUE(menu_drawn(l.picture())) << l.picture().dump();
        l.x.key("Escape");
        EXPECT_TRUE(l.wait([](const Picture& p) { return !menu_drawn(p); }, steady_ms(), kContent + kSlack));
    }
    {
        SCOPED_TRACE("a wheel turn");
        const Row row = open_lowest_menu();
        ASSERT_TRUE(row) << "the menu never showed\n" << l.picture().dump();
        // Over a row well above the menu.
        const Item* higher = l.picture().text(demo::kRule + std::to_string(demo::kRuleCount - 8));
        ASSERT_NE(higher, nullptr) << l.picture().dump();
        l.x.wheel(l.on_screen(higher->box), -3);
        goes(*row, kContent + kSlack);
    }
    {
        SCOPED_TRACE("an older page comes in above");
        // The next page is held at the server until the menu is open.
        vdrm_test::Fault hold;
        hold.hold = "older";
        hold.times = 1;
        const std::string path = std::string(vdrm_test::kApi) + "/channels/" + std::to_string(demo::kRules);
        l.server.inject_fault("GET", path + "/messages", hold);
        const std::string first = demo::kRule + std::to_string(demo::kRuleCount - 49);
        for (int i = 0; i < 8 && !l.picture().shown(first); ++i) {
            l.drain();
            const Item* m = l.picture().lowest_message();
            ASSERT_NE(m, nullptr);
            l.x.wheel(l.on_screen(m->box), -15);
            l.wait([](const Picture&) { return true; }, steady_ms(), 0, 100);
        }
        l.park_pointer();
        ASSERT_TRUE(l.wait([&first](const Picture& p) { return p.shown(first) && p.shown_id("older-pill"); },
                           steady_ms(), kContent + kSlack))
            << "the list's top with the page asked for never showed\n"
            << l.picture().dump();
        const Item* pressed = l.picture().text(demo::kRule + std::to_string(demo::kRuleCount - 46));
        ASSERT_NE(pressed, nullptr) << l.picture().dump();
        const Row row = open_menu(*pressed);
        ASSERT_TRUE(row) << "the menu never showed\n" << l.picture().dump();
        auto watch = std::make_shared<FrameWatch>();
        l.server.release("older");
        const auto done = l.wait(
            [&, watch](const Picture& p) {
                watch->look(p, [&](const Picture& p) -> std::string {
                    if (!menu_drawn(p)) return "the menu is gone";
                    if (!same_place(box_of(p, row->first), row->second)) return "the row moved";
                    return {};
                });
                return !p.id("older-pill");
            },
            steady_ms(), kContent + kSlack);
        EXPECT_TRUE(done) << "the older page never came in\n" << l.picture().dump();
        watch->report();
        EXPECT_GT(watch->seen, 0u);
        EXPECT_TRUE(menu_drawn(l.picture()));
        bool asked = false;
        for (const auto& r : l.server.requests_to(path + "/messages"))
            asked = asked || r.target.find("before=") != std::string::npos;
        EXPECT_TRUE(asked) << "no older page was asked for";
    }
}
