/*
 * Scales decoded pictures down to the size a view asks for, names each scaled result with a cache
 * key, and derives a tint colour from a picture. The resize settles a target W x H, cuts the
 * centre of the source to that aspect for every kind but Fit, and then shrinks what is left. Keys
 * are the token-free URL, a bar and a size suffix; the two key readers at the end parse that
 * layout back, so writer and readers must change together. Nothing here keeps state between calls.
 */
#include "images/image_size.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tamvex {

std::uint32_t nearest_u32(double x) {
    // Negated because any comparison with NaN is false, so NaN leaves here together with zero and
    // the negatives.
    if (!(x > 0)) return 0;  // also NaN
    const double r = std::round(x);
    // Tested before the cast, since converting a double outside the u32 range is undefined;
    // infinity saturates here too.
    if (r >= double(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(r);
}

QImage ImageSize::resize(const QImage& source, ImageSize size) {
    QImage img = source.convertToFormat(QImage::Format_ARGB32);
    const double sw = img.width(), sh = img.height();
    double W = size.a, H = size.b;
    if (size.kind == Kind::Height) {
        H = size.a;
        // Here b and c bound the width. lo is at least 1 and hi at least lo, as std::clamp
        // requires. Height 200 with widths 100 to 300 on a 1600 x 900 source: 200 * 1600 / 900
        // rounds to 356, clamped to 300.
        const std::uint32_t lo = std::max<std::uint32_t>(size.b, 1);
        const std::uint32_t hi = std::max(size.c, lo);
        W = std::clamp(nearest_u32(H * sw / std::max(sh, 1.0)), lo, hi);
    }
    if (size.kind != Kind::Fit && sw > 0 && sh > 0) {
        const double target = W / std::max(H, 1.0);
        const double source_aspect = sw / std::max(sh, 1.0);
        std::uint32_t cut_w, cut_h;
        // A source wider than the target loses its sides, otherwise its top and bottom. Continuing
        // the example: 1.78 > 1.5, so the cut is 1350 x 900, starting at x = 125.
        if (source_aspect > target) {
            cut_w = nearest_u32(target * sh);
            cut_h = static_cast<std::uint32_t>(sh);
        } else {
            cut_w = static_cast<std::uint32_t>(sw);
            cut_h = nearest_u32(sw / target);
        }
        // Extreme aspects can round a side to 0; the cut keeps at least one pixel and never
        // reaches past the source.
        cut_w = std::min<std::uint32_t>(std::max<std::uint32_t>(cut_w, 1), static_cast<std::uint32_t>(sw));
        cut_h = std::min<std::uint32_t>(std::max<std::uint32_t>(cut_h, 1), static_cast<std::uint32_t>(sh));
        if (cut_w != sw || cut_h != sh) {
            const int x = (static_cast<int>(sw) - static_cast<int>(cut_w)) / 2;
            const int y = (static_cast<int>(sh) - static_cast<int>(cut_h)) / 2;
            img = img.copy(x, y, static_cast<int>(cut_w), static_cast<int>(cut_h));
        }
    }
    const double w = img.width(), h = img.height();
    std::uint32_t nw = 1, nh = 1;
    if (w > 0 && h > 0) {
        // The smaller ratio makes both sides fit, and the cap at 1 below rules out enlarging. A
        // zero side gives a scale of 0, which the lower bounds turn into one pixel.
        double s = std::isnan(H / h) ? W / w : std::min(W / w, H / h);
        s = std::min(s, 1.0);
        nw = std::max<std::uint32_t>(nearest_u32(w * s), 1);
        nh = std::max<std::uint32_t>(nearest_u32(h * s), 1);
    }
    if (img.isNull()) return QImage(1, 1, QImage::Format_ARGB32);
    if (nw != w || nh != h)
        img = img.scaled(static_cast<int>(nw), static_cast<int>(nh), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return img;
}

std::string url_without_token(std::string_view url) {
    const auto q = url.find('?');
    if (q == std::string_view::npos) return std::string(url);
    auto hash = url.find('#', q);
    const std::string_view fragment = hash == std::string_view::npos ? std::string_view{} : url.substr(hash);
    const std::string_view query = url.substr(q + 1, (hash == std::string_view::npos ? url.size() : hash) - q - 1);
    std::string kept;
    std::size_t at = 0;
    // "p?t=abc&w=2&&h=3#x" becomes "p?w=2&h=3#x": empty parameters go along with the token. After
    // the last parameter amp is the query's length, so at passes it and the loop ends.
    while (at <= query.size()) {
        auto amp = query.find('&', at);
        if (amp == std::string_view::npos) amp = query.size();
        const std::string_view param = query.substr(at, amp - at);
        // Without '=' the whole parameter is the name, so a bare "t" is dropped as well, while
        // "token=1" stays.
        const std::string_view name = param.substr(0, param.find('='));
        if (!param.empty() && name != "t") {
            if (!kept.empty()) kept += '&';
            kept += param;
        }
        at = amp + 1;
    }
    std::string out(url.substr(0, q));
    if (!kept.empty()) out += '?' + kept;
    out += fragment;
    return out;
}

std::string image_cache_key(std::string_view url, ImageSize size) {
    std::string key = url_without_token(url);
    switch (size.kind) {
    case ImageSize::Kind::Fit:
        key += "|" + std::to_string(size.a) + "x" + std::to_string(size.b);
        break;
    case ImageSize::Kind::Cover:
        key += "|" + std::to_string(size.a) + "x" + std::to_string(size.b) + "c";
        break;
    case ImageSize::Kind::Height:
        // The leading 's' is what is_height_key looks for; the other two suffixes start with a
        // digit.
        key += "|s" + std::to_string(size.a) + ":" + std::to_string(size.b) + "-" + std::to_string(size.c);
        break;
    }
    return key;
}

std::string_view cache_key_url(std::string_view key) {
    // The view points into the caller's key and must not outlive it. A key with no bar comes back
    // whole.
    return key.substr(0, key.find('|'));
}

bool is_height_key(std::string_view key) {
    // Searched from the end because the suffix comes last, so a bar inside the URL does not
    // mislead it.
    const auto bar = key.rfind('|');
    return bar != std::string_view::npos && key.substr(bar + 1).starts_with('s');
}

std::optional<std::uint32_t> square_tint(const QImage& bgra) {
    if (bgra.isNull()) return std::nullopt;
    // Smooth scaling to 12 x 12 does most of the averaging, leaving 144 pixels to visit whatever
    // the picture's size.
    const QImage small = bgra.convertToFormat(QImage::Format_ARGB32)
                             .scaled(12, 12, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double r = 0, g = 0, b = 0;
    int count = 0;
    for (int y = 0; y < small.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(small.constScanLine(y));
        for (int x = 0; x < small.width(); ++x) {
            if (qAlpha(row[x]) < 40) continue;
            r += qRed(row[x]);
            g += qGreen(row[x]);
            b += qBlue(row[x]);
            ++count;
        }
    }
    if (count == 0) return std::nullopt;
    const double grey = nearest_u32((r + g + b) / (3.0 * count));
    // An average of (200, 100, 0) has grey 100 and gives 160, 88, 16, that is 0xA05810. The
    // factors add up to 0.88, so a channel stays at 224 or below and cannot spill into its
    // neighbour when packed.
    auto channel = [&](double sum) { return nearest_u32(sum / count * 0.72 + grey * 0.16); };
    return channel(r) * 65536u + channel(g) * 256u + channel(b);
}

}  // namespace tamvex
