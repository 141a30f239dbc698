#include "tfw/emoji_pictures.h"

#include <QCoreApplication>
#include <QFont>
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>
#include <QTextLine>
#include <QTextOption>

#include <pthread.h>

#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "tfw/state.h"

namespace tfw {

namespace {

constexpr std::size_t kMostPictures = 4000;
// A picture asked for ahead waits this long after its ask: the frame that asked for it (a wheel
// step's layout) is still being painted and taken by the X server, and a picture made at once took
// a core from them on a machine of two.
constexpr std::chrono::milliseconds kAheadDelay(8);

uint64_t picture_key(const QString& emoji, int pixel_size, qreal dpr) {
    return hash_mix(hash_bytes(std::string_view(reinterpret_cast<const char*>(emoji.utf16()),
                                                static_cast<std::size_t>(emoji.size()) * 2)),
                    (uint64_t(pixel_size) << 16) ^ uint64_t(dpr * 64));
}

QFont emoji_font(int pixel_size) {
    QFont font(QStringLiteral("Noto Color Emoji"));
    font.setPixelSize(pixel_size);
    font.setHintingPreference(QFont::PreferNoHinting);
    // The emoji font alone: Qt would take a joined sequence's parts that another font also has
    // (a keycap's digit, the white flag of 🏳️‍🌈, the heart of ❤️) from that font, and the
    // sequence would fall apart into its parts side by side.
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

// Laying an emoji out unpacks its bitmap once for its advance and drawing it unpacks it again. An
// emoji's glyph does not depend on the size, and its advance at a size depends only on the font's
// own advance of it (all but a few glyphs share one), so once both are known the glyph is drawn
// alone and unpacked once. Shared by the maker and the UI thread.
struct Shapes {
    std::mutex m;
    std::vector<quint16> advances;  // the font's horizontal metrics, read once
    bool read = false;
    std::unordered_map<QString, quint32> glyphs;  // emoji -> its one glyph
    std::unordered_map<uint64_t, qreal> widths;   // (pixel size, font advance) -> width

    static uint64_t width_key(int pixel_size, quint16 advance) {
        return (uint64_t(uint32_t(pixel_size)) << 16) | advance;
    }
    // The font's advance of a glyph (its last metric goes on for the glyphs past the table).
    std::optional<quint16> advance(const QRawFont& raw, quint32 glyph) {
        if (!read) {
            read = true;
            const QByteArray hhea = raw.fontTable("hhea"), hmtx = raw.fontTable("hmtx");
            auto be16 = [](const QByteArray& t, qsizetype at) {
                return at + 2 <= t.size() ? quint16((uchar(t[at]) << 8) | uchar(t[at + 1])) : quint16(0);
            };
            const qsizetype n = std::min<qsizetype>(be16(hhea, 34), hmtx.size() / 4);
            for (qsizetype i = 0; i < n; ++i) advances.push_back(be16(hmtx, i * 4));
        }
        if (advances.empty()) return std::nullopt;
        return advances[std::min<std::size_t>(glyph, advances.size() - 1)];
    }
};

Shapes& shapes() {
    static auto& s = *new Shapes;
    return s;
}

// The glyph of an emoji the font maps on its own: one code point (its emoji presentation selector
// apart), as the layout takes it too.
quint32 mapped_glyph(const QRawFont& raw, const QString& emoji) {
    QString lone = emoji;
    lone.remove(QChar(0xFE0F));
    if (lone.isEmpty() || lone.size() > 2 || (lone.size() == 2 && !lone[0].isHighSurrogate())) return 0;
    const QList<quint32> g = raw.glyphIndexesForString(lone);
    return g.size() == 1 ? g[0] : 0;
}

EmojiPicture draw_picture(qreal width, qreal ascent, qreal descent, qreal dpr,
                          const std::function<void(QPainter&)>& draw) {
    EmojiPicture pic;
    pic.ascent = static_cast<float>(ascent);
    const QSize size(static_cast<int>(std::ceil(width * dpr)) + 1,
                     static_cast<int>(std::ceil((ascent + descent) * dpr)) + 1);
    pic.image = QImage(size, QImage::Format_ARGB32_Premultiplied);
    pic.image.setDevicePixelRatio(dpr);
    pic.image.fill(Qt::transparent);
    QPainter ip(&pic.image);
    draw(ip);
    return pic;
}

// Any thread: the fonts it uses are that thread's own.
EmojiPicture make_picture(const QString& emoji, int pixel_size, qreal dpr) {
    const QFont font = emoji_font(pixel_size);
    const QRawFont raw = QRawFont::fromFont(font);
    Shapes& sh = shapes();
    if (raw.isValid()) {
        std::unique_lock lock(sh.m);
        quint32 glyph = mapped_glyph(raw, emoji);
        if (!glyph)
            if (const auto it = sh.glyphs.find(emoji); it != sh.glyphs.end()) glyph = it->second;
        const std::optional<quint16> advance = glyph ? sh.advance(raw, glyph) : std::nullopt;
        const auto width =
            advance ? sh.widths.find(Shapes::width_key(pixel_size, *advance)) : sh.widths.end();
        if (width != sh.widths.end()) {
            const qreal w = width->second;
            lock.unlock();
            QGlyphRun run;
            run.setRawFont(raw);
            run.setGlyphIndexes({glyph});
            run.setPositions({QPointF(0, raw.ascent())});
            return draw_picture(w, raw.ascent(), raw.descent(), dpr,
                                [&](QPainter& ip) { ip.drawGlyphRun(QPointF(0, 0), run); });
        }
    }
    QTextLayout tl(emoji, font);
    QTextLine line = lay_out_one_line(tl);
    if (!line.isValid()) return {};
    // A sequence newer than the font is its first emoji alone, never its parts side by side.
    if (const auto runs = tl.glyphRuns();
        runs.size() > 1 || (runs.size() == 1 && runs[0].glyphIndexes().size() > 1)) {
        const qsizetype joiner = emoji.indexOf(QChar(0x200D));
        const qsizetype first = emoji.size() > 1 && emoji[0].isHighSurrogate() ? 2 : 1;
        tl.setText(emoji.left(joiner > 0 ? joiner : first));
        line = lay_out_one_line(tl);
        if (!line.isValid()) return {};
    }
    if (const auto runs = tl.glyphRuns(); raw.isValid() && runs.size() == 1 &&
                                          runs[0].glyphIndexes().size() == 1 &&
                                          runs[0].rawFont().familyName() == raw.familyName()) {
        const quint32 glyph = runs[0].glyphIndexes()[0];
        std::lock_guard lock(sh.m);
        if (const auto advance = sh.advance(raw, glyph); advance && glyph) {
            if (sh.glyphs.size() >= kMostPictures) sh.glyphs.clear();
            sh.glyphs.emplace(emoji, glyph);
            sh.widths.emplace(Shapes::width_key(pixel_size, *advance), line.naturalTextWidth());
        }
    }
    return draw_picture(line.naturalTextWidth(), line.ascent(), line.descent(), dpr,
                        [&](QPainter& ip) { tl.draw(&ip, QPointF(0, 0)); });
}

struct Job {
    uint64_t key;
    QString emoji;
    int pixel_size;
    qreal dpr;
    bool wanted;  // a paint lacks it: made before those asked for ahead, and at once
    std::chrono::steady_clock::time_point after;  // asked for ahead: not made before then
};

// The UI thread's side: what is made, what is asked for, who waits. Kept to the end of the
// process, past the application's fonts.
struct Pictures {
    std::unordered_map<uint64_t, EmojiPicture> ready;
    std::unordered_set<uint64_t> asked;
    std::vector<std::function<void()>> waiters;

    // The maker's side.
    std::mutex m;
    std::condition_variable cv;
    std::deque<Job> jobs;
    std::size_t wanted = 0;  // jobs a paint waits for
    std::vector<std::pair<uint64_t, EmojiPicture>> done;
    bool posted = false, stop = false, started = false;
    std::thread maker;

    void keep(uint64_t key, EmojiPicture pic) {
        if (ready.size() >= kMostPictures) ready.clear();
        ready.insert_or_assign(key, std::move(pic));
    }
    void deliver();
    void run();
    void start();
};

Pictures& pictures() {
    static auto& p = *new Pictures;
    return p;
}

void stop_maker() {
    Pictures& p = pictures();
    {
        std::lock_guard lock(p.m);
        p.stop = true;
        p.jobs.clear();
    }
    p.cv.notify_all();
    if (p.maker.joinable()) p.maker.join();
}

void Pictures::start() {
    if (started) return;
    started = true;
    maker = std::thread([this] { run(); });
    // The maker's fonts go before the application's. The exit handler is a last resort only: Qt's
    // painting statics made after it go before it, under a picture being drawn, so a program's end
    // calls stop_emoji_pictures itself.
    qAddPostRoutine(&stop_maker);
    std::atexit(&stop_maker);
}

void Pictures::run() {
    pthread_setname_np(pthread_self(), "tamvex-emoji");
    auto last_post = std::chrono::steady_clock::now();
    std::unique_lock lock(m);
    for (;;) {
        cv.wait(lock, [this] { return stop || !jobs.empty(); });
        if (stop) return;
        if (const auto after = jobs.front().after;
            !jobs.front().wanted && std::chrono::steady_clock::now() < after) {
            // Until its time, or until a paint lacks a picture (it comes to the front).
            cv.wait_until(lock, after, [this] { return stop || jobs.empty() || jobs.front().wanted; });
            continue;
        }
        Job job = std::move(jobs.front());
        jobs.pop_front();
        if (job.wanted) --wanted;
        lock.unlock();
        EmojiPicture pic = make_picture(job.emoji, job.pixel_size, job.dpr);
        lock.lock();
        done.emplace_back(job.key, std::move(pic));
        // What is made goes to the windows when the queue is empty, when the last picture a paint
        // lacks is made, and every frame's time while a long one is worked through.
        const auto now = std::chrono::steady_clock::now();
        if (!posted && (jobs.empty() || (job.wanted && wanted == 0) ||
                        now - last_post >= std::chrono::milliseconds(16))) {
            if (QCoreApplication* app = QCoreApplication::instance()) {
                posted = true;
                last_post = now;
                QMetaObject::invokeMethod(
                    app, [this] { deliver(); }, Qt::QueuedConnection);
            }
        }
    }
}

void Pictures::deliver() {
    std::vector<std::pair<uint64_t, EmojiPicture>> got;
    {
        std::lock_guard lock(m);
        got.swap(done);
        posted = false;
    }
    for (auto& [key, pic] : got) {
        asked.erase(key);
        keep(key, std::move(pic));
    }
    // Each delivery shows what came; a paint that still misses some waits again.
    for (auto& fn : std::exchange(waiters, {})) fn();
}

// `wanted`: a paint lacks it, so it goes before the pictures asked for ahead, and moves there
// when it was asked for ahead already.
void ask(Pictures& p, uint64_t key, const QString& emoji, int pixel_size, qreal dpr, bool wanted) {
    if (!p.asked.insert(key).second) {
        if (!wanted) return;
        {
            std::lock_guard lock(p.m);
            const auto it =
                std::find_if(p.jobs.begin(), p.jobs.end(), [key](const Job& j) { return j.key == key; });
            if (it == p.jobs.end() || it->wanted) return;
            Job job = std::move(*it);
            p.jobs.erase(it);
            job.wanted = true;
            ++p.wanted;
            p.jobs.push_front(std::move(job));
        }
        // The maker may be waiting for the time of an ahead one.
        p.cv.notify_one();
        return;
    }
    p.start();
    {
        std::lock_guard lock(p.m);
        if (wanted) {
            ++p.wanted;
            p.jobs.push_front(Job{key, emoji, pixel_size, dpr, true, {}});
        } else {
            p.jobs.push_back(
                Job{key, emoji, pixel_size, dpr, false, std::chrono::steady_clock::now() + kAheadDelay});
        }
    }
    p.cv.notify_one();
}

}  // namespace

QTextLine lay_out_one_line(QTextLayout& tl) {
    QTextOption opt;
    opt.setUseDesignMetrics(true);
    tl.setTextOption(opt);
    tl.beginLayout();
    QTextLine line = tl.createLine();
    if (line.isValid()) line.setLineWidth(1e4);
    tl.endLayout();
    return line;
}

const EmojiPicture* emoji_picture(const QString& emoji, int pixel_size, qreal dpr, bool wait) {
    Pictures& p = pictures();
    const uint64_t key = picture_key(emoji, pixel_size, dpr);
    if (auto it = p.ready.find(key); it != p.ready.end()) return &it->second;
    bool stopped = false;
    {
        std::lock_guard lock(p.m);
        stopped = p.stop;
    }
    if (!wait && !stopped) {
        ask(p, key, emoji, pixel_size, dpr, true);
        return nullptr;
    }
    p.keep(key, make_picture(emoji, pixel_size, dpr));
    return &p.ready.find(key)->second;
}

void prepare_emoji_pictures(const std::vector<QString>& emoji, int pixel_size, qreal dpr) {
    Pictures& p = pictures();
    for (const QString& e : emoji) {
        const uint64_t key = picture_key(e, pixel_size, dpr);
        if (!p.ready.contains(key)) ask(p, key, e, pixel_size, dpr, false);
    }
}

void prepare_emoji_picture(const QString& emoji, int pixel_size, qreal dpr) {
    Pictures& p = pictures();
    const uint64_t key = picture_key(emoji, pixel_size, dpr);
    if (!p.ready.contains(key)) ask(p, key, emoji, pixel_size, dpr, false);
}

void when_emoji_pictures_ready(std::function<void()> fn) {
    Pictures& p = pictures();
    if (p.asked.empty()) {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
        return;
    }
    p.waiters.push_back(std::move(fn));
}

void stop_emoji_pictures() {
    stop_maker();
}

std::size_t emoji_pictures_pending() {
    return pictures().asked.size();
}

}  // namespace tfw
