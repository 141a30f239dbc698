// The expression picker in the real main window against the local test server: opened by the
// composer's buttons, the message menu and the quick-reactions bar; its emoji, GIF and sticker tabs.
#include "ui/pickers/pickers.h"
#include "app/chat/commands.h"
#include "app/chat/state.h"
#include "app/layers/layer.h"
#include "app/layers/menus.h"
#include "app/nav/commands.h"
#include "app/picker/commands.h"
#include "app/picker/layer.h"
#include "app/picker/pictures.h"
#include "app/picker/state.h"
#include "app/prefs/state.h"
#include "app/status/state.h"
#include "app/update/state.h"
#include "client/ui/main_window_fixture.h"
#include "emoji/emoji_lookup.h"
#include "prefs/prefs.h"
#include "records/message.h"
#include "tfw/emoji_pictures.h"
#include "tfw/input.h"
#include "tfw/testing/harness.h"
#include "tfw/text.h"
#include "theme/palette.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>

namespace tamvex::testing {
namespace {

namespace tt = tfw::testing;
using namespace std::chrono_literals;
using vdrm_test::Json;

constexpr std::int64_t kChannel = 100;

class PickerWindowTest : public MainWindowFixture {
  protected:
    // A message of one GIF link from Alice arrives.
    void send_gif_message(std::int64_t id) {
        const Json msg{{"id", id},
                       {"channel_id", kChannel},
                       {"author", "100000000000000002"},
                       {"login", "alice"},
                       {"display", "Алиса"},
                       {"avatar", ""},
                       {"content", "https://media.giphy.com/media/Gold1234/giphy.gif"},
                       {"attachments", Json::array()},
                       {"created_at", 1}};
        view->dispatch_server_event(Json{{"t", "message_new"}, {"message", msg}});
    }

    void SetUp() override {
        MainWindowFixture::SetUp();
        server.add_route("POST", std::string(kApi) + "/messages/{id}/react",
                         [](const vdrm_test::Request&) { return vdrm_test::Response::json(Json::object()); });
        ASSERT_TRUE(save_demo_session());
        open_main_window();
        open_channel_at_rest(kChannel);
        // The GIF service's pictures come from the local server too.
        view->chat.gif_media_host = server.base_url();
    }
    std::string text(std::string_view id) { return tt::text_of(win(), id); }
    bool picker_open() { return open_picker(*view) != nullptr; }
    std::int64_t last_message() { return view->chat.histories.at(kChannel).messages.back().id; }
    std::vector<vdrm_test::LoggedRequest> to(std::string_view path, std::string_view method) {
        std::vector<vdrm_test::LoggedRequest> out;
        for (auto& r : server.requests_to(std::string(kApi) + std::string(path)))
            if (r.method == method) out.push_back(r);
        return out;
    }
    // The message menu's row with this label.
    std::string menu_row(std::string_view label) {
        for (int i = 0; i < 16; ++i) {
            const std::string id = "mm-" + std::to_string(i);
            if (shown(id) && text(id).find(label) != std::string::npos) return id;
        }
        return "mm-99";
    }
    // A search answers with GIFs the trending feed does not hold: "S0", "S1"...
    void answer_searches_with_other_gifs() {
        server.add_route("GET", std::string(kApi) + "/gifs/search", [](const vdrm_test::Request&) {
            Json items = Json::array();
            for (int i = 0; i < 6; ++i)
                items.push_back({{"id", "S" + std::to_string(i)}, {"w", 200}, {"h", 150}});
            return vdrm_test::Response::json({{"items", items}, {"more", false}});
        });
    }
    // Key clicks carry ASCII only: other letters go in as an edit at the caret, as typing does.
    void type_search(std::string_view s) {
        tfw::TextInput& in = picker_input(*view);
        if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            tt::type(in, s);
        else
            in.replace_selection(s);
        settle();
    }
};

TEST_F(PickerWindowTest, EmojiButtonOpensSearchNarrowsAndAClickInsertsAtTheCaret) {
    tfw::TextInput& composer = composer_input(*view);
    composer.set_value("ab");
    composer.set_caret(1);
    click("xp-emo");
    ASSERT_TRUE(picker_open());
    ASSERT_TRUE(shown("xp"));
    // Over the composer, right edges together, the three tabs on the emoji tab.
    EXPECT_LT(tt::bounds(win(), "xp").bottom(), tt::bounds(win(), "xp-emo").top());
    EXPECT_TRUE(shown("xp-tab-0") && shown("xp-tab-1") && shown("xp-tab-2"));
    EXPECT_EQ(text("xp-e-16"), "👍");  // the first default reaction leads the frequently used

    type_search("кот");
    const std::string first = text("xp-e-16");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(view->picker.emoji_rows.front().header, "РЕЗУЛЬТАТЫ");
    EXPECT_FALSE(shown("xp-e-0"));  // row 0 is the header
    EXPECT_FALSE(text("xp-preview-name").empty());

    click("xp-e-16");
    EXPECT_EQ(composer.value(), "a" + first + "b");
    EXPECT_FALSE(picker_open());
    EXPECT_TRUE(composer.has_focus() || !win().is_active());
    const std::vector<std::string> recent = recent_emoji_list(view->prefs.prefs, 1);
    EXPECT_EQ(recent, std::vector<std::string>{first});

    // The next opening shows the whole table again, the pick leading the frequently used.
    clock.advance(500ms);
    click("xp-emo");
    ASSERT_TRUE(picker_open());
    EXPECT_EQ(view->picker.emoji_rows.front().header, "ЧАСТО ИСПОЛЬЗУЕМЫЕ");
    EXPECT_EQ(text("xp-e-16"), first);
    EXPECT_GT(view->picker.emoji_rows.size(), 100u);
}

TEST_F(PickerWindowTest, TheSearchFieldTakesClicksAndTextAcrossItsWholeWidth) {
    click("xp-emo");
    ASSERT_TRUE(picker_open());
    const QRectF field = tt::bounds(win(), "xp-field");
    tfw::TextInput& search = picker_input(*view);
    // Near its right end, where only the field's frame used to be.
    const QPoint at(static_cast<int>(field.right()) - 24, static_cast<int>(field.center().y()));
    QWidget* under = win().widget()->childAt(at);
    ASSERT_EQ(under, search.widget());
    composer_input(*view).focus();
    QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(win().widget(), at));
    settle();
    EXPECT_TRUE(search.has_focus() || !win().is_active());
    EXPECT_GT(tt::bounds(win(), "xp-search").width(), field.width() - 60);
    // The magnifier and the padding at either end take the keys for the field as well (the
    // window's focus child: an offscreen window need not be the active one).
    QWidget* top = search.widget()->window();
    for (const qreal x : {field.left() + 4, field.left() + 18, field.right() - 4}) {
        composer_input(*view).focus();
        settle();
        ASSERT_NE(top->focusWidget(), search.widget()) << x;
        tt::click_at(win(), QPointF(x, field.center().y()));
        settle();
        EXPECT_EQ(top->focusWidget(), search.widget()) << x;
    }
}

// Search results of joined emoji (keycaps, flags, families, professions, skin tones): each is drawn
// as one glyph in the middle of its cell, nothing of it near the cell's sides where a neighbour
// begins.
TEST_F(PickerWindowTest, SearchResultsDrawEachJoinedEmojiInsideItsCell) {
    click("xp-emo");
    ASSERT_TRUE(picker_open());
    for (const char* query : {"клавиши", "флаг", "семья", "врач", "палец"}) {
        SCOPED_TRACE(query);
        picker_input(*view).set_value("");
        type_search(query);
        for (int i = 0; i < 3; ++i) settle();
        const QImage img = tt::render(win());
        const int bar_left = int(tt::bounds(win(), "xp-emoji-list").right()) - 12;
        int cells = 0;
        for (std::size_t i = 16; i < 16 * 8; ++i) {
            const std::string id = "xp-e-" + std::to_string(i);
            if (!tt::find(win(), id)) continue;
            const QRect cell = tt::bounds(win(), id).toAlignedRect() & img.rect();
            // Cut by the grid's edge, or under its scroll bar.
            if (cell.height() < 30 || cell.width() < 30 || cell.right() > bar_left) continue;
            ++cells;
            SCOPED_TRACE(text(id));
            const QRgb bg = img.pixel(cell.left() + 1, cell.top() + 1);
            const auto inked = [&](int x, int y) {
                const QRgb c = img.pixel(x, y);
                return std::max({std::abs(qRed(c) - qRed(bg)), std::abs(qGreen(c) - qGreen(bg)),
                                 std::abs(qBlue(c) - qBlue(bg))}) > 40;
            };
            int left = cell.right(), right = cell.left();
            for (int y = cell.top(); y <= cell.bottom(); ++y)
                for (int x = cell.left(); x <= cell.right(); ++x)
                    if (inked(x, y)) left = std::min(left, x), right = std::max(right, x);
            ASSERT_LE(left, right) << "nothing drawn";
            EXPECT_GE(left, cell.left() + 4) << "drawn up to the cell's left side";
            EXPECT_LE(right, cell.right() - 4) << "drawn up to the cell's right side: " << left << ".."
                                               << right << " in " << cell.left() << ".." << cell.right();
            EXPECT_LE(right - left, kPickerEmojiPx * 1.35) << "drawn as parts side by side";
        }
        EXPECT_GT(cells, 0);
    }
}

// Closed at its first rows or scrolled down, the picker's grid takes its texts with it.
TEST_F(PickerWindowTest, AClosedPickersTextsLeaveTheCacheWithTheFrameThatNoLongerShowsIt) {
    for (const float scrolled : {0.f, 800.f}) {
        SCOPED_TRACE(scrolled);
        // The cache is the process's: the texts of windows that earlier tests of this program closed
        // go first, so that the count starts from this window's own.
        tfw::text_cache().clear();
        view->notify();
        for (int i = 0; i < 3; ++i) settle();
        const std::size_t before = tfw::text_cache().size();
        click("xp-emo");
        ASSERT_TRUE(picker_open());
        view->picker.emoji_list.scroll_by(scrolled);
        for (int i = 0; i < 3; ++i) settle();
        const std::size_t open = tfw::text_cache().size();
        ASSERT_GT(open, before + 100) << "the picker lays out its grid's texts";
        click("xp-emo");
        ASSERT_FALSE(picker_open());
        settle();
        // The window's own texts come back as they were; none of the picker's stay for the budget.
        EXPECT_LE(tfw::text_cache().size(), before + 4) << "with the picker open: " << open;
        // Opened again, it lays them out anew and draws as before.
        clock.advance(500ms);
        click("xp-emo");
        ASSERT_TRUE(picker_open());
        EXPECT_EQ(text("xp-e-16"), "👍");
        click("xp-emo");
        ASSERT_FALSE(picker_open());
        settle();
        clock.advance(500ms);
    }
}

// Each frame repaints only what it changes: a picture of the window kept up to date from those
// parts alone is, after every wheel step, hover, search and category jump, what painting the whole
// window gives; and wheeling the grid repaints the picker, not the chat under it.
TEST_F(PickerWindowTest, WhatEachFrameRepaintsKeepsThePictureAsAWholePaintWould) {
    // What the sign-in and the channel started (the update check, avatars, the attachment's
    // picture) has come and been drawn: such a late answer repaints the chat under the picker.
    ASSERT_TRUE(wait([&] { return view->updates.update_task && view->updates.update_task->done(); }));
    const auto quiet_since = [&, last = std::chrono::steady_clock::now()]() mutable {
        settle();
        if (!win().take_repaints().isEmpty()) last = std::chrono::steady_clock::now();
        return std::chrono::steady_clock::now() - last > 300ms;
    };
    ASSERT_TRUE(run_until(quiet_since));
    click("xp-emo");
    ASSERT_TRUE(picker_open());
    for (int i = 0; i < 3; ++i) settle();
    QImage kept = tt::paint_whole(win());
    win().take_repaints();
    const auto step = [&](const char* what) {
        const QRegion part = win().take_repaints();
        win().repaint_part(kept, part);
        EXPECT_EQ(tt::differing_pixels(kept, tt::paint_whole(win())), 0) << what;
        return part;
    };
    // The pointer comes over the grid first, as a hand's does: the button it left loses its hover.
    tt::hover(win(), "xp-emoji-list");
    settle();
    step("onto the grid");
    QRegion wheeled;
    for (int i = 0; i < 6; ++i) {
        tt::wheel(win(), "xp-emoji-list", i < 4 ? -48 : 48);
        settle();
        wheeled += step("wheel");
    }
    ASSERT_FALSE(wheeled.isEmpty());
    EXPECT_TRUE(tt::bounds(win(), "xp").toAlignedRect().contains(wheeled.boundingRect()))
        << wheeled.boundingRect().x() << "," << wheeled.boundingRect().y() << " "
        << wheeled.boundingRect().width() << "x" << wheeled.boundingRect().height();
    tt::hover(win(), "xp-e-20");
    settle();
    step("hover");
    type_search("кот");
    step("search");
    type_search("");
    click("xp-cat-3");
    settle();
    step("category");
    click("xp-emo");
    settle();
    step("closed");
}

// The category column lights the category of the grid's top row, step by step, down across the
// boundaries and back up, whether or not a step moves the top row into another one: with the
// wheel over the cells, and with the grid moved under a pointer that lies on none (as the
// scroll bar's drag moves it), where no hovered cell asks for a frame of its own.
TEST_F(PickerWindowTest, TheCategoryColumnLightsTheTopRowsCategoryAtEveryStep) {
    click("xp-emo");
    ASSERT_TRUE(picker_open());
    settle();
    const PickerState& p = view->picker;
    ASSERT_GE(p.emoji_categories.size(), 3u);
    const auto lit = [&] {
        std::vector<std::size_t> out;
        for (std::size_t c = 0; c < 16; ++c) {
            const std::string id = "xp-cat-" + std::to_string(c);
            if (shown(id) && tt::style(win(), id).border_color == palette().accent) out.push_back(c);
        }
        return out;
    };
    const auto top_category = [&] {
        std::size_t c = 0;
        for (const EmojiCategoryMark& m : p.emoji_categories)
            if (m.row <= p.emoji_list.first_visible()) c = m.category;
        return c;
    };
    const std::size_t third = p.emoji_categories[2].category;
    for (const bool wheel : {true, false}) {
        SCOPED_TRACE(wheel ? "the wheel over the cells" : "moved under the footer's pointer");
        if (!wheel) tt::hover(win(), "xp-preview-name");
        const auto step = [&](float dy) {
            if (wheel) {
                tt::wheel(win(), "xp-emoji-list", dy);
            } else {
                view->picker.emoji_list.scroll_by(-dy);
                win().notify();
            }
            settle();
        };
        int kept = 0, crossed = 0;
        std::size_t before = top_category();
        const auto check = [&](const char* way) {
            SCOPED_TRACE(std::string(way) + ", top row " + std::to_string(p.emoji_list.first_visible()));
            const std::size_t now = top_category();
            ASSERT_EQ(lit(), std::vector<std::size_t>{now});
            (now == before ? kept : crossed) += 1;
            before = now;
        };
        for (int i = 0; i < 80 && top_category() != third; ++i) {
            step(-48);
            check("down");
        }
        ASSERT_EQ(top_category(), third) << "the grid never reached the third category";
        for (int i = 0; i < 80 && p.emoji_list.first_visible() > 0; ++i) {
            step(48);
            check("up");
        }
        EXPECT_GE(crossed, 4);
        EXPECT_GT(kept, crossed);
    }
}

// Each wheel step under a still pointer brings another cell under it and the preview shows that
// cell's emoji: its picture is made by then, so the step's own paint leaves nothing out, down the
// grid and back up.
TEST_F(PickerWindowTest, TheWheelUnderAStillPointerPaintsTheNewPreviewWithItsPicture) {
    win().widget()->show();
    QApplication::setActiveWindow(win().widget());
    click("xp-emo");
    ASSERT_TRUE(picker_open());
    settle();
    tt::hover(win(), "xp-emoji-list");
    settle();
    const auto shown_emoji = [&] { return view->picker.hover_emoji ? view->picker.hover_emoji->text : ""; };
    ASSERT_NE(shown_emoji(), "");
    int changed = 0;
    for (const float dy : {-48.f, -48.f, -48.f, -48.f, -48.f, 48.f, 48.f, 48.f}) {
        // What was asked for so far is made and painted, as between a hand's notches.
        ASSERT_TRUE(run_until([&] {
            settle();
            return tfw::emoji_pictures_pending() == 0 && !win().emoji_left_out();
        }));
        const std::string before = shown_emoji();
        const std::uint64_t painted = win().frames_painted();
        tt::wheel(win(), "xp-emoji-list", dy);
        // The step's frame, then the frame its new hover asks for.
        win().flush();
        win().flush();
        const std::string now = shown_emoji();
        if (now == before) continue;
        ++changed;
        SCOPED_TRACE(now);
        EXPECT_NE(
            tfw::emoji_picture(QString::fromStdString(now), kPickerPreviewPx, win().scale_factor(), false),
            nullptr);
        for (int i = 0; i < 50 && win().frames_painted() == painted; ++i) QCoreApplication::processEvents();
        ASSERT_GT(win().frames_painted(), painted);
        EXPECT_FALSE(win().emoji_left_out());
        EXPECT_EQ(text("xp-preview-emoji"), now);
    }
    EXPECT_GE(changed, 5);
}

// Over a tall draft in the smallest window the picker is shorter than its category column: each
// category can still be brought into the column by the wheel, and its click jumps the list there.
TEST_F(PickerWindowTest, EveryCategoryCanBeReachedInAShortenedPicker) {
    win().widget()->show();
    QApplication::setActiveWindow(win().widget());
    settle();
    const PickerState& p = view->picker;
    for (const int lines : {1, 5, 12}) {
        SCOPED_TRACE(std::to_string(lines) + " lines at 940x560");
        win().widget()->resize(940, 560);
        std::string draft = "строка";
        for (int i = 1; i < lines; ++i) draft += "\nстрока";
        composer_input(*view).set_value(draft);
        composer_input(*view).focus();
        settle();
        if (!picker_open()) click("xp-emo");
        ASSERT_TRUE(picker_open());
        settle();
        ASSERT_GE(p.emoji_categories.size(), 9u);
        const QRectF column = tt::bounds(win(), "xp-cats");
        EXPECT_LE(column.bottom(), tt::bounds(win(), "xp-preview").top() + 0.5);
        EXPECT_LE(tt::bounds(win(), "xp").bottom(), tt::bounds(win(), "composer-box").top());
        // At its full height the column holds every button without a scrollbar.
        if (tt::bounds(win(), "xp").height() >= 460 - 0.5) { EXPECT_EQ(tt::find(win(), "xp-cats")->max_scroll_y, 0); }
        // From the last category back to the first: the wheel goes both ways.
        for (auto m = p.emoji_categories.rbegin(); m != p.emoji_categories.rend(); ++m) {
            const std::string id = "xp-cat-" + std::to_string(m->category);
            SCOPED_TRACE(id);
            for (int i = 0; i < 40; ++i) {
                const QRectF b = tt::bounds(win(), id);
                ASSERT_FALSE(b.isEmpty());
                if (b.top() >= column.top() - 0.5 && b.bottom() <= column.bottom() + 0.5) break;
                tt::wheel(win(), "xp-cats", b.top() < column.top() ? 48 : -48);
                settle();
            }
            const QRectF b = tt::bounds(win(), id);
            ASSERT_GE(b.top(), column.top() - 0.5);
            ASSERT_LE(b.bottom(), column.bottom() + 0.5);
            const tfw::Node* hit = win().hit_test(b.center());
            while (hit && hit->id != id) hit = hit->parent;
            ASSERT_NE(hit, nullptr) << "the button is covered";
            click(id);
            EXPECT_EQ(p.emoji_list.first_visible(), m->row);
        }
    }
}

// In a shortened picker the column holds fewer buttons than categories: as the grid scrolls, the
// lit category comes into the column's view, down to the last category and back up to the first.
// A wheel on the column itself is left where it went until the lit category changes again.
TEST_F(PickerWindowTest, TheShortenedColumnKeepsTheLitCategoryInView) {
    win().widget()->show();
    QApplication::setActiveWindow(win().widget());
    win().widget()->resize(940, 560);
    std::string draft = "строка";
    for (int i = 1; i < 12; ++i) draft += "\nстрока";
    composer_input(*view).set_value(draft);
    composer_input(*view).focus();
    settle();
    click("xp-emo");
    ASSERT_TRUE(picker_open());
    settle();
    const PickerState& p = view->picker;
    ASSERT_GT(tt::find(win(), "xp-cats")->max_scroll_y, 0) << "the picker is not shortened";
    const QRectF column = tt::bounds(win(), "xp-cats");
    const auto lit = [&]() -> std::optional<std::size_t> {
        for (std::size_t c = 0; c < 16; ++c) {
            const std::string id = "xp-cat-" + std::to_string(c);
            if (shown(id) && tt::style(win(), id).border_color == palette().accent) return c;
        }
        return std::nullopt;
    };
    const auto in_view = [&](std::size_t c) {
        const QRectF b = tt::bounds(win(), "xp-cat-" + std::to_string(c));
        return b.top() >= column.top() - 0.5 && b.bottom() <= column.bottom() + 0.5;
    };
    std::vector<std::size_t> seen;
    // `kept`: lit while the column was wheeled away from it by hand, and left there.
    const auto walk = [&](float dy, const char* way, std::optional<std::size_t> kept = std::nullopt) {
        for (int i = 0; i < 400; ++i) {
            const std::size_t first = p.emoji_list.first_visible();
            tt::wheel(win(), "xp-emoji-list", dy);
            settle();
            const std::optional<std::size_t> now = lit();
            ASSERT_TRUE(now.has_value());
            SCOPED_TRACE(std::string(way) + ", category " + std::to_string(*now));
            if (now != kept) {
                kept.reset();
                ASSERT_TRUE(in_view(*now));
            }
            if (seen.empty() || seen.back() != *now) seen.push_back(*now);
            if (p.emoji_list.first_visible() == first) return;  // the end of the grid
        }
    };
    walk(-240, "down");
    const std::size_t last = p.emoji_categories.back().category;
    EXPECT_EQ(seen.back(), last);
    ASSERT_TRUE(in_view(last));
    // The column wheeled up by hand keeps its place over the same lit category.
    tt::wheel(win(), "xp-cats", 480);
    settle();
    EXPECT_FALSE(in_view(last));
    win().notify();
    settle();
    EXPECT_FALSE(in_view(last));
    walk(240, "up", last);
    EXPECT_EQ(lit(), 0u);
    EXPECT_GE(seen.size(), p.emoji_categories.size());
}

TEST_F(PickerWindowTest, ButtonsToggleSwitchTabsKeepTheTextAndTheGuardHoldsFourHundredMs) {
    click("xp-emo");
    type_search("сердце");
    click("xp-gif");  // another button: the tab changes, the picker stays
    ASSERT_TRUE(picker_open());
    EXPECT_EQ(view->picker.tab, PickerTab::Gif);
    EXPECT_EQ(picker_input(*view).value(), "");
    EXPECT_TRUE(shown("xp-trend"));
    click("xp-emo");
    EXPECT_EQ(picker_input(*view).value(), "сердце");
    click("xp-emo");  // the same button closes
    EXPECT_FALSE(picker_open());

    // A toggle 399 ms after a close is swallowed once; the next one opens.
    clock.advance(399ms);
    toggle_expression_picker(*view, PickerTab::Emoji, PickerAnchor::composer(),
                             layer_memory(view->layers).composer_bounds);
    EXPECT_FALSE(picker_open());
    toggle_expression_picker(*view, PickerTab::Emoji, PickerAnchor::composer(),
                             layer_memory(view->layers).composer_bounds);
    EXPECT_TRUE(picker_open());
    close_expression_picker(*view, true);
    clock.advance(400ms);
    toggle_expression_picker(*view, PickerTab::Emoji, PickerAnchor::composer(),
                             layer_memory(view->layers).composer_bounds);
    EXPECT_TRUE(picker_open());
    // Every opening starts empty.
    EXPECT_EQ(picker_input(*view).value(), "");
    EXPECT_EQ(view->picker.queries, (std::array<std::string, 3>{}));
}

TEST_F(PickerWindowTest, EscapeFoldsTheToneChooserThenClearsTheSearchThenCloses) {
    click("xp-emo");
    type_search("кот");
    click("xp-skin");
    ASSERT_TRUE(shown("xp-skin-pop"));
    auto escape = [&] {
        tt::key_input(picker_input(*view), Qt::Key_Escape);
        settle();
    };
    escape();
    EXPECT_FALSE(shown("xp-skin-pop"));
    EXPECT_EQ(picker_input(*view).value(), "кот");
    escape();
    EXPECT_EQ(picker_input(*view).value(), "");
    EXPECT_TRUE(picker_open());
    EXPECT_EQ(view->picker.emoji_rows.front().header, "ЧАСТО ИСПОЛЬЗУЕМЫЕ");
    escape();
    EXPECT_FALSE(picker_open());
}

// The completion list of a short code typed in the composer, and the picker opened from the
// composer's button: the list closes, for it would lie over the picker and keep Escape from it;
// Escape in the picker's search is the picker's, and the next letter typed brings the list again.
TEST_F(PickerWindowTest, ThePickerClosesTheCompletionListAndEscapeInItIsThePickers) {
    tfw::TextInput& composer = composer_input(*view);
    click("composer-input");
    tt::type(composer, ":smi");
    settle();
    ASSERT_TRUE(shown("ac-pop"));
    click("xp-emo");
    ASSERT_TRUE(picker_open());
    EXPECT_FALSE(shown("ac-pop"));
    type_search("cat");
    const auto escape = [&] {
        tt::key_input(picker_input(*view), Qt::Key_Escape);
        settle();
    };
    escape();
    EXPECT_EQ(picker_input(*view).value(), "") << "the first Escape empties the search";
    escape();
    EXPECT_FALSE(picker_open()) << "the second closes the picker";
    EXPECT_EQ(composer.value(), ":smi");
    tt::type(composer, "l");
    settle();
    EXPECT_TRUE(shown("ac-pop"));
}

TEST_F(PickerWindowTest, SkinToneRestylesTheGroupsButNotTheRecentOnes) {
    click("xp-emo");
    click("xp-skin");
    click("xp-tone-3");
    EXPECT_FALSE(shown("xp-skin-pop"));
    EXPECT_EQ(picker_skin_tone(view->prefs.prefs), 3u);
    const auto hand = emoji_by_char("✋");
    ASSERT_TRUE(hand);
    EXPECT_EQ(text("xp-skin"), emoji_with_skin_tone(*hand->entry, 3));
    // The thumbs-up of the frequently used keeps its stored form; a toned group emoji changes.
    EXPECT_EQ(text("xp-e-16"), "👍");
    bool toned = false;
    for (const EmojiRow& row : view->picker.emoji_rows)
        for (const EmojiCell& c : row.cells)
            toned = toned || c.text.find("\xF0\x9F\x8F\xBD") != std::string::npos;  // U+1F3FD
    EXPECT_TRUE(toned);
}

TEST_F(PickerWindowTest, PressOutsideClosesWithoutReopeningFromTheSamePress) {
    click("xp-emo");
    ASSERT_TRUE(picker_open());
    tt::click_at(win(), QPointF(150, 400));  // the channel list
    settle();
    EXPECT_FALSE(picker_open());
    ASSERT_TRUE(view->picker.last_close);
    EXPECT_EQ(view->picker.last_close->tab, PickerTab::Emoji);
    // A press inside (the preview footer) keeps it.
    clock.advance(400ms);
    click("xp-emo");
    ASSERT_TRUE(picker_open());
    tt::click_at(win(), tt::bounds(win(), "xp-preview").center());
    settle();
    EXPECT_TRUE(picker_open());
}

TEST_F(PickerWindowTest, MessageMenuReactionOpensTheEmojiTabAndThePickPostsTheReaction) {
    const std::int64_t id = last_message();
    open_message_menu(*view, kChannel, id, 600, 500, std::nullopt);
    settle();
    const std::string row = menu_row("Реакция");
    ASSERT_NE(row, "mm-99");
    click(row);
    ASSERT_TRUE(picker_open());
    EXPECT_EQ(open_picker(*view)->anchor, PickerAnchor::message(kChannel, id));
    EXPECT_FALSE(shown("xp-tab-0"));  // no tab bar for a message
    EXPECT_FLOAT_EQ(float(tt::bounds(win(), "xp").height()), 420.f);
    EXPECT_FALSE(shown("mm-0"));
    const std::string emoji = text("xp-e-17");
    click("xp-e-17");
    EXPECT_FALSE(picker_open());
    ASSERT_TRUE(wait([&] { return !to("/messages/" + std::to_string(id) + "/react", "POST").empty(); }));
    const Json body = Json::parse(to("/messages/" + std::to_string(id) + "/react", "POST").front().body);
    EXPECT_EQ(body.dump().find(emoji) != std::string::npos, true) << body.dump();
}

TEST_F(PickerWindowTest, QuickReactionsMoreOpensThePickerForTheBarsMessage) {
    const std::int64_t id = last_message();
    toggle_quick_reactions(*view, kChannel, id, AnchorBox{700, 500, 30, 30});
    settle();
    click("qr-more");
    EXPECT_FALSE(shown("qr"));
    ASSERT_TRUE(picker_open());
    EXPECT_EQ(open_picker(*view)->anchor, PickerAnchor::message(kChannel, id));
    EXPECT_EQ(view->picker.tab, PickerTab::Emoji);
}

TEST_F(PickerWindowTest, AShiftClickInsertsAndKeepsTheComposerPickerOpenWithItsSearch) {
    click("xp-emo");
    type_search("fire");
    const std::string first = text("xp-e-16");
    tt::click(win(), "xp-e-16", Qt::LeftButton, Qt::ShiftModifier);
    settle();
    EXPECT_TRUE(picker_open());
    EXPECT_EQ(picker_input(*view).value(), "fire");
    EXPECT_EQ(composer_input(*view).value(), first);
    on_picker_enter(*view);  // Enter takes the first match and closes
    settle();
    EXPECT_FALSE(picker_open());
    EXPECT_EQ(composer_input(*view).value(), first + first);
}

// The picker opened from the composer takes the keys into its search, and the composer's box stays
// lit meanwhile: what is picked goes there. A picker of another anchor leaves the box as it is.
TEST_F(PickerWindowTest, TheComposerBoxStaysLitWhileItsPickerIsOpen) {
    const Palette& pal = palette();
    const Hsla lit = with_alpha(pal.accent, 0.75f);
    auto border = [&] { return tt::style(win(), "composer-box").border_color; };
    win().widget()->show();
    QApplication::setActiveWindow(win().widget());
    win().widget()->setFocus();
    settle();
    ASSERT_FALSE(composer_input(*view).has_focus());
    EXPECT_EQ(border(), pal.border);
    click("xp-emo");
    ASSERT_TRUE(picker_open());
    EXPECT_TRUE(picker_input(*view).has_focus());
    EXPECT_EQ(border(), lit);
    click("xp-gif");  // another tab of the same anchor
    ASSERT_TRUE(picker_open());
    EXPECT_EQ(border(), lit);
    tt::key_focused(win(), Qt::Key_Escape);
    settle();
    ASSERT_FALSE(picker_open());
    EXPECT_EQ(border(), composer_input(*view).has_focus() ? lit : pal.border);
    win().widget()->setFocus();
    toggle_expression_picker(*view, PickerTab::Emoji, PickerAnchor::role_icon(1, 2),
                             AnchorBox{677, 377, 46, 46});
    settle();
    ASSERT_TRUE(picker_open());
    EXPECT_EQ(border(), pal.border);
}

TEST_F(PickerWindowTest, ARoleIconPickPatchesTheRoleAndAlwaysCloses) {
    // The role form's icon button: a 46 px square centred on the click point.
    toggle_expression_picker(*view, PickerTab::Gif, PickerAnchor::role_icon(1, 2),
                             AnchorBox{677, 377, 46, 46});
    settle();
    ASSERT_TRUE(picker_open());
    EXPECT_EQ(view->picker.tab, PickerTab::Emoji);  // whatever tab was asked for
    EXPECT_FALSE(shown("xp-tab-0"));
    const std::string emoji = text("xp-e-16");
    tt::click(win(), "xp-e-16", Qt::LeftButton, Qt::ShiftModifier);  // Shift keeps nothing open here
    settle();
    EXPECT_FALSE(picker_open());
    ASSERT_TRUE(wait([&] { return !to("/roles/2", "PATCH").empty(); }));
    EXPECT_EQ(Json::parse(to("/roles/2", "PATCH").front().body), Json({{"icon", emoji}}));
}

TEST_F(PickerWindowTest, TheTabBodiesNeitherLightNorClickTheComposerButtons) {
    const std::pair<const char*, const char*> tabs[] = {{"xp-gif", "xp-gif-tab"}, {"xp-stk", "xp-stk-tab"}};
    for (const auto& [button_id, body_id] : tabs) {
        SCOPED_TRACE(button_id);
        clock.advance(1s);
        click(button_id);
        ASSERT_TRUE(picker_open());
        ASSERT_TRUE(shown(body_id));
        // The composer's own button, whatever else may carry its id.
        auto button = [&, id = button_id] { return tt::find_in(tt::find(win(), "composer-box"), id); };
        ASSERT_TRUE(button());
        auto look = [&] {
            const tfw::Node* b = button();
            return std::tuple(b->cs->bg, tfw::to_argb(b->first->cs->color),
                              tfw::to_argb(b->first->cs->border_color));
        };
        const QRectF body = tt::bounds(win(), body_id);
        tt::move_to(win(), QPointF(tt::bounds(win(), "xp").left() - 60, body.center().y()));
        settle();
        const auto at_rest = look();
        tt::move_to(win(), body.center());
        settle();
        EXPECT_EQ(look(), at_rest) << "the pointer over the tab lights the button";
        // A press in the tab let go over the button is nobody's click.
        tt::press_at(win(), body.center());
        const QPointF over_button = button()->rect().center();
        tt::move_to(win(), over_button, Qt::LeftButton);
        tt::release_at(win(), over_button);
        settle();
        EXPECT_TRUE(picker_open()) << "the release toggled the picker";
        if (picker_open()) click(button_id);
        ASSERT_FALSE(picker_open());
    }
}

TEST_F(PickerWindowTest, AGifFromTheFeedIsSentAndClosesThePicker) {
    click("xp-gif");
    ASSERT_TRUE(wait_framed([&] { return !view->picker.gif_items.empty() && shown("xp-gif-0"); }));
    EXPECT_EQ(to("/gifs/trending", "GET").size(), 1u);
    EXPECT_EQ(to("/gifs/trending", "GET").front().target, std::string(kApi) + "/gifs/trending?offset=0");
    const GifItem first = view->picker.gif_items.front();
    click("xp-gif-0");
    EXPECT_FALSE(picker_open());
    const std::string posts = "/channels/" + std::to_string(kChannel) + "/messages";
    ASSERT_TRUE(wait([&] { return !to(posts, "POST").empty(); }));
    const Json body = Json::parse(to(posts, "POST").back().body);
    // The pictures come from the test server; the link names the service's own media host.
    EXPECT_EQ(body["content"], "https://media.giphy.com/media/" + first.id + "/giphy.gif#" +
                                   std::to_string(first.w) + "x" + std::to_string(first.h));
}

// A page of 10,000 GIFs: a page's worth is kept and the rest asked for as the next page; only the
// tiles in view and a margin around it are built and have their pictures fetched.
// A press on a tile of the feed, and the feed is replaced before the release (a search answered
// meanwhile): the release sends nothing when another GIF took the tile's place, and still sends the
// pressed one when the same feed came back.
TEST_F(PickerWindowTest, ATilePressedAsTheFeedIsReplacedSendsOnlyTheGifItWasPressedOn) {
    const std::string posts = "/channels/" + std::to_string(kChannel) + "/messages";
    const struct Case {
        const char* query;
        bool sent;
    } cases[] = {{"", true}, {"кот", false}};
    answer_searches_with_other_gifs();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        ASSERT_FALSE(picker_open());
        clock.advance(1s);
        click("xp-gif");
        ASSERT_TRUE(wait_framed([&] { return !view->picker.gif_loading && shown("xp-gif-0"); }));
        const GifItem pressed = view->picker.gif_items.front();
        server.clear_requests();
        const QPointF at = tt::bounds(win(), "xp-gif-0").center();
        tt::press_at(win(), at);
        picker_input(*view).set_value(c.query);
        on_picker_enter(*view);
        ASSERT_TRUE(wait_framed([&] { return !view->picker.gif_loading && shown("xp-gif-0"); }));
        ASSERT_EQ(view->picker.gif_items.front() == pressed, c.sent);
        tt::release_at(win(), at);
        settle();
        EXPECT_EQ(picker_open(), !c.sent);
        if (c.sent) {
            ASSERT_TRUE(wait([&] { return !to(posts, "POST").empty(); }));
            EXPECT_NE(
                Json::parse(to(posts, "POST").back().body)["content"].get<std::string>().find(pressed.id),
                std::string::npos);
        } else {
            clock.advance(50ms);
            settle();
            EXPECT_TRUE(to(posts, "POST").empty());
        }
    }
}

// The pointer rests on a tile of a search's answer and the trending feed comes back from the cache
// at once, without a loading frame between: the GIF now under the pointer lights and shows its star.
TEST_F(PickerWindowTest, AGifTheCachedFeedPutsUnderAStillPointerLights) {
    answer_searches_with_other_gifs();
    click("xp-gif");
    ASSERT_TRUE(wait_framed([&] { return !view->picker.gif_loading && shown("xp-gif-0"); }));
    const GifItem trending = view->picker.gif_items.front();
    picker_input(*view).set_value("кот");
    on_picker_enter(*view);
    ASSERT_TRUE(wait_framed([&] { return !view->picker.gif_loading && shown("xp-gif-0"); }));
    ASSERT_EQ(view->picker.gif_items.front().id, "S0");
    tt::move_to(win(), tt::bounds(win(), "xp-gif-0").center());
    settle();
    ASSERT_EQ(view->picker.gif_hovered, std::optional<std::size_t>(0));
    ASSERT_TRUE(shown("xp-gstar-0"));
    picker_input(*view).set_value("");
    on_picker_enter(*view);
    settle();
    ASSERT_EQ(view->picker.gif_items.front(), trending);
    EXPECT_EQ(view->picker.gif_hovered, std::optional<std::size_t>(0));
    EXPECT_TRUE(shown("xp-gstar-0"));
}

TEST_F(PickerWindowTest, AHugeGifPageIsCutAndOnlyTheTilesInViewAreFetched) {
    server.add_route("GET", std::string(kApi) + "/gifs/trending", [](const vdrm_test::Request& req) {
        const auto offset = req.query.contains("offset") ? std::stoll(req.query.at("offset")) : 0;
        Json items = Json::array();
        for (int i = 0; i < 10000; ++i)
            items.push_back({{"id", "G" + std::to_string(offset + i)},
                             {"title", "гиф"},
                             {"w", 200},
                             {"h", 150 + (i % 3) * 40}});
        return vdrm_test::Response::json({{"items", items}, {"next", offset + 10000}, {"more", false}});
    });
    click("xp-gif");
    ASSERT_TRUE(wait_framed([&] { return !view->picker.gif_items.empty() && shown("xp-gif-0"); }));
    EXPECT_EQ(view->picker.gif_items.size(), 50u);
    EXPECT_TRUE(view->picker.gif_more);
    EXPECT_EQ(view->picker.gif_next_offset, 50);
    auto stills_asked = [&](int i) {
        return !server.requests_to("/media/G" + std::to_string(i) + "/200w_s.gif").empty();
    };
    std::size_t built = 0;
    for (int i = 0; i < 50; ++i) built += shown("xp-gif-" + std::to_string(i));
    EXPECT_GT(built, 4u);
    EXPECT_LT(built, 40u);
    EXPECT_FALSE(shown("xp-gif-49"));
    ASSERT_TRUE(wait([&] { return stills_asked(0); }));
    EXPECT_FALSE(stills_asked(49));
    // The grid keeps the whole list's height: scrolled to its end, the last tiles are built and
    // fetched, and the next page is asked for from where the cut page ended.
    const tfw::Node* scroller = win().find("xp-gif-scroll");
    ASSERT_NE(scroller, nullptr);
    EXPECT_GT(scroller->max_scroll_y, 25 * 150.f);
    win().set_scroll("xp-gif-scroll", scroller->max_scroll_y);
    ASSERT_TRUE(wait_framed([&] { return shown("xp-gif-49"); }));
    EXPECT_FALSE(shown("xp-gif-0"));
    ASSERT_TRUE(wait([&] { return stills_asked(49); }));
    ASSERT_TRUE(wait_framed([&] { return to("/gifs/trending", "GET").size() == 2; }));
    EXPECT_EQ(to("/gifs/trending", "GET").back().target, std::string(kApi) + "/gifs/trending?offset=50");
    ASSERT_TRUE(wait_framed([&] { return view->picker.gif_items.size() == 100u; }));
    EXPECT_EQ(view->picker.gif_items[50].id, "G50");
    // The page that came lengthens the grid: its end is judged on the grid laid out with it, so
    // no third page is asked for while the view stays where it was.
    for (int i = 0; i < 3; ++i) settle();
    EXPECT_EQ(to("/gifs/trending", "GET").size(), 2u);
}

TEST_F(PickerWindowTest, GifSearchWaitsForThePauseEncodesTheWordAndReusesFreshPages) {
    click("xp-gif");
    ASSERT_TRUE(wait_framed([&] { return !view->picker.gif_items.empty(); }));
    for (const char* letter : {"к", "о", "т"}) {
        type_search(letter);
        clock.advance(200ms);
        settle();
    }
    EXPECT_TRUE(to("/gifs/search", "GET").empty());
    clock.advance(120ms);
    ASSERT_TRUE(
        wait_framed([&] { return to("/gifs/search", "GET").size() == 1 && !view->picker.gif_loading; }));
    EXPECT_EQ(to("/gifs/search", "GET").front().target,
              std::string(kApi) + "/gifs/search?q=%D0%BA%D0%BE%D1%82&offset=0");
    EXPECT_FALSE(view->picker.gif_items.empty());
    EXPECT_FALSE(shown("xp-trend"));  // no view switch while searching

    // Back to trending within 300 s: the page comes from the cache.
    picker_input(*view).set_value("");
    clock.advance(320ms);
    ASSERT_TRUE(wait_framed([&] { return !view->picker.gif_items.empty(); }));
    EXPECT_EQ(to("/gifs/trending", "GET").size(), 1u);
    clock.advance(300s);
    on_picker_enter(*view);
    ASSERT_TRUE(
        wait_framed([&] { return to("/gifs/trending", "GET").size() == 2 && !view->picker.gif_loading; }));
}

TEST_F(PickerWindowTest, AnOlderSearchsReplyChangesNothing) {
    click("xp-gif");
    ASSERT_TRUE(wait_framed([&] { return !view->picker.gif_items.empty(); }));
    server.inject_fault("GET", std::string(kApi) + "/gifs/search",
                        vdrm_test::Fault{.hold = "old", .times = 1});
    picker_input(*view).set_value("кот");
    on_picker_enter(*view);
    ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/gifs/search", 1, 5s));
    picker_input(*view).set_value("ура");
    on_picker_enter(*view);
    ASSERT_TRUE(wait_framed([&] { return !view->picker.gif_loading && !view->picker.gif_items.empty(); }));
    const std::vector<GifItem> newer = view->picker.gif_items;
    server.release("old");
    ASSERT_TRUE(wait([&] { return to("/gifs/search", "GET").size() == 2; }));
    clock.advance(50ms);
    settle();
    EXPECT_EQ(view->picker.gif_items, newer);
    for (const GifItem& g : newer) EXPECT_NE(g.title.find("ура"), std::string::npos);
}

TEST_F(PickerWindowTest, AServerWithoutTheKeyShowsTheNoKeyNotice) {
    server.with_model([](vdrm_test::Model& m) { m.gif_key = false; });
    click("xp-gif");
    ASSERT_TRUE(wait_framed([&] { return view->picker.gif_no_key; }));
    EXPECT_TRUE(shown("xp-gif-nokey"));
    EXPECT_FALSE(view->picker.gif_error.has_value());
    click("xp-favs");  // favourites work without the key
    EXPECT_FALSE(shown("xp-gif-nokey"));
}

TEST_F(PickerWindowTest, TheStarAddsAndRemovesAFavouriteOnlyOnceTheServerSaysSo) {
    click("xp-gif");
    ASSERT_TRUE(wait_framed([&] { return shown("xp-gif-0") && view->picker.gif_favorites_loaded; }));
    tt::hover(win(), "xp-gif-0");
    settle();
    ASSERT_TRUE(shown("xp-gstar-0"));
    const GifItem first = view->picker.gif_items.front();
    // The reply is held, so nothing but the reply can change the favourites.
    server.inject_fault("PUT", std::string(kApi) + "/gifs/favorites",
                        vdrm_test::Fault{.hold = "fav", .times = 1});
    click("xp-gstar-0");
    EXPECT_TRUE(picker_open());  // the star neither sends nor closes
    ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/gifs/favorites", 1, 5s));
    settle();
    EXPECT_TRUE(view->picker.gif_favorites.empty());  // not before the reply
    server.release("fav");
    // The server's event may come before its reply: the status line marks the reply.
    ASSERT_TRUE(wait([&] { return view->status.status_text == "GIF в избранном ★"; }));
    ASSERT_FALSE(view->picker.gif_favorites.empty());
    const Json put = Json::parse(to("/gifs/favorites", "PUT").front().body);
    EXPECT_EQ(
        put.dump(),
        Json({{"id", first.id}, {"title", first.title}, {"preview", ""}, {"w", first.w}, {"h", first.h}})
            .dump());
    settle();
    EXPECT_EQ(text("xp-favs-count"), "1");
    click("xp-gstar-0");
    ASSERT_TRUE(wait([&] { return view->status.status_text == "Убрано из избранного"; }));
    // The server's own "gif_favs" events come over the socket in their own time: the add's may
    // land after the removal's reply, and the removal's event follows it.
    EXPECT_TRUE(wait([&] { return view->picker.gif_favorites.empty(); }));
    EXPECT_EQ(to("/gifs/favorites/", "DELETE").front().target,
              std::string(kApi) + "/gifs/favorites/" + first.id);
    const std::string posts = "/channels/" + std::to_string(kChannel) + "/messages";
    EXPECT_TRUE(to(posts, "POST").empty());
}

// The server makes the star's change and says so over the socket, then another own device undoes it
// before the star's answer is out: the late answer leaves the favourites as the other device left
// them, for a star set and for one taken.
TEST_F(PickerWindowTest, AStarAnsweredAfterAnotherDeviceUndidItLeavesTheirs) {
    const std::string me = "100000000000000001";
    click("xp-gif");
    ASSERT_TRUE(wait_framed([&] { return shown("xp-gif-0") && view->picker.gif_favorites_loaded; }));
    tt::hover(win(), "xp-gif-0");
    settle();
    ASSERT_TRUE(shown("xp-gstar-0"));
    const std::string id = view->picker.gif_items.front().id;
    const auto favourite = [&] { return is_gif_favorite(*view, view->picker.gif_items.front()); };

    server.inject_fault("PUT", std::string(kApi) + "/gifs/favorites",
                        vdrm_test::Fault{.hold_midway = "add", .times = 1});
    click("xp-gstar-0");
    ASSERT_TRUE(wait(favourite)) << "the server's own word of the star";
    Json item;
    server.with_model([&](vdrm_test::Model& m) {
        item = m.gif_favorites[me].front();
        m.gif_favorites[me].clear();
    });
    server.hub().send_to(me, Json{{"t", "gif_favs"}, {"op", "del"}, {"id", id}});
    ASSERT_TRUE(wait([&] { return !favourite(); }));
    server.release("add");
    ASSERT_TRUE(wait([&] { return view->status.status_text == "GIF в избранном ★"; }));
    settle();
    EXPECT_FALSE(favourite()) << "the late answer starred again what the other device took";

    server.with_model([&](vdrm_test::Model& m) { m.gif_favorites[me] = {item}; });
    server.hub().send_to(me, Json{{"t", "gif_favs"}, {"op", "add"}, {"item", item}});
    ASSERT_TRUE(wait(favourite));
    settle();
    tt::hover(win(), "xp-gif-0");
    settle();
    server.inject_fault("DELETE", std::string(kApi) + "/gifs/favorites/",
                        vdrm_test::Fault{.hold_midway = "del", .times = 1});
    click("xp-gstar-0");
    ASSERT_TRUE(wait([&] { return !favourite(); })) << "the server's own word of the removal";
    server.with_model([&](vdrm_test::Model& m) { m.gif_favorites[me] = {item}; });
    server.hub().send_to(me, Json{{"t", "gif_favs"}, {"op", "add"}, {"item", item}});
    ASSERT_TRUE(wait(favourite));
    server.release("del");
    ASSERT_TRUE(wait([&] { return view->status.status_text == "Убрано из избранного"; }));
    settle();
    EXPECT_TRUE(favourite()) << "the late answer took the star the other device set again";
}

// A press on a favourite's star or picture while another device's removal of the first favourite
// comes: the tiles flow anew and the next favourite's slides under the pointer before the release,
// which neither unstars nor sends it.
TEST_F(PickerWindowTest, AFavouritePressedAsATileBeforeItGoesTakesNoClickOnItsRelease) {
    const auto fav = [](int n) {
        return Json{{"id", "Fav" + std::to_string(n) + "abcd"},
                    {"title", "избранное " + std::to_string(n)},
                    {"preview", ""},
                    {"file", ""},
                    {"w", 200},
                    {"h", 150}};
    };
    const char* const cases[] = {"xp-gstar-1", "xp-gif-1"};
    tfw::Window& w = win();
    server.with_model([&](vdrm_test::Model& m) {
        m.gif_favorites["100000000000000001"] = {fav(0), fav(1), fav(2), fav(3)};
    });
    click("xp-gif");
    click("xp-favs");
    for (const char* pressed : cases) {
        SCOPED_TRACE(pressed);
        // What the case before took away comes back, the first favourite at the head.
        for (int n = 3; n >= 0; --n)
            if (std::ranges::none_of(view->picker.gif_favorites,
                                     [&](const GifItem& g) { return g.id == fav(n)["id"]; }))
                view->dispatch_server_event(Json{{"t", "gif_favs"}, {"op", "add"}, {"item", fav(n)}});
        server.with_model([&](vdrm_test::Model& m) {
            m.gif_favorites["100000000000000001"] = {fav(0), fav(1), fav(2), fav(3)};
        });
        ASSERT_TRUE(wait_framed([&] { return view->picker.gif_favorites.size() == 4 && shown("xp-gif-3"); }));
        ASSERT_EQ(view->picker.gif_favorites.front().id, fav(0)["id"]);
        tt::hover(w, "xp-gif-1");
        settle();
        const std::string posts = "/channels/" + std::to_string(kChannel) + "/messages";
        const std::size_t deletes = to("/gifs/favorites/", "DELETE").size(), sent = to(posts, "POST").size();
        const QPointF at = tt::bounds(w, pressed).center();
        tt::press_at(w, at);
        view->dispatch_server_event(Json{{"t", "gif_favs"}, {"op", "del"}, {"id", fav(0)["id"]}});
        server.with_model([&](vdrm_test::Model& m) {
            m.gif_favorites["100000000000000001"] = {fav(1), fav(2), fav(3)};
        });
        settle();
        ASSERT_EQ(view->picker.gif_favorites.size(), 3u);
        ASSERT_TRUE(shown(pressed) && tt::bounds(w, pressed).contains(at))
            << "the next favourite did not slide under the pointer";
        tt::release_at(w, at);
        ASSERT_TRUE(wait([&] { return side_tasks_done(); }));
        EXPECT_EQ(to("/gifs/favorites/", "DELETE").size(), deletes);
        EXPECT_EQ(to(posts, "POST").size(), sent);
        EXPECT_EQ(view->picker.gif_favorites.size(), 3u);
    }
}

TEST_F(PickerWindowTest, TheMenuOfAGifMessageLoadsTheFavouritesAndItsRowTogglesTheAttachment) {
    // A message with a stored GIF.
    Message m;
    m.id = 777000;
    m.channel_id = kChannel;
    m.author = "100000000000000002";
    m.attachments = {MessageAttachment{
        .file = "gifs/100000000000000002/Dance Clip.GIF", .name = "танец.gif", .ext = "gif"}};
    view->chat.histories.at(kChannel).messages.push_back(m);
    open_message_menu(*view, kChannel, m.id, 600, 120, std::nullopt);
    open_message_menu(*view, kChannel, m.id, 600, 120, std::nullopt);  // a second opening while it loads
    ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/gifs/favorites", 1, 5s));
    settle();
    EXPECT_EQ(to("/gifs/favorites", "GET").size(), 1u);
    ASSERT_TRUE(wait_framed([&] { return view->picker.gif_favorites_loaded; }));
    const std::string row = menu_row("Добавить GIF в избранное");
    ASSERT_NE(row, "mm-99");
    click(row);
    ASSERT_TRUE(wait([&] { return view->status.status_text == "GIF в избранном ★"; }));
    EXPECT_EQ(Json::parse(to("/gifs/favorites", "PUT").front().body).dump(),
              R"({"file":"gifs/100000000000000002/Dance Clip.GIF","w":0,"h":0,"title":"танец.gif"})");
    EXPECT_EQ(view->picker.gif_favorites.front().id, "f:gifs/100000000000000002/Dance Clip.GIF");
    // Up in the window: the status toast stands over the popups at the bottom.
    open_message_menu(*view, kChannel, m.id, 600, 120, std::nullopt);
    settle();
    ASSERT_NE(menu_row("Убрать GIF из избранного"), "mm-99");
    click(menu_row("Убрать GIF из избранного"));
    ASSERT_TRUE(wait([&] { return view->status.status_text == "Убрано из избранного"; }));
    // The server's own "gif_favs" events come over the socket in their own time: the add's may
    // land after the removal's reply, and the removal's event follows it.
    EXPECT_TRUE(wait([&] { return view->picker.gif_favorites.empty(); }));
    EXPECT_EQ(to("/gifs/favorites/", "DELETE").front().target,
              std::string(kApi) + "/gifs/favorites/f%3Agifs%2F100000000000000002%2FDance+Clip.GIF");
}

TEST_F(PickerWindowTest, AGifMessageAsksForTheFavouritesOnceAndItsStarAddsIt) {
    // A message of one GIF link arrives; its picture comes from the local server (the media host of SetUp).
    const std::int64_t id = 777001;
    send_gif_message(id);
    const std::string star =
        "gif-star" + std::to_string(std::uint64_t(id) << 8);  // slot 0: a GIF-only message
    ASSERT_TRUE(wait_framed([&] { return shown(star); }));
    ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/gifs/favorites", 1, 5s));
    EXPECT_FLOAT_EQ(tt::style(win(), star).opacity, 0.f);  // not a favourite: shown on hover only
    click(star);
    ASSERT_TRUE(wait([&] { return view->status.status_text == "GIF в избранном ★"; }));
    EXPECT_EQ(Json::parse(to("/gifs/favorites", "PUT").front().body)["id"], "Gold1234");
    settle();
    EXPECT_FLOAT_EQ(tt::style(win(), star).opacity, 1.f);
    EXPECT_TRUE(opened.empty());  // the star does not open the picture's link
    for (int i = 0; i < 3; ++i) settle();
    EXPECT_EQ(to("/gifs/favorites", "GET").size(), 1u);
}

// The list's load answers after a star was set: the older list does not take the new favourite away.
TEST_F(PickerWindowTest, AStarSetWhileTheListLoadsOutlivesTheListsLateReply) {
    // The list as the server had it when the load asked, before the star.
    server.inject_fault("GET", std::string(kApi) + "/gifs/favorites",
                        {.body = R"({"items":[]})", .hold = "list", .times = 1});
    const std::int64_t id = 777002;
    send_gif_message(id);
    const std::string star = "gif-star" + std::to_string(std::uint64_t(id) << 8);
    ASSERT_TRUE(wait_framed([&] { return shown(star); }));
    ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/gifs/favorites", 1, 5s));
    click(star);
    ASSERT_TRUE(wait([&] { return view->status.status_text == "GIF в избранном ★"; }));
    server.release("list");
    ASSERT_TRUE(wait_framed([&] { return view->picker.gif_favorites_loaded; }));
    settle();
    ASSERT_FALSE(view->picker.gif_favorites.empty());
    EXPECT_EQ(view->picker.gif_favorites.front().id, "Gold1234");
    EXPECT_FLOAT_EQ(tt::style(win(), star).opacity, 1.f);
    EXPECT_EQ(to("/gifs/favorites", "GET").size(), 1u);
}

TEST_F(PickerWindowTest, FavouriteEventsFromOtherClientsChangeTheList) {
    const GifItem a{.id = "aaaa1", .title = "a"}, b{.id = "bbbb2", .title = "b"};
    auto event = [&](Json e) {
        e["t"] = "gif_favs";
        view->dispatch_server_event(e);
    };
    event({{"op", "add"}, {"item", {{"id", "aaaa1"}, {"title", "a"}}}});
    event({{"op", "add"}, {"item", {{"id", "bbbb2"}, {"title", "b"}}}});
    event({{"op", "add"}, {"item", {{"id", "aaaa1"}, {"title", "a"}}}});  // moves to the front
    ASSERT_EQ(view->picker.gif_favorites.size(), 2u);
    EXPECT_EQ(view->picker.gif_favorites[0].id, "aaaa1");
    event({{"op", "ADD"}, {"item", {{"id", "cccc3"}}}});
    event({{"op", "delete"}, {"id", "aaaa1"}});
    event({{"op", "del"}});  // no id: only entries with an empty id
    EXPECT_EQ(view->picker.gif_favorites.size(), 2u);
    event({{"op", "del"}, {"id", "aaaa1"}});
    ASSERT_EQ(view->picker.gif_favorites.size(), 1u);
    EXPECT_EQ(view->picker.gif_favorites[0].id, b.id);
    (void)a;
}

TEST_F(PickerWindowTest, StickerTabListsThePacksAndAClickSendsTheSticker) {
    click("xp-stk");
    ASSERT_TRUE(wait_framed([&] { return view->picker.packs_loaded; }));
    settle();
    ASSERT_TRUE(shown("xp-st-101"));
    EXPECT_TRUE(shown("xp-stk-empty-1"));
    EXPECT_EQ(text("xp-stk-sub-0"), "мой набор");
    EXPECT_EQ(text("xp-stk-sub-1"), "от \u2068anna\u2069");  // a blank display name
    EXPECT_EQ(text("xp-pk-1"), "КО");                        // the empty pack's button
    type_search("огонь");  // the fire-tagged sticker, found through the emoji table's words
    EXPECT_TRUE(shown("xp-sth-0"));
    EXPECT_FALSE(shown("xp-sth-1"));
    type_search("");
    picker_input(*view).set_value("");
    settle();
    click("xp-st-101");
    EXPECT_FALSE(picker_open());
    const std::string posts = "/channels/" + std::to_string(kChannel) + "/messages";
    ASSERT_TRUE(wait([&] { return !to(posts, "POST").empty(); }));
    const Json body = Json::parse(to(posts, "POST").back().body);
    EXPECT_EQ(body["attachments"][0]["sticker"]["id"], 101);
    EXPECT_EQ(body["attachments"][0]["name"], "sticker.png");
    EXPECT_EQ(recent_sticker_ids(view->prefs.prefs), std::vector<std::int64_t>{101});

    // A change elsewhere marks the list stale; the next showing loads it again.
    view->dispatch_server_event(Json{{"t", "stickers_changed"}});
    EXPECT_FALSE(view->picker.packs_loaded);
    EXPECT_EQ(requests("/stickers"), 1u);
    clock.advance(400ms);  // past the re-open guard of the close by the send
    click("xp-stk");
    ASSERT_TRUE(wait_framed([&] { return view->picker.packs_loaded; }));
    EXPECT_EQ(requests("/stickers"), 2u);
    settle();
    EXPECT_TRUE(shown("xp-str-101"));  // the recent section
    EXPECT_TRUE(shown("xp-pk-0"));
}

// A press on a found sticker while a change on another device reloads the packs: when a found
// sticker before it went, the one after slides under the pointer before the release, and the release
// sends neither; when one after it went, the pressed one stays and its release sends it.
TEST_F(PickerWindowTest, AFoundStickerPressedAsTheListChangesSendsOnlyItself) {
    const struct Case {
        std::int64_t gone;
        std::optional<std::int64_t> sent;
    } cases[] = {{101, std::nullopt}, {103, 102}};
    const std::string posts = "/channels/" + std::to_string(kChannel) + "/messages";
    // Three stickers of one tag, found in the order of their pack.
    Json all;
    server.with_model([&](vdrm_test::Model& m) {
        for (Json& s : m.sticker_packs[0]["stickers"]) s["emoji"] = "🔥";
        all = m.sticker_packs[0]["stickers"];
    });
    ASSERT_EQ(all.size(), 3u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gone);
        server.with_model([&](vdrm_test::Model& m) { m.sticker_packs[0]["stickers"] = all; });
        view->dispatch_server_event(Json{{"t", "stickers_changed"}});
        if (!picker_open()) click("xp-stk");
        ASSERT_TRUE(wait_framed([&] { return view->picker.packs_loaded; }));
        picker_input(*view).set_value("");
        type_search("огонь");
        ASSERT_TRUE(shown("xp-sth-2"));
        EXPECT_TRUE(tfw::tab_stop(tt::find(win(), "xp-sth-1"))) << "Tab reaches it";
        const QPointF at = tt::bounds(win(), "xp-sth-1").center();
        const std::size_t sent_before = to(posts, "POST").size();
        tt::move_to(win(), at);
        tt::press_at(win(), at);
        server.with_model([&](vdrm_test::Model& m) {
            Json& list = m.sticker_packs[0]["stickers"];
            for (std::size_t i = 0; i < list.size(); ++i)
                if (list[i]["id"] == c.gone) list.erase(i);
        });
        const std::size_t loads = requests("/stickers");
        view->dispatch_server_event(Json{{"t", "stickers_changed"}});
        ASSERT_TRUE(wait_framed([&] { return requests("/stickers") > loads && view->picker.packs_loaded; }));
        settle();
        ASSERT_TRUE(shown("xp-sth-1") && !shown("xp-sth-2") && tt::bounds(win(), "xp-sth-1").contains(at))
            << "no found sticker stands under the pointer";
        tt::release_at(win(), at);
        settle();
        if (!c.sent) {
            run_until([] { return false; }, 200ms);
            EXPECT_EQ(to(posts, "POST").size(), sent_before);
            EXPECT_TRUE(picker_open());
        } else {
            ASSERT_TRUE(wait([&] { return to(posts, "POST").size() > sent_before; }));
            EXPECT_EQ(Json::parse(to(posts, "POST").back().body)["attachments"][0]["sticker"]["id"], *c.sent);
        }
    }
}

// Pure rules: no window.

TEST(PickerPlacement, AboveWhenItFitsElseBelowAndInsideTheWindow) {
    struct Case {
        AnchorBox anchor;
        float height, vh;
        QPointF at;
    };
    const Case cases[] = {
        {{600, 480, 40, 30}, 460, 800, {204, 12}},   // 480 - 460 - 8 = 12: above
        {{600, 100, 40, 30}, 460, 800, {204, 138}},  // below: 8 px under the anchor
        {{100, 480, 40, 30}, 460, 800, {8, 12}},     // kept 8 px from the left edge
    };
    for (const Case& c : cases) EXPECT_EQ(ui::place_expression_picker(c.anchor, c.height, 1280, c.vh), c.at);
    EXPECT_FLOAT_EQ(ui::picker_height(true, 300), 276);
    EXPECT_FLOAT_EQ(ui::picker_height(true, 200), 260);
    EXPECT_FLOAT_EQ(ui::picker_height(false, 1000), 420);
    EXPECT_FLOAT_EQ(ui::picker_height(true, NAN), 460);
}

TEST(GifGrid, TileHeightFollowsTheAspectWithinItsLimits) {
    struct Case {
        std::int64_t w, h;
        float height;
    };
    const Case cases[] = {
        {0, 0, 155.25f}, {0, 100, 103.5f}, {300, 0, 103.5f}, {2000, 100, 60}, {100, 2000, 420}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(ui::gif_tile_height(GifItem{.w = c.w, .h = c.h}), c.height) << c.w << "x" << c.h;
}

TEST(GifFavourites, KeyOfServerFilesAndServiceGifs) {
    EXPECT_EQ(gif_favorite_key({.id = "Xy7abc"}), "Xy7abc");
    EXPECT_EQ(gif_favorite_key({.id = "f:a/b.gif", .file = "a/b.gif"}), "f:a/b.gif");
    EXPECT_EQ(gif_favorite_key({.id = "other", .file = "a/b.gif"}), "f:a/b.gif");
    EXPECT_EQ(gif_favorite_key({}), "");
}

TEST(GifFavourites, MessagePreviewMediaFindsTheLinkOrTheFirstGifAttachment) {
    Message link;
    link.content = " https://media.giphy.com/media/Abcd1234/giphy.gif#480x270 ";
    const auto g = message_preview_media(link);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->id, "Abcd1234");
    EXPECT_EQ(g->w, 480);
    EXPECT_EQ(g->h, 270);
    link.content = "смотри https://media.giphy.com/media/Abcd1234/giphy.gif";
    EXPECT_FALSE(message_preview_media(link));
    Message files;
    files.attachments = {MessageAttachment{.file = "x/s.gif", .ext = "gif", .sticker = true},
                         MessageAttachment{.file = "x/gone.gif", .ext = "gif", .gone = true},
                         MessageAttachment{.file = "x/p.png", .ext = "png"},
                         MessageAttachment{.file = "x/ok.gif", .name = "ok", .ext = "gif"}};
    const auto f = message_preview_media(files);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->id, "f:x/ok.gif");
    EXPECT_EQ(f->file, "x/ok.gif");
}

TEST(PickerStickers, FilterNeedsEveryWordInTheNameOrTagsOrOneEmojiMatch) {
    const StickerPack cats{
        .id = 1,
        .name = "Коты и кошки",
        .stickers = {{.id = 1, .pack = 1, .emoji = "😺"}, {.id = 2, .pack = 1, .emoji = ""}}};
    const StickerPack misc{
        .id = 2,
        .name = "Разное",
        .stickers = {{.id = 3, .pack = 2, .emoji = "🐱"}, {.id = 4, .pack = 2, .emoji = "🔥"}}};
    auto ids = [&](std::string_view q) {
        std::vector<std::int64_t> out;
        for (const Sticker& s : filter_picker_stickers({cats, misc}, q)) out.push_back(s.id);
        return out;
    };
    EXPECT_EQ(ids("   "), std::vector<std::int64_t>{});
    EXPECT_EQ(ids("коты кошки"), (std::vector<std::int64_t>{1, 2}));  // both words in the pack's name
    EXPECT_EQ(ids("РАЗНОЕ"), (std::vector<std::int64_t>{3, 4}));
    EXPECT_EQ(ids("🔥"), std::vector<std::int64_t>{4});            // the tag itself
    EXPECT_EQ(ids("кот"), (std::vector<std::int64_t>{1, 2, 3}));  // the name, then the cat emoji
    StickerPack big{.id = 3, .name = "много"};
    for (int i = 0; i < 250; ++i) big.stickers.push_back({.id = 1000 + i, .pack = 3});
    EXPECT_EQ(filter_picker_stickers({big}, "много").size(), kMaxStickerResults);
}

}  // namespace
}  // namespace tamvex::testing
