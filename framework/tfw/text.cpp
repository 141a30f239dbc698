#include "tfw/text.h"

#include <QFontMetricsF>
#include <QTextLine>
#include <cmath>

#include "tfw/element.h"
#include "tfw/state.h"

namespace tfw {

int utf16_from_utf8(std::string_view s, std::size_t byte_offset) {
    int pos = 0;
    std::size_t i = 0, n = std::min(byte_offset, s.size());
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        if (i + len > n) break;  // offset inside a character: its start
        pos += len == 4 ? 2 : 1;
        i += len;
    }
    return pos;
}

std::size_t utf8_from_utf16(std::string_view s, int utf16_pos) {
    int pos = 0;
    std::size_t i = 0;
    while (i < s.size() && pos < utf16_pos) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        pos += len == 4 ? 2 : 1;
        i = std::min(s.size(), i + len);
    }
    return i;
}

std::size_t code_point_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string_view truncate_code_points(std::string_view s, std::size_t max_cp) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (n == max_cp) return s.substr(0, i);
            ++n;
        }
    }
    return s;
}

QString resolve_family(std::string_view family) {
    if (family.empty() || family == "Segoe UI") return QStringLiteral("Noto Sans");
    if (family == "Consolas") return QStringLiteral("DejaVu Sans Mono");
    return QString::fromUtf8(family.data(), static_cast<int>(family.size()));
}

QFont make_font(const Style& s) {
    QFont f(resolve_family(s.font_family));
    // Pixel sizes keep text independent of the device's dpi; fractional sizes round.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(s.font_size))));
    f.setWeight(static_cast<QFont::Weight>(std::clamp(s.font_weight, 100, 900)));
    f.setItalic(s.italic);
    f.setUnderline(s.underline);
    f.setStrikeOut(s.strike);
    f.setFamilies({resolve_family(s.font_family), QStringLiteral("Noto Color Emoji")});
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

namespace {

uint64_t hash_style_text(const Style& s, uint64_t h) {
    h = hash_mix(h, hash_bytes(s.font_family));
    uint32_t fs;
    std::memcpy(&fs, &s.font_size, 4);
    h = hash_mix(h, fs);
    h = hash_mix(h, uint64_t(s.font_weight) | (uint64_t(s.italic) << 16) | (uint64_t(s.underline) << 17) |
                        (uint64_t(s.strike) << 18) | (uint64_t(s.nowrap) << 19) |
                        (uint64_t(s.ellipsis) << 20) | (uint64_t(s.text_align) << 24) |
                        (uint64_t(uint32_t(s.line_clamp)) << 32));
    uint32_t lh;
    std::memcpy(&lh, &s.line_height, 4);
    return hash_mix(h, lh);
}

QTextCharFormat span_format(const Style& base, const Style& over) {
    QTextCharFormat f;
    uint64_t set = over.set;
    auto has = [&](int p) { return (set >> p) & 1; };
    if (has(prop::color)) f.setForeground(to_qcolor(over.color));
    if (has(prop::text_bg)) f.setBackground(to_qcolor(over.text_bg));
    if (has(prop::font_weight)) f.setFontWeight(over.font_weight);
    if (has(prop::italic)) f.setFontItalic(over.italic);
    if (has(prop::underline)) f.setFontUnderline(over.underline);
    if (has(prop::strike)) f.setFontStrikeOut(over.strike);
    if (has(prop::font_family))
        f.setFontFamilies(QStringList{resolve_family(over.font_family), "Noto Color Emoji"});
    if (has(prop::font_size))
        f.setProperty(QTextFormat::FontPixelSize, std::max(1, static_cast<int>(std::lround(over.font_size))));
    return f;
}

struct Formats {
    QList<QTextLayout::FormatRange> ranges;
};

void lay_lines(TextBlock& b, const QFont& font, const Style& s, float wrap_width, bool wrap, int max_lines) {
    QTextOption opt;
    opt.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    opt.setUseDesignMetrics(true);
    b.layout.setTextOption(opt);
    b.layout.setFont(font);
    b.layout.beginLayout();
    QFontMetricsF fm(font);
    float fixed = s.line_height;
    float y = 0;
    float lw = wrap && wrap_width >= 0 ? wrap_width : 1e7f;
    int count = 0;
    b.max_line_w = 0;
    for (;;) {
        QTextLine line = b.layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(lw);
        float natural = static_cast<float>(line.ascent() + line.descent());
        float lh = fixed > 0 ? fixed : static_cast<float>(std::max<qreal>(fm.height(), line.height()));
        line.setPosition(QPointF(0, y + (lh - natural) / 2));
        b.max_line_w = std::max(b.max_line_w, static_cast<float>(line.naturalTextWidth()));
        y += lh;
        ++count;
        if (max_lines > 0 && count >= max_lines) break;
    }
    b.layout.endLayout();
    b.height = y;
    b.line_h = count ? y / count : (fixed > 0 ? fixed : static_cast<float>(fm.height()));
    if (count == 0) b.height = b.line_h;
}

}  // namespace

const TextBlock& TextCache::get(const Node& n, const Style& s, float wrap_width) {
    const bool single = s.nowrap || s.ellipsis;
    if (single && !s.ellipsis && s.text_align == Align::Start) wrap_width = -1;
    if (wrap_width >= 0) wrap_width = std::round(wrap_width * 64.f) / 64.f;
    uint64_t h = hash_bytes(n.text);
    h = hash_style_text(s, h);
    uint32_t ww;
    std::memcpy(&ww, &wrap_width, 4);
    h = hash_mix(h, ww);
    for (auto* sp = n.spans; sp; sp = sp->next) {
        h = hash_mix(h, (uint64_t(sp->start) << 32) | sp->end);
        h = hash_mix(h, sp->over.set ^ to_argb(sp->over.color) ^ (uint64_t(sp->over.font_weight) << 40));
        h = hash_mix(h, to_argb(sp->over.text_bg));
    }
    auto it = map_.find(h);
    if (it != map_.end()) {
        it->second->last_used = frame_;
        return *it->second;
    }
    ++misses_;
    auto b = std::make_unique<TextBlock>();
    b->last_used = frame_;
    b->utf8.assign(n.text.data(), n.text.size());
    QString src = QString::fromUtf8(n.text.data(), static_cast<int>(n.text.size()));
    // Hard breaks: the line separator keeps UTF-16 positions unchanged.
    for (QChar& c : src)
        if (c == u'\n') c = QChar::LineSeparator;
    QFont font = make_font(s);
    QList<QTextLayout::FormatRange> formats;
    for (auto* sp = n.spans; sp; sp = sp->next) {
        int a = utf16_from_utf8(n.text, sp->start), e = utf16_from_utf8(n.text, sp->end);
        if (e <= a) continue;
        formats.push_back({a, e - a, span_format(s, sp->over)});
        if (sp->tag) b->tag_ranges.push_back({a, e}), b->tags.push_back({a, sp->tag});
    }
    auto set_text = [&](const QString& t, int cut_at) {
        b->shown = t;
        b->layout.setText(t);
        QList<QTextLayout::FormatRange> f2;
        for (auto fr : formats) {
            if (cut_at >= 0) {
                if (fr.start >= cut_at) continue;
                fr.length = std::min(fr.length, cut_at - fr.start);
            }
            f2.push_back(fr);
        }
        b->layout.setFormats(f2);
    };
    set_text(src, -1);
    const QString ell = QStringLiteral("…");
    QFontMetricsF fm(font);
    if (single) {
        lay_lines(*b, font, s, wrap_width, false, 1);
        if (s.ellipsis && wrap_width >= 0 && b->max_line_w > wrap_width + 0.01f) {
            QTextLine line = b->layout.lineAt(0);
            float room = wrap_width - static_cast<float>(fm.horizontalAdvance(ell));
            int pos = room > 0 ? line.xToCursor(room, QTextLine::CursorOnCharacter) : 0;
            while (pos > 0 && line.cursorToX(pos) > room) --pos;
            if (pos > 0 && src[pos - 1].isHighSurrogate()) --pos;
            set_text(src.left(pos) + ell, pos);
            lay_lines(*b, font, s, wrap_width, false, 1);
        }
    } else {
        lay_lines(*b, font, s, wrap_width, true, 0);
        int clamp = s.line_clamp;
        if (clamp > 0 && b->layout.lineCount() > clamp && wrap_width >= 0) {
            QTextLine last = b->layout.lineAt(clamp - 1);
            int start = last.textStart();
            // Lay the rest of the text from the last kept line as one line and cut it to fit.
            QTextLayout rest(src.mid(start), font);
            rest.beginLayout();
            QTextLine rl = rest.createLine();
            rl.setLineWidth(1e7);
            rest.endLayout();
            float room = wrap_width - static_cast<float>(fm.horizontalAdvance(ell));
            int pos = room > 0 ? rl.xToCursor(room, QTextLine::CursorOnCharacter) : 0;
            while (pos > 0 && rl.cursorToX(pos) > room) --pos;
            int cut = start + pos;
            if (cut > 0 && src[cut - 1].isHighSurrogate()) --cut;
            set_text(src.left(cut) + ell, cut);
            lay_lines(*b, font, s, wrap_width, true, clamp);
        }
    }
    b->width = b->max_line_w;
    if (b->shown.size() != src.size() || b->shown != src) {
        b->shown_to_src.resize(b->shown.size());
        for (int i = 0; i < b->shown.size(); ++i) b->shown_to_src[i] = std::min<int>(i, src.size());
    }
    // Centred and end-aligned lines move inside the given width.
    if (s.text_align != Align::Start && wrap_width >= 0) {
        float f = s.text_align == Align::Center ? 0.5f : 1.f;
        for (int i = 0; i < b->layout.lineCount(); ++i) {
            QTextLine l = b->layout.lineAt(i);
            l.setPosition(QPointF((wrap_width - l.naturalTextWidth()) * f, l.position().y()));
        }
    }
    auto& slot = map_[h];
    slot = std::move(b);
    return *slot;
}

void TextCache::next_frame() {
    ++frame_;
    // Texts not used for a while go; a steady frame keeps everything it shows.
    if (map_.size() > 20000) {
        for (auto it = map_.begin(); it != map_.end();)
            it = frame_ - it->second->last_used > 2 ? map_.erase(it) : std::next(it);
    }
}

void TextCache::clear() {
    map_.clear();
}

TextCache& text_cache() {
    static TextCache c;
    return c;
}

}  // namespace tfw
