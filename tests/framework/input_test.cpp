#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPlainTextEdit>

#include "tfw/clock.h"
#include "tfw/input.h"
#include "tfw/testing/harness.h"
#include "tfw/window.h"

using namespace tfw;
namespace tt = tfw::testing;

namespace {

struct Inputs : ::testing::Test {
    void SetUp() override { tt::ensure_app(); }
    VirtualClock clock;
    std::unique_ptr<Window> open(Window::Build b) {
        WindowOptions o;
        o.bounds = QRect(10, 10, 400, 300);
        o.clock = &clock;
        auto w = std::make_unique<Window>(o, std::move(b));
        w->show();
        tt::settle(*w);
        return w;
    }
};

}  // namespace

TEST_F(Inputs, CaretSelectionAndUndoSurviveReRenders) {
    TextInput in;
    int frame = 0;
    auto w = open([&](Window&) {
        ++frame;
        // The tree changes every frame; the input stays the same object.
        return div("root").col().size_full().padding(frame % 2 ? 10 : 20).child(input(in).id("field").h(30));
    });
    in.focus();
    tt::type(in, "hello world");
    in.set_caret(5);
    for (int i = 0; i < 3; ++i) w->run_frame();
    EXPECT_EQ(in.value(), "hello world");
    EXPECT_EQ(in.caret(), 5u);
    EXPECT_EQ(in.widget()->geometry(), tt::bounds(*w, "field").toAlignedRect());
    in.set_selection(6, 11);
    w->run_frame();
    EXPECT_EQ(in.selected_text(), "world");
    in.replace_selection("мир");
    EXPECT_EQ(in.value(), "hello мир");
    w->run_frame();
    ASSERT_TRUE(in.undo_available());
    in.undo();
    EXPECT_EQ(in.value(), "hello world");
}

TEST_F(Inputs, NotPlacedInAFrameMeansHidden) {
    TextInput in;
    bool show = true;
    auto w = open([&](Window&) {
        Element root = div("root").size_full();
        root.child_if(show, [&] { return input(in).id("f").w(100).h(30); });
        return root;
    });
    EXPECT_TRUE(in.widget()->isVisible());
    show = false;
    w->run_frame();
    EXPECT_FALSE(in.widget()->isVisible());
}

TEST_F(Inputs, MaxLengthCountsCodePoints) {
    TextInput in;
    auto w = open([&](Window&) { return div("root").size_full().child(input(in).w(200)); });
    in.set_max_length(5);
    in.focus();
    tt::type(in, "abcdefg");
    EXPECT_EQ(in.value(), "abcde");
    in.set_value("");
    in.set_value("😀😀😀😀😀😀");
    EXPECT_EQ(in.value(), "😀😀😀😀😀");
}

TEST_F(Inputs, EnterReportsModifiersAndPasteCanBeTaken) {
    TextInput in(TextInput::Mode::MultiLine);
    std::vector<std::pair<bool, bool>> enters;
    in.on_enter([&](EnterEvent& e) {
        enters.push_back({e.shift, e.ctrl});
        e.handled = !e.shift;  // Shift+Enter inserts a line break
    });
    int pasted = 0;
    in.on_paste([&](const QMimeData& md) {
        if (!md.hasImage() && !md.text().startsWith("file:")) return false;
        ++pasted;
        return true;
    });
    auto w = open([&](Window&) { return div("root").size_full().child(input(in).w(200)); });
    in.focus();
    tt::type(in, "a");
    tt::key_input(in, Qt::Key_Return);
    tt::key_input(in, Qt::Key_Return, Qt::ShiftModifier);
    tt::key_input(in, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(enters, (std::vector<std::pair<bool, bool>>{{false, false}, {true, false}, {false, true}}));
    EXPECT_EQ(in.value(), "a\n");
    QApplication::clipboard()->setText("file:///tmp/x.png");
    tt::key_input(in, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(pasted, 1);
    EXPECT_EQ(in.value(), "a\n");
    QApplication::clipboard()->setText("plain");
    tt::key_input(in, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(in.value(), "a\nplain");
}

TEST_F(Inputs, MultiLineGrowsBetweenMinAndMaxLines) {
    TextInput in(TextInput::Mode::MultiLine);
    in.set_lines(1, 3);
    auto w = open(
        [&](Window&) { return div("root").col().items_start().size_full().child(input(in).id("c").w(200)); });
    float one = static_cast<float>(tt::bounds(*w, "c").height());
    in.set_value("1\n2");
    w->run_frame();
    float two = static_cast<float>(tt::bounds(*w, "c").height());
    in.set_value("1\n2\n3\n4\n5\n6");
    w->run_frame();
    float capped = static_cast<float>(tt::bounds(*w, "c").height());
    EXPECT_GT(two, one);
    EXPECT_GT(capped, two);
    in.set_value("1\n2\n3\n4\n5\n6\n7\n8\n9");
    w->run_frame();
    EXPECT_EQ(tt::bounds(*w, "c").height(), capped);
}

TEST_F(Inputs, AnInputDestroyedBeforeTheWindowIsForgotten) {
    auto in = std::make_unique<TextInput>();
    bool show = true;
    auto w = open([&](Window&) {
        Element root = div("root").size_full();
        root.child_if(show, [&] { return input(*in).w(100).h(30); });
        return root;
    });
    EXPECT_TRUE(in->placed());
    show = false;
    in.reset();
    w->run_frame();
    EXPECT_FALSE(tt::render(*w).isNull());
}

TEST_F(Inputs, AHigherLayerHidesAndShieldsTheInputsBelowIt) {
    TextInput name, inside;
    enum { None, Modal, Menu } over = None;
    int modal_clicks = 0;
    const Hsla red = hsla_from_packed(0xFF0000);
    auto w = open([&](Window&) {
        Element root = div("root").size_full().col().padding(20).child(input(name).id("name").w(200).h(30));
        root.child_if(over == Modal, [&] {
            return div("modal")
                .layer(10)
                .absolute()
                .inset(0)
                .bg(hsla_from_packed(0x000000, 0.9f))
                .on_click([&](ClickEvent&) { ++modal_clicks; })
                .child(div("dialog").absolute().left(100).top(100).w(200).h(100).child(
                    input(inside).id("inside").w(150).h(30)));
        });
        // A menu over the left half of the field.
        root.child_if(over == Menu,
                      [&] { return div("menu").layer(5).absolute().left(0).top(0).w(120).h(60).bg(red); });
        return root;
    });
    QRectF field = tt::bounds(*w, "name");
    QPoint left = QPoint(static_cast<int>(field.left()) + 30, static_cast<int>(field.center().y()));
    QPoint right = QPoint(static_cast<int>(field.right()) - 20, left.y());
    EXPECT_EQ(w->widget()->childAt(left), name.widget());

    over = Modal;
    w->run_frame();
    EXPECT_FALSE(name.widget()->isVisible());
    EXPECT_EQ(w->widget()->childAt(left), nullptr);
    EXPECT_TRUE(inside.widget()->isVisible()) << "the dialog's own field is above its layer";
    tt::click_at(*w, QPointF(left));
    EXPECT_EQ(modal_clicks, 1);

    over = Menu;
    w->run_frame();
    ASSERT_TRUE(name.widget()->isVisible());
    EXPECT_EQ(w->widget()->childAt(left), nullptr) << "covered part takes no pointer";
    EXPECT_EQ(w->widget()->childAt(right), name.widget());
    QImage img = tt::render(*w);
    EXPECT_EQ(img.pixelColor(left).rgb(), QColor(255, 0, 0).rgb()) << "the menu is painted over the field";

    over = None;
    w->run_frame();
    EXPECT_EQ(w->widget()->childAt(left), name.widget());
    EXPECT_TRUE(name.widget()->mask().isEmpty());
}

TEST_F(Inputs, ClippedByScrollingAncestorsAndHiddenWhenScrolledAway) {
    TextInput in;
    auto w = open([&](Window&) {
        return div("root").size_full().col().child(div("outer").h(200).overflow_hidden().col().child(
            div("list")
                .h(100)
                .scroll_y()
                .col()
                .child(div("above").h(80).no_shrink())
                .child(input(in).id("field").h(40).no_shrink())
                .child(div("below").h(300).no_shrink())));
    });
    QRectF field = tt::bounds(*w, "field");
    ASSERT_EQ(field.top(), 80);
    ASSERT_TRUE(in.widget()->isVisible());
    // 20 of its 40 px lie inside the list.
    EXPECT_EQ(in.widget()->mask().boundingRect(), QRect(0, 0, static_cast<int>(field.width()), 20));
    EXPECT_EQ(w->widget()->childAt(QPoint(50, 110)), nullptr);
    EXPECT_EQ(w->widget()->childAt(QPoint(50, 90)), in.widget());
    tt::wheel(*w, "list", -200);
    w->run_frame();
    EXPECT_FALSE(in.widget()->isVisible());
    tt::wheel(*w, "list", 200);
    w->run_frame();
    EXPECT_TRUE(in.widget()->isVisible());
}

TEST_F(Inputs, KeyHookSeesKeysFirstAndEscapeGoesToTheFocusedInput) {
    TextInput composer(TextInput::Mode::MultiLine);
    std::vector<std::string> hook, log;
    auto w = open([&](Window&) {
        return div("root")
            .size_full()
            .col()
            .on_key_down([&](KeyEvent& e) { log.push_back("root:" + std::string(e.keystroke)); })
            .child(div("other").h(40).on_key_down([&](KeyEvent& e) {
                log.push_back("other:" + std::string(e.keystroke));
                e.stop_propagation();
            }))
            .child(div("composer")
                       .on_key_down([&](KeyEvent& e) {
                           log.push_back("composer:" + std::string(e.keystroke));
                           e.stop_propagation();
                       })
                       .child(input(composer).id("field").w(300)));
    });
    uint64_t built = w->frames_built();
    composer.on_key([&](KeyEvent& e) {
        hook.push_back(std::string(e.keystroke));
        return e.key == Qt::Key_Up;  // "edit the last message"
    });
    composer.set_value("one\ntwo");
    composer.set_caret(7);
    tt::click(*w, "other");  // the element pressed last
    composer.focus();
    tt::key_input(composer, Qt::Key_Up);
    EXPECT_EQ(composer.caret(), 7u) << "taken by the hook: the editor never moved the caret";
    tt::settle(*w);
    EXPECT_GT(w->frames_built(), built) << "a taken key builds a frame";
    tt::key_input(composer, Qt::Key_Left);
    EXPECT_EQ(composer.caret(), 6u);
    tt::key_input(composer, Qt::Key_Escape);
    EXPECT_EQ(hook, (std::vector<std::string>{"up", "left", "escape"}));
    EXPECT_EQ(log, (std::vector<std::string>{"composer:escape"}));
}
