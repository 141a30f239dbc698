// Settings rows described as data: what each kind draws and what its controls call, through real
// clicks, drags and typing in a window.
#include "client/ui/view_fixture.h"

#include "tfw/input.h"
#include "theme/palette.h"
#include "ui/kit/settings_rows.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace tamvex::testing {
namespace {

namespace rows = ui::rows;
namespace tt = tfw::testing;

class SettingsRows : public ViewFixture {
  protected:
    // The page calls make each time it is built, so a test changes what is drawn by changing the
    // variables its lambda captured by reference and then redrawing. Those variables have to live
    // as long as the page is shown.
    void show_rows(std::function<std::vector<rows::Row>()> make) {
        show([make = std::move(make)](AppView&, tfw::Window&) {
            return tfw::div("page-root").col().size_full().child(rows::settings_page(make(), {.width = 700}));
        });
    }
    QPointF centre(std::string_view id) { return bounds(id).center(); }
    // What the rows' callbacks report, in order, so that one comparison checks which were called,
    // how often and in what sequence.
    std::vector<std::string> calls;
};

TEST_F(SettingsRows, ToggleGetsTheShownStateAndADisabledOneIsDimmedAndDeaf) {
    bool on = false;
    show_rows([&] {
        std::vector<rows::Row> r;
        r.push_back(rows::Toggle{
            .id = "t-a", .title = "Первый", .description = "", .on = on, .flip = [&](bool shown) {
                calls.push_back(shown ? "a:on" : "a:off");
                // The callback receives the state being shown, not the one wanted, so the owner
                // stores the opposite. The first click reports false ("a:off") and sets on to
                // true; the second then reports true ("a:on").
                on = !shown;
            }});
        r.push_back(rows::Toggle{.id = "t-b",
                                 .title = "Второй",
                                 .description = "описание",
                                 .on = true,
                                 .flip = [&](bool) { calls.push_back("b"); },
                                 .enabled = false});
        return r;
    });
    EXPECT_EQ(text("t-a"), "Первый");
    click("t-a");
    // The row has to be rebuilt with the new state before the second click, as each row carries
    // the value of on from when it was made.
    redraw();
    click("t-a");
    EXPECT_EQ(calls, (std::vector<std::string>{"a:off", "a:on"}));
    click("t-b");
    // The count is still the two calls from the first toggle, so the disabled one did not run its
    // callback.
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_FLOAT_EQ(style("t-b").opacity, 0.5f);
    EXPECT_FLOAT_EQ(style("t-a").opacity, 1.f);
}

TEST_F(SettingsRows, SelectMarksTheChosenChipAndReportsTheClickedIndex) {
    std::optional<std::size_t> chosen = 1;
    show_rows([&] {
        std::vector<rows::Row> r;
        r.push_back(rows::select("pick", "Выбор", {"Один", "Два", "Три"}, chosen, [&](std::size_t i) {
            calls.push_back("pick " + std::to_string(i));
            // The row keeps no choice of its own: the accent border moves to another chip only
            // because the index is stored here and read by the next build.
            chosen = i;
        }));
        return r;
    });
    const tfw::Hsla accent = palette().accent;
    EXPECT_EQ(tfw::to_argb(style("pick-1").border_color), tfw::to_argb(accent));
    EXPECT_NE(tfw::to_argb(style("pick-0").border_color), tfw::to_argb(accent));
    EXPECT_EQ(text("pick-2"), "Три");
    click("pick-2");
    EXPECT_EQ(calls, (std::vector<std::string>{"pick 2"}));
    EXPECT_EQ(tfw::to_argb(style("pick-2").border_color), tfw::to_argb(accent));
    EXPECT_NE(tfw::to_argb(style("pick-1").border_color), tfw::to_argb(accent));
}

TEST_F(SettingsRows, SliderPressesDragsOnlyWithTheLeftButtonAndReleases) {
    std::size_t at = 2;
    show_rows([&] {
        std::vector<rows::Row> r;
        r.push_back(rows::Slider{.name = "sl",
                                 .caption = "Громкость",
                                 .steps = 7,
                                 .selected = at,
                                 .value_label = std::to_string(at) + "×",
                                 .press =
                                     [&](std::size_t i) {
                                         calls.push_back("set " + std::to_string(i));
                                         // Storing the step is what lets a later move over the
                                         // same cell be skipped, since the row compares against
                                         // the selected value it was given.
                                         at = i;
                                     },
                                 .release = [&] { calls.push_back("up"); }});
        return r;
    });
    // The cells are numbered from 0 to steps - 1, and the label takes the next number, so with 7
    // steps it is sl-7.
    EXPECT_EQ(text("sl-7"), "2×");
    tt::press_at(*window, centre("sl-0"));
    settle();
    // A move with the button held over the next cells sets each; the one already shown is skipped.
    tt::move_to(*window, centre("sl-0") + QPointF(2, 0), Qt::LeftButton);
    tt::move_to(*window, centre("sl-1"), Qt::LeftButton);
    settle();
    tt::move_to(*window, centre("sl-3"), Qt::LeftButton);
    settle();
    tt::release_at(*window, centre("sl-3"));
    settle();
    tt::move_to(*window, centre("sl-5"));  // no button: nothing
    settle();
    // The press sets 0, the small move inside the same cell adds nothing, and the moves to cells 1
    // and 3 add one call each. Step 2 is missing because the pointer jumped over it: only the cell
    // under the pointer at each move is reported.
    EXPECT_EQ(calls, (std::vector<std::string>{"set 0", "set 1", "set 3", "up"}));
    EXPECT_EQ(text("sl-7"), "3×");
    // The knob stands at the chosen step: half way along the bar for step 3 of 0..6.
    const QRectF first = bounds("sl-0"), last = bounds("sl-6");
    // The knob is found by its place in the tree, as the third child of the cell's grandparent.
    // Another wrapper around the cells, or a new child before the knob, makes this point at a
    // different node.
    const tfw::Node* knob = find("sl-0")->parent->parent->first->next->next;
    EXPECT_NEAR(knob->x + 6, (first.left() + last.right()) / 2, 1.0);
}

TEST_F(SettingsRows, DeviceListUnfoldsWithDefaultOptionsAndRefresh) {
    bool open = false;
    std::optional<std::size_t> picked;
    // An empty index means the default device. Since picked is also empty when nothing was chosen,
    // a flag of its own is needed to tell the two apart.
    bool default_picked = false;
    show_rows([&] {
        std::vector<rows::Row> r;
        r.push_back(rows::DeviceList{.name = "mic-device",
                                     .caption = "Микрофон",
                                     .chosen_label = "Второй",
                                     .open = open,
                                     .default_label = "По умолчанию",
                                     .devices = {"Первый", "Второй"},
                                     .selected_device = 1,
                                     .toggle = [&] { open = !open; },
                                     .pick =
                                         [&](std::optional<std::size_t> i) {
                                             if (i)
                                                 picked = i;
                                             else
                                                 default_picked = true;
                                         },
                                     .refresh = [&] { calls.push_back("refresh"); },
                                     .hint = "Подсказка"});
        return r;
    });
    EXPECT_EQ(text("mic-device-select"), "Выбрать");
    // While the list is folded, the default option and the refresh button are not shown at all.
    EXPECT_FALSE(shown("mic-device-default"));
    EXPECT_FALSE(shown("mic-device-refresh"));
    click("mic-device-select");
    redraw();
    EXPECT_EQ(text("mic-device-select"), "Скрыть");
    EXPECT_EQ(text("mic-device-option-0"), "Первый");
    EXPECT_EQ(tfw::to_argb(style("mic-device-option-1").border_color), tfw::to_argb(palette().accent));
    // The three clicks can follow one another because picking does not fold the list: open changes
    // only in the toggle callback. The default click leaves picked alone, so it still holds 0 from
    // the first one.
    click("mic-device-option-0");
    click("mic-device-default");
    click("mic-device-refresh");
    EXPECT_EQ(picked, std::optional<std::size_t>(0));
    EXPECT_TRUE(default_picked);
    EXPECT_EQ(calls, (std::vector<std::string>{"refresh"}));
}

// A press on a device released after the list came back without a device: when one before it went,
// the device after slides under the pointer and the release picks none; when one after it went, the
// pressed one stays and the release picks it.
TEST_F(SettingsRows, ADevicePressedAsTheListComesBackShorterPicksOnlyItself) {
    const struct Case {
        const char* gone;
        std::optional<std::size_t> picked;
    } cases[] = {{"a", std::nullopt}, {"c", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gone);
        // The labels and ids run in parallel, so an entry must be erased from both at the same
        // index. The ids are what tell the devices apart here, as the row's element is named by
        // position and option-1 exists before and after the change.
        std::vector<std::string> labels{"Первый", "Второй", "Третий"}, ids{"a", "b", "c"};
        std::optional<std::size_t> picked;
        show_rows([&] {
            std::vector<rows::Row> r;
            r.push_back(rows::DeviceList{.name = "mic-device",
                                         .open = true,
                                         .devices = labels,
                                         .device_ids = ids,
                                         .pick = [&](std::optional<std::size_t> i) { picked = i; }});
            return r;
        });
        EXPECT_TRUE(tfw::tab_stop(find("mic-device-option-1"))) << "Tab reaches it";
        // Taken before the list changes, so that press and release happen at exactly the same
        // point.
        const QPointF at = centre("mic-device-option-1");
        tt::move_to(*window, at);
        tt::press_at(*window, at);
        const auto gone = std::ranges::find(ids, std::string(c.gone)) - ids.begin();
        labels.erase(labels.begin() + gone);
        ids.erase(ids.begin() + gone);
        // Rebuilds the list while the button is still held. Without "a", option-1 is now device
        // "c", not the pressed "b", so nothing is picked; without "c" it is still "b", and index 1
        // is picked.
        redraw();
        ASSERT_TRUE(bounds("mic-device-option-1").contains(at)) << "no device stands under the pointer";
        tt::release_at(*window, at);
        settle();
        EXPECT_EQ(picked, c.picked);
    }
}

TEST_F(SettingsRows, KeyCaptureShowsTheKeyThePromptOrNoneAndClearsOnlyABoundKey) {
    struct Case {
        std::optional<std::string> key;
        bool capturing;
        std::string key_text, chip;
        bool clear_shown;
    };
    // While a key is being captured, the prompt takes the place of the key's name, but the clear
    // button stays because F8 is still bound.
    const Case cases[] = {
        {std::nullopt, false, "Не задана", "Задать", false},
        {std::string("F8"), false, "F8", "Задать", true},
        {std::string("F8"), true, "Нажми клавишу…", "Отмена", true},
    };
    for (const Case& c : cases) {
        // The list of calls belongs to the fixture and would otherwise carry over from the case
        // before.
        calls.clear();
        show_rows([&] {
            std::vector<rows::Row> r;
            r.push_back(rows::KeyCapture{.index = 2,
                                         .title = "Push-to-talk",
                                         .description = "пока держишь",
                                         .key = c.key,
                                         .capturing = c.capturing,
                                         .set = [&] { calls.push_back("set"); },
                                         .clear = [&] { calls.push_back("clear"); }});
            return r;
        });
        EXPECT_EQ(text("hk-set-key-2"), c.key_text);
        EXPECT_EQ(text("hk-set-2"), c.chip);
        EXPECT_EQ(shown("hk-clear-2"), c.clear_shown);
        // The chip calls set in both states, also when it reads as a cancel, so telling the start
        // of a capture from its end is left to the callback.
        click("hk-set-2");
        if (c.clear_shown) click("hk-clear-2");
        const std::vector<std::string> want =
            c.clear_shown ? std::vector<std::string>{"set", "clear"} : std::vector<std::string>{"set"};
        EXPECT_EQ(calls, want);
    }
}

TEST_F(SettingsRows, TextFieldCountsCodePointsAsTypedAndTurnsRedOnlyAboveTheLimit) {
    tfw::TextInput in;
    show_rows([&] {
        std::vector<rows::Row> r;
        // The wrapper gives the test a named node to start from, as the counter is reached only by
        // its position inside the card.
        r.push_back(rows::Custom{tfw::div("field").child(
            rows::settings_row(rows::TextField{.caption = "Имя", .input = &in, .limit = 4}))});
        return r;
    });
    // Looks the node up again on each call, so that no pointer from before a redraw is used after
    // it.
    auto counter = [&]() -> const tfw::Node* {
        const tfw::Node* card = find("field")->first;
        return card->first->next;  // caption, counter, frame
    };
    // Each letter, the emoji and the trailing space count as one, which is exactly the limit: the
    // counter reads 4/4 and keeps its dim colour. One more character makes it 5/4 and red.
    in.set_value("ёж🙂 ");  // four code points, eight bytes
    redraw();
    EXPECT_EQ(std::string(counter()->text), "4/4");
    EXPECT_EQ(tfw::to_argb(counter()->cs->color), tfw::to_argb(palette().fg_dim));
    tt::type(in, "x");
    redraw();
    EXPECT_EQ(std::string(counter()->text), "5/4");
    EXPECT_EQ(tfw::to_argb(counter()->cs->color), tfw::to_argb(palette().red));
}

}  // namespace
}  // namespace tamvex::testing
