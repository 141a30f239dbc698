#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGlyphRun>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QRawFont>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <functional>

#include "tfw/clock.h"
#include "tfw/input.h"
#include "tfw/kit_theme.h"
#include "tfw/testing/harness.h"
#include "tfw/testing/test_windows.h"
#include "tfw/text.h"
#include "tfw/window.h"

using namespace tfw;
namespace tt = tfw::testing;

namespace {

struct Inputs : ::testing::Test, tt::TestWindows {
    void SetUp() override { tt::ensure_app(); }
    // A window's root: a column 20 px inside its edges.
    static Element column() { return div("root").size_full().col().padding(20); }
    std::unique_ptr<Window> open(Window::Build b) {
        return TestWindows::open(std::move(b), {.bounds = QRect(10, 10, 400, 300)});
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

// An input may go inside its own Enter (the dialog it submits closes): nothing of it is touched
// after, which the sanitizer run would see.
TEST_F(Inputs, AnInputMayGoInsideItsOwnEnter) {
    for (const TextInput::Mode mode : {TextInput::Mode::SingleLine, TextInput::Mode::MultiLine}) {
        SCOPED_TRACE(mode == TextInput::Mode::SingleLine ? "single line" : "multi-line");
        auto in = std::make_unique<TextInput>(mode);
        TextInput* held = in.get();
        in->on_enter([&](EnterEvent&) { in.reset(); });
        auto w = open([&](Window&) {
            Element root = column();
            if (in) root.child(input(*in).id("in").w(200).h(40));
            return root;
        });
        held->focus();
        tt::settle(*w);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString("\r"));
        QApplication::sendEvent(held->widget(), &press);
        EXPECT_FALSE(in);
        w->notify();
        tt::settle(*w);
        EXPECT_FALSE(w->find("in"));
    }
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

// The editor wraps at word boundaries: its height must count the lines so wrapped, or a draft of
// three lines stood in two with a scroll bar, the last word hidden, at some widths.
TEST_F(Inputs, AMultiLineEditorIsTallEnoughForItsWordWrappedText) {
    TextInput in(TextInput::Mode::MultiLine);
    in.set_lines(1, 12);
    float width = 200;
    auto w = open([&](Window&) {
        return div("root").col().items_start().size_full().child(input(in).id("c").w(width));
    });
    auto* editor = static_cast<QPlainTextEdit*>(in.widget());
    for (const char* text : {"Привет всем, это длинный черновик", "один два три четыре пять шесть семь восемь",
                             "слово\nещё одно слово и ещё\n"}) {
        in.set_value(text);
        for (width = 110; width <= 330; width += 5) {
            w->run_frame();
            tt::settle(*w);
            int shown = 0;
            for (QTextBlock b = editor->document()->begin(); b.isValid(); b = b.next())
                shown += b.layout()->lineCount();
            EXPECT_EQ(editor->verticalScrollBar()->maximum(), 0)
                << text << " at " << width << " px: " << shown << " lines in "
                << tt::bounds(*w, "c").height() << " px";
        }
    }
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
    enum { None, Modal, FadingIn, Menu } over = None;
    int modal_clicks = 0;
    const Hsla red = hsla_from_packed(0xFF0000);
    auto w = open([&](Window&) {
        Element root = div("root").size_full().col().padding(20).child(input(name).id("name").w(200).h(30));
        root.child_if(over == Modal || over == FadingIn, [&] {
            return div("modal")
                .layer(10)
                .opacity(over == FadingIn ? 0.f : 1.f)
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

    // Under the modal's translucent fill the field is drawn, tinted by it, but the pointer and the
    // keys are the modal's.
    name.focus();
    over = Modal;
    w->run_frame();
    EXPECT_TRUE(name.widget()->isVisible());
    EXPECT_NEAR(name.shown_veil(), 0.9f, 0.01f);
    EXPECT_FALSE(name.has_focus());
    EXPECT_EQ(w->widget()->childAt(left), nullptr);
    EXPECT_TRUE(inside.widget()->isVisible()) << "the dialog's own field is above its layer";
    tt::click_at(*w, QPointF(left));
    EXPECT_EQ(modal_clicks, 1);
    // The first frame of a fade-in draws nothing of the modal, yet it already takes the pointer.
    over = FadingIn;
    w->run_frame();
    EXPECT_TRUE(name.widget()->isVisible()) << "nothing of the modal is painted over it yet";
    EXPECT_EQ(name.shown_veil(), 0);
    EXPECT_EQ(w->widget()->childAt(left), nullptr);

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

// The tooltip and the dragged picture are painted over everything: an editor they land on is cut
// out beneath them, or the native editor would hide them; once they are gone it is whole again.
TEST_F(Inputs, TheTooltipAndTheDragPictureAreCutOutOfTheEditorsBelowThem) {
    TextInput line(TextInput::Mode::SingleLine), multi(TextInput::Mode::MultiLine);
    const Hsla red = hsla_from_packed(0xFF0000);
    auto w = open([&](Window&) {
        return column()
            .child(div("cancel")
                       .w(24)
                       .h(24)
                       .ml(80)
                       .tooltip([red] { return div("tip").w(120).h(40).bg(red); })
                       .on_drag([red](DragStartEvent& e) {
                           e.payload = 1;
                           e.picture = [red] { return div("pic").size(40).bg(red); };
                       }))
            .child(input(line).id("line").w(300).h(30))
            .child(input(multi).id("multi").w(300).h(60));
    });
    for (auto [in, id] : {std::pair<TextInput*, const char*>{&line, "line"}, {&multi, "multi"}}) {
        SCOPED_TRACE(id);
        in->set_value("текст под подсказкой");
        const QRectF field = tt::bounds(*w, id);
        const QPoint origin = field.topLeft().toPoint();
        // The tooltip of the button just above the field.
        if (std::string_view(id) == "line") {
            tt::hover(*w, "cancel");
            clock.advance(600);
            tt::settle(*w);
            ASSERT_TRUE(w->tooltip_visible());
            const QRectF tip = tt::bounds(*w, "tip");
            ASSERT_TRUE(tip.intersects(field));
            const QPoint on = (tip & field).center().toPoint();
            EXPECT_NE(w->widget()->childAt(on), in->widget()) << "the editor stands over the tooltip";
            EXPECT_EQ(tt::render(*w).pixelColor(on).rgb(), QColor(255, 0, 0).rgb());
            tt::move_to(*w, QPointF(390, 290));
            tt::settle(*w);
            ASSERT_FALSE(w->tooltip_visible());
            EXPECT_TRUE(in->widget()->mask().isEmpty()) << "the editor stays cut after the tooltip";
        }
        // The picture dragged over the field.
        const QPointF from = tt::bounds(*w, "cancel").center(), to = field.topLeft() + QPointF(60, 4);
        tt::move_to(*w, from);
        tt::press_at(*w, from);
        tt::move_to(*w, to, Qt::LeftButton);
        tt::settle(*w);
        ASSERT_TRUE(w->dragging());
        const QRectF pic = tt::bounds(*w, "pic");
        const QPoint on = (pic & field).center().toPoint();
        EXPECT_FALSE(in->widget()->mask().isEmpty());
        EXPECT_FALSE(in->widget()->mask().contains(on - origin)) << "the editor stands over the picture";
        const QColor drawn = tt::render(*w).pixelColor(on);  // the picture is drawn a little faded
        EXPECT_TRUE(drawn.red() > 200 && drawn.green() < 60) << drawn.name().toStdString();
        tt::release_at(*w, to);
        tt::settle(*w);
        EXPECT_TRUE(in->widget()->mask().isEmpty());
    }
}

// A small field the tooltip lies over whole is hidden meanwhile; the keys it had are its own again
// once the tooltip goes, with the pointer or with a key typed, which the field takes as well.
TEST_F(Inputs, AFieldUnderTheWholeTooltipHasItsKeysBackAfterIt) {
    TextInput hex;
    const Hsla red = hsla_from_packed(0xFF0000);
    auto w = open([&](Window&) {
        return column()
            .child(div("swatch").size(30).tooltip([red] { return div("tip").w(160).h(40).bg(red); }))
            .child(input(hex).id("hex").w(60).h(20).mt(10));
    });
    for (const bool typed : {false, true}) {
        SCOPED_TRACE(typed ? "a key typed" : "the pointer leaves");
        hex.focus();
        tt::settle(*w);
        ASSERT_TRUE(hex.has_focus());
        tt::hover(*w, "swatch");
        clock.advance(600);
        tt::settle(*w);
        ASSERT_TRUE(w->tooltip_visible());
        ASSERT_TRUE(tt::bounds(*w, "tip").contains(tt::bounds(*w, "hex")));
        EXPECT_FALSE(hex.widget()->isVisible());
        if (typed)
            tt::type_focused(*w, "f");
        else
            tt::move_to(*w, QPointF(390, 290));
        tt::settle(*w);
        EXPECT_FALSE(w->tooltip_visible());
        ASSERT_TRUE(hex.widget()->isVisible());
        EXPECT_TRUE(hex.has_focus());
        tt::move_to(*w, QPointF(390, 290));
    }
    EXPECT_EQ(hex.value(), "f");
}

TEST_F(Inputs, AHolderCoversAndTakesThePointerOnlyWhereItsChildrenPaint) {
    TextInput field(TextInput::Mode::MultiLine);
    int row_clicks = 0, card_clicks = 0;
    auto w = open([&](Window&) {
        Element root = div("root").size_full().col().justify_end().child(
            div("row")
                .h(120)
                .on_click([&](ClickEvent&) { ++row_clicks; })
                .child(input(field).id("field").w_full().h(120)));
        // A full-width band that only centres its card, as a toast's holder does.
        root.child(div().layer(5).absolute().bottom(40).left(0).right(0).row().justify_center().child(
            div("card").w(100).h(40).bg(hsla_from_packed(0xFF0000)).on_click([&](ClickEvent&) {
                ++card_clicks;
            })));
        return root;
    });
    const QRectF card = tt::bounds(*w, "card"), f = tt::bounds(*w, "field");
    ASSERT_TRUE(f.contains(card));
    const QPointF beside(card.left() - 60, card.center().y());
    tt::click_at(*w, beside);
    EXPECT_EQ(row_clicks, 1) << "a click beside the card reaches the row under the band";
    tt::click_at(*w, card.center());
    EXPECT_EQ(card_clicks, 1);
    EXPECT_EQ(row_clicks, 1);
    // The field is cut by the card alone: beside it the editor is drawn and takes the pointer.
    ASSERT_TRUE(field.widget()->isVisible());
    const QRegion mask = field.widget()->mask();
    const QPoint origin = f.topLeft().toPoint();
    EXPECT_TRUE(mask.contains(beside.toPoint() - origin));
    EXPECT_FALSE(mask.contains(card.center().toPoint() - origin));
    EXPECT_EQ(QRegion(f.toAlignedRect().translated(-origin)) - mask,
              QRegion(card.toAlignedRect().translated(-origin)));
}

// A card the pointer passes through (a plain toast) is drawn over the field and cuts it there; a
// press on it is the field's all the same: the field takes the keys, as it would with the card gone.
TEST_F(Inputs, APressThroughAPassingCardOverAFieldGivesTheFieldTheKeys) {
    TextInput field(TextInput::Mode::MultiLine), other(TextInput::Mode::SingleLine);
    auto w = open([&](Window&) {
        Element root = column().justify_end().child(input(other).id("other").w_full().h(30)).child(
            input(field).id("field").w_full().h(120));
        root.child(div().layer(5).absolute().bottom(40).left(0).right(0).row().justify_center().child(
            div("card").w(100).h(40).bg(hsla_from_packed(0xFF0000)).pass_through()));
        return root;
    });
    w->widget()->show();
    QApplication::setActiveWindow(w->widget());
    other.focus();
    tt::settle(*w);
    ASSERT_TRUE(other.has_focus());
    const QRectF card = tt::bounds(*w, "card");
    ASSERT_TRUE(tt::bounds(*w, "field").contains(card));
    ASSERT_FALSE(field.widget()->mask().contains(card.center().toPoint() - tt::bounds(*w, "field").topLeft().toPoint()));
    tt::click_at(*w, card.center());
    tt::settle(*w);
    EXPECT_TRUE(field.has_focus());
    tt::type_focused(*w, "ok");
    EXPECT_EQ(field.value(), "ok");
    EXPECT_EQ(other.value(), "");
}

TEST_F(Inputs, AnInputFollowsItsLayersOpacityAndIsDrawnDirectlyAtRest) {
    TextInput under, inside;
    float fade = -1;  // the dialog's opacity; below 0: no dialog
    auto w = open([&](Window&) {
        Element root = div("root").size_full().col().padding(20).child(input(under).id("under").w(200).h(30));
        root.child_if(fade >= 0, [&] {
            return div("modal")
                .layer(10)
                .opacity(fade)
                .absolute()
                .inset(0)
                .bg(hsla_from_packed(0x202020))
                .child(div("dialog").absolute().left(100).top(100).w(200).h(100).child(
                    input(inside).id("inside").w(150).h(30)));
        });
        return root;
    });
    for (float f : {0.f, 0.35f, 0.8f}) {
        SCOPED_TRACE(f);
        fade = f;
        w->run_frame();
        // What lies under the layer fades out as the layer's fill comes over it.
        EXPECT_TRUE(under.widget()->isVisible());
        EXPECT_NEAR(under.shown_veil(), f, 0.01f);
        EXPECT_FLOAT_EQ(inside.shown_opacity(), f) << "drawn as its layer is, not over it at full opacity";
        EXPECT_NE(inside.widget()->graphicsEffect(), nullptr);
    }
    fade = 1;
    w->run_frame();
    EXPECT_FALSE(under.widget()->isVisible()) << "the layer at rest covers it";
    EXPECT_FLOAT_EQ(inside.shown_opacity(), 1);
    EXPECT_EQ(inside.widget()->graphicsEffect(), nullptr) << "at rest the editor paints directly";
    inside.focus();
    fade = 0.5f;  // a page fading in again keeps the caret where it was
    w->run_frame();
    EXPECT_TRUE(inside.has_focus());
    fade = -1;
    w->run_frame();
    EXPECT_EQ(inside.shown_opacity(), 0);
    EXPECT_FLOAT_EQ(under.shown_opacity(), 1);
}

// The editor under a dim backdrop looks as the canvas would have painted it there: its text drawn,
// dimmed as its neighbours are; under the dialog's own panel it is not drawn at all.
TEST_F(Inputs, AnInputUnderADimBackdropIsDrawnDimmedAsItsNeighbours) {
    TextInput field(TextInput::Mode::MultiLine);
    field.set_value("WWWWWWWWWWWWWWWW");
    const Hsla fg = hsla_from_packed(0xF0F0F0), under = hsla_from_packed(0x3060A0);
    float dim = -1;  // the backdrop's alpha; below 0: no backdrop
    auto w = open([&](Window&) {
        Element root = div("root").size_full().col().padding(20).bg(under).child(
            div("box")
                .row()
                .gap(10)
                .child(div("swatch").w(40).h(40).bg(fg))
                .child(input(field).id("field").w(200).h(40)));
        root.child_if(dim >= 0, [&] {
            return div("backdrop")
                .layer(10)
                .absolute()
                .inset(0)
                .row()
                .justify_end()
                .bg(hsla_from_packed(0x000000, dim))
                .on_click([](ClickEvent&) {})
                .child(div("panel").w(220).h(300).bg(hsla_from_packed(0x202020)));
        });
        return root;
    });
    QPalette pal = field.widget()->palette();
    pal.setColor(QPalette::Text, to_qcolor(fg));
    field.widget()->setPalette(pal);
    w->run_frame();
    const QRect f = tt::bounds(*w, "field").toAlignedRect();
    const QImage plain = w->widget()->grab().toImage();
    // The brightest pixel of the field: inside a letter.
    QPoint ink;
    int best = -1;
    for (int y = f.top(); y <= f.bottom(); ++y)
        for (int x = f.left(); x < f.left() + 100; ++x)
            if (const int g = qGray(plain.pixel(x, y)); g > best) best = g, ink = QPoint(x, y);
    ASSERT_GT(best, 200) << "the field's text is drawn";
    const QPoint swatch = tt::bounds(*w, "swatch").center().toPoint();
    const QPoint bare(f.left() + 2, f.bottom() - 1);  // the field's own background, no letter
    for (float a : {0.5f, 0.72f}) {
        SCOPED_TRACE(a);
        dim = a;
        w->run_frame();
        // The window as Qt paints it, the editors' effects included.
        const QImage dimmed = w->widget()->grab().toImage();
        for (QPoint p : {ink, bare}) {
            // As the swatch of the text's colour beside it: dimmed by the same fill.
            const QColor want =
                QColor::fromRgbF(plain.pixelColor(p).redF() * (1 - a), plain.pixelColor(p).greenF() * (1 - a),
                                 plain.pixelColor(p).blueF() * (1 - a));
            EXPECT_NEAR(dimmed.pixelColor(p).red(), want.red(), 3) << p.x() << "," << p.y();
            EXPECT_NEAR(dimmed.pixelColor(p).blue(), want.blue(), 3) << p.x() << "," << p.y();
        }
        EXPECT_NEAR(dimmed.pixelColor(ink).red(), dimmed.pixelColor(swatch).red(), 12)
            << "as bright as its neighbour of the same colour";
    }
    // The panel is opaque: where it lies over the field, the field is cut.
    const QRect panel = tt::bounds(*w, "panel").toAlignedRect();
    ASSERT_TRUE(panel.intersects(f));
    EXPECT_EQ(QRegion(f.translated(-f.topLeft())) - field.widget()->mask(),
              QRegion(panel.intersected(f).translated(-f.topLeft())));
}

TEST_F(Inputs, AClickFromOneInputToAnotherRedrawsTheFocusFrameAtOnce) {
    TextInput a, b;
    const Hsla ring = hsla_from_packed(0xFF0000), plain = hsla_from_packed(0x808080);
    auto w = open([&](Window&) {
        auto field = [&](std::string_view id, TextInput& in) {
            return div(id)
                .border(1, in.has_focus() ? ring : plain)
                .child(input(in).id(idf(id, "-in")).w(200).h(30));
        };
        return div("root").size_full().col().gap(10).padding(20).child(field("fa", a)).child(field("fb", b));
    });
    a.focus();
    tt::settle(*w);
    ASSERT_EQ(tt::style(*w, "fa").border_color, ring);
    // The press lands on the editor itself, as a user's does: the canvas never sees it.
    QTest::mouseClick(w->widget()->windowHandle(), Qt::LeftButton, {},
                      tt::bounds(*w, "fb-in").center().toPoint());
    ASSERT_TRUE(b.has_focus());
    QCoreApplication::processEvents();
    EXPECT_EQ(w->find("fb")->cs->border_color, ring) << "no frame came for the focus change";
    EXPECT_EQ(w->find("fa")->cs->border_color, plain);
}

TEST_F(Inputs, AMenuOpenedFromAnInputGivesItTheKeysBackWhenItCloses) {
    TextInput composer(TextInput::Mode::MultiLine);
    TextInput search(TextInput::Mode::SingleLine);
    bool menu = false;
    auto w = open([&](Window&) {
        Element root = div("root").size_full().col().gap(10).padding(20);
        root.child(div("box")
                       .on_right_press([&](MouseEvent&) { menu = true; })
                       .child(input(composer).id("composer").w(200).h(60)))
            .child(div("elsewhere").w(100).h(30).bg(hsla_from_packed(0x00FF00)))
            .on_key_down([&](KeyEvent& e) {
                if (e.keystroke == "escape" && menu) menu = false, e.stop_propagation();
            });
        root.child_if(menu, [&] {
            return div("menu")
                .layer(3)
                .absolute()
                .left(250)
                .top(20)
                .w(100)
                .h(60)
                .bg(hsla_from_packed(0xFF0000))
                .child(div("row").w_full().h(30).on_click([&](ClickEvent&) { menu = false; }))
                .child(input(search).id("search").w_full().h(30));
        });
        // A press outside the menu closes it, as the root's closer does.
        root.on_mouse_down_capture([&](MouseEvent& e) {
            bool inside = false;
            for (const Node* n = e.target; n; n = n->parent) inside |= n->id == "menu";
            if (menu && !inside) menu = false;
        });
        return root;
    });
    struct Case {
        const char* how;
        std::function<void()> close;
        bool gets_keys;
    } cases[] = {
        {"a row", [&] { tt::click(*w, "row"); }, true},
        {"Escape", [&] { tt::key_focused(*w, Qt::Key_Escape); }, true},
        {"a press outside", [&] { tt::click(*w, "elsewhere"); }, false},
        // A dialog that closes on its own later (a send's answer) while its own field has the keys.
        {"by itself, its own input focused",
         [&] {
             search.focus();
             tt::settle(*w);
             menu = false;
             w->notify();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        composer.focus();
        tt::settle(*w);
        ASSERT_TRUE(composer.has_focus());
        QTest::mouseClick(w->widget()->windowHandle(), Qt::RightButton, {},
                          tt::bounds(*w, "composer").center().toPoint());
        tt::settle(*w);
        ASSERT_TRUE(w->find("menu"));
        c.close();
        tt::settle(*w);
        ASSERT_FALSE(w->find("menu"));
        EXPECT_EQ(composer.has_focus(), c.gets_keys);
    }
}

// A layer over the whole window that comes by a command while a field has the keys (an enlarged
// video, a dialog), and goes again: the field has them back, opaque as the layer was from its first
// frame (the field then hidden whole) or dimming it.
TEST_F(Inputs, ALayerOverTheWholeWindowGivesTheKeysBackWhenItGoes) {
    TextInput field;
    bool open_layer = false;
    float alpha = 1;
    auto w = open([&](Window&) {
        Element root = div("root").size_full().col().padding(20).child(input(field).id("field").w(200).h(30));
        root.child_if(open_layer, [&] {
            return div("cover").layer(5).absolute().inset(0).bg(hsla_from_packed(0x000000, alpha));
        });
        return root;
    });
    for (const float a : {1.f, 0.6f}) {
        SCOPED_TRACE(a);
        alpha = a;
        field.focus();
        tt::settle(*w);
        ASSERT_TRUE(field.has_focus());
        open_layer = true;
        w->notify();
        tt::settle(*w);
        ASSERT_TRUE(w->find("cover"));
        open_layer = false;
        w->notify();
        tt::settle(*w);
        EXPECT_TRUE(field.has_focus()) << "the keys went nowhere";
        field.set_value("");
        tt::type_focused(*w, "x");
        EXPECT_EQ(field.value(), "x");
    }
}

// A bar of the field's own layer laid over it (`over_inputs`) cuts the editor where it lies, and the
// pointer there is the bar's; laid over the whole field it hides it, which keeps the keys it had
// and has them again once the bar goes.
TEST_F(Inputs, ABoxOverTheInputsOfItsLayerCutsThem) {
    TextInput field(TextInput::Mode::MultiLine);
    float bar_top = 70;
    bool bar = true;
    int bar_clicks = 0;
    auto w = open([&](Window&) {
        Element root = div("root").size_full().relative().child(
            div().absolute().left(20).top(20).child(input(field).id("field").w(200).h(80)));
        root.child_if(bar, [&] {
            return div("bar")
                .over_inputs()
                .absolute()
                .left(0)
                .top(bar_top)
                .w(300)
                .h(100)
                .bg(hsla_from_packed(0x202020))
                .on_click([&](ClickEvent&) { ++bar_clicks; });
        });
        return root;
    });
    field.focus();
    tt::settle(*w);
    ASSERT_TRUE(field.has_focus());
    QWidget* editor = field.widget();
    ASSERT_TRUE(editor->isVisible());
    const QRect cut = tt::bounds(*w, "bar").toAlignedRect();
    QRegion drawn = editor->mask().isEmpty() ? QRegion(editor->rect()) : editor->mask();
    drawn.translate(editor->geometry().topLeft());
    EXPECT_FALSE(drawn.intersects(cut)) << "the editor is drawn over the bar";
    EXPECT_TRUE(drawn.contains(QPoint(60, 40))) << "the editor is cut above the bar too";
    tt::click_at(*w, QPointF(60, 90));
    EXPECT_EQ(bar_clicks, 1) << "the bar does not take the press over the field";

    field.focus();
    tt::settle(*w);
    ASSERT_TRUE(field.has_focus());
    bar_top = 0;
    w->notify();
    tt::settle(*w);
    EXPECT_FALSE(editor->isVisible());
    bar = false;
    w->notify();
    tt::settle(*w);
    ASSERT_TRUE(editor->isVisible());
    EXPECT_TRUE(field.has_focus()) << "the field hidden under the bar lost its keys";
}

// An editor takes its own presses; a menu open beside it still closes on one, as on any press
// outside it, and the editor keeps the press (the keys, the caret). A press inside the menu's own
// field leaves the menu open.
TEST_F(Inputs, APressOnAnEditorOutsideAMenuClosesTheMenu) {
    TextInput line(TextInput::Mode::SingleLine), multi(TextInput::Mode::MultiLine),
        search(TextInput::Mode::SingleLine);
    bool menu = true;
    int closes = 0;
    auto w = open([&](Window&) {
        Element root = div("root").size_full().col().gap(10).padding(20);
        root.child(input(line).id("line").w(200).h(30)).child(input(multi).id("multi").w(200).h(60));
        root.child_if(menu, [&] {
            return div("menu")
                .layer(3)
                .absolute()
                .left(250)
                .top(20)
                .w(120)
                .h(60)
                .bg(hsla_from_packed(0xFF0000))
                .child(input(search).id("search").w_full().h(30));
        });
        root.on_mouse_down_capture([&](MouseEvent& e) {
            bool inside = false;
            for (const Node* n = e.target; n; n = n->parent) inside |= n->id == "menu";
            if (menu && !inside) menu = false, ++closes;
        });
        return root;
    });
    // Where the platform delivers a press on each: the line edit itself, the editor's viewport.
    auto press_on = [&](TextInput& in, std::string_view id, Qt::MouseButton b = Qt::LeftButton) {
        const QPoint at = tt::bounds(*w, id).center().toPoint();
        QWidget* target = w->widget()->childAt(at);
        ASSERT_TRUE(target);
        ASSERT_TRUE(target == in.widget() || in.widget()->isAncestorOf(target)) << id;
        QTest::mouseClick(target, b, {}, target->mapFrom(w->widget(), at));
        tt::settle(*w);
    };
    for (Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton}) {
        press_on(search, "search", b);
        EXPECT_TRUE(w->find("menu")) << "a press in the menu's own field closed it";
    }
    EXPECT_EQ(closes, 0);
    // A right press too: in a single-line field as in the multi-line one.
    for (Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton})
        for (const auto& [in, id] : {std::pair<TextInput*, const char*>{&line, "line"}, {&multi, "multi"}}) {
            SCOPED_TRACE(std::string(id) + (b == Qt::LeftButton ? ", left" : ", right"));
            menu = true;
            w->run_frame();
            tt::settle(*w);
            ASSERT_TRUE(w->find("menu"));
            in->set_value("text");
            const int before = closes;
            press_on(*in, id, b);
            EXPECT_FALSE(w->find("menu")) << "the menu stayed open over the pressed editor";
            EXPECT_EQ(closes, before + 1) << "one press, one close";
            if (b == Qt::LeftButton) { EXPECT_TRUE(in->has_focus()); }
        }
}

// A press in a field keeps the pointer's moves with the field until the release: the button the
// pointer is let go over lights at the release, not at the next move; let go outside the window,
// nothing stays lit.
TEST_F(Inputs, AButtonLetGoOverAfterAPressInAFieldLightsAtTheRelease) {
    TextInput line(TextInput::Mode::SingleLine), multi(TextInput::Mode::MultiLine);
    const Hsla lit = hsla_from_packed(0x3355ff);
    auto w = open([&](Window&) {
        return column()
            .gap(10)
            .child(input(line).id("line").w(200).h(30))
            .child(input(multi).id("multi").w(200).h(60))
            .child(div("button").w(120).h(30).bg(hsla_from_packed(0x202020)).hover(StyleRef().bg(lit)));
    });
    for (const auto& [in, id] : {std::pair<TextInput*, const char*>{&line, "line"}, {&multi, "multi"}}) {
        for (const bool inside : {true, false}) {
            SCOPED_TRACE(std::string(id) + (inside ? ", over the button" : ", outside the window"));
            in->set_value("какой-то текст");
            const QPoint at = tt::bounds(*w, id).center().toPoint();
            tt::move_to(*w, at);
            QWidget* target = w->widget()->childAt(at);
            ASSERT_TRUE(target == in->widget() || in->widget()->isAncestorOf(target));
            QTest::mousePress(target, Qt::LeftButton, {}, target->mapFrom(w->widget(), at));
            tt::settle(*w);
            const QPoint to = inside ? tt::bounds(*w, "button").center().toPoint() : QPoint(-30, 20);
            // Qt gives the field the moves and the release, in its own coordinates.
            QMouseEvent move(QEvent::MouseMove, QPointF(target->mapFrom(w->widget(), to)),
                             QPointF(w->widget()->mapToGlobal(to)), Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(target, &move);
            tt::settle(*w);
            EXPECT_NE(tt::style(*w, "button").bg.a, lit) << "lit before the release";
            QTest::mouseRelease(target, Qt::LeftButton, {}, target->mapFrom(w->widget(), to));
            tt::settle(*w);
            EXPECT_EQ(tt::style(*w, "button").bg.a == lit, inside);
            tt::move_to(*w, QPointF(300, 280));
            tt::settle(*w);
        }
    }
}

// A left press on a button takes the keys to the canvas at once, but what its click gives them to
// comes with the release: a key typed between the two goes there, in order, once the click ran.
// A press that ends in no click, or turns into a drag, lets its keys go on as they came.
TEST_F(Inputs, AKeyTypedDuringAClickGoesWhereTheClickPutsTheKeys) {
    TextInput composer(TextInput::Mode::MultiLine), field(TextInput::Mode::SingleLine);
    bool layer = false, dragging = false;
    std::vector<std::string> keys;  // what reached the canvas's handlers
    auto w = open([&](Window&) {
        auto button = [](const char* id) { return div(id).w(80).h(24).cursor_pointer(); };
        Element root = column().gap(6).on_key_down([&](KeyEvent& e) {
            keys.push_back(std::string(e.keystroke));
            if (e.keystroke == "escape") layer = false;
        });
        root.child(input(composer).id("composer").w(200).h(30))
            .child(input(field).id("field").w(200).h(30))
            .child(button("to-field").on_click([&](ClickEvent&) { field.focus(); }))
            .child(button("open").on_click([&](ClickEvent&) { layer = true; }))
            .child(div("bar")
                       .w(200)
                       .h(24)
                       .on_click([](ClickEvent&) {})
                       .child(div("title").size_full().window_control(WindowControl::Drag)))
            .child(button("row").on_click([&](ClickEvent&) {}).on_drag([&](DragStartEvent& e) {
                e.payload = 1;
                dragging = true;
                e.ended = [&] { dragging = false; };
            }));
        root.child_if(layer, [&] {
            return div("layer")
                .layer(3)
                .absolute()
                .left(250)
                .top(20)
                .w(100)
                .col()
                .bg(hsla_from_packed(0x303030))
                .child(button("layer-a").on_click([](ClickEvent&) {}))
                .child(button("layer-b").on_click([](ClickEvent&) {}));
        });
        return root;
    });
    auto press = [&](const char* id) {
        const QPointF at = tt::bounds(*w, id).center();
        tt::move_to(*w, at);
        tt::press_at(*w, at);
        return at;
    };
    {
        SCOPED_TRACE("a click that focuses a field");
        composer.set_value("ab");
        composer.focus();
        tt::settle(*w);
        const QPointF at = press("to-field");
        tt::key_focused(*w, Qt::Key_C, {}, "c");
        EXPECT_EQ(composer.value(), "ab");
        tt::release_at(*w, at);
        tt::settle(*w);
        EXPECT_EQ(field.value(), "c");
        EXPECT_EQ(composer.value(), "ab");
        EXPECT_TRUE(keys.empty());
    }
    {
        SCOPED_TRACE("a click that opens a layer");
        const QPointF at = press("open");
        tt::key(*w, Qt::Key_Tab);
        tt::release_at(*w, at);
        tt::settle(*w);
        ASSERT_TRUE(w->find("layer-a"));
        EXPECT_EQ(w->focused_key(), w->find("layer-a")->key);
        EXPECT_TRUE(w->focus_ring_shown());
        tt::key(*w, Qt::Key_Escape);
        tt::settle(*w);
        ASSERT_FALSE(w->find("layer"));
        keys.clear();
    }
    {
        SCOPED_TRACE("a press let go of off its button");
        press("open");
        tt::key_focused(*w, Qt::Key_X, {}, "x");
        tt::move_to(*w, QPointF(380, 280), Qt::LeftButton);
        tt::release_at(*w, QPointF(380, 280));
        tt::settle(*w);
        EXPECT_FALSE(w->find("layer"));
        EXPECT_EQ(keys, std::vector<std::string>{"x"});
        keys.clear();
    }
    {
        SCOPED_TRACE("a press that the window manager took to move the window");
        const QPointF at = press("title");
        tt::move_to(*w, at + QPointF(12, 0), Qt::LeftButton);
        tt::key_focused(*w, Qt::Key_Y, {}, "y");
        EXPECT_EQ(keys, std::vector<std::string>{"y"}) << "its release goes to the window manager";
        tt::release_at(*w, at + QPointF(12, 0));
        tt::settle(*w);
        keys.clear();
    }
    {
        SCOPED_TRACE("a press that became a drag");
        const QPointF at = press("row");
        tt::move_to(*w, at + QPointF(30, 0), Qt::LeftButton);
        tt::settle(*w);
        ASSERT_TRUE(dragging);
        tt::key(*w, Qt::Key_Escape);
        EXPECT_FALSE(dragging) << "Escape ends the drag while its button is held";
        tt::release_at(*w, at + QPointF(30, 0));
        tt::settle(*w);
    }
}

// A layer fading in over part of the focused editor without dimming it (a toast sliding in) leaves
// it the keys, as that layer at rest does: what is typed meanwhile lands in the editor. One fading
// in over all of it, or a translucent fill over it (a dim backdrop), takes them while it is there;
// they are back once it is clear, unless a press or another input took them meanwhile.
TEST_F(Inputs, AVeilTakesTheFocusedInputsKeysOnlyWhereTheLayerWillHideOrDimIt) {
    TextInput composer(TextInput::Mode::MultiLine);
    TextInput other(TextInput::Mode::SingleLine);
    float toast = -1;  // the layer's opacity; below 0: none
    Hsla fill = hsla_from_packed(0x303030);
    QRectF at(40, 60, 120, 30);  // over the editor's bottom strip
    auto w = open([&](Window&) {
        Element root = div("root").size_full().col().gap(10).padding(20);
        root.child(input(composer).id("composer").w(200).h(60))
            .child(input(other).id("other").w(200).h(30))
            .child(div("elsewhere").w(100).h(30).bg(hsla_from_packed(0x00FF00)));
        root.child_if(toast >= 0, [&] {
            return div("toast").layer(5).absolute().left(at.x()).top(at.y()).w(at.width()).h(at.height())
                .opacity(toast).bg(fill);
        });
        return root;
    });
    auto show = [&](float opacity) {
        toast = opacity;
        w->notify();
        tt::settle(*w);
    };
    {
        SCOPED_TRACE("a toast sliding in over part of the editor");
        composer.set_value("");
        composer.focus();
        show(0.4f);
        EXPECT_TRUE(composer.has_focus());
        EXPECT_GT(composer.shown_veil(), 0.f) << "it is tinted as the canvas under the toast";
        tt::type_focused(*w, "ab");
        show(0.8f);
        tt::type_focused(*w, "c");
        show(1);
        EXPECT_TRUE(composer.has_focus());
        EXPECT_EQ(composer.value(), "abc");
    }
    struct Veil {
        const char* what;
        QRectF at;
        float alpha, opacity;
    };
    const Veil veils[] = {
        {"a layer fading in over all of it", QRectF(10, 10, 240, 80), 1, 0.4f},
        {"a dim backdrop over part of it", QRectF(40, 60, 120, 30), 0.5f, 1},
    };
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"nothing", [] {}},
        {"a press on the canvas", [&] { tt::click(*w, "elsewhere"); }},
        {"another input", [&] { other.focus(); }},
    };
    for (const Veil& v : veils)
        for (const auto& [meanwhile, act] : cases) {
            SCOPED_TRACE(std::string(v.what) + ", then " + meanwhile);
            at = v.at;
            fill = hsla_from_packed(0x303030);
            fill.a = v.alpha;
            show(-1);
            composer.focus();
            tt::settle(*w);
            ASSERT_TRUE(composer.has_focus());
            show(v.opacity);
            EXPECT_FALSE(composer.has_focus()) << "under the veil the keys are off the editor";
            act();
            tt::settle(*w);
            show(-1);
            EXPECT_EQ(composer.has_focus(), std::string_view(meanwhile) == "nothing");
            EXPECT_EQ(other.has_focus(), std::string_view(meanwhile) == "another input");
        }
}

TEST_F(Inputs, AChangedPlaceholderIsRepaintedAtOnce) {
    TextInput composer(TextInput::Mode::MultiLine);
    composer.set_placeholder("Написать в #общий");
    auto w = open([&](Window&) {
        return div("root").size_full().padding(20).child(input(composer).id("composer").w(300));
    });
    tt::settle(*w);
    tt::PaintCount paints;
    auto* view = static_cast<QPlainTextEdit*>(composer.widget())->viewport();
    view->installEventFilter(&paints);
    composer.set_placeholder("Написать в #флуд");
    QCoreApplication::processEvents();
    view->removeEventFilter(&paints);
    EXPECT_GT(paints.n, 0) << "the editor still shows the old placeholder";
}

// A placeholder wider than a one-line editor ends in an ellipsis on that line: the editor wrapped
// it, and the second line was cut through at its bottom edge. An editor of several lines wraps it.
TEST_F(Inputs, APlaceholderWiderThanAOneLineEditorEndsInAnEllipsis) {
    TextInput composer(TextInput::Mode::MultiLine);
    composer.set_lines(1, 4);
    const QString full = QStringLiteral("Написать в #очень-длинное-название-канала");
    composer.set_placeholder(full.toStdString());
    float width = 120;
    int lines = 1;
    auto w = open([&](Window&) {
        composer.set_lines(lines, 4);
        return column().items_start().child(input(composer).id("composer").w(width));
    });
    auto* editor = static_cast<QPlainTextEdit*>(composer.widget());
    const QFontMetricsF fm(editor->font());
    struct Case {
        float width;
        int lines;
        bool cut;
    };
    for (const Case c : {Case{120, 1, true}, Case{360, 1, false}, Case{120, 3, false}, Case{90, 1, true}}) {
        width = c.width;
        lines = c.lines;
        w->run_frame();
        const QString shown = editor->placeholderText();
        const std::string what = std::to_string(int(c.width)) + " px, " + std::to_string(c.lines) + " lines";
        EXPECT_EQ(shown != full, c.cut) << what << ": " << shown.toStdString();
        if (c.cut) {
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << what;
            EXPECT_LE(fm.horizontalAdvance(shown), editor->viewport()->width()) << what;
        }
    }
    composer.set_placeholder("Коротко");
    width = 120, lines = 1;
    w->run_frame();
    EXPECT_EQ(editor->placeholderText(), QStringLiteral("Коротко"));
}

TEST_F(Inputs, TheEditorsScrollBarTakesTheKitsColours) {
    const KitTheme saved = kit_theme();
    {
        KitTheme& k = Kit::instance().theme_mut();
        k.scrollbar_track = hsla_from_packed(0x102030);
        k.scrollbar_thumb = hsla_from_packed(0x405060);
    }
    TextInput composer(TextInput::Mode::MultiLine);
    composer.set_lines(1, 3);
    auto w = open([&](Window&) {
        return div("root").size_full().padding(20).child(input(composer).id("composer").w(300));
    });
    std::string many;
    for (int i = 0; i < 30; ++i) many += "строка\n";
    composer.set_value(many);
    w->run_frame();
    tt::settle(*w);
    QScrollBar* bar = static_cast<QPlainTextEdit*>(composer.widget())->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    const QImage pic = bar->grab().toImage();
    Kit::instance().theme_mut() = saved;
    // Scrolled to the top: the thumb stands at the top, the track shows at the bottom.
    EXPECT_EQ(pic.pixelColor(pic.width() / 2, pic.height() - 2).rgb(), QColor(0x10, 0x20, 0x30).rgb());
    EXPECT_EQ(pic.pixelColor(pic.width() / 2, 6).rgb(), QColor(0x40, 0x50, 0x60).rgb());
}

TEST_F(Inputs, ARightClickOpensNoEditorMenuAndStillReachesTheView) {
    TextInput line(TextInput::Mode::SingleLine), multi(TextInput::Mode::MultiLine);
    int right_presses = 0;
    auto w = open([&](Window&) {
        return div("root")
            .size_full()
            .col()
            .gap(10)
            .padding(20)
            .child(input(line).id("line").w(200).h(30))
            .child(div("box")
                       .on_right_press([&](MouseEvent&) { ++right_presses; })
                       .child(input(multi).id("multi").w(200).h(60)));
    });
    for (const char* id : {"line", "multi"}) {
        SCOPED_TRACE(id);
        TextInput& in = std::string_view(id) == "line" ? line : multi;
        in.set_value("text");
        // Through the window as the platform delivers it: the press, then the context-menu request.
        const QPoint at = tt::bounds(*w, id).center().toPoint();
        QTest::mouseClick(w->widget()->windowHandle(), Qt::RightButton, {}, at);
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at, w->widget()->mapToGlobal(at));
        QWidget* target = w->widget()->childAt(at);
        ASSERT_TRUE(target);
        QApplication::sendEvent(target, &menu);
        QApplication::processEvents();
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the editor's own menu opened";
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    }
    EXPECT_EQ(right_presses, 1) << "the multi-line field's press reaches the element around it";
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

// A field being typed in that the wheel scrolls out of view has the keys again when it scrolls
// back, unless a press, Tab or another input took them meanwhile, or it left the frame.
TEST_F(Inputs, AFieldScrolledAwayAndBackHasTheKeysAgain) {
    TextInput in, other;
    bool field_shown = true;
    auto w = open([&](Window&) {
        Element list = div("list").h(100).scroll_y().col().child(div("above").h(20).no_shrink());
        list.child_if(field_shown, [&] { return input(in).id("field").h(30).no_shrink(); });
        return div("root")
            .size_full()
            .col()
            .child(std::move(list.child(div("below").h(400).no_shrink())))
            .child(div("elsewhere").h(30).focusable())
            .child(input(other).id("other").h(30));
    });
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"nothing", [] {}},
        {"a press on the canvas", [&] { tt::click(*w, "elsewhere"); }},
        {"Tab", [&] { tt::key(*w, Qt::Key_Tab); }},
        {"another input", [&] { other.focus(); }},
        {"the field left the frame",
         [&] {
             field_shown = false;
             w->run_frame();
             field_shown = true;
         }},
    };
    for (const auto& [meanwhile, act] : cases) {
        SCOPED_TRACE(meanwhile);
        in.focus();
        tt::settle(*w);
        ASSERT_TRUE(in.has_focus());
        tt::wheel(*w, "list", -200);
        w->run_frame();
        tt::settle(*w);
        ASSERT_FALSE(in.widget()->isVisible());
        act();
        tt::settle(*w);
        tt::wheel(*w, "list", 200);
        w->run_frame();
        tt::settle(*w);
        ASSERT_TRUE(in.widget()->isVisible());
        EXPECT_EQ(in.has_focus(), std::string_view(meanwhile) == "nothing");
        if (std::string_view(meanwhile) == "another input") { EXPECT_TRUE(other.has_focus()); }
    }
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

namespace {

// Editing operations of the text inputs (keys and calls), and copying the window's selection.

using Mode = TextInput::Mode;
using Sel = std::pair<std::size_t, std::size_t>;

std::string clipboard() {
    return QApplication::clipboard()->text().toStdString();
}
void set_clipboard(const char* s) {
    QApplication::clipboard()->setText(QString::fromUtf8(s));
}

// One typed character outside ASCII, as a keyboard layout sends it.
void type_char(TextInput& in, const char* utf8) {
    const QString t = QString::fromUtf8(utf8);
    QTest::sendKeyEvent(QTest::Press, in.widget(), Qt::Key_unknown, t, Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, in.widget(), Qt::Key_unknown, t, Qt::NoModifier);
}

// "привет" is 12 bytes: the words start at bytes 0, 13 and 20; the text ends at 25.
constexpr const char* kText = "привет мир hello";

TEST_F(Inputs, SelectAllWordMovesCopyAndInsertAsATable) {
    struct Case {
        const char* what;
        Sel start;  // selection before (equal ends: the caret)
        std::function<void(TextInput&)> op;
        Sel want;
        const char* want_text = nullptr;  // null: unchanged
        const char* want_clipboard = "sentinel";
    };
    auto keys = [](Qt::Key k, Qt::KeyboardModifiers m) {
        return [k, m](TextInput& in) { tt::key_input(in, k, m); };
    };
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier,
                                ctrl_shift = Qt::ControlModifier | Qt::ShiftModifier;
    const Case cases[] = {
        {"ctrl-a selects everything", {13, 13}, keys(Qt::Key_A, ctrl), {0, 25}},
        {"select_all", {3, 3}, [](TextInput& in) { in.select_all(); }, {0, 25}},
        {"ctrl-right to the next word", {0, 0}, keys(Qt::Key_Right, ctrl), {13, 13}},
        {"ctrl-right from inside a word", {15, 15}, keys(Qt::Key_Right, ctrl), {20, 20}},
        {"ctrl-right at the end stays", {25, 25}, keys(Qt::Key_Right, ctrl), {25, 25}},
        {"ctrl-left to the word's start", {23, 23}, keys(Qt::Key_Left, ctrl), {20, 20}},
        {"ctrl-left from a word's start", {20, 20}, keys(Qt::Key_Left, ctrl), {13, 13}},
        {"ctrl-left at the start stays", {0, 0}, keys(Qt::Key_Left, ctrl), {0, 0}},
        {"ctrl-shift-right extends", {0, 0}, keys(Qt::Key_Right, ctrl_shift), {0, 13}},
        {"ctrl-shift-left extends back", {25, 25}, keys(Qt::Key_Left, ctrl_shift), {20, 25}},
        {"move_word forward", {0, 0}, [](TextInput& in) { in.move_word(true); }, {13, 13}},
        {"move_word back, extending", {25, 25}, [](TextInput& in) { in.move_word(false, true); }, {20, 25}},
        {"ctrl-c copies the selection", {13, 19}, keys(Qt::Key_C, ctrl), {13, 19}, nullptr, "мир"},
        {"ctrl-a then ctrl-c copies all",
         {0, 0},
         [](TextInput& in) {
             tt::key_input(in, Qt::Key_A, Qt::ControlModifier);
             tt::key_input(in, Qt::Key_C, Qt::ControlModifier);
         },
         {0, 25},
         nullptr,
         kText},
        {"insert at the caret: the caret ends after it",
         {13, 13},
         [](TextInput& in) { in.replace_selection("😀 "); },
         {18, 18},
         "привет 😀 мир hello"},
        {"insert over a selection",
         {13, 19},
         [](TextInput& in) { in.replace_selection("мiр"); },
         {18, 18},
         "привет мiр hello"},
    };
    for (Mode mode : {Mode::SingleLine, Mode::MultiLine}) {
        TextInput in(mode);
        auto w = open([&](Window&) {
            return div("root").size_full().padding(10).child(input(in).id("f").w(300).h(60));
        });
        for (const Case& c : cases) {
            const char* kind = mode == Mode::SingleLine ? "single-line: " : "multi-line: ";
            in.set_value(kText);
            in.set_selection(c.start.first, c.start.second);
            in.focus();
            set_clipboard("sentinel");
            c.op(in);
            w->run_frame();
            EXPECT_EQ(in.selection(), c.want) << kind << c.what;
            EXPECT_EQ(in.value(), c.want_text ? c.want_text : kText) << kind << c.what;
            EXPECT_EQ(clipboard(), c.want_clipboard) << kind << c.what;
        }
    }
}

// Counting code points through QString keeps the test free of the client's helpers.
bool at_most_five(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toUcs4().size() <= 5;
}

TEST_F(Inputs, AValidatorRefusesTheWholeEditAndKeepsUndo) {
    for (Mode mode : {Mode::SingleLine, Mode::MultiLine}) {
        const char* kind = mode == Mode::SingleLine ? "single-line" : "multi-line";
        TextInput in(mode);
        auto w = open([&](Window&) { return div("root").size_full().child(input(in).w(300).h(60)); });
        in.set_validator(at_most_five);
        in.focus();
        tt::type(in, "abcdef");
        EXPECT_EQ(in.value(), "abcde") << kind;
        // A paste in the middle that would pass the limit is refused whole, not cut at the end.
        in.set_value("abcd");
        in.set_caret(2);
        set_clipboard("xyz");
        tt::key_input(in, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(in.value(), "abcd") << kind;
        EXPECT_EQ(in.caret(), 2u) << kind;
        type_char(in, "Я");
        EXPECT_EQ(in.value(), "abЯcd") << kind;
        type_char(in, "😀");  // a sixth code point
        EXPECT_EQ(in.value(), "abЯcd") << kind;
        if (mode == Mode::MultiLine) {
            tt::key_input(in, Qt::Key_Return);  // a line break is a character too
            EXPECT_EQ(in.value(), "abЯcd") << kind;
        }
        // Deleting is an edit the limit lets through, and the refused edits left undo alone.
        tt::key_input(in, Qt::Key_Backspace);
        EXPECT_EQ(in.value(), "abcd") << kind;
        ASSERT_TRUE(in.undo_available()) << kind;
        in.undo();
        EXPECT_EQ(in.value(), "abЯcd") << kind;
        // Without a validator anything goes again.
        in.set_validator(nullptr);
        tt::type(in, "123");
        EXPECT_EQ(in.value().size(), 9u) << kind;
    }
}

TEST_F(Inputs, FocusingAFocusedInputKeepsItsSelectionAndReportsNoFocusChange) {
    for (Mode mode : {Mode::SingleLine, Mode::MultiLine}) {
        TextInput in(mode);
        int changes = 0;
        in.on_focus_change([&](bool) { ++changes; });
        auto w = open([&](Window&) { return div("root").size_full().child(input(in).w(300).h(60)); });
        QApplication::setActiveWindow(w->widget());
        in.set_value(kText);
        in.focus();
        tt::settle(*w);
        ASSERT_TRUE(in.has_focus());
        const int after_first = changes;
        in.set_selection(13, 19);
        in.focus();  // only the caret's blink starts anew
        tt::settle(*w);
        EXPECT_EQ(in.selection(), (Sel{13, 19}));
        EXPECT_EQ(changes, after_first);
    }
}

TEST_F(Inputs, AnimationDurationIsCappedAndReportsChanges) {
    TextInput in(Mode::MultiLine);
    EXPECT_EQ(in.animation_ms(), 0u);
    EXPECT_TRUE(in.set_animation_ms(250));
    EXPECT_EQ(in.animation_ms(), 200u);
    EXPECT_FALSE(in.set_animation_ms(200)) << "an unchanged value leaves a running animation alone";
    EXPECT_FALSE(in.set_animation_ms(900));
    EXPECT_TRUE(in.set_animation_ms(90));
    EXPECT_TRUE(in.set_animation_ms(0));
    EXPECT_EQ(in.animation_ms(), 0u);
}

// The root's copy action: the selection without outer white space, line breaks between the
// fragments kept; nothing to copy leaves ctrl-c to the handlers further out.
TEST_F(Inputs, CopySelectionTrimsAndPassesOnWhenEmpty) {
    int outer_actions = 0, key_downs = 0;
    bool outer_action = true;
    auto w = open([&](Window& win) {
        Element root = div("root").col().size_full().padding(10).key_context("TamvexRoot");
        if (outer_action)
            root.on_action("tamvex_text::CopySelection", [&](ActionEvent&) { ++outer_actions; });
        return root
            .on_key_down([&](KeyEvent& e) {
                if (e.keystroke == "ctrl-c") ++key_downs;
            })
            .child(div("body")
                       .col()
                       .on_action("tamvex_text::CopySelection",
                                  [&win](ActionEvent& e) { e.handled = win.copy_selection(); })
                       .child(text("  привет  ").id("t1").text_size(16))
                       .child(text(" мир \n").id("t2").text_size(16))
                       .child(text("   ").id("blank").text_size(16)));
    });
    w->bind_key("ctrl-c", "tamvex_text::CopySelection", "TamvexRoot");
    auto triple = [&](const char* id) {
        tt::double_click(*w, id);
        tt::press_at(*w, tt::bounds(*w, id).center());
        tt::release_at(*w, tt::bounds(*w, id).center());
    };
    struct Case {
        const char* what;
        std::function<void()> select;
        bool outer;
        const char* clipboard;
        int outer_actions, key_downs;
    };
    const Case cases[] = {
        {"one text, trimmed", [&] { triple("t1"); }, true, "привет", 0, 0},
        {"across texts: the break between them stays",
         [&] {
             const QRectF a = tt::bounds(*w, "t1"), b = tt::bounds(*w, "t2");
             tt::drag(*w, QPointF(a.left() + 1, a.center().y()), QPointF(b.right() + 50, b.center().y()));
         },
         true, "привет  \n мир", 0, 0},
        {"nothing selected goes to the outer handler", [&] { w->clear_selection(); }, true, "sentinel", 1, 0},
        {"only spaces selected go on too", [&] { triple("blank"); }, true, "sentinel", 1, 0},
        {"without an outer handler, to key handlers", [&] { w->clear_selection(); }, false, "sentinel", 0, 1},
    };
    for (const Case& c : cases) {
        outer_action = c.outer;
        w->run_frame();
        c.select();
        set_clipboard("sentinel");
        outer_actions = key_downs = 0;
        tt::key(*w, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(clipboard(), c.clipboard) << c.what;
        EXPECT_EQ(outer_actions, c.outer_actions) << c.what;
        EXPECT_EQ(key_downs, c.key_downs) << c.what;
    }
}

}  // namespace

// Joined emoji committed into the multi-line editor, as an emoji keyboard sends them, are each
// shaped as one glyph of the emoji font; the letters around them keep the editor's font and the
// text is what was typed.
TEST_F(Inputs, JoinedEmojiInTheMultiLineEditorAreShapedWhole) {
    TextInput in(TextInput::Mode::MultiLine);
    auto w = open([&](Window&) { return div("root").col().size_full().child(input(in).id("c").w(360)); });
    auto* editor = qobject_cast<QPlainTextEdit*>(in.widget());
    ASSERT_NE(editor, nullptr);
    const std::pair<const char*, const char*> cases[] = {
        {"transgender flag", "\U0001F3F3\uFE0F\u200D\u26A7\uFE0F"},
        {"keycap", "#\uFE0F\u20E3"},
        {"family", "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
        {"rainbow flag", "\U0001F3F3\uFE0F\u200D\U0001F308"},
        {"country flag", "\U0001F1F7\U0001F1FA"},
    };
    for (const auto& [name, emoji] : cases) {
        SCOPED_TRACE(name);
        in.set_value("");
        in.focus();
        const std::string typed = std::string("ab ") + emoji + " вг";
        QInputMethodEvent commit;
        commit.setCommitString(QString::fromUtf8(typed.c_str()));
        QApplication::sendEvent(editor, &commit);
        w->run_frame();
        EXPECT_EQ(in.value(), typed);
        const QTextBlock block = editor->document()->firstBlock();
        auto* doc_layout = qobject_cast<QPlainTextDocumentLayout*>(editor->document()->documentLayout());
        ASSERT_NE(doc_layout, nullptr);
        doc_layout->ensureBlockLayout(block);
        const int at = 3, units = static_cast<int>(QString::fromUtf8(emoji).size());
        qsizetype glyphs = 0;
        QStringList fonts;
        for (const QGlyphRun& run : block.layout()->glyphRuns(at, units)) {
            glyphs += run.glyphIndexes().size();
            fonts << run.rawFont().familyName();
        }
        EXPECT_EQ(glyphs, 1) << fonts.join(", ").toStdString();
        EXPECT_EQ(fonts, QStringList{emoji_font_family()});
        for (const QGlyphRun& run : block.layout()->glyphRuns(0, 2))
            EXPECT_EQ(run.rawFont().familyName(), editor->font().family());
    }
}
