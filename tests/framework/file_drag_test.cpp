// Files dragged in from the system: the element that would take them shows its drag-over style
// until the drag leaves or drops.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <optional>

#include "tfw/clock.h"
#include "tfw/element.h"
#include "tfw/input.h"
#include "tfw/testing/harness.h"
#include "tfw/testing/test_windows.h"
#include "tfw/window.h"

using namespace tfw;
namespace tt = tfw::testing;

namespace {

const Hsla kPlain = hsla_from_packed(0x202020), kTint = hsla_from_packed(0x3355FF);

struct FileDragFixture : ::testing::Test, tt::TestWindows {
    // The element that takes files.
    Element pane() {
        return div("pane")
            .size(200)
            .bg(kPlain)
            .drag_over_style(StyleRef().bg(kTint))
            .on_file_drop([this](FileDropEvent& e) { dropped = e.paths; });
    }
    void SetUp() override {
        w = open(
            [this](Window&) {
                Element root = div("root").size_full().row().child(pane()).child(div("other").size(100).bg(kPlain));
                // A layer (a dialog, a menu) that may open while the files are held still.
                if (cover)
                    root.child(div("cover").absolute().left(float(cover->x())).top(float(cover->y()))
                                   .w(float(cover->width())).h(float(cover->height())).bg(kPlain).layer(5));
                return root;
            },
            {.bounds = QRect(10, 10, 400, 300)});
        md.setUrls({QUrl::fromLocalFile("/tmp/a.png")});
    }
    Hsla bg(std::string_view id) { return tt::style(*w, id).bg.a; }
    void move(QPointF at) {
        QDragMoveEvent ev(at.toPoint(), Qt::CopyAction, &md, Qt::NoButton, {});
        QApplication::sendEvent(w->widget(), &ev);
        tt::settle(*w);
    }

    std::unique_ptr<Window> w;
    QMimeData md;
    std::vector<QString> dropped;
    std::optional<QRect> cover;
};

}  // namespace

TEST_F(FileDragFixture, TintFollowsTheDragAndEndsWithIt) {
    const QPointF in = tt::bounds(*w, "pane").center(), out = tt::bounds(*w, "other").center();
    QDragEnterEvent enter(in.toPoint(), Qt::CopyAction, &md, Qt::NoButton, {});
    QApplication::sendEvent(w->widget(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    tt::settle(*w);
    EXPECT_EQ(bg("pane"), kTint);
    move(out);
    EXPECT_EQ(bg("pane"), kPlain) << "moved off the element that takes files";
    move(in);
    EXPECT_EQ(bg("pane"), kTint);
    QDragLeaveEvent leave;
    QApplication::sendEvent(w->widget(), &leave);
    tt::settle(*w);
    EXPECT_EQ(bg("pane"), kPlain) << "the drag left the window";

    QDragEnterEvent again(in.toPoint(), Qt::CopyAction, &md, Qt::NoButton, {});
    QApplication::sendEvent(w->widget(), &again);
    tt::settle(*w);
    EXPECT_EQ(bg("pane"), kTint);
    QDropEvent drop(in, Qt::CopyAction, &md, Qt::NoButton, {});
    QApplication::sendEvent(w->widget(), &drop);
    tt::settle(*w);
    EXPECT_EQ(dropped, std::vector<QString>{"/tmp/a.png"});
    EXPECT_EQ(bg("pane"), kPlain) << "a drop ends the tint";
}

// No move comes while the files are held still: the frame that brings a layer over their place
// takes the highlight away, and the one that takes the layer off gives it back.
TEST_F(FileDragFixture, ALayerOverTheStillFilesTakesTheHighlightUntilItGoes) {
    const QPointF in = tt::bounds(*w, "pane").center();
    struct Case {
        const char* what;
        QRect cover;
        bool lit_under_it;
    } cases[] = {
        {"a layer over the place", QRect(in.toPoint() - QPoint(30, 30), QSize(60, 60)), false},
        {"a layer over another part of the pane", QRect(0, 0, 40, 40), true},
        {"a layer beside the pane", tt::bounds(*w, "other").toRect(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDragEnterEvent enter(in.toPoint(), Qt::CopyAction, &md, Qt::NoButton, {});
        QApplication::sendEvent(w->widget(), &enter);
        move(in);
        ASSERT_EQ(bg("pane"), kTint);
        cover = c.cover;
        w->notify();
        tt::settle(*w);
        EXPECT_EQ(bg("pane"), c.lit_under_it ? kTint : kPlain);
        cover.reset();
        w->notify();
        tt::settle(*w);
        EXPECT_EQ(bg("pane"), kTint) << "the layer went while the drag is still on";

        // Under the layer a drop is refused, as the missing highlight says.
        cover = c.cover;
        w->notify();
        tt::settle(*w);
        dropped.clear();
        QDropEvent drop(in, Qt::CopyAction, &md, Qt::NoButton, {});
        QApplication::sendEvent(w->widget(), &drop);
        tt::settle(*w);
        EXPECT_EQ(!dropped.empty(), c.lit_under_it);
        EXPECT_EQ(bg("pane"), kPlain) << "the drop ended the drag";
        cover.reset();
        w->notify();
        tt::settle(*w);
        EXPECT_EQ(bg("pane"), kPlain) << "no drag is on once the files dropped";
    }
}

// Qt gives the moves of a drag only to the widget that took its enter: a drag that comes in over
// anything else must still reach the element that takes files, and is refused only where it is.
TEST_F(FileDragFixture, ADragEnteringBesideTheTargetIsTakenThereAndDecidedPerPlace) {
    QDragLeaveEvent reset;  // no drag target left over from another test
    QApplication::sendEvent(w->widget(), &reset);
    const QPointF in = tt::bounds(*w, "pane").center(), out = tt::bounds(*w, "other").center();
    QDragEnterEvent enter(out.toPoint(), Qt::CopyAction, &md, Qt::NoButton, {});
    QApplication::sendEvent(w->widget(), &enter);
    EXPECT_TRUE(enter.isAccepted()) << "a drag with files is taken wherever it enters";
    tt::settle(*w);
    EXPECT_EQ(bg("pane"), kPlain);
    QDragMoveEvent over_other(out.toPoint(), Qt::CopyAction, &md, Qt::NoButton, {});
    QApplication::sendEvent(w->widget(), &over_other);
    EXPECT_FALSE(over_other.isAccepted()) << "no drop beside the target";
    QDragMoveEvent over_pane(in.toPoint(), Qt::CopyAction, &md, Qt::NoButton, {});
    QApplication::sendEvent(w->widget(), &over_pane);
    EXPECT_TRUE(over_pane.isAccepted());
    tt::settle(*w);
    EXPECT_EQ(bg("pane"), kTint);
    QDropEvent drop(in, Qt::CopyAction, &md, Qt::NoButton, {});
    QApplication::sendEvent(w->widget(), &drop);
    tt::settle(*w);
    EXPECT_EQ(dropped, std::vector<QString>{"/tmp/a.png"});

    // Text alone is no drag of files.
    QMimeData words;
    words.setText("слово");
    QDragEnterEvent text_enter(in.toPoint(), Qt::CopyAction, &words, Qt::NoButton, {});
    QApplication::sendEvent(w->widget(), &text_enter);
    EXPECT_FALSE(text_enter.isAccepted());
}

namespace {

// Native editors take drags of their own: files dragged over a field must still go where the
// window sends them, and never land in the field as text.
struct FileDragOverInputs : FileDragFixture {
    void SetUp() override {
        tt::ensure_app();
        composer = std::make_unique<TextInput>(TextInput::Mode::MultiLine);
        field = std::make_unique<TextInput>();
        w = open(
            [this](Window&) {
                return div("root")
                    .size_full()
                    .row()
                    .child(pane().col().justify(Justify::End).child(input(*composer).id("composer").h(60)))
                    .child(div("other").size(200).child(input(*field).id("field").w(150).h(30)));
            },
            {.bounds = QRect(10, 10, 500, 300)});
        // File managers give the paths as text beside the addresses.
        md.setUrls({QUrl::fromLocalFile("/tmp/a.png")});
        md.setText("file:///tmp/a.png");
        composer->set_value("привет");
        field->set_value("имя");
    }
    // Events reach the part of the editor that takes drops: a multi-line editor's viewport.
    static QWidget* drop_widget(TextInput& in) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(in.widget())) return area->viewport();
        return in.widget();
    }
    template <typename Ev>
    bool send(TextInput& in, Ev&& ev) {
        QApplication::sendEvent(drop_widget(in), &ev);
        tt::settle(*w);
        return ev.isAccepted();
    }
    static QPoint mid(TextInput& in) { return drop_widget(in)->rect().center(); }

    // Made once the application is there.
    std::unique_ptr<TextInput> composer, field;
};

}  // namespace

TEST_F(FileDragOverInputs, FilesOverAFieldInsideTheTargetAreTakenByTheTarget) {
    EXPECT_TRUE(send(*composer, QDragEnterEvent(mid(*composer), Qt::CopyAction, &md, Qt::LeftButton, {})));
    EXPECT_TRUE(send(*composer, QDragMoveEvent(mid(*composer), Qt::CopyAction, &md, Qt::LeftButton, {})));
    EXPECT_EQ(bg("pane"), kTint) << "the pane lights while the files are over its field";
    send(*composer, QDropEvent(mid(*composer), Qt::CopyAction, &md, Qt::LeftButton, {}));
    EXPECT_EQ(dropped, std::vector<QString>{"/tmp/a.png"});
    EXPECT_EQ(composer->value(), "привет") << "the paths are not typed into the field";
    EXPECT_EQ(bg("pane"), kPlain);
}

TEST_F(FileDragOverInputs, FilesOverAFieldOutsideTheTargetAreRefusedThere) {
    EXPECT_TRUE(send(*field, QDragEnterEvent(mid(*field), Qt::CopyAction, &md, Qt::LeftButton, {})))
        << "taken, so that a move on to the target is heard";
    EXPECT_FALSE(send(*field, QDragMoveEvent(mid(*field), Qt::CopyAction, &md, Qt::LeftButton, {})));
    EXPECT_EQ(bg("pane"), kPlain);
    send(*field, QDropEvent(mid(*field), Qt::CopyAction, &md, Qt::LeftButton, {}));
    send(*field, QDragLeaveEvent());
    EXPECT_TRUE(dropped.empty());
    EXPECT_EQ(field->value(), "имя");

    // Text dragged in is the field's own business.
    QMimeData words;
    words.setText("слово");
    EXPECT_TRUE(send(*field, QDragEnterEvent(mid(*field), Qt::CopyAction, &words, Qt::LeftButton, {})));
}
