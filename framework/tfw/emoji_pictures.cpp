#include "tfw/emoji_pictures.h"

#include <QCoreApplication>
#include <QFont>
#include <QGlyphRun>
#include <QPainter>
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

// Any thread: the fonts it uses are that thread's own.
EmojiPicture make_picture(const QString& emoji, int pixel_size, qreal dpr) {
    QFont font(QStringLiteral("Noto Color Emoji"));
    font.setPixelSize(pixel_size);
    font.setHintingPreference(QFont::PreferNoHinting);
    // The emoji font alone: Qt would take a joined sequence's parts that another font also has
    // (a keycap's digit, the white flag of 🏳️‍🌈, the heart of ❤️) from that font, and the
    // sequence would fall apart into its parts side by side.
    font.setStyleStrategy(QFont::NoFontMerging);
    EmojiPicture pic;
    QTextLayout tl(emoji, font);
    QTextLine line = lay_out_one_line(tl);
    if (!line.isValid()) return pic;
    // A sequence newer than the font is its first emoji alone, never its parts side by side.
    if (const auto runs = tl.glyphRuns();
        runs.size() > 1 || (runs.size() == 1 && runs[0].glyphIndexes().size() > 1)) {
        const qsizetype joiner = emoji.indexOf(QChar(0x200D));
        const qsizetype first = emoji.size() > 1 && emoji[0].isHighSurrogate() ? 2 : 1;
        tl.setText(emoji.left(joiner > 0 ? joiner : first));
        line = lay_out_one_line(tl);
        if (!line.isValid()) return pic;
    }
    pic.ascent = static_cast<float>(line.ascent());
    const QSize size(static_cast<int>(std::ceil(line.naturalTextWidth() * dpr)) + 1,
                     static_cast<int>(std::ceil((line.ascent() + line.descent()) * dpr)) + 1);
    pic.image = QImage(size, QImage::Format_ARGB32_Premultiplied);
    pic.image.setDevicePixelRatio(dpr);
    pic.image.fill(Qt::transparent);
    QPainter ip(&pic.image);
    tl.draw(&ip, QPointF(0, 0));
    return pic;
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
