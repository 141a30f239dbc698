// Where two inputs meet: held keys, double presses and the editors' selections while a layer
// opens or closes over them.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <functional>

#include "tfw/input.h"
#include "tfw/testing/harness.h"
#include "tfw/testing/test_windows.h"
#include "tfw/window.h"

using namespace tfw;
namespace tt = tfw::testing;

namespace {

struct Crossings : ::testing::Test, tt::TestWindows {
    void SetUp() override { tt::ensure_app(); }
    std::unique_ptr<Window> open(Window::Build b) {
        return TestWindows::open(std::move(b), {.bounds = QRect(10, 10, 500, 360)});
    }
};

// A key as the keyboard sends it to whatever has the keys; `repeat` marks a held key's repeats.
void send_key(Window& w, QEvent::Type type, Qt::Key k, bool repeat = false, const QString& text = {},
              quint64 at = 0) {
    w.flush();
    QWidget* to = w.widget()->focusWidget() ? w.widget()->focusWidget() : w.widget();
    QKeyEvent e(type, k, Qt::NoModifier, text, repeat);
    e.setTimestamp(at);
    QApplication::sendEvent(to, &e);
    tt::settle(w);
}

// How a held key's repeats reach the program: a release and a press at one time each, both
// marked as repeats or, as Qt does on X, only every other pair marked.
enum class Repeats { MarkedPairs, EveryOtherMarked };
Repeats g_repeats = Repeats::MarkedPairs;

// A key held down: its first press, then the repeats as `g_repeats` says they come.
// `meanwhile` runs between the first press and the repeats.
void hold_key(Window& w, Qt::Key k, int repeats, const QString& text = {}, const std::function<void()>& meanwhile = {}) {
    static quint64 clock = 1000;
    send_key(w, QEvent::KeyPress, k, false, text, clock += 500);
    if (meanwhile) meanwhile();
    for (int i = 0; i < repeats; ++i) {
        clock += 40;
        const bool marked = g_repeats == Repeats::MarkedPairs || i % 2 == 0;
        send_key(w, QEvent::KeyRelease, k, marked, text, clock);
        send_key(w, QEvent::KeyPress, k, marked, text, clock);
    }
    send_key(w, QEvent::KeyRelease, k, false, text, clock += 40);
}

// A layer's box at a place of the window.
Element layer_box(std::string_view id, int priority, float left, float top, float w, float h) {
    return div(id).layer(priority).absolute().left(left).top(top).w(w).h(h).bg(hsla_from_packed(0x202020));
}

Element dim_layer(std::string_view id, int priority) {
    return div(id).layer(priority).absolute().inset(0).bg(hsla_from_packed(0x000000, 0.5f));
}

// The second press of a double click at a point, as Qt sends it, and its release.
void second_press(Window& w, QPointF at) {
    w.flush();
    QMouseEvent e(QEvent::MouseButtonDblClick, at, w.widget()->mapToGlobal(at), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.widget(), &e);
    tt::release_at(w, at);
    tt::settle(w);
}

}  // namespace

// The repeats of a held key go where its first press went: not into the dialog that press opened,
// nor on to the layer under the one it closed. A field that keeps the keys keeps them repeating
// while its own typing opens and closes a popup, and a held Tab walks on through the fields.
TEST_F(Crossings, AHeldKeysRepeatsStopWhereItsFirstPressMovedTheKeys) {
    for (Repeats form : {Repeats::MarkedPairs, Repeats::EveryOtherMarked}) {
        SCOPED_TRACE(form == Repeats::EveryOtherMarked ? "every other pair marked" : "repeats as marked pairs");
        g_repeats = form;
        TextInput field(TextInput::Mode::SingleLine), inner(TextInput::Mode::SingleLine);
        bool dialog = false, menu = false;
        int submits = 0;
        inner.on_enter([&](EnterEvent&) { ++submits; });
        auto w = open([&](Window&) {
            Element root = div("root").size_full().col().gap(10).padding(20);
            root.child(div("open").w(80).h(30).cursor_pointer().on_click([&](ClickEvent&) {
                    dialog = true;
                    inner.focus();
                }))
                .child(input(field).id("field").w(200).h(30))
                .child(div("after").w(80).h(30).cursor_pointer().on_click([](ClickEvent&) {}));
            // Escape closes one layer a press, the top one first.
            root.on_key_down([&](KeyEvent& e) {
                if (e.keystroke != "escape") return;
                if (menu)
                    menu = false;
                else if (dialog)
                    dialog = false;
            });
            root.child_if(dialog, [&] {
                return dim_layer("dialog", 5)
                    .child(div("panel").absolute().left(100).top(100).w(200).h(100).child(
                        input(inner).id("inner").w(150).h(30)));
            });
            // The popup the field's own typing opens: a ":" in it.
            root.child_if(field.value().find(':') != std::string::npos,
                          [&] { return layer_box("popup", 3, 20, 120, 100, 40); });
            root.child_if(menu, [&] { return layer_box("menu", 8, 300, 20, 100, 60); });
            return root;
        });
        field.on_change([&w](const std::string&) { w->notify(); });

        {
            SCOPED_TRACE(
                "a held Enter on the button Tab reached opens the dialog once, and submits nothing in it");
            w->focus_next(true);
            tt::settle(*w);
            hold_key(*w, Qt::Key_Return, 3, "\r");
            ASSERT_TRUE(w->find("dialog"));
            ASSERT_TRUE(inner.has_focus());
            EXPECT_EQ(submits, 0);
            hold_key(*w, Qt::Key_Return, 0, "\r");
            EXPECT_EQ(submits, 1) << "a press of its own, in the dialog, submits";
        }

        {
            SCOPED_TRACE("a held Escape closes the menu over the dialog, not the dialog too");
            menu = true;
            w->widget()->setFocus();
            w->notify();
            tt::settle(*w);
            hold_key(*w, Qt::Key_Escape, 3);
            EXPECT_FALSE(w->find("menu"));
            EXPECT_TRUE(w->find("dialog"));
            hold_key(*w, Qt::Key_Escape, 0);
            EXPECT_FALSE(w->find("dialog"));
        }

        {
            SCOPED_TRACE("the field keeps the keys: its held keys repeat while its popup comes and goes");
            field.focus();
            tt::settle(*w);
            hold_key(*w, Qt::Key_Colon, 2, ":");
            EXPECT_EQ(field.value(), ":::");
            EXPECT_TRUE(w->find("popup"));
            hold_key(*w, Qt::Key_Backspace, 4);
            EXPECT_EQ(field.value(), "");
            EXPECT_FALSE(w->find("popup"));
        }

        {
            SCOPED_TRACE("a held Tab walks on from the button through the field");
            w->widget()->setFocus();
            w->focus_element("open");
            tt::settle(*w);
            hold_key(*w, Qt::Key_Tab, 1, "\t");
            EXPECT_FALSE(field.has_focus());
            const Node* ringed = w->find_key(w->focused_key());
            EXPECT_EQ(ringed ? ringed->id : "", "after");
        }
    }
    g_repeats = Repeats::MarkedPairs;
}

// The program's own answer to an edit: a doubled space becomes one.
void one_space_for_two(TextInput& field) {
    field.on_change([&field](const std::string& v) {
        if (const auto at = v.find("  "); at != std::string::npos) {
            field.set_value(v.substr(0, at) + v.substr(at + 1));
            field.set_caret(at + 1);
        }
    });
}

// A held key's repeats edit the text its first press edited. Once the program puts another text
// in the field from outside (an edit a server's event cancelled gives the draft back), they stop
// until the key is let go; a text set by the field's own key or change, or the same text again,
// leaves them repeating.
TEST_F(Crossings, AHeldKeysRepeatsStopWhenTheProgramPutsAnotherTextInTheField) {
    struct Case {
        const char* name;
        Qt::Key key;
        QString typed;
        std::function<void(TextInput&)> meanwhile;  // between the first press and the repeats
        const char* expected;
    };
    // As the composer gives a draft back: the caret at its end.
    const auto put_back = [](TextInput& f) {
        f.set_value("kept draft");
        f.set_caret(f.value().size());
    };
    const Case cases[] = {
        {"another text from outside: the repeats delete nothing of it", Qt::Key_Backspace, {},
         put_back, "kept draft"},
        {"another text from outside: a held letter types nothing into it", Qt::Key_X, "x",
         put_back, "kept draft"},
        {"the same text again: the repeats go on", Qt::Key_Backspace, {},
         [](TextInput& f) {
             f.set_value(f.value());
             f.set_caret(f.value().size());
         },
         "edit"},
        {"nothing meanwhile: the repeats go on", Qt::Key_Backspace, {}, [](TextInput&) {}, "edit"},
    };
    // A multi-line field holding `text`, the caret at its end, with the keys.
    const auto open_field = [this](TextInput& field, std::string_view text) {
        one_space_for_two(field);
        auto w = open([&field](Window&) {
            return div("root").size_full().padding(20).child(input(field).id("field").w(300).h(60));
        });
        field.set_value(text);
        field.focus();
        tt::settle(*w);
        field.set_caret(field.value().size());
        return w;
    };
    for (Repeats form : {Repeats::MarkedPairs, Repeats::EveryOtherMarked})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(form == Repeats::EveryOtherMarked ? "every other pair marked: "
                                                                       : "marked pairs: ") +
                         c.name);
            g_repeats = form;
            TextInput field(TextInput::Mode::MultiLine);
            auto w = open_field(field, "edit text");
            hold_key(*w, c.key, 4, c.typed, [&] {
                c.meanwhile(field);
                w->notify();
                tt::settle(*w);
            });
            EXPECT_EQ(field.value(), c.expected);
        }
    g_repeats = Repeats::MarkedPairs;

    SCOPED_TRACE("the field's own answer to its key, and a press anew after an outside text");
    TextInput field(TextInput::Mode::MultiLine);
    auto w = open_field(field, "a ");
    hold_key(*w, Qt::Key_Space, 3, " ");
    EXPECT_EQ(field.value(), "a ") << "each doubled space the field put back as one";
    hold_key(*w, Qt::Key_B, 2, "b");
    EXPECT_EQ(field.value(), "a bbb");
    field.set_value("fresh");
    field.set_caret(field.value().size());
    hold_key(*w, Qt::Key_Backspace, 2);
    EXPECT_EQ(field.value(), "fr") << "a press anew after the outside text, and its repeats";
}

// A held page key's repeats scroll the list its first press scrolled. Once the program puts another
// list under the same id (a channel a server event opened), or makes the list anew, they scroll
// nothing until the key is let go; a press of its own scrolls the list now shown.
TEST_F(Crossings, AHeldPageKeysRepeatsStopWhenAnotherListTakesItsPlace) {
    enum class Then { Kept, Swapped, MadeAnew };
    for (const Then then : {Then::Kept, Then::Swapped, Then::MadeAnew}) {
        SCOPED_TRACE(then == Then::Kept      ? "the same list"
                     : then == Then::Swapped ? "another list under the id"
                                             : "the list made anew");
        VirtualList first, other;
        VirtualList* shown = &first;
        auto w = open([&](Window&) {
            auto row = [](std::size_t i) { return div(idf("r-", i)).h(20).no_shrink().cursor_pointer(); };
            return div("root").col().size_full().padding(20).child(
                virtual_list("view", *shown, 200, [](std::size_t i) { return uint64_t(i + 1); }, row, 20).h(200));
        });
        tt::settle(*w);
        tt::click(*w, "r-1");
        send_key(*w, QEvent::KeyPress, Qt::Key_PageDown);
        send_key(*w, QEvent::KeyRelease, Qt::Key_PageDown, true);
        send_key(*w, QEvent::KeyPress, Qt::Key_PageDown, true);
        const std::size_t paged = first.first_visible();
        ASSERT_GT(paged, 10u) << "the first press and a repeat each scroll a page";
        if (then == Then::Swapped) shown = &other;
        if (then == Then::MadeAnew) first = VirtualList();
        w->notify();
        tt::settle(*w);
        for (int i = 0; i < 3; ++i) {
            send_key(*w, QEvent::KeyRelease, Qt::Key_PageDown, true);
            send_key(*w, QEvent::KeyPress, Qt::Key_PageDown, true);
        }
        if (then == Then::Kept) {
            EXPECT_GT(first.first_visible(), paged) << "the held key stopped scrolling its own list";
            continue;
        }
        EXPECT_EQ(shown->first_visible(), 0u) << "the repeats scrolled the list shown in its place";
        send_key(*w, QEvent::KeyRelease, Qt::Key_PageDown);
        send_key(*w, QEvent::KeyPress, Qt::Key_PageDown);
        EXPECT_GT(shown->first_visible(), 0u) << "a new press scrolls the list now shown";
    }
}

// A double press counts only in the layer and on the element the press before it landed on: the
// second press of a double-click that lands on the menu its first press opened, on the text its
// first press closed a menu over, or on the text of the view its first press switched to (a link
// to another channel) selects no word there, and a third press no line.
TEST_F(Crossings, ADoubleClickCountsOnlyWhereItsFirstPressLanded) {
    bool menu = false, switched = false, paged = false;
    auto w = open([&](Window&) {
        Element root = div("root").size_full().col().padding(20);
        root.child(div("open").w(300).h(40).cursor_pointer().on_click([&](ClickEvent&) { menu = true; }))
            .child(text("words of the view below").id("below").w(300));
        // A click on it turns the page, whose id stays.
        root.child(div("page").w(300).h(30).on_click([&](ClickEvent&) { paged = true; }).child(
            text(paged ? "letters of the next page" : "words of the first page")));
        if (switched)
            root.child(text("words of the other view").id("other").w(300).h(30));
        else
            root.child(
                div("link").w(300).h(30).cursor_pointer().on_click([&](ClickEvent&) { switched = true; }));
        root.child_if(menu, [&] {
            return layer_box("menu", 3, 20, 20, 300, 80)
                .col()
                .child(text("words to select here").id("menu-text").h(40))
                // Over the text of the view below.
                .child(div("row").absolute().left(0).top(40).w(300).h(30).cursor_pointer().on_click(
                    [&](ClickEvent&) { menu = false; }));
        });
        return root;
    });
    const auto show_menu = [&](bool shown) {
        menu = shown;
        w->notify();
        tt::settle(*w);
    };
    const auto dbl = [&](QPointF at) { second_press(*w, at); };
    struct Case {
        const char* what;
        std::function<void()> presses;
        bool menu_after;
        std::string selected;
    } cases[] = {
        {"the first press opens the menu under the pointer",
         [&] {
             tt::click(*w, "open");
             dbl(tt::bounds(*w, "open").center());
         },
         true, ""},
        {"both presses on the menu's text",
         [&] {
             show_menu(true);
             QPointF at = tt::bounds(*w, "menu-text").topLeft() + QPointF(10, 8);
             tt::click_at(*w, at);
             dbl(at);
         },
         true, "words"},
        {"the first press closes the menu over the text below",
         [&] {
             show_menu(true);
             const QPointF at = tt::bounds(*w, "below").topLeft() + QPointF(40, 8);
             ASSERT_TRUE(tt::bounds(*w, "row").contains(at)) << "the row lies over the text";
             tt::click_at(*w, at);
             tt::settle(*w);
             dbl(at);
             tt::press_at(*w, at);
             tt::release_at(*w, at);
         },
         false, ""},
        {"both presses on the text of the view",
         [&] {
             const QPointF at = tt::bounds(*w, "below").topLeft() + QPointF(10, 8);
             tt::click_at(*w, at);
             dbl(at);
         },
         false, "words"},
        {"the first press switches the view under the pointer",
         [&] {
             const QPointF at = tt::bounds(*w, "link").topLeft() + QPointF(10, 8);
             tt::click_at(*w, at);
             tt::settle(*w);
             ASSERT_TRUE(tt::bounds(*w, "other").contains(at)) << "the other view's text lies there";
             dbl(at);
             tt::press_at(*w, at);
             tt::release_at(*w, at);
         },
         false, ""},
        {"the first press turns the page under the same id",
         [&] {
             const QPointF at = tt::bounds(*w, "page").topLeft() + QPointF(10, 8);
             tt::click_at(*w, at);
             tt::settle(*w);
             ASSERT_TRUE(paged);
             dbl(at);
             tt::press_at(*w, at);
             tt::release_at(*w, at);
         },
         false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        switched = paged = false;
        show_menu(false);
        clock.advance(1000);  // no press before this one counts
        c.presses();
        tt::settle(*w);
        EXPECT_EQ(w->find("menu") != nullptr, c.menu_after);
        EXPECT_EQ(w->selected_text(), c.selected);
    }
}

// The second press of a double click that lands in another layer than its first, or where what
// its first hit has gone, is no press there: not on the button of the dialog the first click opened
// under the pointer, nor on the button of the view below the dialog the first click closed, nor on
// the next row's button that slid up in place of the row the first click removed, nor on the
// button whose id the next row took over. A later click of its own acts.
TEST_F(Crossings, TheSecondPressOfADoubleClickPressesNothingWhereItsFirstChangedTheView) {
    bool dialog = false;
    int opened = 0, confirmed = 0;
    std::vector<int> rows, places;
    auto w = open([&](Window&) {
        Element root = div("root").size_full().col().padding(20);
        root.child(div("open").w(300).h(40).cursor_pointer().on_click([&](ClickEvent&) {
            ++opened;
            dialog = true;
        }));
        for (const int r : rows)
            root.child(div(idf("row-", std::uint64_t(r)))
                           .w(300)
                           .h(40)
                           .cursor_pointer()
                           .on_click([&, r](ClickEvent&) { std::erase(rows, r); }));
        // Rows by place: the next one's name slides into the id of the one taken away.
        for (std::size_t i = 0; i < places.size(); ++i)
            root.child(div(idf("slot-", i))
                           .row()
                           .w(300)
                           .h(30)
                           .child(text(std::to_string(places[i])).w(100))
                           .child(div(idf("slot-x-", i)).w(30).h(30).cursor_pointer().on_click(
                               [&, i](ClickEvent&) { places.erase(places.begin() + std::ptrdiff_t(i)); })));
        root.child_if(dialog, [&] {
            return dim_layer("dialog", 5)
                .child(div("ok").absolute().left(20).top(20).w(300).h(40).cursor_pointer().on_click(
                    [&](ClickEvent&) {
                        ++confirmed;
                        dialog = false;
                    }));
        });
        return root;
    });
    const auto dbl = [&](std::string_view on) {
        return [&, on] {
            const QPointF at = tt::bounds(*w, on).center();
            tt::click_at(*w, at);
            tt::settle(*w);
            second_press(*w, at);
        };
    };
    struct Case {
        const char* what;
        bool dialog_before;
        std::function<void()> presses;
        bool dialog_after;
        int opened, confirmed;
        std::vector<int> rows_after;
        std::vector<int> places_after = {1, 2, 3};
    } cases[] = {
        {"the first click opens the dialog with its button under the pointer",
         false,
         dbl("open"),
         true,
         1,
         0,
         {1, 2, 3}},
        {"a click of its own on that button", true, [&] { tt::click(*w, "ok"); }, false, 0, 1, {1, 2, 3}},
        {"the first click closes the dialog over the button below", true, dbl("ok"), false, 0, 1, {1, 2, 3}},
        {"the first click takes its row away and the next slides up",
         false,
         dbl("row-1"),
         false,
         0,
         0,
         {2, 3}},
        {"a later click of its own on the row that slid up",
         false,
         [&] {
             dbl("row-1")();
             clock.advance(1000);
             tt::click(*w, "row-2");
         },
         false,
         0,
         0,
         {3}},
        {"the first click takes its row away and the next one's name takes its place",
         false,
         dbl("slot-x-0"),
         false,
         0,
         0,
         {1, 2, 3},
         {2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dialog = c.dialog_before;
        opened = confirmed = 0;
        rows = {1, 2, 3};
        places = {1, 2, 3};
        w->notify();
        tt::settle(*w);
        clock.advance(1000);  // no press before this one counts
        c.presses();
        tt::settle(*w);
        EXPECT_EQ(w->find("dialog") != nullptr, c.dialog_after);
        EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(confirmed, c.confirmed);
        EXPECT_EQ(rows, c.rows_after);
        EXPECT_EQ(places, c.places_after);
    }
}

// A single-line field's selection and caret are there again when a layer over it closes and the
// keys come back to it, as a multi-line field keeps its own; not once its text changed meanwhile.
TEST_F(Crossings, AFieldsSelectionComesBackWithItsKeysWhenALayerOverItCloses) {
    TextInput line(TextInput::Mode::SingleLine), multi(TextInput::Mode::MultiLine), inner;
    bool dialog = false, own_field = true;
    auto w = open([&](Window&) {
        Element root = div("root").size_full().col().gap(10).padding(20);
        root.child(input(line).id("line").w(200).h(30)).child(input(multi).id("multi").w(200).h(60));
        root.child_if(dialog, [&] {
            Element d = dim_layer("dialog", 5);
            if (own_field)
                d.child(
                    div("panel").absolute().left(250).top(200).w(200).h(60).child(input(inner).w(150).h(30)));
            return d;
        });
        return root;
    });
    using Sel = std::pair<std::size_t, std::size_t>;
    struct Case {
        const char* what;
        TextInput* in;
        bool own_field;
        bool backward;  // the caret at the selection's start (selected leftwards)
        bool edited_meanwhile;
        Sel after;
    } cases[] = {
        {"under a dialog with a field of its own", &line, true, false, false, {6, 11}},
        {"under a dialog with a field of its own, selected leftwards", &line, true, true, false, {6, 11}},
        {"under a dialog without a field", &line, false, false, false, {6, 11}},
        {"text set meanwhile", &line, true, false, true, {5, 5}},
        {"a multi-line field", &multi, true, false, false, {6, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.in->set_value("hello world");
        c.in->focus();
        tt::settle(*w);
        c.in->set_caret(c.backward ? 11 : 6);
        for (int i = 0; i < 5; ++i)
            tt::key_input(*c.in, c.backward ? Qt::Key_Left : Qt::Key_Right, Qt::ShiftModifier);
        ASSERT_EQ(c.in->selected_text(), "world");
        own_field = c.own_field;
        dialog = true;
        w->notify();
        tt::settle(*w);
        if (c.own_field) {
            inner.focus();
            tt::settle(*w);
        }
        ASSERT_FALSE(c.in->has_focus());
        if (c.edited_meanwhile) {
            c.in->set_value("hello");
            c.in->set_caret(5);
        }
        dialog = false;
        w->notify();
        tt::settle(*w);
        ASSERT_TRUE(c.in->has_focus()) << "the keys come back to the field";
        EXPECT_EQ(c.in->selection(), c.after);
        EXPECT_EQ(c.in->caret(), c.edited_meanwhile ? 5u : c.backward ? 6u : 11u);
    }
}

// Copying the selection copies what is seen: a selection a dialog has come over whole copies
// nothing (the clipboard keeps what it had), one beside a menu (placed by a holder across the
// window too) or over which a menu lies in part copies, and so does a selection in the dialog's
// own text, or in a text with no box of its own.
TEST_F(Crossings, ASelectionUnderADialogIsNotCopied) {
    enum { None, Dialog, Menu, MenuOverIt, Holder } over = None;
    bool plain = false;  // the texts in no scroll box: the selection keeps to the window
    auto w = open([&](Window&) {
        Element view = div("view").col().h(200);
        if (!plain) view.scroll_y();
        for (int i = 0; i < 10; ++i)
            view.child(text("row " + std::to_string(i)).id(idf("row-", i)).h(30).no_shrink());
        Element root = div("root").size_full().col().padding(20).child(view);
        root.child_if(over == Dialog, [&] {
            return dim_layer("dialog", 5).child(
                text("dialog words").id("dlg-text").absolute().left(100).top(260).w(200).h(30));
        });
        root.child_if(over == Menu, [&] { return layer_box("menu", 3, 300, 20, 100, 100); });
        root.child_if(over == MenuOverIt, [&] { return layer_box("menu", 3, 30, 40, 100, 100); });
        // A layer across the window that only places its popup.
        root.child_if(over == Holder, [&] {
            return div("holder").layer(3).absolute().inset(0).child(
                div("popup").absolute().left(300).top(20).w(100).h(60).bg(hsla_from_packed(0x202020)));
        });
        return root;
    });
    const auto select = [&](std::string_view id) {
        const QRectF r = tt::bounds(*w, id);
        tt::drag(*w, QPointF(r.left() + 1, r.center().y()), QPointF(r.left() + 30, r.center().y()));
        tt::settle(*w);
    };
    struct Case {
        const char* what;
        decltype(over) layer;
        bool plain;
        const char* select;  // the text selected once the layer is there; none: before it
        bool copied;
    } const cases[] = {
        {"under a dialog", Dialog, false, nullptr, false},
        {"in a window-wide text under a dialog", Dialog, true, nullptr, false},
        {"in the dialog's own text", Dialog, false, "dlg-text", true},
        {"beside a menu", Menu, false, nullptr, true},
        {"under a menu in part", MenuOverIt, false, nullptr, true},
        {"beside a popup placed by a window-wide holder", Holder, false, nullptr, true},
        {"with nothing over it", None, false, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        over = None;
        plain = c.plain;
        w->notify();
        tt::settle(*w);
        if (!c.select) select("row-3");
        over = c.layer;
        w->notify();
        tt::settle(*w);
        if (c.select) select(c.select);
        ASSERT_FALSE(w->selected_text().empty());
        QApplication::clipboard()->setText("before");
        EXPECT_EQ(w->copy_selection(), c.copied);
        EXPECT_EQ(QApplication::clipboard()->text() != "before", c.copied);
        w->clear_selection();
    }
}

// The list under a layer stays still: the page keys left with a row pressed before a dialog came
// over it move nothing under the dialog, nor does a wheel step over the dialog; the dialog's own
// box scrolls, and once it is gone the keys page the list again.
TEST_F(Crossings, NothingUnderALayerScrollsByThePageKeysOrTheWheel) {
    enum { None, Dialog, Menu } over = None;
    auto w = open([&](Window&) {
        Element view = div("view").col().h(200).scroll_y();
        for (int i = 0; i < 40; ++i)
            view.child(text("row " + std::to_string(i)).id(idf("row-", i)).h(30).no_shrink());
        Element root = div("root").size_full().col().padding(20).child(view);
        root.child_if(over == Dialog, [&] {
            Element own = div("own").col().w(200).h(100).scroll_y();
            for (int i = 0; i < 10; ++i) own.child(div().h(30).no_shrink());
            return dim_layer("dialog", 5)
                .child(div("panel")
                           .absolute()
                           .left(100)
                           .top(60)
                           .w(200)
                           .bg(hsla_from_packed(0x303030))
                           .child(own));
        });
        // A menu beside the list's middle leaves it in reach.
        root.child_if(over == Menu, [&] { return layer_box("menu", 3, 300, 20, 100, 100); });
        return root;
    });
    struct Case {
        const char* what;
        decltype(over) layer;
        std::function<void()> input;
        float view, own;
    } cases[] = {
        {"PageDown under the dialog", Dialog, [&] { tt::key(*w, Qt::Key_PageDown); }, 0, 0},
        {"End under the dialog", Dialog, [&] { tt::key(*w, Qt::Key_End); }, 0, 0},
        {"the wheel over the dialog's backdrop", Dialog, [&] { tt::wheel(*w, "row-6", -120); }, 0, 0},
        {"PageDown with the pointer on the dialog's own box", Dialog,
         [&] {
             tt::hover(*w, "own");
             tt::key(*w, Qt::Key_PageDown);
         },
         0, 60},
        {"PageDown beside a menu", Menu, [&] { tt::key(*w, Qt::Key_PageDown); }, 160, 0},
        {"PageDown with nothing over the list", None, [&] { tt::key(*w, Qt::Key_PageDown); }, 160, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        over = None;
        w->notify();
        tt::settle(*w);
        w->set_scroll("view", 0);
        tt::click(*w, "row-1");
        over = c.layer;
        w->notify();
        tt::settle(*w);
        tt::move_to(*w, QPointF(480, 340));
        c.input();
        tt::settle(*w);
        clock.advance(500);  // a wheel step's glide
        tt::settle(*w);
        EXPECT_EQ(w->scroll_offset("view"), c.view);
        if (c.layer == Dialog) {
            EXPECT_EQ(w->scroll_offset("own"), c.own);
        }
    }
}

// A selection dragged on over a popup's text ends on the nearest text of its own box, and a copy
// holds none of the popup's nor of what lies between. A right click meanwhile ends the drag where
// it was; the menu it opens, crossed after, takes nothing into it.
TEST_F(Crossings, ASelectionDraggedOverALayerTakesNothingOfIt) {
    bool menu = false;
    auto w = open([&](Window&) {
        Element chat = div("chat").col().w(240).h(200).scroll_y();
        chat.child(text("first line").id("t1").h(30).no_shrink())
            .child(text("second line").id("t2").h(30).no_shrink());
        Element root = div("root").size_full().row().gap(20).padding(20).child(chat).child(
            div("side").col().child(text("member name").id("side-text")));
        root.on_right_press([&](MouseEvent&) { menu = true; });
        root.child(layer_box("popup", 2, 20, 160, 240, 40).child(text("popup words").id("popup-text")));
        root.child_if(menu, [&] {
            return layer_box("menu", 3, 20, 100, 240, 40).child(text("menu words").id("menu-text"));
        });
        return root;
    });
    const auto at = [&](std::string_view id, float dx) {
        return tt::bounds(*w, id).topLeft() + QPointF(dx, 8);
    };
    struct Case {
        const char* what;
        std::string_view over;
        bool right_click;
    } cases[] = {
        {"within its box", "t2", false},
        {"on over a popup's text", "popup-text", false},
        {"a right click, then over the menu it opened", "menu-text", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        menu = false;
        w->clear_selection();
        w->notify();
        tt::settle(*w);
        tt::move_to(*w, at("t1", 0));
        tt::press_at(*w, at("t1", 0));
        tt::move_to(*w, at("t2", 30), Qt::LeftButton);
        tt::settle(*w);
        const std::string before = w->selected_text();
        ASSERT_TRUE(before.starts_with("first line\ns")) << before;
        if (c.right_click) {
            tt::press_at(*w, at("t2", 30), Qt::RightButton);
            tt::release_at(*w, at("t2", 30), Qt::RightButton);
            tt::settle(*w);
            ASSERT_TRUE(w->find("menu"));
        }
        tt::move_to(*w, at(c.over, 30), Qt::LeftButton);
        tt::settle(*w);
        tt::move_to(*w, at(c.over, 40), Qt::LeftButton);
        tt::settle(*w);
        tt::release_at(*w, at(c.over, 40));
        tt::settle(*w);
        const std::string after = w->selected_text();
        EXPECT_TRUE(after.starts_with("first line")) << after;
        for (const char* outside : {"member", "popup", "menu"})
            EXPECT_EQ(after.find(outside), std::string::npos) << after;
        if (c.right_click) {
            EXPECT_EQ(after, before);
        }
    }
}

// A third press counts as one only on the text its double click selected a word of: once a line
// arrived above and slid another line under the pointer, it selects no line of that one, and a
// line that keeps its place under the pointer is selected whole.
TEST_F(Crossings, AThirdPressSelectsALineOnlyOfTheTextItsDoubleClickSelectedIn) {
    // Each line under an id of its own, as a list's rows are keyed by their items.
    using Lines = std::vector<std::pair<std::string, std::string>>;
    const Lines two{{"line-1", "words of the first line"}, {"line-2", "words of the second line"}};
    Lines lines = two;
    auto w = open([&](Window&) {
        Element root = div("root").size_full().col().padding(20);
        for (const auto& [id, words] : lines) root.child(text(words).id(id).w(300).h(30));
        return root;
    });
    struct Case {
        const char* what;
        bool arrives;
        std::string selected;
    } cases[] = {
        {"nothing arrives between the presses", false, "words of the first line"},
        {"a line arrives above and slides another under the pointer", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lines = two;
        w->notify();
        tt::settle(*w);
        clock.advance(1000);  // no press before this one counts
        const QPointF at = tt::bounds(*w, "line-1").topLeft() + QPointF(10, 8);
        tt::click_at(*w, at);
        second_press(*w, at);
        ASSERT_EQ(w->selected_text(), "words");
        if (c.arrives) {
            lines.insert(lines.begin(), {"line-0", "letters of a line that came"});
            w->notify();
            tt::settle(*w);
            ASSERT_FALSE(tt::bounds(*w, "line-1").contains(at));
        }
        tt::press_at(*w, at);
        tt::release_at(*w, at);
        tt::settle(*w);
        EXPECT_EQ(w->selected_text(), c.selected);
    }
}

namespace {

// Where an input method's caret stands in a field: after the composition it shows, if any.
int im_caret_x(TextInput& in) {
    return in.widget()->inputMethodQuery(Qt::ImCursorRectangle).toRect().x();
}

// A text an input method composes in the field, not taken into its text yet.
void compose(TextInput& in, const QString& preedit) {
    QList<QInputMethodEvent::Attribute> at{{QInputMethodEvent::Cursor, int(preedit.size()), 1}};
    QInputMethodEvent e(preedit, at);
    QApplication::sendEvent(in.widget(), &e);
}

}  // namespace

// A composition under way ends with the text it was begun in: once the program puts another text
// in the field (a draft given back, another channel's), none of it is shown after the new text,
// and a later commit of the input method goes in as typed.
TEST_F(Crossings, ACompositionUnderWayEndsWhenTheProgramPutsAnotherTextInTheField) {
    TextInput line(TextInput::Mode::SingleLine), multi(TextInput::Mode::MultiLine);
    auto w = open([&](Window&) {
        return div("root").size_full().col().gap(10).padding(20).child(input(line).w(300).h(30)).child(
            input(multi).w(300).h(60));
    });
    for (TextInput* in : {&line, &multi}) {
        SCOPED_TRACE(in == &line ? "a single-line field" : "a multi-line field");
        in->focus();
        tt::settle(*w);
        // Where the editor puts the caret in a text set, with nothing composed.
        in->set_value("another text");
        const int plain = im_caret_x(*in);
        in->set_value("draft");
        in->set_caret(5);
        const int draft = im_caret_x(*in);
        compose(*in, QStringLiteral("nihao"));
        ASSERT_GT(im_caret_x(*in), draft) << "the composition shows after the draft";
        in->set_value("another text");
        tt::settle(*w);
        EXPECT_EQ(im_caret_x(*in), plain);
        in->set_caret(12);
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("!"));
        QApplication::sendEvent(in->widget(), &commit);
        EXPECT_EQ(in->value(), "another text!");
    }
}

// The wheel turned while a selection is dragged scrolls the text under the still pointer: the
// selection's end goes with it to the line now there, as it does when the edge scrolls the box,
// and the release keeps it; a touchpad's pixels and a notch's glide alike.
TEST_F(Crossings, AWheelTurnedDuringASelectionDragTakesItsEndToTheLineNowUnderThePointer) {
    auto w = open([&](Window&) {
        Element view = div("view").col().h(200).scroll_y();
        for (int i = 0; i < 40; ++i)
            view.child(text("row " + std::to_string(i)).id(idf("row-", i)).h(30).no_shrink());
        return div("root").size_full().col().padding(20).child(view);
    });
    const auto turn = [&](QPoint pixels, QPoint angle) {
        w->flush();
        const QPointF at = tt::bounds(*w, "row-3").topLeft() + QPointF(150, 10);
        QWheelEvent e(at, w->widget()->mapToGlobal(at), pixels, angle, Qt::LeftButton, {}, Qt::NoScrollPhase,
                      false);
        QApplication::sendEvent(w->widget(), &e);
    };
    struct Case {
        const char* what;
        std::function<void()> wheel;
    } cases[] = {
        {"a touchpad's pixels", [&] { turn(QPoint(0, -90), QPoint(0, -90 * 120 / int(kWheelNotchPx))); }},
        {"a notch's glide", [&] { turn(QPoint(), QPoint(0, -120)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w->set_scroll("view", 0);
        tt::settle(*w);
        const QPointF from = tt::bounds(*w, "row-1").topLeft() + QPointF(1, 10);
        const QPointF at = tt::bounds(*w, "row-3").topLeft() + QPointF(150, 10);
        tt::press_at(*w, from);
        tt::move_to(*w, at, Qt::LeftButton);
        tt::settle(*w);
        ASSERT_EQ(w->selected_text().substr(0, 5), "row 1");
        c.wheel();
        tt::settle(*w);
        clock.advance(500);
        tt::settle(*w);
        const float scrolled = w->scroll_offset("view");
        ASSERT_GT(scrolled, 0);
        // The line under the pointer now, which the selection ends in.
        std::string under;
        for (int i = 0; i < 40 && under.empty(); ++i)
            if (tt::bounds(*w, idf("row-", i)).contains(at)) under = "row " + std::to_string(i);
        ASSERT_NE(under, "row 3");
        const std::string during = w->selected_text();
        EXPECT_NE(during.find(under), std::string::npos) << during;
        tt::release_at(*w, at);
        tt::settle(*w);
        EXPECT_EQ(w->selected_text(), during);
        tt::click_at(*w, QPointF(480, 340));
    }
}

// The steps of one wheel run stay with the box their first step scrolled while the pointer stays
// still: a nested box they bring under the pointer takes none of the rest, a touchpad's pixels or
// a wheel's notches alike. A step after a pause, or once the pointer moved, scrolls the box under it.
TEST_F(Crossings, AWheelRunStaysWithTheBoxItBeganToScroll) {
    auto w = open([&](Window&) {
        Element view = div("view").col().h(200).scroll_y();
        for (int i = 0; i < 4; ++i) view.child(text("row " + std::to_string(i)).h(30).no_shrink());
        Element inner = div("inner").col().h(100).no_shrink().scroll_y();
        for (int i = 0; i < 10; ++i) inner.child(text("inner " + std::to_string(i)).h(30).no_shrink());
        view.child(inner);
        for (int i = 4; i < 30; ++i) view.child(text("row " + std::to_string(i)).h(30).no_shrink());
        return div("root").size_full().col().padding(20).child(view);
    });
    const auto step = [&](QPointF at, bool notch) {
        w->flush();
        const QPoint pixels = notch ? QPoint() : QPoint(0, -30);
        const QPoint angle = notch ? QPoint(0, -120) : QPoint(0, -30 * 120 / int(kWheelNotchPx));
        QWheelEvent e(at, w->widget()->mapToGlobal(at), pixels, angle, Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w->widget(), &e);
        tt::settle(*w);
        clock.advance(40);
        tt::settle(*w);
    };
    for (bool notch : {false, true}) {
        SCOPED_TRACE(notch ? "a wheel's notches" : "a touchpad's pixels");
        w->set_scroll("view", 0);
        w->set_scroll("inner", 0);
        tt::settle(*w);
        clock.advance(1000);
        const QPointF at = tt::bounds(*w, "view").topLeft() + QPointF(40, 60);
        // Far enough to bring the nested box under the pointer, not past it.
        const int steps = notch ? 3 : 4;
        for (int i = 0; i < steps; ++i) step(at, notch);
        clock.advance(500);
        tt::settle(*w);
        ASSERT_TRUE(tt::bounds(*w, "inner").contains(at)) << "the nested box came under the pointer";
        EXPECT_EQ(w->scroll_offset("inner"), 0);
        const float outer = w->scroll_offset("view");
        EXPECT_NEAR(outer, notch ? 3 * 48.f : 4 * 30.f, 1);
        // After a pause the box under the pointer takes the step.
        step(at, notch);
        clock.advance(500);
        tt::settle(*w);
        EXPECT_GT(w->scroll_offset("inner"), 0);
        EXPECT_EQ(w->scroll_offset("view"), outer);
    }
}

namespace {
std::string ring_on(Window& w) {
    const Node* n = w.focus_ring_shown() ? w.find_key(w.focused_key()) : nullptr;
    return n ? std::string(n->id) : "";
}
}  // namespace

// A menu's row that Tab and Enter chose opens a dialog in the menu's place: once the dialog goes,
// the ring is back on the button whose Enter opened the menu, and Tab goes on from there, not from
// the window's first stop; also when the dialog goes by itself.
TEST_F(Crossings, TheRingComesBackToTheOpenerThroughADialogThatAMenusRowOpened) {
    bool menu = false, dialog = false;
    auto w = open([&](Window&) {
        const auto stop = [](std::string_view id) { return div(id).w(40).h(20).focusable(); };
        Element root = div("root")
                           .size_full()
                           .col()
                           .gap(8)
                           .padding(8)
                           .child(stop("first"))
                           .child(stop("opener").on_click([&](ClickEvent&) { menu = true; }))
                           .child(stop("last"));
        root.child_if(menu, [&] {
            return layer_box("menu", 2, 80, 8, 100, 60).col().child(stop("row-0").on_click([&](ClickEvent&) {
                menu = false;
                dialog = true;
            }));
        });
        root.child_if(dialog, [&] {
            return dim_layer("dialog", 5).child(
                div("panel").absolute().left(200).top(100).w(120).h(60).child(
                    stop("ok").on_click([&](ClickEvent&) { dialog = false; })));
        });
        return root;
    });
    w->show();
    tt::settle(*w);
    const auto press = [&](Qt::Key k) {
        tt::key(*w, k);
        tt::settle(*w);
    };
    struct Case {
        const char* what;
        std::function<void()> close;
    } cases[] = {
        {"its button's Enter", [&] {
             press(Qt::Key_Tab);
             ASSERT_EQ(ring_on(*w), "ok") << "Tab goes into the dialog";
             press(Qt::Key_Return);
         }},
        {"the dialog going by itself", [&] {
             dialog = false;
             w->notify();
             tt::settle(*w);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w->focus_element("first");
        press(Qt::Key_Tab);
        ASSERT_EQ(ring_on(*w), "opener");
        press(Qt::Key_Return);
        press(Qt::Key_Tab);
        ASSERT_EQ(ring_on(*w), "row-0");
        press(Qt::Key_Return);
        ASSERT_TRUE(dialog);
        ASSERT_FALSE(menu);
        c.close();
        ASSERT_FALSE(tt::find(*w, "dialog"));
        EXPECT_EQ(ring_on(*w), "opener");
        press(Qt::Key_Tab);
        EXPECT_EQ(ring_on(*w), "last") << "Tab goes on from the opener";
    }
}
