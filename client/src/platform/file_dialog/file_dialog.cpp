#include "platform/file_dialog/file_dialog.h"

#include <QFileDialog>
#include <QPointer>
#include <QStringList>

namespace tamvex {

FilePicker qt_file_picker(QWidget* parent) {
    QPointer<QWidget> owner(parent);
    return [owner](const OpenFilesRequest& request, FilesPicked done) {
        auto* dialog = new QFileDialog(owner.data());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(request.accept_label));
        auto answer = std::make_shared<FilesPicked>(std::move(done));
        QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [answer](const QStringList& files) {
            std::vector<std::string> paths;
            paths.reserve(static_cast<std::size_t>(files.size()));
            for (const QString& f : files) paths.push_back(f.toStdString());
            if (auto cb = std::exchange(*answer, nullptr)) cb(std::move(paths));
        });
        QObject::connect(dialog, &QFileDialog::rejected, dialog, [answer] {
            if (auto cb = std::exchange(*answer, nullptr)) cb(std::vector<std::string>{});
        });
        // open() is window-modal but returns at once: the event loop keeps running for other work.
        dialog->open();
    };
}

}  // namespace tamvex
