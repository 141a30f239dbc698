#include "tfw/text.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QRawFont>
#include <QTextBoundaryFinder>
#include <QTextLine>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "tfw/element.h"
#include "tfw/emoji_pictures.h"
#include "tfw/kit_theme.h"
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
    if (family == "Segoe UI Emoji") return QStringLiteral("Noto Color Emoji");
    return QString::fromUtf8(family.data(), static_cast<int>(family.size()));
}

namespace {

QFont new_font(const Style& s) {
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

}  // namespace

QFont make_font(const Style& s) {
    // One font a look: a copy shares the font engines the first one found, where a new font would
    // look them up again (through fontconfig, once Qt has let the unused ones go) for every text
    // shaped. The UI thread's only, as Qt keeps its fonts' engines per thread.
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return new_font(s);
    struct Kept {
        std::string family;
        int px, weight;
        bool italic, underline, strike;
        QFont font;
    };
    // Never freed: a font must not outlive the application's font database at exit.
    static auto& kept = *new std::vector<Kept>;
    const int px = std::max(1, static_cast<int>(std::lround(s.font_size)));
    const int weight = std::clamp(s.font_weight, 100, 900);
    for (const Kept& k : kept)
        if (k.px == px && k.weight == weight && k.italic == s.italic && k.underline == s.underline &&
            k.strike == s.strike && k.family == s.font_family)
            return k.font;
    // A few dozen looks in a program: more than that are not worth a search.
    if (kept.size() >= 64) kept.clear();
    kept.push_back({std::string(s.font_family), px, weight, s.italic, s.underline, s.strike, new_font(s)});
    return kept.back().font;
}

int cell_span(const QString& g) {
    if (g.isEmpty()) return 1;
    if (g.contains(QChar(0xFE0F))) return 2;  // emoji presentation
    char32_t c = g.at(0).isHighSurrogate() && g.size() > 1 ? QChar::surrogateToUcs4(g.at(0), g.at(1))
                                                           : g.at(0).unicode();
    static constexpr std::pair<char32_t, char32_t> kWide[] = {
        {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
        {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
        {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
        {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F5},   {0x26FA, 0x26FD},
        {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x2753, 0x2755},
        {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},
        {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
        {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
        {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x18AFF},
        {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A},
        {0x1F1E6, 0x1F1FF}, {0x1F200, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB},
        {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
    };
    for (auto [lo, hi] : kWide)
        if (c >= lo && c <= hi) return 2;
    return 1;
}

void draw_emoji_boxes(QPainter& p, const TextBlock& b, QPointF origin, int first_line, int end_line,
                      qreal dpr) {
    (void)draw_emoji_pictures(p, b, origin, first_line, end_line, dpr, true);
}

bool draw_emoji_pictures(QPainter& p, const TextBlock& b, QPointF origin, int first_line, int end_line,
                         qreal dpr, bool wait) {
    bool missing = false;
    const int px = b.emoji_font.pixelSize();
    for (int i = first_line; i < end_line; ++i) {
        QTextLine l = b.layout.lineAt(i);
        const int a = l.textStart(), e = a + l.textLength();
        auto it = std::lower_bound(b.emoji_boxes.begin(), b.emoji_boxes.end(), a,
                                   [](const TextBlock::EmojiBox& box, int pos) { return box.pos < pos; });
        for (; it != b.emoji_boxes.end() && it->pos < e; ++it) {
            const EmojiPicture* pic = emoji_picture(it->emoji, px, dpr, wait);
            if (!pic) {
                missing = true;
                continue;
            }
            if (pic->image.isNull()) continue;
            if (it->x < 0) it->x = static_cast<float>(l.cursorToX(it->pos));
            p.drawImage(QPointF(origin.x() + l.position().x() + it->x,
                                origin.y() + l.position().y() + l.ascent() - pic->ascent),
                        pic->image);
        }
    }
    return missing;
}

void ask_emoji_pictures(const Node* n, qreal dpr) {
    if (n->prev) return;
    if (n->block && !n->block->emoji_boxes.empty()) {
        const int px = n->block->emoji_font.pixelSize();
        for (const TextBlock::EmojiBox& box : n->block->emoji_boxes) prepare_emoji_picture(box.emoji, px, dpr);
    }
    for (const Node* c = n->first; c; c = c->next) ask_emoji_pictures(c, dpr);
}

int block_cursor_at(const TextBlock& b, QPointF local) {
    if (b.cells) {
        if (b.line_starts.empty()) return 0;
        int li = std::clamp(static_cast<int>(std::floor(local.y() / std::max(1.f, b.line_h))), 0,
                            static_cast<int>(b.line_starts.size()) - 1);
        int pos = b.line_starts[li];
        for (const auto& c : b.grid) {
            if (c.line < li) continue;
            if (c.line > li) break;
            // The nearer edge of the grapheme's cells.
            if (local.x() < (c.col + c.span / 2.0) * b.cell_w) return c.start;
            pos = c.start + c.len;
        }
        return pos;
    }
    int lines = b.layout.lineCount();
    if (!lines) return 0;
    int li = 0;
    for (; li < lines - 1; ++li) {
        QTextLine l = b.layout.lineAt(li);
        if (local.y() < l.position().y() + l.height()) break;
    }
    QTextLine l = b.layout.lineAt(li);
    return l.xToCursor(local.x() - l.position().x());
}

namespace {

// A colour's bits for a cache key: cheaper than converting it, and as exact.
uint64_t colour_bits(const Hsla& c) {
    uint64_t a, b;
    std::memcpy(&a, &c.h, 8);
    std::memcpy(&b, &c.l, 8);
    return hash_mix(a, b);
}

uint64_t hash_style_text(const Style& s, uint64_t h) {
    h = hash_mix(h, hash_bytes(s.font_family));
    uint32_t fs;
    std::memcpy(&fs, &s.font_size, 4);
    h = hash_mix(h, fs);
    h = hash_mix(h, uint64_t(s.font_weight) | (uint64_t(s.italic) << 16) | (uint64_t(s.underline) << 17) |
                        (uint64_t(s.strike) << 18) | (uint64_t(s.nowrap) << 19) |
                        (uint64_t(s.ellipsis) << 20) | (uint64_t(s.cells) << 21) |
                        (uint64_t(s.text_align) << 24) | (uint64_t(uint32_t(s.line_clamp)) << 32));
    uint32_t lh;
    std::memcpy(&lh, &s.line_height.v, 4);
    return hash_mix(h, lh | (uint64_t(s.line_height.factor) << 32));
}

}  // namespace

uint64_t hash_span(uint64_t h, const TextSpan& sp) {
    h = hash_mix(h, (uint64_t(sp.start) << 32) | sp.end);
    h = hash_mix(h, sp.over.set ^ colour_bits(sp.over.color) ^ (uint64_t(sp.over.font_weight) << 40));
    h = hash_mix(h, colour_bits(sp.over.text_bg));
    if (sp.box_w > 0)
        h = hash_mix(h, hash_bytes(sp.inline_asset) ^ (uint64_t(sp.box_w * 16) << 20) ^
                            (uint64_t(sp.box_h * 16) << 40));
    return hash_mix(h, colour_bits(sp.over.underline_color) ^ (uint64_t(sp.over.text_bg_radius * 16) << 32) ^
                           (uint64_t(sp.over.text_bg_pad * 16) << 44));
}

namespace {

QTextCharFormat span_format(const Style& base, const Style& over) {
    QTextCharFormat f;
    uint64_t set = over.set;
    auto has = [&](int p) { return (set >> p) & 1; };
    if (has(prop::color)) f.setForeground(to_qcolor(over.color));
    // Rounded or padded backgrounds are painted as boxes under the text instead.
    if (has(prop::text_bg) && over.text_bg_radius <= 0 && over.text_bg_pad <= 0)
        f.setBackground(to_qcolor(over.text_bg));
    if (has(prop::underline_color)) f.setUnderlineColor(to_qcolor(over.underline_color));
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

// One grapheme shaped in one font, cached: a grid text of the same letters shapes each once.
struct Shape {
    QList<QGlyphRun> runs;
    float width = 0, ascent = 0;
};

const Shape& shape_grapheme(const QFont& font, uint64_t font_hash, const QString& g) {
    static std::unordered_map<uint64_t, Shape> cache;  // UI thread only
    uint64_t k = hash_mix(font_hash, hash_bytes(std::string_view(reinterpret_cast<const char*>(g.utf16()),
                                                                 static_cast<std::size_t>(g.size()) * 2)));
    auto it = cache.find(k);
    if (it != cache.end()) return it->second;
    if (cache.size() > 50000) cache.clear();
    Shape sh;
    QTextLayout tl(g, font);
    QTextOption opt;
    opt.setWrapMode(QTextOption::NoWrap);
    opt.setUseDesignMetrics(true);
    tl.setTextOption(opt);
    tl.beginLayout();
    QTextLine line = tl.createLine();
    if (line.isValid()) {
        line.setLineWidth(1e6);
        line.setPosition(QPointF(0, 0));
    }
    tl.endLayout();
    if (line.isValid()) {
        sh.runs = tl.glyphRuns();
        sh.width = static_cast<float>(line.naturalTextWidth());
        sh.ascent = static_cast<float>(line.ascent());
    }
    return cache.emplace(k, std::move(sh)).first->second;
}

struct CellSpan {
    int a, e;
    QFont font;
    uint64_t font_hash;
    QColor color, bg;
};

// Lays `src` out on the cell grid; `spans` in UTF-16 positions.
void lay_cells(TextBlock& b, const QString& src, const QFont& font, const Style& s, float wrap_width,
               const std::vector<CellSpan>& spans) {
    QFontMetricsF fm(font);
    b.cells = true;
    b.cell_w = std::max(1.f, static_cast<float>(fm.horizontalAdvance(QChar(u'0'))));
    const float lh = s.line_px() > 0 ? s.line_px() : static_cast<float>(fm.height());
    b.line_h = lh;
    const bool single = s.ellipsis;
    const bool soft_wrap = !s.nowrap && !s.ellipsis && wrap_width >= 0;
    const int fit_cols = wrap_width >= 0
                             ? std::max(1, static_cast<int>(std::floor((wrap_width + 0.01f) / b.cell_w)))
                             : INT_MAX;
    const int max_cols = soft_wrap ? fit_cols : INT_MAX;
    const int max_lines = single ? 1 : (s.line_clamp > 0 && wrap_width >= 0 ? s.line_clamp : 0);
    b.line_starts.assign(1, 0);
    int line = 0, col = 0;
    bool cut = false;
    QTextBoundaryFinder bf(QTextBoundaryFinder::Grapheme, src);
    int a = 0;
    auto new_line = [&](int at) {
        if (max_lines > 0 && line + 1 >= max_lines) return false;
        ++line;
        col = 0;
        b.line_starts.push_back(at);
        return true;
    };
    while (a < src.size()) {
        int e = static_cast<int>(bf.toNextBoundary());
        if (e <= a) e = static_cast<int>(src.size());
        QChar c0 = src[a];
        if (c0 == u'\n' || c0 == u'\r' || c0 == QChar::LineSeparator) {
            if (!new_line(e)) {
                cut = e < src.size();
                break;
            }
            a = e;
            continue;
        }
        int span = c0 == u'\t' ? 4 - col % 4 : cell_span(src.mid(a, e - a));
        if (col + span > max_cols && col > 0 && !new_line(a)) {
            cut = true;
            break;
        }
        if (single && col + span > fit_cols) {
            cut = true;
            break;
        }
        b.grid.push_back({a, e - a, line, col, span});
        col += span;
        a = e;
    }
    // A cut text ends in an ellipsis cell on its last line.
    if (cut && (s.ellipsis || s.line_clamp > 0)) {
        const int limit = single ? fit_cols : max_cols;
        while (!b.grid.empty() && b.grid.back().line == line &&
               b.grid.back().col + b.grid.back().span > limit - 1)
            b.grid.pop_back();
    }
    int cols_used = 0;
    for (const auto& c : b.grid) cols_used = std::max(cols_used, c.col + c.span);

    const float baseline_in_line =
        (lh - static_cast<float>(fm.ascent() + fm.descent())) / 2 + static_cast<float>(fm.ascent());
    const uint64_t base_hash = hash_bytes(font.key().toStdString());
    auto place = [&](const QString& g, const QFont& f, uint64_t fh, QColor color, float x0, int span,
                     int ln) {
        const Shape& sh = shape_grapheme(f, fh, g);
        float dx = x0 + (span * b.cell_w - sh.width) / 2;
        float dy = ln * lh + baseline_in_line - sh.ascent;
        for (const QGlyphRun& r : sh.runs) {
            QList<QPointF> pos = r.positions();
            for (QPointF& p : pos) p += QPointF(dx, dy);
            if (!b.cell_runs.empty()) {
                TextBlock::CellRun& last = b.cell_runs.back();
                if (last.color == color && last.run.rawFont() == r.rawFont() &&
                    last.run.flags() == r.flags()) {
                    last.run.setGlyphIndexes(last.run.glyphIndexes() + r.glyphIndexes());
                    last.run.setPositions(last.run.positions() + pos);
                    continue;
                }
            }
            QGlyphRun nr = r;
            nr.setPositions(pos);
            b.cell_runs.push_back({nr, color});
        }
    };
    for (const auto& c : b.grid) {
        if (src[c.start] == u'\t' || src[c.start] == u' ') continue;
        const CellSpan* sp = nullptr;
        for (const auto& x : spans)
            if (c.start >= x.a && c.start < x.e) sp = &x;
        if (sp && sp->bg.isValid()) b.cell_bgs.push_back({b.cell_rect(c), sp->bg});
        place(src.mid(c.start, c.len), sp ? sp->font : font, sp ? sp->font_hash : base_hash,
              sp ? sp->color : QColor(), c.col * b.cell_w, c.span, c.line);
    }
    if (cut && (s.ellipsis || s.line_clamp > 0)) {
        int ecol = 0;
        if (!b.grid.empty() && b.grid.back().line == line) ecol = b.grid.back().col + b.grid.back().span;
        place(QStringLiteral("…"), font, base_hash, QColor(), ecol * b.cell_w, 1, line);
        cols_used = std::max(cols_used, ecol + 1);
    }
    b.max_line_w = cols_used * b.cell_w;
    b.width = b.max_line_w;
    b.height = static_cast<float>(b.line_starts.size()) * lh;
}

// Qt reads a colour emoji's picture from the font to learn its width every time it lays one out;
// beyond this many in one text they stand in as spaces of their width instead.
constexpr int kShapedEmojiMax = 64;
// An emoji of n UTF-16 units stands in as n - 1 no-break spaces and an em space, spaced out to the
// emoji's width: a break may follow it, as after an emoji, and never falls inside it.
constexpr char16_t kNoBreakSpace = 0x00A0, kEmSpace = 0x2003;

const QString& emoji_family() {
    static const QString name = QStringLiteral("Noto Color Emoji");
    return name;
}

// Whether the emoji font has a glyph for the character.
bool emoji_font_has(char32_t c) {
    static const QRawFont& emoji = *[] {
        auto* f = new QRawFont(QRawFont::fromFont(QFont(emoji_family())));
        if (f->familyName() != emoji_family()) *f = QRawFont();
        return f;
    }();
    return emoji.isValid() && emoji.supportsCharacter(c);
}

// Characters that join code points into one emoji (a zero-width joiner, the emoji presentation
// selector, the keycap, a skin tone, a flag's letters): Qt takes each from whichever font of the
// stack has it, so a sequence shaped by Qt falls apart into its parts.
bool joins_emoji(char32_t c) {
    return c == 0x200D || c == 0xFE0F || c == 0x20E3 || (c >= 0x1F3FB && c <= 0x1F3FF) ||
           (c >= 0x1F1E6 && c <= 0x1F1FF);
}

// Whether the font stack draws the character from the emoji font; for a text in the emoji font
// itself, whether that font has it.
bool in_emoji_font(char32_t c, const QFont& font) {
    // UI thread only; kept to the end of the process, past the application's fonts.
    static auto& primaries = *new std::unordered_map<QString, QRawFont>;
    static std::unordered_map<uint64_t, bool> known;
    if (c < 0x2000) return false;
    const QString family = font.family();
    const uint64_t key = (uint64_t(qHash(family)) << 24) ^ c;
    if (auto it = known.find(key); it != known.end()) return it->second;
    const bool own = family == emoji_family();
    auto pit = primaries.find(family);
    if (!own && pit == primaries.end()) pit = primaries.emplace(family, QRawFont::fromFont(font)).first;
    // The emoji font is large: loaded only once a character is missing from a text's own font
    // (a dash or an arrow in the first frame needs no emoji font).
    const bool yes = (own || !pit->second.supportsCharacter(c)) && emoji_font_has(c);
    if (known.size() > 100000) known.clear();
    return known[key] = yes;
}

float emoji_advance(const QFont& font) {
    static std::unordered_map<int, float> by_size;
    const int px = font.pixelSize();
    if (auto it = by_size.find(px); it != by_size.end()) return it->second;
    QTextLayout tl(QString::fromUtf8("\xF0\x9F\x98\x80"), font);
    const QTextLine line = lay_out_one_line(tl);
    return by_size[px] = line.isValid() ? static_cast<float>(line.naturalTextWidth()) : px * 1.2f;
}

void swap_emoji(TextBlock& b, QString& src, const QFont& font, QList<QTextLayout::FormatRange>& formats) {
    int count = 0;
    bool joined = false;
    for (int i = 0; i < src.size() && (count <= kShapedEmojiMax || !joined); ++i) {
        char32_t c = src[i].unicode();
        if (src[i].isHighSurrogate() && i + 1 < src.size() && src[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(src[i], src[i + 1]), ++i;
        joined = joined || joins_emoji(c);
        count += in_emoji_font(c, font);
    }
    // A text in the emoji font itself (a picker's grid, a reaction) is drawn from pictures too:
    // shaping an emoji unpacks its bitmap for the advance alone, and drawing it unpacks it again.
    // Elsewhere a few emoji are shaped by Qt, but never a sequence of several code points, which
    // is one glyph only when the emoji font alone shapes it.
    const bool own = font.family() == emoji_family();
    const bool all = own || count > kShapedEmojiMax;
    b.shapes_emoji = count > 0 && !all;
    if ((count == 0 && !joined) || (!all && !joined)) return;
    const QFontMetricsF fm(font);
    const float em_w = static_cast<float>(fm.horizontalAdvance(QChar(kEmSpace)));
    const float nbsp_w = static_cast<float>(fm.horizontalAdvance(QChar(kNoBreakSpace)));
    const float advance = emoji_advance(font);
    b.emoji_font = font;
    int last = -1, last_units = 0;  // the range of the last emoji, and its units
    QTextBoundaryFinder bf(QTextBoundaryFinder::Grapheme, src);
    for (int a = 0; a < src.size();) {
        int e = static_cast<int>(bf.toNextBoundary());
        if (e <= a) e = static_cast<int>(src.size());
        char32_t c = src[a].unicode();
        const bool pair = src[a].isHighSurrogate() && a + 1 < e;
        if (pair) c = QChar::surrogateToUcs4(src[a], src[a + 1]);
        const int n = e - a;
        const bool sequence = n > (pair ? 2 : 1);
        // A keycap or a symbol asked for in colour (1️⃣, ©️) starts with a character of any font.
        bool emoji = in_emoji_font(c, font);
        if (!emoji && sequence && emoji_font_has(c))
            for (int i = a + 1; i < e && !emoji; ++i)
                emoji = src[i] == QChar(0xFE0F) || src[i] == QChar(0x20E3);
        if (emoji && (all || sequence)) {
            b.emoji_boxes.push_back({a, src.mid(a, n)});
            for (int i = a; i + 1 < e; ++i) src[i] = QChar(kNoBreakSpace);
            src[e - 1] = QChar(kEmSpace);
            const float spacing =
                (advance - em_w - static_cast<float>(n - 1) * nbsp_w) / static_cast<float>(n);
            // Emoji side by side share one range.
            if (last >= 0 && formats[last].start + formats[last].length == a && last_units == n) {
                formats[last].length += n;
            } else {
                QTextCharFormat f;
                f.setFontLetterSpacingType(QFont::AbsoluteSpacing);
                f.setFontLetterSpacing(spacing);
                f.setForeground(QColor(0, 0, 0, 0));
                last = static_cast<int>(formats.size()), last_units = n;
                formats.push_back({a, n, f});
            }
        }
        a = e;
    }
}

// Qt looks for a word boundary through the whole rest of an overlong word for every line it
// breaks; such a word cannot fit a line anyway, so a text holding one breaks anywhere.
bool has_overlong_word(const QString& t) {
    constexpr int kLongest = 2000;
    int run = 0;
    for (QChar c : t) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > kLongest) return true;
    }
    return false;
}

void lay_lines(TextBlock& b, const QFont& font, const Style& s, float wrap_width, bool wrap, int max_lines) {
    QTextOption opt;
    opt.setWrapMode(!wrap                        ? QTextOption::NoWrap
                    : has_overlong_word(b.shown) ? QTextOption::WrapAnywhere
                                                 : QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Stand-ins carry no direction, so Qt would look through the whole text for one at every
    // cursor position asked of a line: settle it once.
    if (!b.emoji_boxes.empty())
        opt.setTextDirection(b.shown.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    opt.setUseDesignMetrics(true);
    b.layout.setTextOption(opt);
    b.layout.setFont(font);
    // Without its cache Qt shapes a text again at every paint and hit test; a long one keeps its
    // glyphs from here on, and so does one whose emoji Qt shapes (each shaping reads their
    // pictures from the font again), the others once they are painted.
    // A text of pictures alone keeps them too: its first paint finds the pictures' places in them.
    b.layout.setCacheEnabled(b.shown.size() > 512 || b.shapes_emoji || b.pictures_only);
    b.layout.beginLayout();
    QFontMetricsF fm(font);
    const float fixed = s.line_px();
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

std::vector<std::pair<int, int>> joined_emoji_ranges(const QString& src, const QFont& font) {
    std::vector<std::pair<int, int>> out;
    bool joined = false;
    for (QChar c : src) joined = joined || c.isSurrogate() || c == QChar(0xFE0F) || c == QChar(0x20E3);
    if (!joined) return out;
    QTextBoundaryFinder bf(QTextBoundaryFinder::Grapheme, src);
    for (int a = 0; a < src.size();) {
        int e = static_cast<int>(bf.toNextBoundary());
        if (e <= a) e = static_cast<int>(src.size());
        const bool pair = src[a].isHighSurrogate() && a + 1 < e;
        const char32_t c = pair ? QChar::surrogateToUcs4(src[a], src[a + 1]) : src[a].unicode();
        if (e - a > (pair ? 2 : 1)) {
            // As the texts draw them: a keycap or a symbol asked for in colour starts with a
            // character of any font.
            bool emoji = in_emoji_font(c, font);
            if (!emoji && emoji_font_has(c))
                for (int i = a + 1; i < e && !emoji; ++i)
                    emoji = src[i] == QChar(0xFE0F) || src[i] == QChar(0x20E3);
            if (emoji) out.push_back({a, e - a});
        }
        a = e;
    }
    return out;
}

void prepare_text_look(const TextLook& look) {
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) return;
    Style s;
    s.font_family = look.family;
    s.font_size = look.size;
    s.font_weight = look.weight;
    const QFont font = make_font(s);
    const QString sample = QString::fromUtf8(look.sample.data(), static_cast<int>(look.sample.size()));
    // As a text is laid out: its emoji found and, where pictures draw them, spaces shaped in their
    // place.
    QString shaped = sample;
    TextBlock b;
    QList<QTextLayout::FormatRange> formats;
    swap_emoji(b, shaped, font, formats);
    QTextLayout tl(shaped, font);
    tl.setFormats(formats);
    (void)lay_out_one_line(tl);
    // The emoji drawn from pictures are asked for too, at the screens' scale: without them the
    // look's first paint would leave its emoji out until they are made.
    if (const auto* gui = qobject_cast<const QGuiApplication*>(app); gui && !b.emoji_boxes.empty())
        for (const TextBlock::EmojiBox& box : b.emoji_boxes)
            prepare_emoji_picture(box.emoji, b.emoji_font.pixelSize(), gui->devicePixelRatio());
}

namespace {

void prepare_from(std::shared_ptr<const std::vector<TextLook>> looks, std::size_t i) {
    if (i >= looks->size()) return;
    QTimer::singleShot(0, QCoreApplication::instance(), [looks = std::move(looks), i] {
        prepare_text_look((*looks)[i]);
        prepare_from(looks, i + 1);
    });
}

}  // namespace

void prepare_text_looks_in_turns(std::vector<TextLook> looks) {
    if (QCoreApplication::instance())
        prepare_from(std::make_shared<const std::vector<TextLook>>(std::move(looks)), 0);
}

QString emoji_font_family() {
    return emoji_family();
}

namespace {

// The most layouts kept whatever their size: each costs a hash entry and a few allocations.
constexpr std::size_t kMaxBlocks = 20000;
// What a closed part's sentences and paragraphs may keep of the cache: see laid_out().
constexpr qsizetype kKeptTextLength = 20;
constexpr std::size_t kKeptTextBytes = std::size_t(16) << 10;
constexpr std::size_t kKeptTextsBudget = std::size_t(256) << 10;
// A closed part of at most this many texts of its own is a page or a dialog, not a grid or a list.
constexpr std::size_t kPageTexts = 160;
constexpr std::size_t kKeptPagesBudget = std::size_t(1) << 20;

// About what a block holds: its own members and what Qt keeps for its layout (per UTF-16 unit the
// glyph, advance, offset, attributes and cluster tables; per line its record).
std::size_t block_bytes(const TextBlock& b) {
    constexpr std::size_t kPerUnit = 40, kPerLine = 96, kLayoutBase = 1024;
    std::size_t n = sizeof(TextBlock) + kLayoutBase + b.utf8.capacity() +
                    std::size_t(b.shown.size()) * (sizeof(QChar) + kPerUnit) +
                    std::size_t(std::max(0, b.layout.lineCount())) * kPerLine;
    n += b.shown_to_src.capacity() * sizeof(int) + b.tags.capacity() * sizeof(b.tags[0]) +
         b.tag_ranges.capacity() * sizeof(b.tag_ranges[0]) +
         b.span_boxes.capacity() * sizeof(TextBlock::SpanBox) +
         b.inline_boxes.capacity() * (sizeof(TextBlock::InlineBox) + 32) +
         b.emoji_boxes.capacity() * (sizeof(TextBlock::EmojiBox) + 16) +
         b.grid.capacity() * sizeof(TextBlock::Cell) + b.line_starts.capacity() * sizeof(int) +
         b.cell_runs.capacity() * (sizeof(TextBlock::CellRun) + 256) +
         b.cell_bgs.capacity() * sizeof(b.cell_bgs[0]);
    return n;
}

uint64_t family_hash(std::string_view family) {
    return hash_bytes(family) | 1;  // 0 stands for none
}

uint64_t id_family(std::string_view id) {
    const std::size_t dash = id.rfind('-');
    return dash == std::string_view::npos || dash == 0 ? 0 : family_hash(id.substr(0, dash));
}

// UTF-16 positions of a text's bytes where it has many spans (an offset inside a character gives
// its start, as utf16_from_utf8 does); empty for a few spans, each counted from the start.
std::vector<int> utf16_table(const Node& n) {
    std::size_t span_count = 0;
    for (auto* sp = n.spans; sp && span_count <= 16; sp = sp->next) ++span_count;
    std::vector<int> utf16_at;
    if (span_count > 16) {
        const std::size_t size = n.text.size();
        utf16_at.resize(size + 1);
        int pos = 0;
        std::size_t i = 0;
        while (i < size) {
            const auto c = static_cast<unsigned char>(n.text[i]);
            const std::size_t len = c < 0x80         ? 1
                                    : (c >> 5) == 6  ? 2
                                    : (c >> 4) == 14 ? 3
                                    : (c >> 3) == 30 ? 4
                                                     : 1;
            const std::size_t end = std::min(size, i + len);
            for (std::size_t j = i; j < end; ++j) utf16_at[j] = pos;
            if (i + len > size) break;
            pos += len == 4 ? 2 : 1;
            i = end;
        }
        for (std::size_t j = std::min(i, size); j <= size; ++j) utf16_at[j] = pos;
    }
    return utf16_at;
}

// The formats of a text and its spans. The pictures set in the text, the spans' boxes and their
// tags go into `b`; a picture's character gives way to a no-break space in `src`.
template <class To16>
QList<QTextLayout::FormatRange> span_formats(TextBlock& b, QString& src, const Node& n, const Style& s,
                                             To16 to16) {
    QList<QTextLayout::FormatRange> formats;
    if (s.underline_color.a > 0) {
        QTextCharFormat f;
        f.setUnderlineColor(to_qcolor(s.underline_color));
        formats.push_back({0, static_cast<int>(src.size()), f});
    }
    for (auto* sp = n.spans; sp; sp = sp->next) {
        int a = to16(sp->start), e = to16(sp->end);
        if (e <= a) continue;
        QTextCharFormat sf = span_format(s, sp->over);
        if (sp->box_w > 0) {
            // The character keeps its place in the text; spacing widens it to the picture's width
            // and it is not drawn.
            Style merged = s;
            merged.apply(sp->over);
            // Qt lays an object character out at no width without a document: a no-break space
            // of the same UTF-16 length stands in for it.
            for (int i = a; i < e; ++i)
                if (src[i] == QChar::ObjectReplacementCharacter) src[i] = QChar::Nbsp;
            float adv =
                static_cast<float>(QFontMetricsF(make_font(merged)).horizontalAdvance(src.mid(a, e - a)));
            sf.setFontLetterSpacingType(QFont::AbsoluteSpacing);
            sf.setFontLetterSpacing(sp->box_w - adv);
            sf.setForeground(QColor(0, 0, 0, 0));
            b.inline_boxes.push_back({a, std::string(sp->inline_asset), sp->box_w, sp->box_h});
        }
        formats.push_back({a, e - a, sf});
        const Style& o = sp->over;
        if (((o.set >> prop::text_bg) & 1) && (o.text_bg_radius > 0 || o.text_bg_pad > 0))
            b.span_boxes.push_back({a, e, to_qcolor(o.text_bg), o.text_bg_radius, o.text_bg_pad});
        if (sp->tag) b.tag_ranges.push_back({a, e}), b.tags.push_back({a, sp->tag});
    }
    return formats;
}

template <class To16>
std::vector<CellSpan> cell_spans(const Node& n, const Style& s, To16 to16) {
    std::vector<CellSpan> cspans;
    for (auto* sp = n.spans; sp; sp = sp->next) {
        int a = to16(sp->start), e = to16(sp->end);
        if (e <= a) continue;
        Style merged = s;
        merged.apply(sp->over);
        QFont f = make_font(merged);
        uint64_t set = sp->over.set;
        cspans.push_back({a, e, f, hash_bytes(f.key().toStdString()),
                          (set >> prop::color) & 1 ? to_qcolor(sp->over.color) : QColor(),
                          (set >> prop::text_bg) & 1 ? to_qcolor(sp->over.text_bg) : QColor()});
    }
    return cspans;
}

// Shows `t`, with the formats cut at `cut_at` (none cut where it is negative).
void set_block_text(TextBlock& b, const QString& t, int cut_at,
                    const QList<QTextLayout::FormatRange>& formats) {
    b.shown = t;
    b.layout.setText(t);
    QList<QTextLayout::FormatRange> f2;
    for (auto fr : formats) {
        if (cut_at >= 0) {
            if (fr.start >= cut_at) continue;
            fr.length = std::min(fr.length, cut_at - fr.start);
        }
        f2.push_back(fr);
    }
    b.layout.setFormats(f2);
}

// Lays the shown text out: one line cut with an ellipsis where it does not fit, or the lines its
// clamp keeps, the last cut the same way.
void lay_fitted(TextBlock& b, const QString& src, const QFont& font, const Style& s, float wrap_width,
                bool single, const QList<QTextLayout::FormatRange>& formats) {
    const QString ell = QStringLiteral("…");
    QFontMetricsF fm(font);
    if (single) {
        lay_lines(b, font, s, wrap_width, false, 1);
        if (s.ellipsis && wrap_width >= 0 && b.max_line_w > wrap_width + 0.01f) {
            QTextLine line = b.layout.lineAt(0);
            float room = wrap_width - static_cast<float>(fm.horizontalAdvance(ell));
            int pos = room > 0 ? line.xToCursor(room, QTextLine::CursorOnCharacter) : 0;
            while (pos > 0 && line.cursorToX(pos) > room) --pos;
            if (pos > 0 && src[pos - 1].isHighSurrogate()) --pos;
            set_block_text(b, src.left(pos) + ell, pos, formats);
            lay_lines(b, font, s, wrap_width, false, 1);
        }
        return;
    }
    lay_lines(b, font, s, wrap_width, true, 0);
    int clamp = s.line_clamp;
    if (clamp > 0 && b.layout.lineCount() > clamp && wrap_width >= 0) {
        QTextLine last = b.layout.lineAt(clamp - 1);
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
        set_block_text(b, src.left(cut) + ell, cut, formats);
        lay_lines(b, font, s, wrap_width, true, clamp);
    }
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
    if (n.spans_key)
        h = hash_mix(h, n.spans_key);
    else
        for (auto* sp = n.spans; sp; sp = sp->next) h = hash_span(h, *sp);
    // Asked for several times a frame: the colour's bits, not the colour converted, and only when
    // an underline colour is drawn at all.
    if (s.underline_color.a > 0) h = hash_mix(h, colour_bits(s.underline_color));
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
    // Span offsets in UTF-16: counted from the start for a few spans, read from a table for many.
    const std::vector<int> utf16_at = utf16_table(n);
    auto to16 = [&](uint32_t byte) {
        return utf16_at.empty() ? utf16_from_utf8(n.text, byte) : utf16_at[byte];
    };
    QList<QTextLayout::FormatRange> formats = span_formats(*b, src, n, s, to16);
    if (s.cells) {
        b->shown = src;
        lay_cells(*b, src, font, s, wrap_width, cell_spans(n, s, to16));
        auto& slot = map_[h];
        slot = std::move(b);
        return *slot;
    }
    swap_emoji(*b, src, font, formats);
    if (!b->emoji_boxes.empty() && font.family() == emoji_family() && !n.spans && !s.underline && !s.strike &&
        s.underline_color.a <= 0) {
        qsizetype units = 0;
        for (const TextBlock::EmojiBox& box : b->emoji_boxes) units += box.emoji.size();
        b->pictures_only = units == src.size();
    }
    set_block_text(*b, src, -1, formats);
    lay_fitted(*b, src, font, s, wrap_width, single, formats);
    b->width = b->max_line_w;
    // An ellipsis is drawn.
    b->pictures_only = b->pictures_only && b->shown.size() == src.size() && b->shown == src;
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
    b->family = id_family(n.id);
    for (const Node* up = n.parent; up && !b->in_list; up = up->parent) b->in_list = up->kind == Kind::List;
    b->bytes = block_bytes(*b);
    auto& slot = map_[h];
    if (slot) bytes_ -= slot->bytes;
    bytes_ += b->bytes;
    slot = std::move(b);
    return *slot;
}

void TextCache::next_frame() {
    ++frame_;
    if (const uint64_t fonts = Kit::instance().font_generation(); fonts != font_generation_) {
        font_generation_ = fonts;
        clear();
    }
    if (map_.size() > kMaxBlocks || bytes_ > byte_budget_) evict();
}

void TextCache::evict() {
    // Texts not used for a while go, the oldest first; a steady frame keeps everything it shows.
    // Another window's tree may still point at them, so they are retired like a cleared cache's.
    std::vector<std::pair<uint32_t, uint64_t>> unused;
    for (const auto& [key, block] : map_)
        if (frame_ - block->last_used > 2) unused.emplace_back(block->last_used, key);
    std::sort(unused.begin(), unused.end());
    const std::size_t blocks_goal = kMaxBlocks / 4 * 3, bytes_goal = byte_budget_ / 4 * 3;
    bool any = false;
    for (const auto& [used, key] : unused) {
        if (map_.size() <= blocks_goal && bytes_ <= bytes_goal) break;
        auto it = map_.find(key);
        retire_block(std::move(it->second));
        map_.erase(it);
        any = true;
    }
    if (any) retire();
}

void TextCache::retire_block(std::unique_ptr<TextBlock> block) {
    bytes_ -= block->bytes;
    retired_.push_back(std::move(block));
}

template <class Pick>
void TextCache::retire_blocks_if(Pick drop) {
    bool any = false;
    for (auto it = map_.begin(); it != map_.end();) {
        if (!drop(*it->second)) {
            ++it;
            continue;
        }
        retire_block(std::move(it->second));
        it = map_.erase(it);
        any = true;
    }
    if (any) retire();
}

void TextCache::forget_family(std::string_view family) {
    if (family.empty()) return;
    const uint64_t wanted = family_hash(family);
    retire_blocks_if([wanted](const TextBlock& b) { return b.family == wanted; });
}

void TextCache::laid_out() {
    if (!drop_unused_) return;
    drop_unused_ = false;
    // A sentence or a paragraph costs far more to shape again than it holds: such texts stay, within
    // a small budget, for the part's next opening, while the many short texts of a grid or a list
    // all go. A page or a dialog of a few dozen texts keeps them all, within a budget of their own:
    // shaping its labels and hints again is most of what opening it again would cost. A part that
    // held a list's rows is a grid or a list however few rows it built (a grid closed at its first).
    std::size_t part = 0;  // the closed part's own texts: the last frame used them, this one did not
    bool listed = false;
    std::vector<TextBlock*> unused;
    for (const auto& [key, b] : map_) {
        if (b->last_used == frame_) continue;
        unused.push_back(b.get());
        if (b->last_used + 1 == frame_) {
            ++part;
            listed |= b->in_list;
        }
    }
    const bool closed_page = part <= kPageTexts && !listed;
    // The most recently shown first: what the budgets leave out is what was closed longest ago.
    std::sort(unused.begin(), unused.end(),
              [](const TextBlock* a, const TextBlock* b) { return a->last_used > b->last_used; });
    std::unordered_set<const TextBlock*> stay;
    std::size_t sentences = 0, pages = 0;
    for (TextBlock* b : unused) {
        if (b->bytes > kKeptTextBytes) continue;
        const bool page = b->last_used + 1 == frame_ ? closed_page : b->kept_page;
        if (page && pages + b->bytes <= kKeptPagesBudget) {
            pages += b->bytes;
            b->kept_page = true;
            stay.insert(b);
        } else if (b->shown.size() >= kKeptTextLength && sentences + b->bytes <= kKeptTextsBudget) {
            sentences += b->bytes;
            b->kept_page = false;
            stay.insert(b);
        }
    }
    retire_blocks_if(
        [this, &stay](const TextBlock& b) { return b.last_used != frame_ && !stay.contains(&b); });
}

void TextCache::clear() {
    for (auto& [key, block] : map_) retired_.push_back(std::move(block));
    map_.clear();
    bytes_ = 0;
    retire();
}

void TextCache::retire() {
    ++retirements_;
    for (auto& [window, owed] : windows_) owed = 2;
    if (windows_.empty()) retired_.clear();
}

void TextCache::attach(const void* window) {
    windows_.emplace(window, retired_.empty() ? 0 : 2);
}

void TextCache::detach(const void* window) {
    windows_.erase(window);
    if (std::all_of(windows_.begin(), windows_.end(), [](const auto& w) { return w.second == 0; }))
        retired_.clear();
}

void TextCache::built(const void* window) {
    auto it = windows_.find(window);
    if (it == windows_.end() || it->second == 0) return;
    if (--it->second == 0 &&
        std::all_of(windows_.begin(), windows_.end(), [](const auto& w) { return w.second == 0; }))
        retired_.clear();
}

TextCache& text_cache() {
    static TextCache c;
    return c;
}

}  // namespace tfw
