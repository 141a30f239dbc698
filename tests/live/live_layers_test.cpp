// The live suite, where a layer meets the composer under it: the composer's text drawn dimmed
// under a dialog's backdrop, kept frame by frame while the settings window and the server editor
// fade in over it, and the keys back in it after a message menu's row, a cancelled or sent dialog
// or a closed settings window, a menu closed by a press in it; the completion list over it following
// its lit row.
#include "live_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace live;
using namespace std::chrono_literals;

// The modal frame's backdrop: the base black at this alpha.
constexpr double kBackdrop = 0.72;

// How many pixels of the rectangle stand out from its commonest colour by more than `by` in some
// channel: a text dimmed under a backdrop still has many, an empty box none.
int pixels_off_background(Live& l, QRect screen, int by) {
    const std::vector<std::uint32_t> px = l.x.pixels(screen);
    std::map<std::uint32_t, int> seen;
    for (std::uint32_t v : px) ++seen[v];
    if (seen.empty()) return 0;
    const std::uint32_t bg = std::max_element(seen.begin(), seen.end(), [](auto& a, auto& b) {
                                 return a.second < b.second;
                             })->first;
    int n = 0;
    for (std::uint32_t v : px)
        for (int shift : {16, 8, 0})
            if (std::abs(int((v >> shift) & 0xff) - int((bg >> shift) & 0xff)) > by) {
                ++n;
                break;
            }
    return n;
}

// The brightest channel value in the rectangle.
int brightest(Live& l, QRect screen) {
    int most = 0;
    for (std::uint32_t v : l.x.pixels(screen))
        most = std::max({most, int((v >> 16) & 0xff), int((v >> 8) & 0xff), int(v & 0xff)});
    return most;
}

// The first post to the channel since `from` requests were logged; its body, or none.
std::optional<std::string> posted(Live& l, std::size_t from, std::string_view text) {
    for (int i = 0; i < 200; ++i) {
        const auto all = l.server.requests_to(std::string(vdrm_test::kApi) + "/channels/100/messages");
        for (std::size_t k = from; k < all.size(); ++k)
            if (all[k].method == "POST" && all[k].body.find(text) != std::string::npos) return all[k].body;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

std::size_t posts_so_far(Live& l) {
    return l.server.requests_to(std::string(vdrm_test::kApi) + "/channels/100/messages").size();
}

// Types a text where the keys go now and sends it with Enter: it reaches the server only when the
// composer had the keys.
std::optional<std::string> type_and_send(Live& l, std::string_view text) {
    const std::size_t from = posts_so_far(l);
    l.x.type(text);
    std::this_thread::sleep_for(30ms);
    l.x.key("Return");
    return posted(l, from, text);
}

// The editor drawn at the box, if any.
const Item* editor_at(const Picture& p, const QRectF& box) {
    for (const Item& i : p.editors)
        if (i.box == box) return &i;
    return nullptr;
}

// Follows a layer's fade in frame by frame: while the layer's title is not drawn at rest, the
// composer's text must still be drawn, veiled as much as the layer is painted over it.
struct FadeWatch {
    QRectF composer;
    std::vector<std::string> faults;
    std::uint64_t seen = 0;
    void look(const Picture& p, std::string_view title_text) {
        if (p.frames == seen) return;
        seen = p.frames;
        const Item* title = p.text(title_text);
        const double painted = title ? title->opacity : 0;
        if (painted >= 0.999) return;
        const Item* e = editor_at(p, composer);
        if (!e)
            faults.push_back("frame " + std::to_string(p.frames) +
                             ": the composer's text is gone while the " + "layer is drawn at " +
                             std::to_string(painted));
        else if (std::abs(e->veil - painted) > 0.15)
            faults.push_back("frame " + std::to_string(p.frames) + ": the composer veiled at " +
                             std::to_string(e->veil) + " under the layer drawn at " +
                             std::to_string(painted));
    }
};

}  // namespace

TEST(LiveLayers, TheComposerUnderADialogAFadingWindowAndAfterAMenuRow) {
    Live l;
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    // Setting up, not what is timed: the harness's sign-in allows a busy machine's state load.
    ASSERT_TRUE(l.sign_in()) << l.picture().dump();
    l.click_id("rail-1");
    l.park_pointer();
    ASSERT_TRUE(l.wait([](const Picture& p) { return p.shown("общий"); }, steady_ms(), kContent + kSlack));
    l.click_text("общий");
    l.park_pointer();
    ASSERT_TRUE(
        l.wait([](const Picture& p) { return p.shown("Всем привет!"); }, steady_ms(), kContent + kSlack));
    // The menu of the lowest message in view, opened at its text's left end (the toast may lie
    // over the middle of the list's foot).
    const auto open_menu = [&l](std::string_view row) {
        // At rest first: a message just sent may still be scrolling the list.
        l.wait([](const Picture&) { return true; }, steady_ms(), 0, 300);
        const Item* m = l.picture().lowest_message();
        ASSERT_NE(m, nullptr);
        l.x.click(l.on_screen(QRectF(m->box.topLeft() + QPointF(4, 6), QSizeF(2, 2))), 3);
        l.park_pointer();
        ASSERT_TRUE(l.wait([row](const Picture& p) { return p.shown(row); }, steady_ms(), kMenu + kSlack));
    };
    const auto open_menu_row = [&l, &open_menu](std::string_view row) {
        open_menu(row);
        l.click_text(row);
        l.park_pointer();
    };

    // A draft in the composer, then the forward dialog over it: the draft is drawn under the dim
    // backdrop, dimmed as the window around it is.
    l.drain();
    const Item* editor = l.picture().composer_editor();
    ASSERT_NE(editor, nullptr);
    l.click(*editor);
    std::this_thread::sleep_for(50ms);
    l.x.type("WWWW draft under the dialog");
    l.park_pointer();
    ASSERT_TRUE(l.wait([](const Picture&) { return true; }, steady_ms(), 0, 300));
    const QRectF composer_box = l.picture().composer_editor()->box;
    const QRect text_box = l.picture().composer_editor()
                               ->box.adjusted(4, 4, -4, -4)
                               .translated(l.picture().origin)
                               .toAlignedRect();
    const int plain_ink = pixels_off_background(l, text_box, 24), plain_bright = brightest(l, text_box);
    ASSERT_GT(plain_ink, 40) << "the draft is drawn";
    {
        SCOPED_TRACE("the forward dialog over the draft");
        open_menu_row("Переслать");
        ASSERT_TRUE(l.wait([](const Picture& p) { return p.shown("Переслать сообщение"); }, steady_ms(),
                           kPage + kSlack));
        const Item* e = editor_at(l.picture(), composer_box);
        EXPECT_NE(e, nullptr) << "the composer's text is not drawn under the backdrop";
        if (e) { EXPECT_NEAR(e->veil, kBackdrop, 0.03); }
        EXPECT_GT(pixels_off_background(l, text_box, 8), plain_ink / 2) << "the draft's letters are there";
        // Dimmed by the backdrop as the canvas is: the brightest letter pixel at a quarter or so.
        const int dim = brightest(l, text_box);
        EXPECT_NEAR(dim, plain_bright * (1 - kBackdrop), 20) << plain_bright;
        // Cancelled by Escape: the keys are back in the composer.
        l.x.key("Escape");
        ASSERT_TRUE(
            l.wait([](const Picture& p) { return p.gone("Переслать сообщение"); }, steady_ms(), kSlack));
        const auto sent = type_and_send(l, " after forward");
        EXPECT_TRUE(sent) << "the keys after the cancelled forward went nowhere";
        if (sent) {
            EXPECT_NE(sent->find("WWWW draft under the dialog after forward"), std::string::npos) << *sent;
        }
    }
    // Sent, by Enter on the one match or by a click on a target: the dialog goes and the outcome's
    // toast slides in over the window's foot, standing over a composer grown by a draft of three
    // lines; the keys are back in the composer and stay there.
    for (const bool by_enter : {true, false}) {
        SCOPED_TRACE(by_enter ? "a forward sent by Enter" : "a forward sent by a click on its target");
        l.x.type("first line");
        l.x.key("Return", false, true);
        l.x.type("second line");
        l.x.key("Return", false, true);
        l.x.type("third line");
        open_menu_row("Переслать");
        ASSERT_TRUE(l.wait([](const Picture& p) { return p.shown("Переслать сообщение"); }, steady_ms(),
                           kPage + kSlack));
        const std::string memes = std::string(vdrm_test::kApi) + "/channels/" +
                                  std::to_string(vdrm_test::demo::kMemes) + "/messages";
        const std::size_t from = l.server.requests_to(memes).size();
        // The answer takes a moment, as a real server's does.
        vdrm_test::Fault slow;
        slow.delay = 300ms;
        l.server.inject_fault("POST", memes, slow);
        if (by_enter) {
            l.x.type("мемы");
            ASSERT_TRUE(l.wait([](const Picture& p) { return p.shown_id("fwd-row-0") && !p.id("fwd-row-1"); },
                               steady_ms(), kSlack));
            l.x.key("Return");
        } else {
            l.click_id("fwd-row-0");
            l.park_pointer();
        }
        ASSERT_TRUE(l.wait(
            [](const Picture& p) { return p.gone("Переслать сообщение") && p.shown("Переслано в", true); },
            steady_ms(), 1000));
        ASSERT_GT(l.server.requests_to(memes).size(), from) << "the forward was posted";
        const Item* toast = l.picture().id("toast");
        ASSERT_NE(toast, nullptr);
        EXPECT_LE(toast->box.bottom(), l.picture().composer_editor()->box.top())
            << "the toast stands over the composer, hiding none of its lines";
        const auto sent = type_and_send(l, by_enter ? " after an Enter forward" : " after a clicked forward");
        EXPECT_TRUE(sent) << "the keys after the sent forward went nowhere";
        if (sent) { EXPECT_NE(sent->find("third line after"), std::string::npos) << *sent; }
    }
    {
        SCOPED_TRACE("a reply from the message menu");
        open_menu_row("Ответить");
        ASSERT_TRUE(
            l.wait([](const Picture& p) { return p.gone("Переслать"); }, steady_ms(), kMenu + kSlack));
        EXPECT_TRUE(type_and_send(l, "reply from the menu")) << "the keys after the menu's row went nowhere";
    }
    // The settings window and the server editor fade in over the composer: its text stays until
    // their pixels come over it, and the keys are back in it once they close.
    const auto opening = [&l](const std::function<void()>& open, std::string_view title, double within) {
        auto watch = std::make_shared<FadeWatch>();
        l.drain();
        ASSERT_NE(l.picture().composer_editor(), nullptr);
        watch->composer = l.picture().composer_editor()->box;
        open();
        ASSERT_TRUE(l.wait(
            [watch, title](const Picture& p) {
                watch->look(p, title);
                const Item* t = p.text(title);
                return t && t->opacity >= 0.999;
            },
            steady_ms(), within + kSlack));
        for (const std::string& f : watch->faults) ADD_FAILURE() << f;
        EXPECT_EQ(editor_at(l.picture(), watch->composer), nullptr)
            << "the layer at rest covers the composer";
        EXPECT_GT(watch->seen, 0u);
        l.x.key("Escape");
        ASSERT_TRUE(l.wait([title](const Picture& p) { return p.gone(title); }, steady_ms(), kSlack));
        const auto sent = type_and_send(l, std::string("after closing ") + std::string(title.substr(0, 4)));
        EXPECT_TRUE(sent) << "the keys after the close went nowhere";
    };
    {
        SCOPED_TRACE("the settings window");
        opening([&l] { l.click_id("u-gear"), l.park_pointer(); }, "Настройки", kPage);
    }
    {
        SCOPED_TRACE("the server editor");
        opening(
            [&l] {
                l.click_text("Тамвекс Лаунж");
                l.park_pointer();
                l.wait([](const Picture& p) { return p.shown("Настройки сервера"); }, steady_ms(),
                       kMenu + kSlack);
                l.click_text("Настройки сервера");
                l.park_pointer();
            },
            "Приглашения", kContent);
    }
    // A press in the composer while a message's menu is open closes the menu, as a press anywhere
    // outside it does, and the keys are the composer's.
    {
        SCOPED_TRACE("a press in the composer past an open menu");
        open_menu("Переслать");
        const Item* editor = l.picture().composer_editor();
        ASSERT_NE(editor, nullptr);
        l.x.click(l.on_screen(QRectF(editor->box.topRight() + QPointF(-30, 6), QSizeF(2, 2))));
        l.park_pointer();
        EXPECT_TRUE(l.wait([](const Picture& p) { return p.gone("Переслать"); }, steady_ms(), 1000))
            << "the menu stayed open past the press in the composer";
        EXPECT_TRUE(type_and_send(l, "after a press past the menu")) << "the keys went elsewhere";
    }
    // The emoji completion of ten rows is taller than its popup: the arrow keys keep the lit row
    // in view, and the next token's list opens at its top, not where the last one was left.
    {
        SCOPED_TRACE("the completion list");
        const auto whole = [](std::string_view row) {
            return [row](const Picture& p) {
                const Item* i = p.id(row);
                return i && i->box.height() >= 19;
            };
        };
        l.x.type(":fir");
        ASSERT_TRUE(l.wait(whole("ac-it-0"), steady_ms(), 1000)) << l.picture().dump();
        ASSERT_FALSE(whole("ac-it-9")(l.picture())) << "the ten rows fit: nothing to follow";
        l.x.key("Up");  // round to the last row
        EXPECT_TRUE(l.wait(whole("ac-it-9"), steady_ms(), 1000)) << "the lit row is out of view";
        // The wheel takes the list to its foot whatever the keys did.
        if (const Item* mid = l.picture().id("ac-it-5")) {
            l.x.wheel(l.on_screen(mid->box), 3);
            l.park_pointer();
        }
        ASSERT_TRUE(l.wait([](const Picture& p) { return !p.id("ac-it-0"); }, steady_ms(), 1000));
        l.x.key("Escape");
        ASSERT_TRUE(l.wait([](const Picture& p) { return !p.id("ac-it-1"); }, steady_ms(), 1000));
        l.x.type(" :fir");
        EXPECT_TRUE(l.wait(whole("ac-it-0"), steady_ms(), 1000))
            << "the new list opened scrolled: its lit first row is out of view";
        l.x.key("Escape");
    }
}
