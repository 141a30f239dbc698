// The live suite, where the user meets the seams between parts of the window every minute: Tab's
// ring crossing the title bar into the composer and coming back when a layer over it closes, the
// emoji picker standing over a composer that grows under it in the smallest window, a toast clear of
// the reply and edit bars and of the open picker, a menu placed at a spot closing when the window
// is resized, and a selection's steps and a menu's close painting only what they change.
#include "frame_watch.h"
#include "live_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace live;

namespace demo = vdrm_test::demo;

// Signed in, the demo's server and its general channel open, the pointer parked.
void open_general(Live& l) {
    ASSERT_TRUE(l.open_general()) << l.picture().dump();
}

// Where the keys are as the window shows it: the button the ring is drawn on, or the editor that
// has the keys.
struct Stop {
    std::string id;  // the ringed element's; empty for an editor
    QRectF box;
    bool editor = false;
    bool operator==(const Stop&) const = default;
    std::string name() const {
        std::ostringstream out;
        out << (editor ? "editor" : id) << "@" << box.x() << "," << box.y();
        return out.str();
    }
};

std::optional<Stop> stop_of(const Picture& p) {
    if (const Item* r = p.ring()) return Stop{r->id, r->box, false};
    if (const Item* e = p.focused_editor()) return Stop{{}, e->box, true};
    return std::nullopt;
}

// The same stop, though a list scrolling it into view may still move the ring's box.
bool same_stop(const std::optional<Stop>& a, const std::optional<Stop>& b) {
    if (!a || !b) return !a && !b;
    return a->editor == b->editor && a->id == b->id && (!a->editor || a->box == b->box);
}

// Presses Tab and waits until the window draws the keys somewhere else than `from`.
std::optional<Stop> tab_from(Live& l, const std::optional<Stop>& from) {
    l.x.key("Tab");
    if (!l.wait([&from](const Picture& p) { return !same_stop(stop_of(p), from); }, steady_ms(), kSlack, 0))
        return {};
    return stop_of(l.picture());
}

// Tabs on until the ring is drawn on an element whose id starts with `id`: its stop, or none when
// a round of the window's stops never came to one.
std::optional<Stop> tab_to(Live& l, std::string_view id) {
    l.drain();
    std::optional<Stop> at = stop_of(l.picture());
    for (int i = 0; i < 150; ++i) {
        if (at && !at->editor && at->id.starts_with(id)) return at;
        at = tab_from(l, at);
        if (!at) return {};
    }
    return {};
}

}  // namespace

// From the composer, Tab goes round the window's stops: the title bar's three buttons one after
// the other with the ring drawn on each, and on into the composer, which takes the keys with no
// ring of its own. A layer opened by Enter on a ringed button, whose own stops Tab then went
// through, gives the ring back to that button when it closes, by its own button or by Escape.
TEST(LiveSeams, TabsRingCrossesTheTitleBarIntoTheComposerAndComesBackAfterALayer) {
    Live l;
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    open_general(l);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(l.focus_composer());
    l.park_pointer();
    l.drain();
    const std::optional<Stop> composer = stop_of(l.picture());
    ASSERT_TRUE(composer && composer->editor);

    std::vector<Stop> round;
    std::optional<Stop> at = composer;
    for (int i = 0; i < 150; ++i) {
        at = tab_from(l, at);
        ASSERT_TRUE(at) << "Tab drew the keys nowhere new after "
                        << (round.empty() ? std::string("the composer") : round.back().name());
        if (at->editor) break;
        round.push_back(*at);
    }
    std::vector<std::string> ids;
    for (const Stop& s : round) ids.push_back(s.id);
    const std::string seen = ::testing::PrintToString(ids);
    ASSERT_TRUE(at && at->editor) << "Tab never came back to the composer: " << seen;
    EXPECT_EQ(at->box, composer->box) << "the keys came to another editor than the composer";
    EXPECT_EQ(l.picture().ring(), nullptr) << "the composer reached by Tab has a ring drawn as well";
    const std::vector<std::string> title_bar{"tb-min", "tb-max", "tb-close"};
    EXPECT_NE(std::search(ids.begin(), ids.end(), title_bar.begin(), title_bar.end()), ids.end())
        << "the title bar's buttons are not one after the other in " << seen;
    // The ring is on the screen too: the strip it takes left of the close button changes when Tab
    // takes it on.
    const auto strip = [&l](const Stop& s) {
        return l.x.pixels(QRectF(s.box.left(), s.box.top() + 4, 2, s.box.height() - 8)
                              .translated(l.picture().origin)
                              .toAlignedRect());
    };
    const auto close = std::find(ids.begin(), ids.end(), "tb-close");
    if (close != ids.end() && close + 1 != ids.end()) {
        const Stop& ringed = round[std::size_t(close - ids.begin())];
        std::optional<Stop> was = stop_of(l.picture());
        while (was && was->id != "tb-close") was = tab_from(l, was);
        ASSERT_TRUE(was);
        l.wait([](const Picture&) { return true; }, steady_ms(), 0, 100);
        const std::vector<std::uint32_t> with = strip(ringed);
        ASSERT_TRUE(tab_from(l, was));
        l.wait([](const Picture&) { return true; }, steady_ms(), 0, 100);
        const std::vector<std::uint32_t> without = strip(ringed);
        ASSERT_EQ(with.size(), without.size());
        std::size_t changed = 0;
        for (std::size_t i = 0; i < with.size(); ++i) changed += with[i] != without[i];
        EXPECT_GT(changed, with.size() / 2) << "the close button's ring is not on the screen";
    }

    // The stop Tab reaches after `id` in the round.
    const auto after = [&round, &ids](std::string_view id) -> std::string {
        const auto at =
            std::find_if(ids.begin(), ids.end(), [id](const std::string& s) { return s.starts_with(id); });
        return at != ids.end() && at + 1 != ids.end() ? *(at + 1) : std::string();
    };
    struct Case {
        const char* name;
        const char* opener;     // the id the ring is on when Enter opens the layer
        std::string drawn;      // a text the layer draws, or
        bool by_id;             // the id of an element it draws
        const char* inside;     // a stop of the layer Tab takes the ring to
        const char* close_key;  // the key that closes it from there
    };
    const Case cases[] = {
        {"the bug report dialog, closed by its cancel button", "bug-report", "Сообщить о баге", false,
         "pr-cancel", "Return"},
        {"the lightbox, closed by Escape", "img", "lb-img", true, "lb-", "Escape"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Stop> opener = tab_to(l, c.opener);
        ASSERT_TRUE(opener) << "Tab never reached " << c.opener;
        const auto open = [&c](const Picture& p) { return c.by_id ? p.shown_id(c.drawn) : p.shown(c.drawn); };
        const auto gone = [&c](const Picture& p) { return !(c.by_id ? p.id(c.drawn) : p.text(c.drawn)); };
        l.x.key("Return");
        ASSERT_TRUE(l.wait(open, steady_ms(), kPage + kSlack)) << l.picture().dump();
        EXPECT_TRUE(tab_to(l, c.inside)) << "Tab never reached " << c.inside << " in the layer";
        l.x.key(c.close_key);
        ASSERT_TRUE(l.wait([&](const Picture& p) { return gone(p) && stop_of(p) == opener; }, steady_ms(),
                           kPage + kSlack))
            << "the ring is not back on " << opener->name() << " but on "
            << (stop_of(l.picture()) ? stop_of(l.picture())->name() : std::string("nothing"));
        // And Tab goes on from there.
        const std::optional<Stop> next = tab_from(l, opener);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->id, after(c.opener));
    }
}

namespace {

// The bottom of what a toast drew, and the top of what an element whose id starts with `bar`
// drew; none when either drew nothing.
std::optional<std::pair<double, double>> toast_over(const Picture& p, std::string_view bar) {
    double toast = -1, top = 1e9;
    for (const Item& i : p.items) {
        if (i.id == "toast") toast = std::max(toast, i.box.bottom());
        if (i.id.starts_with(bar)) top = std::min(top, i.box.top());
    }
    if (toast < 0 || top > 1e8) return std::nullopt;
    return std::pair{toast, top};
}

// Opens the menu of the lowest message in view (at its text's left end) and waits for it.
void message_menu(Live& l) {
    // At rest first: a message just sent may still be scrolling the list.
    l.wait([](const Picture&) { return true; }, steady_ms(), 0, 200);
    const Item* m = l.picture().lowest_message();
    ASSERT_NE(m, nullptr) << l.picture().dump();
    ASSERT_TRUE(l.open_message_menu(*m));
}

void menu_row(Live& l, std::string_view row) {
    message_menu(l);
    if (::testing::Test::HasFatalFailure()) return;
    l.click_text(row);
    l.park_pointer();
}

// Types lines, each after the first on a new line (Shift+Enter).
void type_lines(Live& l, const std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) l.x.key("Return", false, true);
        EXPECT_TRUE(l.type(lines[i])) << lines[i];
    }
}

// The toast must stand over the bar whose elements' ids start with `bar` in every frame watched.
std::function<bool(const Picture&)> toast_clear_of(std::shared_ptr<FrameWatch> watch, std::string bar) {
    return [watch, bar](const Picture& p) {
        watch->look(p, [&bar](const Picture& p) -> std::string {
            const auto at = toast_over(p, bar);
            if (at && at->first > at->second)
                return "the toast drawn down to " + std::to_string(at->first) + " over the bar's top at " +
                       std::to_string(at->second);
            return {};
        });
        return true;
    };
}

}  // namespace

// The toast of a copied link stands over the reply bar over a draft of three lines, in every frame
// it slides in, the bar's texts staying drawn under it; still shown, it rises over the edit bar of
// a message of three lines in the frame the bar comes.
TEST(LiveSeams, AToastStaysClearOfTheReplyAndEditBars) {
    Live l;
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    open_general(l);
    if (HasFatalFailure()) return;
    const std::vector<std::string> mine{"своё сообщение", "в три", "строки"};
    ASSERT_TRUE(l.focus_composer());
    type_lines(l, mine);
    l.park_pointer();
    l.x.key("Return");
    ASSERT_TRUE(
        l.wait([](const Picture& p) { return p.shown("строки", true) && p.composer_editor()->value.empty(); },
               steady_ms(), 1000));
    const char* const copied = "Ссылка на сообщение скопирована";
    {
        SCOPED_TRACE("a toast over the reply bar");
        type_lines(l, {"черновик", "ответа", "в три строки"});
        menu_row(l, "Ответить");
        if (HasFatalFailure()) return;
        ASSERT_TRUE(l.wait([](const Picture& p) { return p.shown_id("reply-name") && p.gone("Переслать"); },
                           steady_ms(), kBar + kSlack));
        ASSERT_TRUE(l.wait([](const Picture&) { return true; }, steady_ms(), 0, 200));
        const Item* name = l.picture().id("reply-name");
        ASSERT_NE(name, nullptr);
        const QRect name_on_screen = name->box.translated(l.picture().origin).toAlignedRect();
        const int name_ink = l.x.inked_pixels(name_on_screen);
        ASSERT_GT(name_ink, 20) << "the reply bar's name is drawn";
        auto watch = std::make_shared<FrameWatch>();
        const auto clear = toast_clear_of(watch, "reply-");
        menu_row(l, "Копировать ссылку");
        if (HasFatalFailure()) return;
        ASSERT_TRUE(l.wait(
            [clear, copied](const Picture& p) {
                clear(p);
                return p.shown(copied) && p.shown_id("reply-name") && p.gone("Переслать");
            },
            steady_ms(), kToast + kSlack));
        watch->report();
        EXPECT_GT(watch->seen, 0u);
        const auto at = toast_over(l.picture(), "reply-");
        ASSERT_TRUE(at);
        EXPECT_LT(at->first, at->second) << "the toast stands over the reply bar";
        EXPECT_GT(l.x.inked_pixels(name_on_screen), name_ink * 3 / 4) << "the bar's name is still drawn";
    }
    {
        SCOPED_TRACE("the edit bar comes under the toast");
        // Escape leaves the reply; Up in the emptied composer edits the own last message.
        l.x.key("Escape");
        l.x.key("a", true);
        l.x.key("BackSpace");
        ASSERT_TRUE(l.wait(
            [copied](const Picture& p) {
                return p.gone("Ответ") && p.shown(copied) && p.composer_editor() &&
                       p.composer_editor()->value.empty();
            },
            steady_ms(), kBar + kSlack));
        auto watch = std::make_shared<FrameWatch>();
        const auto clear = toast_clear_of(watch, "edit-");
        l.x.key("Up");
        ASSERT_TRUE(l.wait(
            [clear, copied](const Picture& p) {
                clear(p);
                return p.shown(copied) && p.shown("Редактирование сообщения") && p.composer_editor() &&
                       p.composer_editor()->value.ends_with("строки");
            },
            steady_ms(), kBar + kSlack));
        watch->report();
        EXPECT_GT(watch->seen, 0u);
        const auto at = toast_over(l.picture(), "edit-");
        ASSERT_TRUE(at);
        EXPECT_LT(at->first, at->second) << "the toast stands over the edit bar";
        l.x.key("Escape");
    }
}

// A menu placed at the spot of a right press closes in the first frame of a new window size, as
// what it stood by has moved: the message menu and a channel's menu, the window made larger and
// then smaller again.
TEST(LiveSeams, AMenuAtASpotClosesWhenTheWindowIsResized) {
    Live l;
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    open_general(l);
    if (HasFatalFailure()) return;
    const unsigned long window = l.client_window();
    ASSERT_NE(window, 0u);
    const QSize first = l.picture().size;
    struct Case {
        const char* name;
        std::string pressed, row;  // the text right-pressed, a row of its menu
        QSize to;
    };
    const Case cases[] = {
        {"the message menu, the window larger", demo::kHello, "Переслать", first + QSize(120, 80)},
        {"a channel's menu, the window smaller again", demo::kMemesName, "Копировать ID канала", first},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        l.drain();
        const Item* at = l.picture().text(c.pressed);
        ASSERT_NE(at, nullptr) << l.picture().dump();
        l.click(*at, 3);
        l.park_pointer();
        ASSERT_TRUE(l.wait([&c](const Picture& p) { return p.shown(c.row); }, steady_ms(), kMenu + kSlack));
        auto watch = std::make_shared<FrameWatch>();
        l.x.resize(window, c.to);
        const auto took = l.wait(
            [watch, &c](const Picture& p) {
                watch->look(p, [&c](const Picture& p) -> std::string {
                    if (p.size == c.to && p.text(c.row))
                        return "the menu drawn in the window of its new size";
                    return {};
                });
                return p.size == c.to && p.gone(c.row);
            },
            steady_ms(), kContent + kSlack);
        EXPECT_TRUE(took) << l.picture().dump();
        watch->report();
    }
}

namespace {

// Holds the left button from `from` to `to` in ten steps, as a hand drags; the button stays down.
void hold_and_drag(Live& l, QPoint from, QPoint to) {
    l.x.move(from);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    l.x.button(1, true);
    for (int i = 1; i <= 10; ++i) {
        l.x.move(from + (to - from) * i / 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
}

// The sidebar's own text (not the chat header's of the same name).
const Item* sidebar_text(const Picture& p, std::string_view text) {
    for (const Item& i : p.items)
        if (i.kind == 't' && i.text == text && i.id != "nav-drag-name" && i.box.x() < 320) return &i;
    return nullptr;
}

}  // namespace

// A drag begun on a server's tile selects none of its initials (Ctrl+C copies nothing), and Escape
// puts a dragged channel back: its picture goes, and the release over another channel moves
// nothing and sends no new order.
TEST(LiveSeams, ADragOnTheRailSelectsNothingAndEscapePutsADraggedChannelBack) {
    Live l;
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    open_general(l);
    if (HasFatalFailure()) return;
    {
        SCOPED_TRACE("a drag from a server's tile over the channels");
        l.drain();
        const Item* tile = l.picture().text("ИГ");
        const Item* general = sidebar_text(l.picture(), demo::kGeneralName);
        ASSERT_TRUE(tile && general) << l.picture().dump();
        hold_and_drag(l, l.on_screen(tile->box), l.on_screen(general->box));
        l.x.button(1, false);
        l.wait([](const Picture&) { return true; }, steady_ms(), 0, 200);
        l.x.key("c", true);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::optional<std::string> copied = l.x.clipboard_text();
        EXPECT_TRUE(!copied || copied->empty()) << "copied: " << *copied;
    }
    {
        SCOPED_TRACE("Escape while a channel is dragged over another");
        l.drain();
        const Item* general = sidebar_text(l.picture(), demo::kGeneralName);
        const Item* rules = sidebar_text(l.picture(), demo::kRulesName);
        ASSERT_TRUE(general && rules) << l.picture().dump();
        const QPoint over_rules = l.on_screen(rules->box);
        hold_and_drag(l, l.on_screen(general->box), over_rules);
        ASSERT_TRUE(l.wait([](const Picture& p) { return p.id("nav-drag-name") != nullptr; }, steady_ms(),
                           kContent + kSlack, 0))
            << l.picture().dump();
        l.x.key("Escape");
        EXPECT_TRUE(l.wait([](const Picture& p) { return p.id("nav-drag-name") == nullptr; }, steady_ms(),
                           kContent + kSlack))
            << l.picture().dump();
        l.x.move(over_rules + QPoint(0, 3));
        l.x.button(1, false);
        l.wait([](const Picture&) { return true; }, steady_ms(), 0, 300);
        EXPECT_EQ(l.picture().id("nav-drag-name"), nullptr);
        EXPECT_TRUE(l.server.requests_to(std::string(vdrm_test::kApi) + "/servers/1/layout").empty());
        EXPECT_TRUE(l.picture().shown(demo::kHello)) << "the release opened another channel";
    }
}

namespace {

// What the emoji picker drew: every item of its own (the composer's three buttons that open it are
// the composer's).
std::vector<const Item*> picker_items(const Picture& p) {
    std::vector<const Item*> out;
    for (const Item& i : p.items)
        if ((i.id == "xp" || i.id.starts_with("xp-")) && i.id != "xp-gif" && i.id != "xp-stk" &&
            i.id != "xp-emo")
            out.push_back(&i);
    return out;
}

}  // namespace

// In the smallest window the emoji picker opened from the composer stands over it, and stays over
// it in every frame while emoji picked with Shift (which keeps it open) grow the draft by lines.
TEST(LiveSeams, TheEmojiPickerStaysAboveAComposerGrowingUnderIt) {
    Live l;
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    open_general(l);
    if (HasFatalFailure()) return;
    const QSize smallest(940, 560);
    l.x.resize(l.client_window(), smallest);
    ASSERT_TRUE(l.wait([smallest](const Picture& p) { return p.size == smallest && p.composer_editor(); },
                       steady_ms(), kContent + kSlack));
    ASSERT_TRUE(l.focus_composer());
    ASSERT_TRUE(l.type("черновик"));
    l.click_id("xp-emo");
    l.park_pointer();
    ASSERT_TRUE(l.wait([](const Picture& p) { return p.shown("Стикеры") && p.shown("Эмодзи"); }, steady_ms(),
                       kMenu + kSlack));
    // Where it stands at rest over the one-line draft: every frame from now on keeps that far over
    // the composer's text, as it stands by the composer's box.
    ASSERT_TRUE(l.wait([](const Picture&) { return true; }, steady_ms(), 0, 200));
    const auto lowest = [](const Picture& p) {
        double bottom = -1;
        for (const Item* i : picker_items(p)) bottom = std::max(bottom, i->box.bottom());
        return bottom;
    };
    const auto highest = [](const Picture& p) {
        double top = 1e9;
        for (const Item* i : picker_items(p)) top = std::min(top, i->box.top());
        return top;
    };
    const Item* editor = l.picture().composer_editor();
    ASSERT_NE(editor, nullptr);
    const double gap = editor->box.top() - lowest(l.picture()), one_line = editor->box.height();
    ASSERT_GT(gap, 8) << "the picker stands on the composer's text";
    ASSERT_GE(highest(l.picture()), 8) << "the picker reaches out of the window's top";
    auto watch = std::make_shared<FrameWatch>();
    const auto follows = [watch, gap](const Picture& p) {
        watch->look(p, [gap](const Picture& p) -> std::string {
            const Item* e = p.composer_editor();
            if (!e || picker_items(p).empty()) return "the picker or the composer is not drawn";
            double bottom = -1, top = 1e9;
            for (const Item* i : picker_items(p))
                bottom = std::max(bottom, i->box.bottom()), top = std::min(top, i->box.top());
            std::string f;
            if (e->box.top() - bottom < gap - 2)
                f = "the picker drawn down to " + std::to_string(bottom) + ", the composer's text from " +
                    std::to_string(e->box.top());
            if (top < 8) f += " the picker's top at " + std::to_string(top);
            return f;
        });
    };
    // Emoji picked with Shift until the draft took two more lines.
    const std::string picked = "😀";
    int lines_grown = 0;
    double height = editor->box.height();
    for (int n = 0; n < 60 && lines_grown < 2; ++n) {
        l.drain();
        const Item* cell = nullptr;
        for (const Item& i : l.picture().items)
            if (i.kind == 't' && i.id.starts_with("xp-e-") && i.text == picked && i.box.height() >= 29) {
                cell = &i;
                break;
            }
        ASSERT_NE(cell, nullptr) << "no whole " << picked << " in the picker\n" << l.picture().dump();
        const std::string before = l.picture().composer_editor()->value;
        l.x.click(l.on_screen(cell->box), 1, true);
        const bool reached = l.wait(
                                  [&](const Picture& p) {
                                      follows(p);
                                      const Item* e = p.composer_editor();
                                      return e && e->value == before + picked && !picker_items(p).empty();
                                  },
                                  steady_ms(), kSlack, 0)
                                 .has_value();
        if (!reached) watch->report();
        ASSERT_TRUE(reached) << "the picked emoji never reached the draft, or the picker closed";
        const double now = l.picture().composer_editor()->box.height();
        if (now > height + one_line / 2) ++lines_grown, height = now;
    }
    ASSERT_EQ(lines_grown, 2) << "the draft never grew by two lines";
    l.park_pointer();
    ASSERT_TRUE(l.wait(
        [&](const Picture& p) {
            follows(p);
            return true;
        },
        steady_ms(), 0, 250));
    watch->report();
    EXPECT_GT(watch->seen, 0u);
    // The composer's lines are on the screen, none of them under the picker.
    editor = l.picture().composer_editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_GT(l.x.inked_pixels(editor->box.translated(l.picture().origin).toAlignedRect()), 200)
        << "the draft's emoji are not drawn";
}

// A toast that comes while the picker is open (a GIF's star puts it into the favourites) stands
// clear of the picker's panel in every frame it slides in: the grid the user picks from stays in
// sight.
TEST(LiveSeams, AToastKeepsClearOfTheOpenPicker) {
    Live l;
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    open_general(l);
    if (HasFatalFailure()) return;
    l.click_id("xp-gif");
    // The first tile of the feed, its picture still loading.
    ASSERT_TRUE(
        l.wait([](const Picture& p) { return p.id("xp-gif-0") != nullptr; }, steady_ms(), kMenu + 3000))
        << l.picture().dump();
    const Item* tile = l.picture().id("xp-gif-0");
    ASSERT_NE(tile, nullptr);
    l.x.move(l.on_screen(tile->box));  // hovered, the tile shows its star
    ASSERT_TRUE(
        l.wait([](const Picture& p) { return p.id("xp-gstar-0") != nullptr; }, steady_ms(), kSlack + 500))
        << l.picture().dump();
    // What the toast drew, and the picker from its tabs down to its footer.
    const auto boxes = [](const Picture& p) {
        QRectF toast, picker;
        for (const Item& i : p.items)
            if (i.id == "toast") toast = toast.united(i.box);
        for (const Item* i : picker_items(p)) picker = picker.united(i->box);
        return std::pair{toast, picker};
    };
    auto watch = std::make_shared<FrameWatch>();
    const auto clear = [watch, boxes](const Picture& p) {
        watch->look(p, [boxes](const Picture& p) -> std::string {
            const auto [toast, picker] = boxes(p);
            if (!p.shown_id("xp-trend")) return "the picker is not drawn";
            if (toast.intersects(picker)) return "the toast drawn over the picker";
            return {};
        });
    };
    const char* const added = "GIF в избранном";
    l.click_id("xp-gstar-0");
    ASSERT_TRUE(l.wait(
        [&](const Picture& p) {
            clear(p);
            return p.shown(added, true) && p.shown_id("xp-trend");
        },
        steady_ms(), kToast + kSlack + 2000))
        << l.picture().dump();
    ASSERT_TRUE(l.wait(
        [&](const Picture& p) {
            clear(p);
            return true;
        },
        steady_ms(), 0, kToast + kSlack));
    watch->report();
    EXPECT_GT(watch->seen, 0u);
}

// The demo hands the program its own server as the GIF media host: the picker's tiles draw the
// pictures from there instead of staying empty.
TEST(LiveSeams, TheGifTilesDrawThePicturesOfTheMediaHostTheClientIsGiven) {
    Live l;
    // Started here for its port; the harness's start finds it running.
    ASSERT_TRUE(l.server.start());
    l.client_env = {"TAMVEX_GIF_MEDIA_HOST=" + l.server.base_url()};
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    open_general(l);
    if (HasFatalFailure()) return;
    l.click_id("xp-gif");
    ASSERT_TRUE(l.wait(
        [](const Picture& p) {
            const Item* pic = p.id("xp-gimg-0");
            return pic && pic->kind == 'm';
        },
        steady_ms(), kMenu + 3000))
        << l.picture().dump();
    EXPECT_FALSE(l.server.requests_to("/media/").empty());
    // Sent, the GIF stands in the chat as a picture from there too, not as its link.
    std::set<std::string> shown_before;
    for (const Item& i : l.picture().items)
        if (i.kind == 'm') shown_before.insert(i.id);
    l.click_id("xp-gimg-0");
    const auto new_picture_in_chat = [&](const Picture& p) {
        return std::ranges::any_of(p.items, [&](const Item& i) {
            return i.kind == 'm' && i.id.starts_with("img-px") && !shown_before.contains(i.id);
        });
    };
    EXPECT_TRUE(l.wait(new_picture_in_chat, steady_ms(), kPage + 3000)) << l.picture().dump();
    for (const Item& i : l.picture().items)
        EXPECT_EQ(i.text.find("/media/"), std::string::npos) << i.id << " \"" << i.text << "\"";
}

namespace {

// Each frame read until `done` holds that painted more than `most` of the window: a fault.
std::function<bool(const Picture&)> small_frames(std::shared_ptr<FrameWatch> watch, const char* what,
                                                 double most, std::function<bool(const Picture&)> done) {
    return [watch, what, most, done](const Picture& p) {
        watch->look(p, [what, most](const Picture& p) -> std::string {
            const double all = double(p.size.width()) * p.size.height();
            if (p.area.width() * p.area.height() <= most * all) return {};
            std::ostringstream out;
            out << what << " painted " << p.area.width() << "x" << p.area.height() << " at " << p.area.x()
                << "," << p.area.y() << " of " << p.size.width() << "x" << p.size.height();
            return out.str();
        });
        return done(p);
    };
}

}  // namespace

// A drag over a few words of a message selects them, each of its steps painting the lines it
// changed, not the window; the message's menu, closed by Escape or by a press beside it, paints
// again only where it lay.
TEST(LiveSeams, ASelectionsStepsAndAMenusCloseRepaintOnlyWhatTheyChange) {
    Live l;
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    open_general(l);
    if (HasFatalFailure()) return;
    l.drain();
    const Item* hello = l.picture().text(demo::kHello);
    ASSERT_NE(hello, nullptr) << l.picture().dump();
    const QRectF box = hello->box;
    {
        // The keys go from the composer to the window first, its look with them, past the time
        // a second press would make a double click of.
        l.x.click(l.on_screen(QRectF(box.right() - 2, box.center().y(), 1, 1)));
        l.wait([](const Picture&) { return true; }, steady_ms(), 0, 700);
        auto watch = std::make_shared<FrameWatch>();
        const std::uint64_t before = l.picture().frames;
        const QPoint from = l.on_screen(QRectF(box.left() + 1, box.center().y(), 1, 1));
        hold_and_drag(l, from, l.on_screen(QRectF(box.right() - 4, box.center().y(), 1, 1)));
        l.x.button(1, false);
        const double until = steady_ms() + 400;
        l.wait(small_frames(watch, "a step of the selection", 0.25,
                            [until](const Picture&) { return steady_ms() >= until; }),
               steady_ms(), 400, 0);
        watch->report();
        EXPECT_GT(l.picture().frames, before) << "the selection drew nothing";
        // The copy is seen once the clipboard holds another text than before the key.
        const std::optional<std::string> was = l.x.clipboard_text();
        l.x.key("c", true);
        std::optional<std::string> copied = was;
        for (const double end = steady_ms() + 5000; copied == was && steady_ms() < end;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            copied = l.x.clipboard_text();
        }
        ASSERT_TRUE(copied.has_value() && copied != was) << "nothing new on the clipboard";
        EXPECT_NE(copied->find("привет"), std::string::npos) << *copied;
    }
    const struct {
        const char* name;
        std::function<void()> close;
    } closes[] = {
        {"Escape", [&] { l.x.key("Escape"); }},
        {"a press beside it",
         [&] { l.x.click(l.picture().origin + QPoint(l.picture().size.width() / 2 + 40, 14)); }},
    };
    for (const auto& c : closes) {
        SCOPED_TRACE(c.name);
        l.drain();
        const Item* at = l.picture().text(demo::kHello);
        ASSERT_NE(at, nullptr) << l.picture().dump();
        ASSERT_TRUE(l.open_message_menu(*at)) << l.picture().dump();
        auto watch = std::make_shared<FrameWatch>();
        c.close();
        EXPECT_TRUE(l.wait(small_frames(watch, "the menu's close", 0.5,
                                        [](const Picture& p) { return p.gone("Переслать"); }),
                           steady_ms(), kMenu + kSlack))
            << l.picture().dump();
        watch->report();
    }
}
