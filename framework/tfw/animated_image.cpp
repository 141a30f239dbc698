/*
 * Decodes a picture's frames through Qt's image reader and works out which one is due at a given
 * time. Results are kept per path for the life of the process. The lock stays held while a file
 * decodes, so a second caller waits instead of decoding the same asset again.
 */
#include "tfw/animated_image.h"

#include <QBuffer>
#include <QImageReader>
#include <cmath>
#include <mutex>
#include <string>
#include <unordered_map>

#include "tfw/assets.h"
#include "tfw/element.h"

namespace tfw {

namespace {
constexpr int kMaxFrames = 1000;  // a broken or hostile file does not fill memory
constexpr int kDefaultDelay = 100;
}  // namespace

std::size_t AnimatedFrames::frame_at(double ms, double* until_next) const {
    // Nothing to switch to: -1 says there is no next frame.
    if (frames.size() < 2 || total_ms <= 0) {
        if (until_next) *until_next = -1;
        return 0;
    }
    // With delays 100 and 50, 270 ms wraps to 120: past the first frame, 20 ms into the second, 30
    // ms left.
    double t = std::fmod(std::max(0.0, ms), static_cast<double>(total_ms));
    for (std::size_t i = 0; i < delays.size(); ++i) {
        if (t < delays[i]) {
            if (until_next) *until_next = delays[i] - t;
            return i;
        }
        t -= delays[i];
    }
    if (until_next) *until_next = delays.front();
    return 0;
}

std::shared_ptr<const AnimatedFrames> animated_frames(std::string_view path) {
    static std::mutex mu;
    static std::unordered_map<std::string, std::shared_ptr<const AnimatedFrames>> cache;
    std::lock_guard lk(mu);
    auto it = cache.find(std::string(path));
    if (it != cache.end()) return it->second;
    std::shared_ptr<AnimatedFrames> out;
    if (auto bytes = load_asset(path)) {
        QBuffer buf(&*bytes);
        buf.open(QIODevice::ReadOnly);
        QImageReader reader(&buf);
        auto f = std::make_shared<AnimatedFrames>();
        for (int i = 0; i < kMaxFrames; ++i) {
            QImage img = reader.read();
            if (img.isNull()) break;
            int d = reader.nextImageDelay();
            // Delays under 20 ms are shown at 100 ms by browsers; do the same.
            if (d < 20) d = kDefaultDelay;
            f->frames.push_back(img.convertToFormat(QImage::Format_ARGB32_Premultiplied));
            f->delays.push_back(d);
            f->total_ms += d;
            // A count of 0 means the format cannot tell, so reading goes on until read() fails.
            if (!reader.supportsAnimation() || reader.imageCount() == 1) break;
        }
        if (!f->frames.empty()) out = std::move(f);
    }
    // Failures are stored as null too, so a missing path is not loaded again.
    cache[std::string(path)] = out;
    return out;
}

Element animated_img(std::string_view asset_path) {
    Element e = img(asset_path);
    e.node()->animated = true;
    return e;
}

}  // namespace tfw
