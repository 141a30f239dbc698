#include "platform/file_dialog/file_dialog.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QPointer>
#include <QStringList>

#include <utility>
#include <vector>

namespace tamvex {
namespace {

// Qt's file list writes sizes and dates in the system's locale and calls a folder "Folder" whatever
// the translations; here they follow the application's locale (sizes in кБ and МБ of 1024), as the
// rest of the window does.
class FileColumns final : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || index.column() < 1 || index.column() > 3)
            return QIdentityProxyModel::data(index, role);
        const QModelIndex at = mapToSource(index);
        const bool folder = files->isDir(at);
        switch (index.column()) {
            case 1:
                return folder ? QIdentityProxyModel::data(index, role)
                              : QLocale().formattedDataSize(files->size(at), 2,
                                                            QLocale::DataSizeTraditionalFormat);
            case 2:
                return folder ? QStringLiteral("Папка") : QIdentityProxyModel::data(index, role);
            default:
                return QLocale().toString(files->lastModified(at), QLocale::ShortFormat);
        }
    }
};

// The dialogs open now (UI thread only).
std::vector<QPointer<QFileDialog>>& open_dialogs() {
    static std::vector<QPointer<QFileDialog>> dialogs;
    return dialogs;
}

}  // namespace

void close_file_pickers() {
    auto dialogs = std::exchange(open_dialogs(), {});
    for (const QPointer<QFileDialog>& d : dialogs)
        if (d) d->reject();
}

FilePicker qt_file_picker(QWidget* parent) {
    QPointer<QWidget> owner(parent);
    return [owner](const OpenFilesRequest& request, FilesPicked done) {
        auto* dialog = new QFileDialog(owner.data());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setProxyModel(new FileColumns(dialog));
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
        std::erase_if(open_dialogs(), [](const QPointer<QFileDialog>& d) { return !d || !d->isVisible(); });
        open_dialogs().emplace_back(dialog);
    };
}

}  // namespace tamvex
