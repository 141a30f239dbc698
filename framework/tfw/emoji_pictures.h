#pragma once

// Pictures of colour emoji, one per emoji, pixel size and scale factor. The colour font keeps each
// emoji as a compressed bitmap that is unpacked and scaled whenever Qt first meets it at a size,
// which costs a fraction of a millisecond per emoji: a grid of them stalled its first frame. A
// window's own paint takes only the pictures made already and asks a thread of its own for the
// rest; a picture of the window (tests, screenshots) makes what it lacks at once.

#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QString>
#include <QTextLayout>
#include <QTextLine>

#include <cstddef>
#include <functional>
#include <vector>

namespace tfw {

struct EmojiPicture {
    QImage image;  // null: the font draws nothing for it
    float ascent = 0;
};

// Lays a short text out as one line (design metrics, no wrap); invalid for an empty text.
QTextLine lay_out_one_line(QTextLayout& tl);

// The picture when it is made; null while it is not. `wait`: made here and now when missing;
// otherwise asked for, and null until then.
const EmojiPicture* emoji_picture(const QString& emoji, int pixel_size, qreal dpr, bool wait);
// Asks for pictures ahead of their first paint (those made or asked already are skipped).
void prepare_emoji_pictures(const std::vector<QString>& emoji, int pixel_size, qreal dpr);
void prepare_emoji_picture(const QString& emoji, int pixel_size, qreal dpr);
// Runs `fn` on the UI thread once the pictures asked for so far are made (at once, queued, when
// none is outstanding).
void when_emoji_pictures_ready(std::function<void()> fn);
// Pictures asked for and not yet made.
std::size_t emoji_pictures_pending();
// Ends the picture thread, waiting for the picture it draws; later pictures are made by the caller.
// A program calls it before its application object ends, while Qt's painting statics are all there.
void stop_emoji_pictures();

}  // namespace tfw
