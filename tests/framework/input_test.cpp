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
