// The live suite, for what the user of an X desktop does with the pointer's own selection: a text
// selected in the chat becomes the desktop's selection, and the middle button pastes it; and where
// the keys go once a click on a channel's row opened it; a double click on a picture.
#include "live_harness.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using namespace live;
using namespace std::chrono_literals;

namespace demo = vdrm_test::demo;

TEST(LiveInputs, AMessageTextSelectedWithThePointerIsPastedByTheMiddleButton) {
    Live l;
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    ASSERT_TRUE(l.open_general()) << l.picture().dump();
    ASSERT_TRUE(l.focus_composer());
    l.drain();
    const Item* hello = l.picture().text(demo::kHello);
    ASSERT_TRUE(hello);
    const QRectF box = hello->box;
    const QPoint origin = l.picture().origin;
    const int y = int(box.center().y());
    // From just inside the text's start to past its end, as a hand drags.
    l.x.move(origin + QPoint(int(box.left()) + 1, y));
    std::this_thread::sleep_for(30ms);
    l.x.button(1, true);
    for (int step = 1; step <= 6; ++step) {
        l.x.move(origin + QPoint(int(box.left() + (box.width() + 12) * step / 6), y));
        std::this_thread::sleep_for(20ms);
    }
    l.x.button(1, false);
    l.drain();
    const Item* composer = l.picture().composer_editor();
    ASSERT_TRUE(composer) << l.picture().dump();
    ASSERT_TRUE(composer->value.empty());
    l.x.click(l.on_screen(composer->box), 2);
    l.park_pointer();
    EXPECT_TRUE(l.wait(
        [](const Picture& p) {
            const Item* c = p.composer_editor();
            return c && c->value == demo::kHello;
        },
        steady_ms(), 1000, 0))
        << "composer: " << (l.picture().composer_editor() ? l.picture().composer_editor()->value : "none");
}

// A click on a channel's row leaves the keys in its composer: the text typed next is written there,
// with no click into the composer first, in each channel the list opens.
TEST(LiveInputs, TextTypedAfterAClickOnAChannelsRowLandsInItsComposer) {
    Live l;
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    ASSERT_TRUE(l.open_general()) << l.picture().dump();
    auto typed_in_composer = [&](std::string_view text) {
        if (!l.type(text)) return false;
        const Item* f = l.picture().focused_editor();
        const Item* composer = l.picture().composer_editor();
        return f && composer && f->box.intersects(composer->box);
    };
    EXPECT_TRUE(typed_in_composer("привет")) << l.picture().dump();
    l.click_text(demo::kRulesName);
    l.park_pointer();
    EXPECT_TRUE(typed_in_composer("ещё")) << l.picture().dump();
}

// A key typed at the instant of a click goes where that click puts the keys: the letter typed
// between the press on a channel's row and its release lands in the composer the row opened, and a
// Tab between the press on the gear and its release walks in the settings window the gear opened.
TEST(LiveInputs, AKeyTypedDuringAClickGoesWhereTheClickPutsTheKeys) {
    Live l;
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    ASSERT_TRUE(l.open_general()) << l.picture().dump();
    ASSERT_TRUE(l.focus_composer());
    ASSERT_TRUE(l.type("ab"));
    auto click_typing = [&](const Item& at, auto&& typing) {
        l.x.move(l.on_screen(at.box));
        std::this_thread::sleep_for(30ms);
        l.x.button(1, true);
        typing();
        l.x.button(1, false);
        l.park_pointer();
    };
    {
        SCOPED_TRACE("a letter as a channel's row is clicked");
        l.drain();
        const Item* row = l.picture().text(demo::kRulesName);
        ASSERT_TRUE(row);
        const std::string was = l.picture().composer_editor() ? l.picture().composer_editor()->value : "";
        click_typing(*row, [&] { l.x.type("c"); });
        EXPECT_TRUE(l.wait(
            [&](const Picture& p) {
                const Item* f = p.focused_editor();
                const Item* c = p.composer_editor();
                return f && c && f->box.intersects(c->box) && f->value.ends_with("c");
            },
            steady_ms(), 1000))
            << "composer was \"" << was << "\": " << l.picture().dump();
    }
    {
        SCOPED_TRACE("a Tab as the gear is clicked");
        l.drain();
        const Item* gear = l.picture().id("u-gear");
        ASSERT_TRUE(gear);
        click_typing(*gear, [&] { l.x.key("Tab"); });
        EXPECT_TRUE(l.wait(
            [](const Picture& p) {
                const Item* r = p.ring();
                return p.shown("Настройки") && r && r->id == "set-close";
            },
            steady_ms(), kPage + kSlack))
            << (l.picture().ring() ? "ring on " + l.picture().ring()->id : "no ring") << "\n"
            << l.picture().dump();
    }
}

// A double click on a picture in the chat opens it in the lightbox, which stays open: the second
// press lands on the lightbox the first click opened, and closes nothing there.
TEST(LiveInputs, ADoubleClickOnAPictureLeavesItOpenInTheLightbox) {
    Live l;
    std::string why;
    if (!l.start(why)) GTEST_SKIP() << why;
    ASSERT_TRUE(l.open_general()) << l.picture().dump();
    l.drain();
    const Item* picture = nullptr;
    for (const Item& i : l.picture().items)
        if (i.kind == 'm' && i.id.starts_with("img-px")) picture = &i;
    ASSERT_TRUE(picture) << l.picture().dump();
    const QPoint at = l.on_screen(picture->box);
    l.x.click(at);
    std::this_thread::sleep_for(60ms);
    l.x.click(at);
    l.park_pointer();
    EXPECT_TRUE(
        l.wait([](const Picture& p) { return p.shown_id("lb-img"); }, steady_ms(), kPage + kSlack, 500))
        << l.picture().dump();
}

}  // namespace
