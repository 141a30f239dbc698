#pragma once

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QPainter>
#include <QString>
#include <QTextLayout>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tfw/style.h"

namespace tfw {

struct Node;

// UTF-8 byte offset to the UTF-16 position of the same character (offsets inside a character go
// to its start; past the end gives the length).
int utf16_from_utf8(std::string_view s, std::size_t byte_offset);
std::size_t utf8_from_utf16(std::string_view s, int utf16_pos);
std::size_t code_point_count(std::string_view s);
// The longest prefix of `s` with at most `max_cp` code points.
std::string_view truncate_code_points(std::string_view s, std::size_t max_cp);
// A font family with the stand-ins of this platform: "Segoe UI" -> Noto Sans, "Consolas" -> DejaVu Sans Mono,
// "Segoe UI Emoji" -> Noto Color Emoji.
QString resolve_family(std::string_view family);
QFont make_font(const Style& s);
// A look (family, pixel size, weight) and a text it shows.
struct TextLook {
    std::string_view family;  // as a style names it; empty: the default
    float size = 14;
    int weight = 400;
    std::string_view sample = "Aa Бб";
};
// Lays the sample out in the look's font, so that Qt loads that font, and the fallback fonts of the
// sample's characters, before the look's first text needs them (a fontconfig match each), and asks
// for the pictures of the sample's emoji that pictures draw. UI thread only, as Qt keeps its
// fonts' engines per thread.
void prepare_text_look(const TextLook& look);
// Prepares one look at each turn of the event loop from the next on: none holds up an input or a
// frame for longer than one font's loading.
void prepare_text_looks_in_turns(std::vector<TextLook> looks);
// The emoji of several code points in a text (a flag, a keycap, a family), as [start, length) in
// UTF-16 units: Qt shapes each of their parts from whichever font of the stack has it, so only a
// run in the emoji font alone (`emoji_font_family`) keeps one of them whole.
std::vector<std::pair<int, int>> joined_emoji_ranges(const QString& text, const QFont& font);
QString emoji_font_family();
// Cells a grapheme takes on a fixed-cell grid: 2 for East Asian wide and full-width characters and
// emoji, 1 otherwise.
int cell_span(const QString& grapheme);

// One laid-out text: Qt's layout plus what painting and hit testing need.
struct TextBlock {
    QTextLayout layout;
    QString shown;                  // the text as laid out (with an ellipsis when cut)
    std::string utf8;               // original text, for byte offsets
    std::vector<int> shown_to_src;  // shown UTF-16 index -> source UTF-16 index (cut texts)
    float width = 0, height = 0;    // used box
    float max_line_w = 0;
    float line_h = 0;
    uint32_t last_used = 0;
    bool kept_page = false;  // kept in the cache for a closed page's next opening
    bool in_list = false;    // laid out in a virtual list's rows: what held it is a grid or a list
    uint64_t family = 0;    // hash of its element's id up to the last '-' ("msg-7" of "msg-7-0"), or 0
    std::size_t bytes = 0;  // about what the block and Qt's layout of it hold
    std::vector<std::pair<int, uint32_t>> tags;  // (utf16 start, tag) of tagged spans, ends follow
    std::vector<std::pair<int, int>> tag_ranges;
    struct SpanBox {
        int start, end;  // UTF-16 range in `shown`
        QColor color;
        float radius, pad;
    };
    std::vector<SpanBox> span_boxes;  // rounded span backgrounds, painted under the text
    struct InlineBox {
        int pos;  // UTF-16 position of the character it stands for
        std::string asset;
        float w, h;
    };
    std::vector<InlineBox> inline_boxes;
    // Colour emoji of a text holding many: each stands in the layout as a space of its width and
    // is drawn from a picture made once per emoji.
    struct EmojiBox {
        int pos;  // UTF-16 position in `shown` of the emoji's first unit
        QString emoji;
        // Its place in its line, found at its first paint: Qt shapes the whole line for each place
        // asked of it.
        mutable float x = -1;
    };
    std::vector<EmojiBox> emoji_boxes;  // in text order
    bool shapes_emoji = false;          // holds colour emoji that Qt shapes itself
    // A text in the emoji font whose every character is an emoji's invisible stand-in (a picker's
    // cell, a reaction), with nothing drawn across them: the pictures are all a paint draws of it.
    bool pictures_only = false;
    QFont emoji_font;
    // Its glyphs with the box each covers from the layout's origin, made at the first look step that
    // paints a part of the text: such a step draws only the glyphs in its part.
    struct StepRun {
        QGlyphRun run;
        std::vector<QRectF> boxes;
    };
    mutable std::vector<StepRun> step_runs;
    mutable bool step_runs_made = false;

    // Fixed-cell text: each grapheme in its own cells, glyphs centred in them.
    bool cells = false;
    float cell_w = 0;
    struct Cell {
        int start, len;  // UTF-16 range in `shown`
        int line, col, span;
    };
    std::vector<Cell> grid;        // placed graphemes in text order
    std::vector<int> line_starts;  // UTF-16 position where each grid line begins
    struct CellRun {
        QGlyphRun run;
        QColor color;  // invalid: the element's text colour
    };
    std::vector<CellRun> cell_runs;
    std::vector<std::pair<QRectF, QColor>> cell_bgs;  // span backgrounds
    int line_count() const { return cells ? static_cast<int>(line_starts.size()) : layout.lineCount(); }
    QRectF cell_rect(const Cell& c) const {
        return {c.col * cell_w, c.line * line_h, c.span * cell_w, line_h};
    }
};

// Draws the emoji boxes of the lines [first_line, end_line) of a laid-out text at `origin`.
void draw_emoji_boxes(QPainter& p, const TextBlock& b, QPointF origin, int first_line, int end_line,
                      qreal dpr);
// As `draw_emoji_boxes`; without `wait` the pictures not made yet are asked for and left out, and
// the result says so.
bool draw_emoji_pictures(QPainter& p, const TextBlock& b, QPointF origin, int first_line, int end_line,
                         qreal dpr, bool wait);
// Asks for the pictures of the emoji in the texts of a laid-out subtree that are not made yet,
// passing by the boxes taken over from the last frame (asked for then).
void ask_emoji_pictures(const Node* n, qreal dpr);

// The UTF-16 cursor position in `b.shown` nearest to a point relative to the text's origin.
int block_cursor_at(const TextBlock& b, QPointF local);

// Text layouts cached by content, style and width, so a steady frame shapes nothing.
class TextCache {
  public:
    // `wrap_width` < 0: no wrapping.
    const TextBlock& get(const Node& n, const Style& s, float wrap_width);
    // A frame begins; the kit's fonts changed since the last one: everything is laid out anew.
    void next_frame();
    // Lays everything out anew from here on. The trees the windows laid out still point at the old
    // blocks, and a window may paint or hit-test its tree before it builds again: the old blocks
    // stay until every attached window has built two frames (its tree and the one before it).
    void clear();
    void attach(const void* window);
    void detach(const void* window);
    void built(const void* window);
    // Drops at once the layouts of the elements whose id, up to its last '-', is `family` (the
    // texts "msg-7-0" and "msg-7-1" of "msg-7": a message deleted or edited).
    void forget_family(std::string_view family);
    // Once the frame being built is laid out, drops every layout it did not use: what a closed part
    // of a window held (a large popup's texts) goes with it instead of waiting for the budget, but
    // for sentences and paragraphs within a small budget, cheap to hold and dear to shape again.
    void drop_unused_after_layout() { drop_unused_ = true; }
    // A window laid out its tree.
    void laid_out();
    std::size_t size() const { return map_.size(); }
    // About what the kept layouts hold; unused ones go once it passes byte_budget().
    std::size_t bytes() const { return bytes_; }
    std::size_t byte_budget() const { return byte_budget_; }
    void set_byte_budget(std::size_t bytes) { byte_budget_ = bytes; }
    uint64_t misses() const { return misses_; }
    // A block that a frame takes over from the frame before it (with its element's layout) is used.
    void keep(const TextBlock* b) { const_cast<TextBlock*>(b)->last_used = frame_; }
    // Counts the times blocks were retired: one retired after a frame was laid out may be freed
    // while a later frame would still take it over.
    uint64_t retirements() const { return retirements_; }

  private:
    // The retired blocks stay until every window has built two frames.
    void retire();
    void retire_block(std::unique_ptr<TextBlock> block);
    // Retires every block `drop` picks (defined where it is used, in text.cpp).
    template <class Pick>
    void retire_blocks_if(Pick drop);
    // Retires the least recently used blocks not shown in the last frames until both bounds hold
    // with room to spare.
    void evict();
    std::unordered_map<uint64_t, std::unique_ptr<TextBlock>> map_;
    std::size_t bytes_ = 0;
    std::size_t byte_budget_ = std::size_t(24) << 20;
    std::vector<std::unique_ptr<TextBlock>> retired_;
    std::unordered_map<const void*, int> windows_;  // builds each still owes the retired blocks
    uint32_t frame_ = 1;
    uint64_t misses_ = 0;
    uint64_t retirements_ = 0;
    uint64_t font_generation_ = 0;  // the kit's, when the kept layouts were made
    bool drop_unused_ = false;
};

TextCache& text_cache();

}  // namespace tfw
