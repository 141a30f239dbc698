// The image menu's items: copy a message's picture to the clipboard or save it into the downloads.
#include "app/app_view.h"
#include "app/chat/message_commands.h"
#include "app/layers/state.h"
#include "app/session/state.h"

#include "actions/image_save.h"
#include "app/commands.h"
#include "images/decode.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>

namespace tamvex {

namespace {

// An empty `error` is the sign of success; `image` is meant to be used only then.
struct FetchedPicture {
    QImage image;  // RGBA, 8 bits per channel
    std::string error;
};

// The closures are made outside the coroutines (see commands.h).
IoCall<FetchedPicture> fetch_picture(const ApiClient& api, std::string url) {
    // The closure owns a copy of the client and the address, as it runs on another thread after
    // this function has returned.
    return run_on_io_thread(IoLane::Waiting, [api, url = std::move(url)] {
        FetchedPicture out;
        auto bytes = api.download(url);
        if (!bytes) {
            out.error = bytes.error().user_text();
            return out;
        }
        // `fromRawData` copies nothing: `data` points into `bytes`, which therefore has to stay
        // alive and unchanged until the reader is done. Both live to the end of this closure.
        QByteArray data = QByteArray::fromRawData(bytes->data(), static_cast<qsizetype>(bytes->size()));
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        // The format comes from the content, whatever the address says.
        QImageReader reader(&buffer);
        reader.setDecideFormatFromContent(true);
        // A few bytes can announce a canvas of gigabytes: refuse it before any pixel is decoded.
        if (const QSize size = reader.size(); size.isValid()) {
            if (auto refusal = oversize_refusal(size.width(), size.height())) {
                out.error = std::move(*refusal);
                return out;
            }
        }
        QImage image = reader.read();
        // Content the reader cannot decode ends here, with the reader's own message as the error.
        if (image.isNull()) {
            out.error = reader.errorString().toStdString();
            return out;
        }
        out.image = image.convertToFormat(QImage::Format_RGBA8888);
        return out;
    });
}

// Unlike the copy, this writes the downloaded bytes without decoding them, so the picture is not
// encoded anew. The result holds the text shown after "Сохранено" or, on failure, the reason.
IoCall<std::expected<std::string, std::string>> fetch_and_save(const ApiClient& api, std::string url,
                                                               std::string file_name) {
    return run_on_io_thread(IoLane::Waiting, [api, url = std::move(url),
                             file_name = std::move(file_name)]() -> std::expected<std::string, std::string> {
        auto bytes = api.download(url);
        if (!bytes) return std::unexpected(bytes.error().user_text());
        return save_image_bytes(image_download_folder(), file_name, *bytes);
    });
}

// Whether the clipboard took the picture.
bool copy_image_to_clipboard(const QImage& image) {
    // The clipboard needs a GUI application; with a plain core application, or none, the cast
    // gives null and the copy counts as failed.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    clipboard->setImage(image);
    // `setImage` reports no result, so the clipboard is read back to learn whether it holds a
    // picture.
    const QMimeData* data = clipboard->mimeData();
    return data && data->hasImage();
}

// Sorts the outcome into three texts: a download or decoding error is shown with its reason, a
// picture the clipboard took is confirmed, and the rest, including a call that gave nothing back,
// falls to the clipboard text.
void apply_copied_picture(AppView& view, std::optional<FetchedPicture> picture) {
    if (picture && !picture->error.empty()) {
        view.set_status_text("Не удалось скопировать: " + picture->error);
    } else if (picture && copy_image_to_clipboard(picture->image)) {
        view.set_status_text("Изображение скопировано");
    } else {
        view.set_status_text("Не удалось скопировать: ошибка буфера");
    }
    view.notify();
}

void apply_saved_picture(AppView& view, std::optional<std::expected<std::string, std::string>> saved) {
    // A call that gave nothing back leaves the status line as it was; the copy shows a failure
    // text in that case.
    if (!saved) return;
    if (*saved)
        view.set_status_text("Сохранено: " + **saved);
    else
        view.set_status_text("Не удалось сохранить: " + saved->error());
    view.notify();
}

}  // namespace

void copy_image(AppView& view, std::string url) {
    view.layers.close<ImageMenu>();
    // Download and decoding run on the I/O thread, while the clipboard is left to
    // `apply_copied_picture`, since Qt's clipboard belongs to the GUI thread.
    run_command<FetchedPicture>(view, fetch_picture(view.session.api, std::move(url)), apply_copied_picture);
    view.notify();
}

void save_image(AppView& view, std::string url, std::string file_name) {
    view.layers.close<ImageMenu>();
    run_command<std::expected<std::string, std::string>>(
        view, fetch_and_save(view.session.api, std::move(url), std::move(file_name)), apply_saved_picture);
    view.notify();
}

}  // namespace tamvex
