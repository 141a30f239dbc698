// Which emoji versions the colour emoji font draws: one probe text per version, shaped alone in that
// font; a version passes when its text comes out as one colour glyph.
#include "app/picker/commands.h"
#include "emoji/emoji_lookup.h"

#include "tfw/text.h"

#include <QFont>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

#include <array>
#include <utility>

namespace tamvex {

namespace {

bool g_probe_done = false;

// Each look-up copies the whole table: the bitmap font's index (CBLC) stands for its megabytes of
// pictures (CBDT), and the small tables go first.
bool colour_font(const QRawFont& font) {
    for (const char* table : {"COLR", "CBLC", "sbix", "SVG "})
        if (!font.fontTable(table).isEmpty()) return true;
    return false;
}

bool one_colour_glyph(const QString& text) {
    QFont font(tfw::resolve_family("Segoe UI Emoji"));
    font.setPixelSize(20);
    font.setStyleStrategy(QFont::NoFontMerging);
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
        layout.endLayout();
        return false;
    }
    line.setLineWidth(10000);
    layout.endLayout();
    int glyphs = 0;
    bool colour = false;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        for (quint32 index : run.glyphIndexes()) {
            ++glyphs;
            colour = index != 0 && colour_font(run.rawFont());
        }
    }
    return glyphs == 1 && colour;
}

}  // namespace

bool emoji_probe_done() {
    return g_probe_done;
}

void probe_emoji_support() {
    static const std::array<std::pair<float, std::u32string>, 6> kProbes{{
        {13.0f, U"\U0001F972"},
        {13.1f, U"\U0001F636\u200D\U0001F32B\uFE0F"},
        {14.0f, U"\U0001FAE0"},
        {15.0f, U"\U0001FAE8"},
        {15.1f, U"\U0001F642\u200D\u2194\uFE0F"},
        {16.0f, U"\U0001FAE9"},
    }};
    float supported = 12.1f;
    for (const auto& [version, text] : kProbes) {
        if (!one_colour_glyph(QString::fromUcs4(text.data(), qsizetype(text.size())))) break;
        supported = version;
    }
    set_supported_emoji_version(supported);
    g_probe_done = true;
}

}  // namespace tamvex
