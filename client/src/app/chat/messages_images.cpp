// The image menu's items: copy a message's picture to the clipboard or save it into the downloads.
#include "app/app_view.h"
#include "app/chat/message_commands.h"
#include "app/chat/panels.h"
#include "app/chat/state.h"
#include "app/clipboard_export.h"
#include "app/environment.h"
#include "app/layers/layer.h"
#include "app/session/state.h"

#include "actions/image_save.h"
#include "app/layers/popups.h"
#include "app/picture_copies.h"
#include "app/rest.h"
#include "images/decode.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace tamvex {

namespace {

// RGBA, 8 bits per channel; the format comes from the content, whatever the address says.
std::expected<QImage, std::string> decode_picture(std::string bytes) {
    // fromRawData does not copy, so bytes must outlive the buffer and the reader. It does, being a
    // parameter held by value, and the returned image owns its pixels.
    QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // A few bytes can announce a canvas of gigabytes: refuse it before any pixel is decoded.
    if (const QSize size = reader.size(); size.isValid())
        if (auto refusal = oversize_refusal(size.width(), size.height()))
            return std::unexpected(std::move(*refusal));
    // Failed decoding shows as a null image, not as an exception; the reader's own text then
    // becomes the error.
    QImage image = reader.read();
    if (image.isNull()) return std::unexpected(reader.errorString().toStdString());
    return image.convertToFormat(QImage::Format_RGBA8888);
}

// Where the I/O thread's progress goes while the download's command waits for it: one post per
// percent (per 64 KiB when the length is not known). The command's end, or the view's, closes it,
// so no post is made for a download nobody waits for.
struct ProgressCell {
    // Guards all the fields below, since report() comes from the I/O thread and close() from
    // elsewhere. The sink is called with the lock held, so once close() has returned no further
    // call to it can begin.
    std::mutex mutex;
    std::function<void(std::uint64_t, std::uint64_t)> sink;
    std::uint64_t mark = 0;
    // Lets the first report through: its step is often 0, which equals the initial mark and would
    // otherwise be taken for a repeat.
    bool any = false;
    void report(std::uint64_t got, std::uint64_t total) {
        std::lock_guard lock(mutex);
        // With a length, 5,000,000 of 20,000,000 bytes gives step 25. Without one, 200,000 bytes
        // shifted by 16 gives step 3, that is three full blocks of 64 KiB.
        const std::uint64_t now = total ? got * 100 / total : got >> 16;
        if (!sink || (any && now == mark)) return;
        any = true;
        mark = now;
        sink(got, total);
    }
    void close() {
        std::lock_guard lock(mutex);
        sink = nullptr;
    }
};

// The outer optional is empty when no reply came, the inner expected holds an error when the
// download or decoding failed. Both must be tested before the pixels are reached.
void apply_copied_picture(AppView& view, std::optional<std::expected<QImage, std::string>> picture) {
    if (picture && !*picture) {
        // In the branch after this one the byte count is exactly width times height times 4, as
        // RGBA8888 rows need no padding: 100 by 50 pixels make 20,000 bytes.
        view.set_status_text("Не удалось скопировать: " + picture->error());
    } else if (picture && copy_image_to_clipboard({(**picture).constBits(), std::size_t((**picture).sizeInBytes())},
                                                  (**picture).width(), (**picture).height())) {
        view.set_status_text("Изображение скопировано");
    } else {
        view.set_status_text("Не удалось скопировать: ошибка буфера");
    }
    view.notify();
}

// A missing reply is passed over in silence; only a real result, good or bad, changes the status
// text.
void apply_saved_picture(AppView& view, std::optional<std::expected<std::string, std::string>> saved) {
    if (!saved) return;
    if (*saved)
        view.set_status_text("Сохранено: " + **saved);
    else
        view.set_status_text("Не удалось сохранить: " + saved->error());
    view.notify();
}

}  // namespace

void copy_image(AppView& view, std::string url) {
    close_layer<ImageMenu>(view.layers);
    // decode_picture turns the downloaded bytes into an image as part of the download, so
    // apply_copied_picture gets either finished pixels or an error text.
    run_command<std::expected<QImage, std::string>>(
        view, io::download<QImage>(view.session.api, std::move(url), decode_picture), apply_copied_picture);
    view.notify();
}

void save_image(AppView& view, std::string url, std::string file_name) {
    close_layer<ImageMenu>(view.layers);
    run_command<std::expected<std::string, std::string>>(
        view,
        io::download<std::string>(view.session.api, std::move(url),
                                  [name = std::move(file_name)](std::string bytes) {
                                      return save_image_bytes(image_download_folder(), name, bytes);
                                  }),
        apply_saved_picture);
    view.notify();
}

// The entry in downloads, keyed by the file's path, decides what a click does: with a local path
// the file is opened at once, while under way the click is ignored, and after a failure the
// download starts again.
void open_file_attachment(AppView& app, std::string file_path, std::string name) {
    auto& downloads = app.chat.downloads;
    if (auto it = downloads.find(file_path); it != downloads.end()) {
        if (it->second.local_path) {
            app.open_local(*it->second.local_path, kFileNotOpenedText);
            return;
        }
        if (!it->second.failed) return;  // still on its way
    }
    // Replaces a failed entry with a fresh one, clearing the failed mark. It has to be there
    // before the download starts, because the progress posts look it up and never create it.
    downloads[file_path] = FileDownload{};
    app.notify();
    auto cell = std::make_shared<ProgressCell>();
    // The sink is called on the I/O thread, so it does not touch the view: it only posts to the UI
    // scheduler, and the posted step locks the view there.
    cell->sink = [tie = CommandTie(app), sched = &ui_scheduler(), file_path](std::uint64_t got,
                                                                             std::uint64_t total) {
        sched->post([tie, file_path, got, total] {
            auto v = tie.lock();
            if (!v) return;
            auto it = v->chat.downloads.find(file_path);
            // A post queued before the cell was closed can still run after the download has ended.
            // Skipping finished and failed entries keeps it from setting the progress back.
            if (it == v->chat.downloads.end() || it->second.local_path || it->second.failed) return;
            it->second.got = got;
            it->second.total = total;
            // Held at 1 in case more bytes arrive than were announced; with an unknown length it
            // stays 0 and only got grows.
            it->second.progress = total ? std::min(1.f, float(double(got) / double(total))) : 0.f;
            v->notify();
        });
    };
    // Closed when the command's reply is handled or dropped with the view.
    std::shared_ptr<void> closer(nullptr, [cell](void*) { cell->close(); });
    // The address carries the session token: it is fetched here and never handed to a browser.
    auto call = io::download<std::string>(
        app.session.api, app.session.api.file_url(file_path),
        [name](std::string bytes) { return save_image_bytes(image_download_folder(), name, bytes); },
        [cell](std::uint64_t got, std::uint64_t total) { cell->report(got, total); });
    // The handler's copy of closer keeps the cell open. A shared_ptr built with a deleter runs it
    // on the last release even though it holds a null pointer, so dropping the handler unrun
    // closes the cell too.
    run_command<std::expected<std::string, std::string>>(
        app, std::move(call),
        [file_path, closer](AppView& v, std::optional<std::expected<std::string, std::string>> saved) {
            auto& d = v.chat.downloads[file_path];
            if (saved && *saved) {
                d.progress = 1;
                // From now on a click on this attachment opens the saved file without another
                // download.
                d.local_path = **saved;
                v.open_local(**saved, kFileNotOpenedText);
            } else {
                d.failed = true;
                v.set_status_text("Не удалось скачать: " +
                                  (saved ? saved->error() : std::string("нет ответа")));
            }
            v.notify();
        });
}

// While messages are being selected, a click on a picture does not open it.
void open_lightbox(AppView& view, std::string url) {
    if (!view.chat.selected_messages.ids.empty()) return;
    open_layer(view.layers, Lightbox{std::move(url)});
    view.notify();
}

// The picture is downloaded by the client itself, kept as a local copy, and that file is opened
// rather than the address.
void open_picture_externally(AppView& view, std::string url) {
    run_command<std::expected<std::filesystem::path, std::string>>(
        view,
        io::download<std::filesystem::path>(view.session.api, std::move(url),
                                            [](std::string bytes) { return keep_picture_copy(bytes); }),
        [](AppView& view, std::optional<std::expected<std::filesystem::path, std::string>> saved) {
            if (!saved) return;
            if (!*saved)
                view.set_status_text(std::string(kPictureNotOpenedText) + saved->error());
            else
                view.open_local(**saved, kPictureNotOpenedText);
            view.notify();
        });
}

}  // namespace tamvex
