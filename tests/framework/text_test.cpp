#include <gtest/gtest.h>

#include <QBackingStore>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTextLayout>

#include <atomic>
#include <cmath>

#include <dlfcn.h>
#include <unistd.h>

#include "testing/emoji_runs.h"
#include "testing/png_reads.h"
#include "testing/tied_child.h"
#include "tfw/clock.h"
#include "tfw/element.h"
#include "tfw/emoji_pictures.h"
#include "tfw/kit_theme.h"
#include "tfw/testing/harness.h"
#include "tfw/testing/test_windows.h"
#include "tfw/text.h"
#include "tfw/virtual_list.h"
#include "tfw/window.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace tfw;

TEST(TextOffsets, Utf8ToUtf16AndBack) {
    // "a", "é" (2 bytes), "😀" (4 bytes, a surrogate pair), "б" (2 bytes)
    const std::string s = "a\xC3\xA9\xF0\x9F\x98\x80\xD0\xB1";
    struct Row {
        std::size_t byte;
        int utf16;
    };
    for (Row r : {Row{0, 0}, Row{1, 1}, Row{3, 2}, Row{7, 4}, Row{9, 5}, Row{100, 5}})
        EXPECT_EQ(utf16_from_utf8(s, r.byte), r.utf16) << r.byte;
    // An offset inside a character goes to its start.
    EXPECT_EQ(utf16_from_utf8(s, 2), 1);
    EXPECT_EQ(utf16_from_utf8(s, 5), 2);
    for (Row r : {Row{0, 0}, Row{1, 1}, Row{3, 2}, Row{7, 4}, Row{9, 5}})
        EXPECT_EQ(utf8_from_utf16(s, r.utf16), r.byte);
    EXPECT_EQ(code_point_count(s), 4u);
    EXPECT_EQ(truncate_code_points(s, 3), "a\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(truncate_code_points(s, 0), "");
    EXPECT_EQ(truncate_code_points(s, 9), s);
}

TEST(TextOffsets, BrokenUtf8DoesNotRunPastTheEnd) {
    const std::string s = "ab\xF0\x9F";  // a cut four-byte character
    EXPECT_EQ(utf16_from_utf8(s, 4), 2);
    EXPECT_LE(utf8_from_utf16(s, 10), s.size());
}

TEST(Fonts, PlatformStandIns) {
    EXPECT_EQ(resolve_family("Segoe UI"), "Noto Sans");
    EXPECT_EQ(resolve_family("Consolas"), "DejaVu Sans Mono");
    EXPECT_EQ(resolve_family(""), "Noto Sans");
    EXPECT_EQ(resolve_family("Noto Serif"), "Noto Serif");
}

namespace {

const TextBlock& grid_of(Element e, float w = 400) {
    tfw::testing::ensure_app();
    Node* root = tfw::testing::lay_out(div("root").col().items_start().child(e.id("g")), w, 200);
    const TextBlock* b = tfw::testing::find_in(root, "g")->block;
    EXPECT_TRUE(b && b->cells);
    return *b;
}

struct CellWant {
    int line, col, span;
};

}  // namespace

TEST(CellText, GraphemesTakeOneOrTwoCells) {
    struct Case {
        const char* text;
        std::vector<CellWant> want;
    } cases[] = {
        {"ab", {{0, 0, 1}, {0, 1, 1}}},
        {"a\xE4\xB8\xAD"
         "b",
         {{0, 0, 1}, {0, 1, 2}, {0, 3, 1}}},                       // a 中 b: a wide character
        {"e\xCC\x81x", {{0, 0, 1}, {0, 1, 1}}},                    // e + combining acute: one grapheme
        {"\xF0\x9F\x98\x80!", {{0, 0, 2}, {0, 2, 1}}},             // 😀 is wide
        {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", {{0, 0, 2}}},         // a flag: two code points, one grapheme
        {"\xEF\xBC\xA1", {{0, 0, 2}}},                             // full-width A
        {"a\tb", {{0, 0, 1}, {0, 1, 3}, {0, 4, 1}}},               // a tab runs to the next fourth column
        {"ab\ncd", {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}}},  // hard break
        {"", {}},
    };
    for (const Case& c : cases) {
        const TextBlock& b = grid_of(text(c.text).font("Consolas").text_size(13).cells());
        ASSERT_EQ(b.grid.size(), c.want.size()) << c.text;
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ(b.grid[i].line, c.want[i].line) << c.text << " #" << i;
            EXPECT_EQ(b.grid[i].col, c.want[i].col) << c.text << " #" << i;
            EXPECT_EQ(b.grid[i].span, c.want[i].span) << c.text << " #" << i;
        }
    }
    const TextBlock& empty = grid_of(text("").font("Consolas").cells());
    EXPECT_EQ(empty.line_count(), 1);
    EXPECT_EQ(empty.width, 0);
}

TEST(CellText, ColumnsLineUpWhateverTheLetters) {
    // In a proportional font "iiii" and "MMMM" differ; on the grid every cell has one width.
    const TextBlock& a = grid_of(text("iiii").font("Noto Sans").text_size(14).cells());
    const TextBlock& m = grid_of(text("MMMM").font("Noto Sans").text_size(14).cells());
    EXPECT_GT(a.cell_w, 0);
    EXPECT_EQ(a.width, 4 * a.cell_w);
    EXPECT_EQ(m.width, a.width);
    const TextBlock& wide = grid_of(text("\xE4\xB8\xAD\xE6\x96\x87").font("Consolas").text_size(14).cells());
    const TextBlock& ascii = grid_of(text("abcd").font("Consolas").text_size(14).cells());
    EXPECT_EQ(wide.width, ascii.width) << "two wide characters span four cells";
    // Fixed line height: lines stack at it.
    const TextBlock& code =
        grid_of(text("x = 1;\ny = 22;\n").font("Consolas").text_size(13).line_height(19).cells());
    EXPECT_EQ(code.line_count(), 3);
    EXPECT_EQ(code.height, 57);
    EXPECT_EQ(code.width, 7 * code.cell_w);
}

TEST(CellText, WrapsAtCellsAndCutsWithAnEllipsis) {
    const float cw = grid_of(text("a").font("Consolas").text_size(13).cells()).cell_w;
    // Room for three and a half cells: three per line; a wide character never splits over lines.
    const TextBlock& w = grid_of(text("abcdef").font("Consolas").text_size(13).cells().w(3.5f * cw));
    EXPECT_EQ(w.line_count(), 2);
    EXPECT_EQ(w.grid[3].line, 1);
    EXPECT_EQ(w.grid[3].col, 0);
    const TextBlock& cjk =
        grid_of(text("ab\xE4\xB8\xAD").font("Consolas").text_size(13).cells().w(3.5f * cw));
    EXPECT_EQ(cjk.grid[2].line, 1);
    EXPECT_EQ(cjk.grid[2].col, 0);
    // No-wrap keeps one line per hard line, however long.
    const TextBlock& nw =
        grid_of(text("abcdef\ngh").font("Consolas").text_size(13).cells().nowrap().w(3.5f * cw));
    EXPECT_EQ(nw.line_count(), 2);
    EXPECT_EQ(nw.width, 6 * cw);
    // Ellipsis: the cells that fit before one ellipsis cell; the source text stays whole.
    const TextBlock& el =
        grid_of(text("abcdef").font("Consolas").text_size(13).cells().ellipsis().w(4.5f * cw));
    EXPECT_EQ(el.grid.size(), 3u);
    EXPECT_EQ(el.width, 4 * cw);
    EXPECT_EQ(el.shown, QString("abcdef"));
    const TextBlock& cl =
        grid_of(text("abcdefghij").font("Consolas").text_size(13).cells().line_clamp(2).w(4.5f * cw));
    EXPECT_EQ(cl.line_count(), 2);
    EXPECT_EQ(cl.grid.size(), 7u) << "abcd / efg + ellipsis";
}

TEST(CellText, CursorHitsTheNearerEdgeOfACell) {
    const TextBlock& b = grid_of(text("a\xE4\xB8\xAD"
                                      "b\ncd")
                                     .font("Consolas")
                                     .text_size(13)
                                     .cells());
    const float cw = b.cell_w, lh = b.line_h;
    struct Hit {
        float x, y;
        int pos;
    } hits[] = {
        {0.4f * cw, 1, 0},      {0.6f * cw, 1, 1},
        {1.9f * cw, 1, 1},      {2.1f * cw, 1, 2},  // 中 spans columns 1-2
        {2.7f * cw, 1, 2},      {3.7f * cw, 1, 3},
        {40 * cw, 1, 3},        {-5, 1, 0},  // past the ends
        {0.2f * cw, lh + 1, 4}, {9 * cw, lh + 1, 6},
        {0, 10 * lh, 4},  // second line
    };
    for (const Hit& h : hits) EXPECT_EQ(block_cursor_at(b, QPointF(h.x, h.y)), h.pos) << h.x << "," << h.y;
}

// Spans may come in any order: they keep the order of their start, and a hover look goes to the
// span it was given with. Offsets of many spans over multi-byte text map as for a few.
TEST(TextSpans, OrderHoverAndOffsetsOfManySpans) {
    tfw::testing::ensure_app();
    std::string s;
    for (int i = 0; i < 40; ++i) s += i % 3 == 0 ? "ж" : i % 3 == 1 ? "😀" : "a";
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < s.size(); i += (static_cast<unsigned char>(s[i]) < 0x80 ? 1
                                                : s[i] == '\xF0'                        ? 4
                                                                                        : 2))
        starts.push_back(i);
    Element t = text(s);
    // Every other span first, then the rest, so most land before the last one given.
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t k = pass; k < starts.size(); k += 2) {
            const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
            if (k == 7)
                t.span(starts[k], end, StyleRef().weight(700), uint32_t(k + 1), StyleRef().weight(800));
            else
                t.span(starts[k], end, StyleRef().weight(700), uint32_t(k + 1));
        }
    std::size_t n = 0;
    for (const TextSpan* sp = t.node()->spans; sp; sp = sp->next, ++n) {
        ASSERT_LT(n, starts.size());
        EXPECT_EQ(sp->start, starts[n]);
        EXPECT_EQ(sp->tag, n + 1);
        EXPECT_EQ(sp->hover != nullptr, n == 7) << n;
    }
    EXPECT_EQ(n, starts.size());

    Node* root = tfw::testing::lay_out(div("root").col().items_start().child(t.id("t")), 2000, 200);
    const TextBlock* b = tfw::testing::find_in(root, "t")->block;
    ASSERT_TRUE(b);
    ASSERT_EQ(b->tags.size(), starts.size());
    for (std::size_t k = 0; k < starts.size(); ++k) {
        EXPECT_EQ(b->tags[k].first, utf16_from_utf8(s, starts[k])) << k;
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
        EXPECT_EQ(b->tag_ranges[k].second, utf16_from_utf8(s, end)) << k;
    }
}

// Spans kept between frames lay a text out as the same spans given one by one, and come back to
// the same layout; a span added to them in a frame leaves the kept ones as they were.
TEST(TextSpans, KeptSpansLayOutAsSpansGivenOneByOne) {
    tfw::testing::ensure_app();
    const std::string s = "жирный, курсив и ссылка 😀 конец";
    std::vector<TextSpan> given;
    for (std::uint32_t start = 0, i = 0; start + 6 <= s.size(); start += 6, ++i)
        given.push_back(TextSpan{
            .start = start, .end = start + 6, .over = StyleRef().weight(i % 2 ? 700 : 400).s, .tag = i + 1});
    auto kept = std::make_shared<const KeptSpans>(given);
    auto lay = [&](Element t) {
        Node* root = tfw::testing::lay_out(div("root").col().items_start().child(t.id("t")), 120, 200);
        return tfw::testing::find_in(root, "t")->block;
    };
    Element one_by_one = text(s);
    for (const TextSpan& sp : given)
        one_by_one.span(sp.start, sp.end, StyleRef().weight(sp.over.font_weight), sp.tag);
    const TextBlock* a = lay(one_by_one);
    const TextBlock* b = lay(text(s).spans(kept));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->tags, a->tags);
    EXPECT_EQ(b->tag_ranges, a->tag_ranges);
    EXPECT_EQ(b->layout.lineCount(), a->layout.lineCount());
    EXPECT_EQ(b->width, a->width);
    EXPECT_EQ(lay(text(s).spans(kept)), b) << "the next frame finds the same layout";

    Element more = text(s).spans(kept);
    more.span(0, 2, StyleRef().italic(), 99);
    std::size_t n = 0;
    for (const TextSpan* sp = more.node()->spans; sp; sp = sp->next) ++n;
    EXPECT_EQ(n, given.size() + 1);
    EXPECT_NE(lay(std::move(more)), b);
    n = 0;
    for (const TextSpan* sp = text(s).spans(kept).node()->spans; sp; sp = sp->next, ++n)
        EXPECT_NE(sp->tag, 99u);
    EXPECT_EQ(n, given.size());
    // Spans of a longer text are not read past this one's end.
    EXPECT_EQ(text("ж").spans(kept).node()->spans, nullptr);
}

namespace {

const TextBlock& laid_out(const std::string& s, float w) {
    tfw::testing::ensure_app();
    Node* root =
        tfw::testing::lay_out(div("root").col().items_start().child(text(s).text_size(15).id("t")), w, 200);
    return *tfw::testing::find_in(root, "t")->block;
}

}  // namespace

// Marks above U+2000 that the text's own font has (dashes, arrows, quotes; ™ is in the emoji font
// too) are no emoji, however many: none stands in, and the text is laid out as it reads.
TEST(TextEmoji, MarksTheTextFontHasAreNoEmoji) {
    for (const char* mark : {"—", "…", "→", "“", "№", "€", "™"}) {
        std::string many;
        for (int i = 0; i < 100; ++i) many += mark;
        const TextBlock& b = laid_out(many, 5000);
        EXPECT_TRUE(b.emoji_boxes.empty()) << mark;
        EXPECT_EQ(b.shown, QString::fromStdString(many)) << mark;
    }
}

// A text of many colour emoji does not lay each out through the emoji font: each stands in as
// spaces of its width, keeps its UTF-16 place, and is drawn as before, in colour.
TEST(TextEmoji, ManyEmojiStandInAtTheirWidthAndAreDrawn) {
    std::string few, many;
    for (int i = 0; i < 10; ++i) few += "😀";
    for (int i = 0; i < 200; ++i) many += i % 3 ? "😀" : i % 2 ? "👍🏽" : "x";
    const TextBlock& f = laid_out(few, 5000);
    EXPECT_TRUE(f.emoji_boxes.empty());
    const float one = f.width / 10;

    const TextBlock& m = laid_out(many, 5000);
    const QString src = QString::fromStdString(many);
    ASSERT_EQ(m.shown.size(), src.size());
    int emoji = 0, letters = 0;
    for (int i = 0; i < 200; ++i) (i % 3 ? emoji : i % 2 ? emoji : letters) += 1;
    ASSERT_EQ(static_cast<int>(m.emoji_boxes.size()), emoji);
    for (const auto& box : m.emoji_boxes) {
        EXPECT_EQ(src.mid(box.pos, box.emoji.size()), box.emoji);
        EXPECT_NE(m.shown[box.pos], src[box.pos]);
    }
    EXPECT_EQ(m.emoji_boxes[2].emoji, QString::fromUtf8("👍🏽"));  // a skin tone stays with its emoji
    const float x_w = static_cast<float>(QFontMetricsF(make_font([] {
                                             Style s;
                                             s.font_size = 15;
                                             return s;
                                         }()))
                                             .horizontalAdvance(u'x'));
    // Widths go in 1/64 px steps per character.
    EXPECT_NEAR((m.width - letters * x_w) / emoji, one, 0.05f);

    // Wrapped, the emoji break between each other and never inside one.
    const TextBlock& w = laid_out(many, 300);
    EXPECT_GT(w.layout.lineCount(), 5);
    for (int i = 0; i < w.layout.lineCount(); ++i) {
        const QTextLine l = w.layout.lineAt(i);
        EXPECT_LE(l.naturalTextWidth(), 300 + one);
        for (const auto& box : w.emoji_boxes)
            EXPECT_FALSE(box.pos < l.textStart() && l.textStart() < box.pos + box.emoji.size()) << i;
    }

    QImage img(400, 40, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    QPainter p(&img);
    draw_emoji_boxes(p, m, QPointF(0, 0), 0, 1, 1);
    p.end();
    int coloured = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            coloured += std::abs(c.red() - c.blue()) > 60;
        }
    EXPECT_GT(coloured, 200);
}

// Joined emoji (a family, professions, a flag, keycaps, skin tones, symbols asked for in colour) are
// each drawn as one glyph inside its cell, in the emoji font (the picker's grid, a reaction) and in
// a text font (a message), never as their parts side by side.
TEST(TextEmoji, AJoinedEmojiIsOneGlyphInsideItsCell) {
    tfw::testing::ensure_app();
    const std::vector<std::string> joined = {"👨‍👩‍👧",
                                             "👩‍💻",
                                             "👨‍⚕️",
                                             "🧑‍🚒",
                                             "🇷🇺",
                                             "1️⃣",
                                             "#️⃣",
                                             "👍🏽",
                                             "✌🏽",
                                             "🏳️‍🌈",
                                             "❤️",
                                             "❤️‍🔥",
                                             "©️",
                                             "☝🏿"};
    constexpr float kCell = 46, kGap = 40;
    for (const auto& [family, px] : {std::pair{"Segoe UI Emoji", 25.f}, {"Segoe UI", 15.f}}) {
        SCOPED_TRACE(family);
        tfw::testing::TestWindows windows;
        auto w = windows.open(
            [&](Window&) {
                Element row = div("root").row().size_full().items_center().gap(kGap).padding(0, kGap).bg(
                    hsla_from_packed(0x000000, 1));
                for (std::size_t i = 0; i < joined.size(); ++i)
                    row.child(div(idf("cell-", i))
                                  .size(kCell)
                                  .fixed()
                                  .center()
                                  .child(text(arena_text(joined[i]))
                                             .font(family)
                                             .text_size(px)
                                             .color(hsla_from_packed(0xFFFFFF, 1))));
                return row;
            },
            {.bounds = QRect(10, 10, int(joined.size() * (kCell + kGap) + kGap), 100)});
        const QImage img = tfw::testing::render(*w);
        for (std::size_t i = 0; i < joined.size(); ++i) {
            SCOPED_TRACE(joined[i]);
            const QRect cell = tfw::testing::bounds(*w, idf("cell-", i)).toAlignedRect();
            // The ink between the middles of the gaps on either side of the cell.
            QRect ink;
            for (int y = 0; y < img.height(); ++y)
                for (int x = std::max(0, cell.left() - int(kGap / 2));
                     x < std::min(img.width(), cell.right() + int(kGap / 2)); ++x)
                    if ((img.pixel(x, y) & 0xFFFFFF) != 0) ink |= QRect(x, y, 1, 1);
            ASSERT_FALSE(ink.isEmpty()) << "nothing drawn";
            EXPECT_TRUE(cell.contains(ink)) << "drawn at " << ink.x() << ".." << ink.right()
                                            << " beside its cell " << cell.x() << ".." << cell.right();
            EXPECT_LE(ink.width(), px * 1.35f) << "drawn as parts side by side";
        }
    }
}

namespace {

// The platform activates a shown window when it gets to it, with a frame of its own: emoji that
// come in once that is over have every later frame one their pictures asked for.
bool wait_until_active(Window& w) {
    QElapsedTimer t;
    t.start();
    while ((!w.is_active() || w.frame_waiting()) && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return w.is_active();
}

// A frame's own paint leaves the pictures it lacks out and asks for them; their arrival paints
// again. The maker may finish within the loop turn that painted, so the paints count from the frame.
// The pictures may come in more than one delivery, each with a paint of its own: the wait ends at a
// paint that lacked none.
void wait_for_pictures(Window& w, std::uint64_t painted_before_the_frame) {
    QElapsedTimer t;
    t.start();
    while ((emoji_pictures_pending() > 0 || w.emoji_left_out() ||
            w.frames_painted() < painted_before_the_frame + 2) &&
           t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace


// A text with a few emoji that Qt shapes itself (a crown in a role's badge) keeps the shaping its
// layout made: what asks its glyphs' places later (its first paint, a hit test) reads no picture
// from the font again for that.
TEST(TextEmoji, AFewEmojiQtShapesAreShapedForTheLayoutAndNotAgainAfterIt) {
    tfw::testing::ensure_app();
    Arena arena;
    ArenaScope scope(arena);
    // A text and a size no other test lays out.
    const int before = testing_png::ui_reads();
    Node* laid = tfw::testing::lay_out(
        div().w(300).h(60).child(text("👑 владелец сервера").font("Segoe UI").text_size(19)), 300, 60);
    ASSERT_GT(testing_png::ui_reads(), before) << "the layout reads the emoji's picture from the font";
    const TextBlock* b = laid->first ? laid->first->block : nullptr;
    ASSERT_TRUE(b && b->emoji_boxes.empty());
    const int reads = testing_png::ui_reads();
    for (int at = 0; at <= 4; ++at) (void)b->layout.lineAt(0).cursorToX(at);
    EXPECT_EQ(testing_png::ui_reads(), reads);
}

// A text in the emoji font stands in the same way, at the width the font gives it, and is drawn from
// pictures: a window's own paint leaves out those not made yet and paints again by itself once a
// thread of their own has made them, with no new frame; a picture of the window makes them at once.
// A test program that ends while the picture thread is at work ends cleanly: the thread stops
// before Qt's painting statics go. Run again as a child of itself, the test asks for many pictures
// and ends at once; its parent runs it a few times, since an end that comes between two pictures
// shows nothing.
TEST(TextEmoji, AProgramThatEndsWhilePicturesAreDrawnEndsCleanly) {
    constexpr const char* kChild = "TFW_EMOJI_END_CHILD";
    if (std::getenv(kChild)) {
        tfw::testing::ensure_app();
        for (int size = 160; size < 256; size += 16)
            for (char32_t c = 0x1F600; c < 0x1F650; ++c)
                (void)emoji_picture(QString::fromUcs4(&c, 1), size, 1.0, false);
        return;
    }
    std::string filter = "--gtest_filter=TextEmoji.AProgramThatEndsWhilePicturesAreDrawnEndsCleanly";
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back(std::string(kChild) + "=1");
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (int run = 0; run < 24; ++run) {
        std::string error;
        const pid_t child =
            testing_children::spawn_tied({self, filter}, {.err = STDERR_FILENO}, &env_text, &error);
        ASSERT_GT(child, 0) << error;
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "run " << run << " ended " << (WIFSIGNALED(status) ? "by signal " : "with ")
            << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    }
}

TEST(TextEmoji, TextsInTheEmojiFontAreDrawnFromPicturesMadeAside) {
    tfw::testing::ensure_app();
    const std::string grinning = "🦩🦚", alone = "🪼";
    Style s;
    s.font_family = "Segoe UI Emoji";
    const int px = testing_emoji::unmade_px(27);  // emoji no other test draws
    s.font_size = static_cast<float>(px);
    QTextLayout shaped(QString::fromStdString(grinning), make_font(s));
    shaped.beginLayout();
    QTextLine line = shaped.createLine();
    line.setLineWidth(1e4);
    shaped.endLayout();
    Node* root = tfw::testing::lay_out(
        div("root").col().items_start().child(text(grinning).font("Segoe UI Emoji").text_size(px).id("t")),
        400, 100);
    const TextBlock& b = *tfw::testing::find_in(root, "t")->block;
    ASSERT_EQ(b.emoji_boxes.size(), 2u);
    EXPECT_NEAR(b.width, line.naturalTextWidth(), 1.0);
    EXPECT_EQ(b.utf8, grinning);

    auto coloured = [](const QImage& img) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                n += std::abs(c.red() - c.blue()) > 60 || std::abs(c.green() - c.blue()) > 60;
            }
        return n;
    };
    tfw::testing::TestWindows windows;
    bool with_emoji = false;
    auto w = windows.open(
        [&](Window&) {
            Element root = div("root").size_full().bg(hsla_from_packed(0x000000, 1));
            if (with_emoji) root.child(text(alone).font("Segoe UI Emoji").text_size(px).id("e"));
            return root;
        },
        {.bounds = QRect(10, 10, 200, 80), .focus = false});
    ASSERT_TRUE(wait_until_active(*w));
    with_emoji = true;
    const std::uint64_t before = w->frames_painted();
    w->run_frame();
    const std::uint64_t built = w->frames_built();
    wait_for_pictures(*w, before);
    EXPECT_EQ(emoji_pictures_pending(), 0u);
    EXPECT_GE(w->frames_painted(), before + 2);
    EXPECT_EQ(w->frames_built(), built);
    EXPECT_GT(coloured(w->widget()->grab().toImage()), 100);

    // A picture of the window does not wait: it makes what it lacks.
    auto pic = windows.open(
        [&](Window&) {
            return div("root")
                .size_full()
                .bg(hsla_from_packed(0x000000, 1))
                .child(text("🪸").font("Segoe UI Emoji").text_size(px).id("e"));
        },
        {.bounds = QRect(10, 10, 200, 80), .show = false});
    EXPECT_GT(coloured(pic->render(1)), 100);
    EXPECT_EQ(emoji_pictures_pending(), 0u);
}

// A text in the emoji font of emoji alone is painted from its pictures without drawing its
// stand-ins: those draw no pixel, so the picture is the one a draw of them gives. A letter, a space,
// a line across the text or a text font keep the text's draw.
TEST(TextEmoji, StandInsAloneDrawNothingOverTheirPictures) {
    tfw::testing::ensure_app();
    tfw::testing::TestWindows windows;
    const struct {
        const char* text;
        const char* font;
        bool underline;
        bool pictures_only;
    } cases[] = {
        {"🍓", "Segoe UI Emoji", false, true},
        {"🧑‍🚀", "Segoe UI Emoji", false, true},
        {"🇯🇵", "Segoe UI Emoji", false, true},
        {"2️⃣", "Segoe UI Emoji", false, true},
        {"🤙🏾🤙🏾🦬", "Segoe UI Emoji", false, true},
        {"b🍓", "Segoe UI Emoji", false, false},
        {"🍓 🍓", "Segoe UI Emoji", false, false},
        {"🍓", "Segoe UI Emoji", true, false},
        // In a text font the stand-ins' draw is kept: there it is what lays them out on the pixels.
        {"🦬🦬🦬🦬🦬🦬🦬🦬🦬🦬🦬🦬🦬🦬🦬🦬🦬🦬🦬🦬🦬🦬🦬🦬🦬🦬🦬🦬🦬🦬", "Segoe UI", false, false},
    };
    for (const auto& c : cases) {
        auto w = windows.open(
            [&](Window&) {
                Element t = text(c.text).font(c.font).text_size(31).id("t");
                if (c.underline) t.underline();
                return div("root").size_full().bg(hsla_from_packed(0x202020, 1)).child(std::move(t));
            },
            {.bounds = QRect(10, 10, 900, 60), .show = false});
        QImage painted = w->render(1);
        const Node* n = w->find("t");
        ASSERT_TRUE(n && n->block) << c.text;
        EXPECT_EQ(n->block->pictures_only, c.pictures_only) << c.text;
        if (!c.pictures_only) continue;
        QImage drawn = painted.copy();
        QPainter p(&drawn);
        p.setPen(Qt::white);
        n->block->layout.draw(&p, QPointF(n->x, n->y));
        p.end();
        EXPECT_TRUE(drawn == painted) << c.text;
        int coloured = 0;
        for (int y = 0; y < painted.height(); ++y)
            for (int x = 0; x < painted.width(); ++x) {
                const QColor px = painted.pixelColor(x, y);
                coloured += std::abs(px.red() - px.blue()) > 60 || std::abs(px.green() - px.blue()) > 60;
            }
        EXPECT_GT(coloured, 50) << c.text << ": its pictures are drawn";
    }
}

// An emoji the font maps alone, or one laid out once already at another size, is drawn from its
// glyph without a layout: its picture is the one the laid-out text gives, pixel for pixel, at every
// size and scale (lone, with a presentation selector, joined, flag, keycap, toned, and a sequence
// newer than the font that stands as its first emoji).
TEST(TextEmoji, PicturesDrawnFromAKnownGlyphAreTheLaidOutPictures) {
    tfw::testing::ensure_app();
    const std::vector<QString> table = {u"😀"_qs,           u"✈️"_qs,      u"❤️"_qs,
                                        u"👩‍💻"_qs, u"🇷🇺"_qs,          u"#️⃣"_qs,
                                        u"👍🏽"_qs,    u"🐦‍🔥"_qs, u"🏳️‍🌈"_qs};
    auto laid_out = [](const QString& emoji, int px, qreal dpr) {
        QFont font(QStringLiteral("Noto Color Emoji"));
        font.setPixelSize(px);
        font.setHintingPreference(QFont::PreferNoHinting);
        font.setStyleStrategy(QFont::NoFontMerging);
        QTextLayout tl(emoji, font);
        QTextLine line = lay_out_one_line(tl);
        if (const auto runs = tl.glyphRuns(); runs.size() > 1 || runs[0].glyphIndexes().size() > 1) {
            const qsizetype joiner = emoji.indexOf(QChar(0x200D));
            tl.setText(emoji.left(joiner > 0 ? joiner : emoji[0].isHighSurrogate() ? 2 : 1));
            line = lay_out_one_line(tl);
        }
        EmojiPicture pic;
        pic.ascent = static_cast<float>(line.ascent());
        pic.image = QImage(static_cast<int>(std::ceil(line.naturalTextWidth() * dpr)) + 1,
                           static_cast<int>(std::ceil((line.ascent() + line.descent()) * dpr)) + 1,
                           QImage::Format_ARGB32_Premultiplied);
        pic.image.setDevicePixelRatio(dpr);
        pic.image.fill(Qt::transparent);
        QPainter ip(&pic.image);
        tl.draw(&ip, QPointF(0, 0));
        return pic;
    };
    // Each sequence is laid out once at a size of its own, and each size once with another emoji.
    for (const QString& e : table) ASSERT_NE(emoji_picture(e, 23, 1, true), nullptr);
    for (int px : {22, 30, 48})
        for (qreal dpr : {1.0, 1.25}) ASSERT_NE(emoji_picture(u"🙂"_qs, px, dpr, true), nullptr);
    for (int px : {22, 30, 48})
        for (qreal dpr : {1.0, 1.25})
            for (const QString& e : table) {
                SCOPED_TRACE(QStringLiteral("%1 at %2 x %3").arg(e).arg(px).arg(dpr).toStdString());
                const EmojiPicture* got = emoji_picture(e, px, dpr, true);
                ASSERT_NE(got, nullptr);
                const EmojiPicture want = laid_out(e, px, dpr);
                EXPECT_EQ(got->ascent, want.ascent);
                ASSERT_EQ(got->image.size(), want.image.size());
                EXPECT_EQ(got->image.devicePixelRatio(), dpr);
                EXPECT_EQ(tfw::testing::differing_pixels(got->image, want.image), 0);
            }
}

// The emoji a window's paint left out come in a repaint of the texts that lacked them: the rest of
// the window, painted already, is not painted again.
TEST(TextEmoji, APicturesArrivalRepaintsOnlyTheTextsThatLackedIt) {
    tfw::testing::ensure_app();
    const int px = testing_emoji::unmade_px(23);  // emoji no other test draws
    tfw::testing::TestWindows windows;
    bool with_emoji = false;
    auto w = windows.open(
        [&](Window&) {
            Element root =
                div("root").size_full().col().gap(30).padding(10).bg(hsla_from_packed(0x000000, 1));
            root.child(text("Текст без эмодзи").id("plain"));
            if (with_emoji) {
                root.child(div().row().child(text("🦥").font("Segoe UI Emoji").text_size(px).id("a")));
                root.child(div().row().justify_end().child(
                    text("🦦").font("Segoe UI Emoji").text_size(px).id("b")));
            }
            return root;
        },
        {.bounds = QRect(10, 10, 400, 240), .focus = false});
    ASSERT_TRUE(wait_until_active(*w));
    with_emoji = true;
    const std::uint64_t before = w->frames_painted();
    w->run_frame();
    const std::uint64_t built = w->frames_built();
    (void)w->take_repaints();  // the frame's own
    wait_for_pictures(*w, before);
    ASSERT_EQ(emoji_pictures_pending(), 0u);
    ASSERT_GE(w->frames_painted(), before + 2);
    EXPECT_EQ(w->frames_built(), built);

    const QRegion arrival = w->take_repaints();
    const QRect a = tfw::testing::bounds(*w, "a").toAlignedRect(),
                b = tfw::testing::bounds(*w, "b").toAlignedRect();
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());
    EXPECT_TRUE(arrival.contains(a.center()));
    EXPECT_TRUE(arrival.contains(b.center()));
    EXPECT_TRUE((arrival - QRegion(a.adjusted(-8, -8, 8, 8)) - QRegion(b.adjusted(-8, -8, 8, 8))).isEmpty())
        << "repainted " << arrival.boundingRect().width() << " x " << arrival.boundingRect().height();
    EXPECT_FALSE(arrival.intersects(tfw::testing::bounds(*w, "plain").toAlignedRect()));
    // Both came into the window's own pixels, whichever was made first.
    auto* img = dynamic_cast<QImage*>(w->widget()->backingStore()->paintDevice());
    ASSERT_TRUE(img && !img->isNull());
    EXPECT_EQ(tfw::testing::differing_pixels(img->convertToFormat(QImage::Format_ARGB32_Premultiplied),
                                             tfw::testing::paint_whole(*w)),
              0);
}

// The rows a list builds beyond its view have their emoji asked for with the frame: a wheel step
// that brings them into view paints their pictures in its own paint, the pixels a whole paint gives,
// and no paint after it is asked for. Each row holds emoji of its own, at a size no other test draws.
TEST(TextEmoji, RowsScrolledIntoViewFromAListsOverdrawArePaintedWithTheirPictures) {
    tfw::testing::ensure_app();
    namespace tt = tfw::testing;
    VirtualList list;
    auto row_text = [](std::size_t i) {
        const char32_t animals[] = {char32_t(0x1F400 + 2 * i), char32_t(0x1F401 + 2 * i)};
        return QString::fromUcs4(animals, 2).toStdString();
    };
    tt::TestWindows windows;
    auto w = windows.open(
        [&](Window&) {
            return div("root").size_full().bg(hsla_from_packed(0x000000, 1)).child(
                virtual_list(
                    "list", list, 30, [](std::size_t i) { return uint64_t(i); },
                    [&](std::size_t i) {
                        return div().row().h(40).child(
                            text(row_text(i)).font("Segoe UI Emoji").text_size(29).id(idf("e-", i)));
                    },
                    40)
                    .size_full());
        },
        {.bounds = QRect(10, 10, 240, 200), .focus = false});
    ASSERT_TRUE(wait_until_active(*w));
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        // Whatever the last frame asked for is made and painted.
        QElapsedTimer t;
        t.start();
        while ((emoji_pictures_pending() > 0 || w->emoji_left_out()) && t.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_EQ(emoji_pictures_pending(), 0u);
        const std::size_t first = list.first_visible();
        tt::wheel(*w, "list", -120);
        const std::uint64_t painted = w->frames_painted();
        w->run_frame();
        for (int i = 0; i < 50 && w->frames_painted() == painted; ++i) QCoreApplication::processEvents();
        ASSERT_GT(list.first_visible(), first);
        EXPECT_FALSE(w->emoji_left_out());
        auto* img = dynamic_cast<QImage*>(w->widget()->backingStore()->paintDevice());
        ASSERT_TRUE(img && !img->isNull());
        EXPECT_EQ(tt::differing_pixels(img->convertToFormat(QImage::Format_ARGB32_Premultiplied),
                                       tt::paint_whole(*w)),
                  0);
    }
}

// The cache lets unused texts go once it holds many. A second window that has not built since
// still paints its tree from them: they stay until it has built again.
TEST(TextCacheEviction, TextsOfAWindowThatHasNotBuiltOutliveTheOtherWindowsFrames) {
    tfw::testing::ensure_app();
    tfw::testing::TestWindows windows;
    auto open = [&](Window::Build b) {
        return windows.open(std::move(b), {.bounds = QRect(10, 10, 300, 100), .show = false});
    };
    const std::string kept = "Текст второго окна, который оно рисует без новой сборки";
    auto still = open([&](Window&) { return div("root").size_full().child(text(kept).id("kept")); });
    const QImage before = tfw::testing::render(*still);
    int round = 0;
    auto busy = open([&](Window&) {
        Element root = div("root").col();
        for (int i = 0; i < 6000; ++i) root.child(text(std::to_string(round) + "-" + std::to_string(i)));
        return root;
    });
    for (round = 1; round <= 5; ++round) busy->run_frame();
    ASSERT_LT(text_cache().size(), 5u * 6000u) << "the busy window's old texts went";
    // Painted and hit-tested before it builds again, from the layout it made.
    const Node* n = still->find("kept");
    ASSERT_TRUE(n && n->block);
    EXPECT_EQ(n->block->utf8, kept);
    EXPECT_EQ(n->block->shown, QString::fromStdString(kept));
    EXPECT_TRUE(tfw::testing::render(*still) == before) << "the same picture as before";
    still->run_frame();
    EXPECT_EQ(tfw::testing::text_of(*still, "kept"), kept);
}

namespace {

std::unique_ptr<Window> offscreen_window(tfw::testing::TestWindows& windows, Window::Build build) {
    return windows.open(std::move(build), {.bounds = QRect(10, 10, 400, 300), .show = false});
}

struct ByteBudget {
    std::size_t before = text_cache().byte_budget();
    explicit ByteBudget(std::size_t bytes) { text_cache().set_byte_budget(bytes); }
    ~ByteBudget() { text_cache().set_byte_budget(before); }
};

}  // namespace

// Long texts shown one after the other: the cache holds about its byte budget, however few entries
// that is, and keeps what the frame shows.
TEST(TextCacheEviction, LongTextsAreBoundedByBytesNotByCount) {
    tfw::testing::ensure_app();
    text_cache().clear();
    ByteBudget budget(4u << 20);
    tfw::testing::TestWindows windows;
    int round = 0;
    std::size_t most = 0, one = 0;
    auto w = offscreen_window(windows, [&](Window&) {
        std::string long_text(20000, 'a' + round % 26);
        for (std::size_t i = 0; i < long_text.size(); i += 7) long_text[i] = ' ';
        return div("root").col().child(text(long_text + std::to_string(round)).id("long"));
    });
    for (round = 1; round <= 40; ++round) {
        w->notify();
        w->run_frame();
        if (round == 1) one = text_cache().bytes();
        most = std::max(most, text_cache().bytes());
    }
    EXPECT_GT(one, 20000u * 10) << "a long text counts by its length";
    EXPECT_LT(text_cache().size(), 40u);
    EXPECT_LE(most, (4u << 20) + 2 * one) << "one frame past the budget at most";
    // The text on screen is still the one laid out.
    const Node* n = w->find("long");
    ASSERT_TRUE(n && n->block);
    EXPECT_TRUE(n->block->utf8.ends_with("40"));
}

// The layouts of an id family (a message's texts) go when it is forgotten; the tree already painted
// keeps its blocks until the window builds again, and the next frame lays the texts out anew.
TEST(TextCacheEviction, AForgottenFamilysLayoutsGoAtOnce) {
    tfw::testing::ensure_app();
    text_cache().clear();
    tfw::testing::TestWindows windows;
    const std::string mine(5000, 'm'), code = "int x = 1;", other = "чужой текст";
    auto w = offscreen_window(windows, [&](Window&) {
        return div("root")
            .col()
            .child(text(mine).id("msg-7-0"))
            .child(text(code).id("msg-7-1"))
            .child(text(other).id("msg-17-0"))
            .child(text("без номера").id("plain"));
    });
    const std::size_t size = text_cache().size(), bytes = text_cache().bytes();
    const QImage before = tfw::testing::render(*w);
    text_cache().forget_family("msg-7");
    const std::size_t gone = size - text_cache().size();  // a text may have been laid out at two widths
    EXPECT_GE(gone, 2u);
    EXPECT_LT(text_cache().bytes(), bytes - 5000 * 10);
    for (const char* none : {"", "msg", "msg-1", "plain", "msg-7-0"}) text_cache().forget_family(none);
    EXPECT_EQ(text_cache().size(), size - gone) << "only that family's texts";
    EXPECT_TRUE(tfw::testing::render(*w) == before) << "painted from the blocks it laid out";
    const auto misses = text_cache().misses();
    w->notify();
    w->run_frame();
    EXPECT_EQ(text_cache().misses(), misses + gone) << "only the forgotten texts are laid out again";
    EXPECT_EQ(text_cache().size(), size);
    EXPECT_EQ(tfw::testing::text_of(*w, "msg-7-0"), mine);
}

// A font refresh lays every text out anew in the next frame, once for all windows, and the frames
// after it shape nothing again.
TEST(TextCacheEviction, AFontRefreshLaysEveryTextOutAnewOnce) {
    tfw::testing::ensure_app();
    text_cache().clear();
    tfw::testing::TestWindows windows;
    auto build = [](Window&) {
        return div("root").col().child(text("первый").id("one")).child(text("second line").id("two"));
    };
    auto a = offscreen_window(windows, build);
    auto b = offscreen_window(windows, build);
    auto frame = [&](Window& w) {
        w.notify();
        w.run_frame();
    };
    const Node* shown = a->find("one");
    ASSERT_TRUE(shown && shown->block);
    const TextBlock* old_block = shown->block;
    const std::size_t size = text_cache().size();
    auto misses = text_cache().misses();
    frame(*a);
    EXPECT_EQ(text_cache().misses(), misses) << "a steady frame shapes nothing";
    Kit::instance().refresh_fonts();
    frame(*a);
    EXPECT_EQ(text_cache().misses(), misses + size) << "every kept layout was dropped";
    const Node* again = a->find("one");
    ASSERT_TRUE(again && again->block);
    EXPECT_NE(again->block, old_block) << "the text shows a fresh layout";
    misses = text_cache().misses();
    frame(*b);
    frame(*a);
    EXPECT_EQ(text_cache().misses(), misses) << "the other window and later frames reuse them";
    EXPECT_EQ(tfw::testing::text_of(*b, "two"), "second line");
}

// A closed part's texts leave with the frame that no longer shows them, but for a few long
// paragraphs within a small budget: opened again, it shapes its many short texts anew and not
// those paragraphs. A flood of paragraphs (or a huge one) does not stay.
TEST(TextCacheEviction, AClosedPartKeepsOnlyAFewLongParagraphs) {
    tfw::testing::ensure_app();
    text_cache().clear();
    tfw::testing::TestWindows windows;
    const std::string hint =
        "Передача открывается, когда сигнал выше порога; короткий хвост сохраняет "
        "окончания слов.";
    struct Case {
        const char* name;
        int paragraphs;
        std::size_t length;  // of each paragraph, in letters
        int stay_least, stay_most;
    };
    for (const Case c : {Case{"a page's hints", 6, 0, 6, 6}, Case{"a flood of paragraphs", 400, 0, 1, 100},
                         Case{"one huge paragraph", 1, 30000, 0, 0}}) {
        SCOPED_TRACE(c.name);
        bool open = true;
        auto w = offscreen_window(windows, [&](Window&) {
            Element root = div("root").col().child(text("всегда").id("base"));
            if (!open) return root;
            Element part = div("part").col().w(300);
            for (int i = 0; i < 300; ++i)
                part.child(text(std::to_string(i)).id(arena_text("cell-" + std::to_string(i))));
            for (int i = 0; i < c.paragraphs; ++i)
                part.child(text(c.length ? std::string(c.length, 'x') : hint + " " + std::to_string(i))
                               .id(arena_text("hint-" + std::to_string(i))));
            return root.child(std::move(part));
        });
        open = false;  // what the window holds without the part
        text_cache().clear();
        w->notify();
        w->run_frame();
        const std::size_t closed_size = text_cache().size(), closed_bytes = text_cache().bytes();
        open = true;
        w->notify();
        w->run_frame();
        open = false;
        text_cache().drop_unused_after_layout();
        w->notify();
        w->run_frame();
        const std::size_t kept = text_cache().size() - closed_size;
        EXPECT_LE(text_cache().bytes(), closed_bytes + (256u << 10)) << "within a small budget";
        EXPECT_GE(kept, std::size_t(c.stay_least));
        EXPECT_LE(kept, std::size_t(c.stay_most)) << "no short text stays";
        // Opened again, only what went is shaped anew, and it shows what it showed.
        const auto misses = text_cache().misses();
        open = true;
        w->notify();
        w->run_frame();
        EXPECT_LE(text_cache().misses() - misses, 300u + c.paragraphs - kept);
        EXPECT_EQ(tfw::testing::text_of(*w, "hint-0"), c.length ? std::string(c.length, 'x') : hint + " 0");
        text_cache().clear();
    }
}

// A closed page or dialog of a few dozen texts keeps them all, its labels too: opened again, it
// shapes nothing. Two pages closed one after the other both stay; a grid closed after them still
// takes its own short texts with it and leaves theirs, and so does a list's grid closed at its first
// rows, fewer texts than a page may hold.
TEST(TextCacheEviction, AClosedPageKeepsItsLabelsAndAGridDoesNot) {
    tfw::testing::ensure_app();
    text_cache().clear();
    tfw::testing::TestWindows windows;
    enum Part { None, PageA, PageB, Grid, ListGrid } open = None;
    VirtualList rows;
    constexpr std::size_t kRowCells = 8;
    auto w = offscreen_window(windows, [&](Window&) {
        Element root = div("root").col().child(text("всегда").id("base"));
        const auto page = [](const char* name) {
            Element part = div(name).col().w(300);
            for (int i = 0; i < 40; ++i)
                part.child(text(std::string(name) + " " + std::to_string(i))
                               .id(arena_text(std::string(name) + "-label-" + std::to_string(i))));
            part.child(text(std::string(name) + ": подсказка под переключателем, длиннее двадцати букв"));
            return part;
        };
        if (open == PageA) root.child(page("a"));
        if (open == PageB) root.child(page("b"));
        if (open == Grid) {
            Element grid = div("grid").row().wrap().w(300);
            for (int i = 0; i < 300; ++i)
                grid.child(text(std::to_string(i)).id(arena_text("cell-" + std::to_string(i))));
            root.child(std::move(grid));
        }
        if (open == ListGrid)
            root.child(virtual_list(
                           "rows", rows, 100, [](std::size_t i) { return uint64_t(i); },
                           [](std::size_t i) {
                               Element row = div().row().h(30);
                               for (std::size_t c = 0; c < kRowCells; ++c)
                                   row.child(text(arena_text(std::to_string(1000 + i * kRowCells + c)))
                                                 .id(idf("lc-", i * kRowCells + c)));
                               return row;
                           },
                           30)
                           .w(300)
                           .h(150));
        return root;
    });
    const auto show = [&](Part p) {
        open = p;
        w->notify();
        w->run_frame();
    };
    const auto close = [&] {
        open = None;
        text_cache().drop_unused_after_layout();
        w->notify();
        w->run_frame();
    };
    show(None);
    const std::size_t bare = text_cache().size();
    show(PageA);
    close();
    show(PageB);
    close();
    EXPECT_EQ(text_cache().size(), bare + 82) << "both pages' texts stay";
    show(Grid);
    close();
    EXPECT_EQ(text_cache().size(), bare + 82) << "the grid's cells go, the pages' texts stay";
    for (const Part p : {PageA, PageB}) {
        const auto misses = text_cache().misses();
        show(p);
        EXPECT_EQ(text_cache().misses(), misses) << "opened again, a page shapes nothing";
        EXPECT_EQ(tfw::testing::text_of(*w, p == PageA ? "a-label-7" : "b-label-7"),
                  p == PageA ? "a 7" : "b 7");
        close();
    }
    const auto misses = text_cache().misses();
    show(Grid);
    EXPECT_EQ(text_cache().misses(), misses + 300) << "the grid is shaped anew";
    close();

    show(ListGrid);
    const std::size_t cells = text_cache().size() - (bare + 82);
    ASSERT_GT(cells, kRowCells * 3) << "the list builds its first rows";
    ASSERT_LT(cells, 160u) << "as few texts as a page";
    close();
    EXPECT_EQ(text_cache().size(), bare + 82) << "the list's cells go, the pages' texts stay";
    const auto list_misses = text_cache().misses();
    show(ListGrid);
    EXPECT_EQ(text_cache().misses(), list_misses + cells) << "the list is shaped anew";
    EXPECT_EQ(tfw::testing::text_of(*w, "lc-3"), "1003");
    text_cache().clear();
}

// A text in a box takes its unwrapped layout where that fits (a rounding's reach given) and starts
// its lines at the left, else the one wrapped at the box. A paragraph that plainly wraps is shaped
// once, at the box's width; where its lines leave the answer open (a hard break, a text a pixel or
// so wider than its box) the unwrapped layout decides, as it always did.
TEST(TextFit, EachTextTakesTheLayoutItsBoxGivesAndAPlainParagraphIsShapedOnce) {
    tfw::testing::ensure_app();
    const std::string paragraph =
        "Передача открывается, когда сигнал микрофона громче порога, и закрывается после короткой "
        "паузы. Сохраняется только на этом ПК; в звонке переключение происходит сразу, без переподключения.";
    std::string thin;  // narrow letters: long by count, short on screen
    for (int i = 0; i < 59; ++i) thin += i % 6 == 5 ? ' ' : 'i';
    // How wide the thin text lies unwrapped.
    float thin_w = 0;
    {
        text_cache().clear();
        tfw::testing::TestWindows windows;
        auto w = offscreen_window(windows, [&](Window&) {
            return div("root").row().items_start().child(text(thin).id("t").text_size(14));
        });
        const Node* n = w->find("t");
        ASSERT_TRUE(n && n->block);
        thin_w = n->block->width;
    }
    ASSERT_GT(thin_w, 100.f);
    struct Case {
        const char* what;
        std::string text;
        float box;    // the box's width
        bool in_row;  // an item of a row that width, sized by its text; else stretched in a column
        Align align;
        int clamp;  // lines it keeps, 0: all
        bool wraps;
        std::uint64_t shaped;
    };
    const Case cases[] = {
        {"a short label", "Порог", 300, false, Align::Start, 0, false, 1},
        {"a paragraph", paragraph, 300, false, Align::Start, 0, true, 1},
        // Cut at its last line with an ellipsis: the lines before it show the paragraph wider.
        {"a paragraph kept to three lines", paragraph, 300, false, Align::Start, 3, true, 1},
        {"a two-line text that may take three", "Передача открывается, когда сигнал микрофона громче порога.",
         300, false, Align::Start, 3, true, 1},
        // One whole line before the cut one proves nothing: the unwrapped layout decides.
        {"a paragraph kept to two lines", paragraph, 300, false, Align::Start, 2, true, 2},
        // Its row asks its width with no bound first: shaped unwrapped too, as before.
        {"a paragraph in a row", paragraph, 300, true, Align::Start, 0, true, 3},
        {"a centred paragraph", paragraph, 300, false, Align::Center, 0, true, 1},
        {"a paragraph after a hard break", "Порог\n" + paragraph, 300, false, Align::Start, 0, true, 2},
        {"a thin text within a rounding of its box", thin, thin_w - 0.03f, false, Align::Start, 0, false, 2},
        {"a thin text a pixel wider than its box", thin, thin_w - 1.5f, false, Align::Start, 0, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        text_cache().clear();
        tfw::testing::TestWindows windows;
        const auto misses = text_cache().misses();
        auto w = offscreen_window(windows, [&](Window&) {
            Element t = text(c.text).id("t").text_size(14).text_align(c.align);
            if (c.clamp > 0) t.line_clamp(c.clamp);
            return div("root").col().items_start().child(c.in_row ? div().row().w(c.box).child(std::move(t))
                                                                  : div().col().w(c.box).child(std::move(t)));
        });
        EXPECT_EQ(text_cache().misses() - misses, c.shaped);
        const Node* n = w->find("t");
        ASSERT_TRUE(n && n->block);
        const float cw = n->rect().width();
        const TextBlock& unwrapped = text_cache().get(*n, *n->cs, -1);
        const TextBlock& at_box = text_cache().get(*n, *n->cs, cw);
        const bool wrap = unwrapped.width > cw + 0.05f || c.align != Align::Start;
        EXPECT_EQ(n->block, wrap ? &at_box : &unwrapped);
        EXPECT_EQ(n->block->layout.lineCount() > 1, c.wraps);
        EXPECT_LE(cw, c.box);
    }
}
