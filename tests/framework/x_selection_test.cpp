// The editors beside X's selection: on Qt's X platform, which has one, not the offscreen one of
// the other framework tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <QUrl>

#include <functional>
#include <memory>

#include "tfw/input.h"
#include "tfw/testing/harness.h"
#include "tfw/testing/test_windows.h"
#include "tfw/window.h"

#include "on_x.h"

using namespace tfw;
namespace tt = tfw::testing;

namespace {

struct XSelection : ::testing::Test, tt::TestWindows {
    static void SetUpTestSuite() { tt::open_on_x(); }
    void SetUp() override {
        if (!tt::on_x()) GTEST_SKIP() << "needs an X server";
    }
    std::unique_ptr<Window> open(Window::Build b) {
        return TestWindows::open(std::move(b), {.bounds = QRect(10, 10, 400, 300)});
    }
};

}  // namespace

// A middle press pastes X's selection, which any program may hold: only its text goes in, as a
// line editor takes it, and the paste hook that sends pictures and files never sees it. Ctrl+V of
// the same content still offers it to the hook.
TEST_F(XSelection, AMiddlePressPastesTheSelectionsTextOnlyNeverItsFiles) {
    QClipboard* clip = QApplication::clipboard();
    ASSERT_TRUE(clip->supportsSelection());
    struct Case {
        const char* name;
        std::function<QMimeData*()> selection;
        const char* typed;  // what the middle press leaves
    };
    const Case cases[] = {
        {"files with their paths as text",
         [] {
             auto* md = new QMimeData;
             md->setUrls({QUrl::fromLocalFile("/tmp/private.pdf")});
             md->setText("/tmp/private.pdf");
             return md;
         },
         "a/tmp/private.pdf"},
        {"files alone: their addresses as text",
         [] {
             auto* md = new QMimeData;
             md->setUrls({QUrl::fromLocalFile("/tmp/private.pdf")});
             return md;
         },
         "afile:///tmp/private.pdf"},
        {"a picture",
         [] {
             auto* md = new QMimeData;
             QImage picture(4, 4, QImage::Format_RGB32);
             picture.fill(Qt::red);
             md->setImageData(picture);
             return md;
         },
         "a"},
        {"plain text", [] {
             auto* md = new QMimeData;
             md->setText("text");
             return md;
         },
         "atext"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextInput in(TextInput::Mode::MultiLine);
        int offered = 0;
        in.on_paste([&](const QMimeData& md) {
            ++offered;
            return md.hasUrls() || md.hasImage();
        });
        auto w = open([&](Window&) { return div("root").size_full().child(input(in).id("in").w(200).h(60)); });
        in.focus();
        tt::type(in, "a");
        clip->setMimeData(c.selection(), QClipboard::Selection);
        auto* edit = qobject_cast<QPlainTextEdit*>(in.widget());
        ASSERT_TRUE(edit);
        const QPoint at = edit->viewport()->rect().center();
        QTest::mousePress(edit->viewport(), Qt::MiddleButton, {}, at);
        QTest::mouseRelease(edit->viewport(), Qt::MiddleButton, {}, at);
        EXPECT_EQ(offered, 0);
        EXPECT_EQ(in.value(), c.typed);
        clip->setMimeData(c.selection(), QClipboard::Clipboard);
        tt::key_input(in, Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(offered, 1) << "Ctrl+V offers it to the hook";
    }
    clip->clear(QClipboard::Selection);
}

