// Qt's own file dialog as the client opens it, after the start-up's translations: every text Qt
// draws in it (labels, buttons, their tips, the column heads, the file types) is Russian.
#include "platform/qt_texts/qt_texts.h"
#include "platform/file_dialog/file_dialog.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTreeView>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamvex {
namespace {

QApplication& application() {
    static int argc = 1;
    static char name[] = "qt_texts_tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

// Every text the dialog shows or tips, with where it stands.
std::vector<std::pair<std::string, QString>> shown_texts(QFileDialog& d) {
    std::vector<std::pair<std::string, QString>> out{{"title", d.windowTitle()}};
    for (QLabel* l : d.findChildren<QLabel*>())
        if (l->isVisible()) out.emplace_back("label " + l->objectName().toStdString(), l->text());
    for (QAbstractButton* b : d.findChildren<QAbstractButton*>()) {
        if (!b->isVisible()) continue;
        out.emplace_back("button " + b->objectName().toStdString(), b->text());
        out.emplace_back("tip of " + b->objectName().toStdString(), b->toolTip());
    }
    for (QComboBox* c : d.findChildren<QComboBox*>())
        if (c->isVisible() && c->objectName() == "fileTypeCombo")
            for (int i = 0; i < c->count(); ++i) out.emplace_back("file type", c->itemText(i));
    for (QTreeView* t : d.findChildren<QTreeView*>())
        if (t->model())
            for (int c = 0; c < t->model()->columnCount(); ++c)
                out.emplace_back("column", t->model()->headerData(c, Qt::Horizontal).toString());
    return out;
}

TEST(QtTexts, TheFileDialogSpeaksRussianOnceTheTranslationsAreIn) {
    application();
    ASSERT_TRUE(install_qt_translations());
    bool answered = false;
    qt_file_picker(nullptr)({.accept_label = "Прикрепить"}, [&](auto) { answered = true; });
    QFileDialog* dialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w)) dialog = d;
    ASSERT_NE(dialog, nullptr);
    QApplication::processEvents();
    // An English word is two Latin letters in a row; a file pattern such as "(*)" has none.
    const QRegularExpression english("[A-Za-z]{2,}");
    std::vector<QString> buttons;
    for (const auto& [where, text] : shown_texts(*dialog)) {
        if (where.starts_with("button")) buttons.push_back(text);
        EXPECT_FALSE(english.match(text).hasMatch()) << where << ": " << text.toStdString();
    }
    EXPECT_NE(std::ranges::find(buttons, QString("Прикрепить")), buttons.end());
    EXPECT_NE(std::ranges::find(buttons, QString("Отмена")), buttons.end());
    // The rows of a folder: a subfolder and a text file of 3900 bytes; their size, type and date.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir("папка"));
    QFile file(dir.filePath("заметки.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(3900, 'x'));
    file.close();
    dialog->setDirectory(dir.path());
    auto* view = dialog->findChild<QTreeView*>("treeView");
    ASSERT_NE(view, nullptr);
    const QModelIndex root = view->rootIndex();
    QElapsedTimer waited;
    waited.start();
    while (view->model()->rowCount(root) < 2 && waited.elapsed() < 5000) QApplication::processEvents();
    ASSERT_EQ(view->model()->rowCount(root), 2);
    for (int r = 0; r < 2; ++r)
        for (int c = 1; c < view->model()->columnCount(root); ++c) {
            const QString text = view->model()->index(r, c, root).data().toString();
            const std::string where = "row " + std::to_string(r) + " column " + std::to_string(c);
            EXPECT_FALSE(english.match(text).hasMatch()) << where << ": " << text.toStdString();
        }
    dialog->reject();
    EXPECT_TRUE(answered);
    // The dialog deletes itself once closed, on the next turn of the loop: it goes now, so that a
    // run of this test again in the same program finds only its own dialog.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace tamvex
