// Files from the attach button's dialog and pictures or paths pasted into the composer.
#include "app/app_view.h"
#include "app/chat/commands.h"
#include "app/chat/state.h"
#include "app/chat/chat_pane.h"
#include "app/rest.h"
#include "app/servers/state.h"
#include "app/session/state.h"

#include "actions/attachments.h"
#include "actions/message_send.h"

#include <QBuffer>
#include <QImage>
#include <QMimeData>
#include <QUrl>

#include <ctime>

namespace tamvex {

namespace {

// Gathers files for sending from two sources, a file dialog and the clipboard. For a paste,
// clipboard_entries breaks the mime data into local paths, one encoded picture and text, and
// save_pasted_image takes entries of that kind, sending pictures and paths by separate calls. The
// dialog answers later through a callback, so it sends to the channel remembered at the click,
// while a paste uses the channel open at that moment.
std::tm local_now() {
    const std::time_t t = std::time(nullptr);
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

// Prefers bytes the clipboard already holds encoded: the first non-empty "image/" format in the
// offered order wins, unchanged. Only when there is none is the decoded image re-encoded as PNG.
std::optional<ClipboardPicture> encoded_picture(const QMimeData& data) {
    for (const QString& mime : data.formats()) {
        if (!mime.startsWith(QStringLiteral("image/"))) continue;
        const QByteArray bytes = data.data(mime);
        if (bytes.isEmpty()) continue;
        // Drops the six characters of "image/", so "image/png" gives "png"; "image/svg+xml" would
        // give "svg+xml" and is shortened to "svg".
        QString format = mime.mid(6);
        if (format == QStringLiteral("svg+xml")) format = QStringLiteral("svg");
        return ClipboardPicture{bytes.toStdString(), format.toStdString()};
    }
    if (!data.hasImage()) return std::nullopt;
    const QImage image = qvariant_cast<QImage>(data.imageData());
    if (image.isNull()) return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return std::nullopt;
    return ClipboardPicture{png.toStdString(), "png"};
}

}  // namespace

// One copy can yield several entries, always in the order paths, picture, text. URLs that are not
// local files are dropped, and no paths entry is made when none remain.
std::vector<ClipboardEntry> clipboard_entries(const QMimeData& data) {
    std::vector<ClipboardEntry> entries;
    if (data.hasUrls()) {
        ClipboardPaths paths;
        for (const QUrl& url : data.urls())
            if (url.isLocalFile()) paths.paths.push_back(url.toLocalFile().toStdString());
        if (!paths.paths.empty()) entries.emplace_back(std::move(paths));
    }
    if (auto picture = encoded_picture(data)) entries.emplace_back(std::move(*picture));
    if (data.hasText()) entries.emplace_back(ClipboardText{data.text().toStdString()});
    return entries;
}

void open_attach_dialog(AppView& view) {
    if (!view.servers.current_channel || !may_post(*view.servers.current_channel, view.servers.servers, view.session.me.tid) || !view.chat.pick_files) return;
    // The channel of the click stays the target, even when the user moves on meanwhile.
    const std::int64_t channel = *view.servers.current_channel;
    view.chat.pick_files(
        OpenFilesRequest{"Отправить", true},
        [tie = CommandTie(view), channel](std::expected<std::vector<std::string>, std::string> picked) {
            // The view may be gone by the time the dialog answers, so it is locked again here.
            auto view = tie.lock();
            // A cancelled or failed dialog shows nothing.
            if (!view || !picked || picked->empty()) return;
            read_and_send_files(*view, channel, std::move(*picked));
        });
}

// Returns whether the entries held a picture or a path, not whether anything was sent: a refused
// picture or a missing channel still gives true. Text entries are ignored.
bool save_pasted_image(AppView& view, std::vector<ClipboardEntry> entries) {
    std::vector<UploadFile> pictures;
    std::vector<std::string> paths;
    bool carried = false;
    const std::tm now = local_now();
    for (ClipboardEntry& entry : entries) {
        if (auto* picture = std::get_if<ClipboardPicture>(&entry)) {
            carried = true;
            if (!view.servers.current_channel) continue;
            std::string name = pasted_image_name(now, picture->format);
            if (auto refusal = pasted_image_refusal(name, picture->bytes.size())) {
                view.set_status_text(*refusal);
                // A refusal skips this picture alone; the others still go.
                continue;
            }
            pictures.push_back(UploadFile{std::move(name), std::move(picture->bytes)});
        } else if (auto* list = std::get_if<ClipboardPaths>(&entry)) {
            carried = carried || !list->paths.empty();
            for (auto& p : list->paths) paths.push_back(std::move(p));
        }
    }
    if (!view.servers.current_channel) return carried;
    // Pasted pictures take no posting-rule test; pasted paths do (in send_files_now).
    if (!pictures.empty()) attach_files(view, *view.servers.current_channel, std::move(pictures));
    if (!paths.empty()) send_files_now(view, std::move(paths));
    return carried;
}

}  // namespace tamvex
