// Frame costs of the element layer at 1280x800: a 5,000-element tree of panels and text rows
// (build, layout, paint), the same tree's whole frame in a window handed to the display, a mouse
// move over that tree in a window whose move handler changes nothing, a scroll frame of a
// 100,000-row virtual list, and the same content as a Qt Widgets tree for comparison: made once
// and painted again (the fair comparison, in a picture and in a shown window), and rebuilt for
// every frame. Prints p50/p95 per phase in milliseconds. With a display set the windows are shown
// on the X server and a frame ends once the server has its picture.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "tfw/element.h"
#include "tfw/layout.h"
#include "tfw/paint.h"
#include "tfw/state.h"
#include "tfw/testing/harness.h"
#include "tfw/text.h"
#include "tfw/virtual_list.h"
#include "tfw/window.h"

#include "frame_present.h"

using namespace tfw;

namespace {

constexpr int kW = 1280, kH = 800;
constexpr int kChannels = 60, kMessages = 600, kMembers = 300;  // 5,000 elements in all

Hsla rgb(uint32_t c, float a = 1) {
    return hsla_from_packed(c, a);
}

Element channel_row(int i) {
    return div(idf("ch-", i))
        .row()
        .items_center()
        .gap(6)
        .h(28)
        .padding(0, 8)
        .radius(4)
        .hover(StyleRef().bg(rgb(0xFFFFFF, 0.05f)))
        .child(div().size(14).bg(rgb(0x9B8D94)).radius(3))
        .child(text(idf("channel-", i)).text_size(13).ellipsis().color(rgb(0xD8CCD1)));
}

constexpr const char* kCode = "for (int i = 0; i < n; ++i)\n    sum += v[i];";

Element message_row(int i) {
    return div(idf("msg-", i))
        .row()
        .gap(10)
        .padding(4, 16)
        .group("msg")
        .no_shrink()
        .child(div().size(36).radius(18).bg(rgb(0x241536)))
        .child(div()
                   .col()
                   .gap(2)
                   .grow()
                   .min_w(0)
                   .child(div()
                              .row()
                              .gap(8)
                              .items_baseline()
                              .child(text(idf("user", i % 37)).weight(600).text_size(14))
                              .child(text("12:34").font("Consolas").text_size(11).color(rgb(0xA3949B))))
                   .child(text(i % 3 ? "A short message about the build."
                                     : "A longer message that wraps onto a second "
                                       "line of the chat pane when it is narrow "
                                       "enough, with a few more words.")
                              .text_size(14))
                   .child_if(i % 10 == 0, [] {
                       return text(kCode)
                           .font("Consolas")
                           .text_size(13)
                           .line_height(19)
                           .cells()
                           .padding(8, 10)
                           .bg(rgb(0, 0.25f));
                   }));
}

Element member_row(int i) {
    return div(idf("mem-", i))
        .row()
        .gap(8)
        .items_center()
        .h(32)
        .padding(0, 8)
        .child(div().size(24).radius(12).bg(rgb(0x34D399)))
        .child(text(idf("member ", i)).text_size(13));
}

Element tree(VirtualList* list, std::size_t rows) {
    Element side = div("side").col().w(240).bg(rgb(0x0E080B)).padding(8).gap(2).overflow_hidden();
    for (int i = 0; i < kChannels; ++i) side.child(channel_row(i));
    Element chat;
    if (list) {
        chat = virtual_list(
            "chat-list", *list, rows, [](std::size_t i) { return uint64_t(i + 1); },
            [](std::size_t i) { return message_row(static_cast<int>(i)); });
        chat.grow();
    } else {
        chat = div("chat").col().flex1().scroll_y();
        for (int i = 0; i < kMessages; ++i) chat.child(message_row(i));
    }
    Element members = div("members").col().w(240).bg(rgb(0x110B0E)).padding(8).overflow_hidden();
    for (int i = 0; i < kMembers; ++i) members.child(member_row(i));
    return div("root")
        .col()
        .size_full()
        .bg(rgb(0x0D080B))
        .color(rgb(0xF3E9EC))
        .child(div("title").row().h(32).bg(rgb(0x080507)))
        .child(div("body")
                   .row()
                   .flex1()
                   .min_h(0)
                   .child(side)
                   .child(div("main").col().flex1().min_w(0).child(chat))
                   .child(members));
}

std::size_t count(Node* n) {
    std::size_t c = 1;
    for (Node* k = n->first; k; k = k->next) c += count(k);
    return c;
}

struct Pipeline {
    Arena arena;
    StateStore state;
    ResolveEnv renv;
    QImage canvas{kW, kH, QImage::Format_ARGB32_Premultiplied};
    Node* root = nullptr;
    std::size_t elements = 0;

    void build(VirtualList* list = nullptr, std::size_t rows = 0) {
        arena.reset();
        ArenaScope s(arena);
        root = tree(list, rows).node();
    }
    void layout() {
        ArenaScope s(arena);
        renv.root = Style{};
        renv.root.font_family = "Segoe UI";
        renv.seq = 0;
        resolve_tree(root, nullptr, 0, renv);
        LayoutEnv env;
        env.state = &state;
        env.text = &text_cache();
        env.resolve = &renv;
        layout_tree(root, kW, kH, env);
        text_cache().next_frame();
        elements = count(root);
    }
    void paint() {
        QPainter p(&canvas);
        PaintEnv env;
        paint_tree(p, root, QRectF(0, 0, kW, kH), env);
    }
};

struct Samples {
    std::vector<double> v;
    void add(double ms) { v.push_back(ms); }
    double pct(double q) {
        if (v.empty()) return 0;
        std::vector<double> s = v;
        std::sort(s.begin(), s.end());
        return s[std::min(s.size() - 1, static_cast<std::size_t>(q * (s.size() - 1) + 0.5))];
    }
};

double ms(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

void report(benchmark::State& st, const char* name, Samples& s) {
    st.counters[std::string(name) + "_p50_ms"] = s.pct(0.5);
    st.counters[std::string(name) + "_p95_ms"] = s.pct(0.95);
}

// The element tree's whole-frame p50s, in a picture and in a shown window, for the comparisons with
// the retained Qt tree.
double g_tree_frame_p50 = 0, g_tree_shown_p50 = 0;

void BM_ElementTree(benchmark::State& st) {
    bench::frame_app();
    Pipeline pl;
    pl.build();
    pl.layout();
    pl.paint();  // warm the text and picture caches: steady frames follow
    Samples b, l, p, all;
    for (auto _ : st) {
        QElapsedTimer t;
        t.start();
        pl.build();
        double tb = ms(t);
        pl.layout();
        double tl = ms(t) - tb;
        pl.paint();
        double tp = ms(t) - tb - tl;
        b.add(tb);
        l.add(tl);
        p.add(tp);
        all.add(tb + tl + tp);
    }
    report(st, "build", b);
    report(st, "layout", l);
    report(st, "paint", p);
    report(st, "frame", all);
    st.counters["elements"] = static_cast<double>(pl.elements);
    g_tree_frame_p50 = all.pct(0.5);
}
BENCHMARK(BM_ElementTree)->Unit(benchmark::kMillisecond)->Iterations(200);

// The tree's whole frame in a window: build, layout, paint into the window and hand it to the
// display (on the X server when there is one, else into a picture).
void BM_ElementTreeShown(benchmark::State& st) {
    bench::frame_app();
    WindowOptions o;
    o.bounds = QRect(0, 0, kW, kH);
    o.focus = false;
    o.show = bench::show_windows();
    Window w(o, [](Window&) { return tree(nullptr, 0); });
    QCoreApplication::processEvents();
    w.run_frame();
    bench::present(w);
    Samples all;
    for (auto _ : st) {
        QElapsedTimer t;
        t.start();
        w.run_frame();
        bench::present(w);
        all.add(ms(t));
    }
    report(st, "frame", all);
    st.counters["to_x_server"] = bench::on_x_server() ? 1 : 0;
    g_tree_shown_p50 = all.pct(0.5);
}
BENCHMARK(BM_ElementTreeShown)->Unit(benchmark::kMillisecond)->Iterations(200);

// Moves over the message pane of a shown window: each message has a move handler that changes
// nothing. `range(0)` 0: moves inside one message; 1: from one message to the next, so hover
// state changes and the hovered boxes are restyled and repainted (still no new frame).
void BM_MouseMove(benchmark::State& st) {
    bench::frame_app();
    VirtualClock clock;
    WindowOptions o;
    o.bounds = QRect(0, 0, kW, kH);
    o.clock = &clock;
    o.focus = false;
    (void)bench::show_windows();  // the real pointer away from the window
    Window w(o, [](Window&) {
        Element root = tree(nullptr, 0);
        for (int i = 0; i < kMessages; ++i)
            if (Node* m = find_by_id(root.node(), idf("msg-", i)))
                Element(m).on_mouse_move([](MouseEvent&) { return false; });
        return root;
    });
    QCoreApplication::processEvents();
    w.flush();
    Node* a = w.find("msg-1");
    Node* b = w.find("msg-2");
    QPointF pa = a->rect().center(), pb = b->rect().center();
    bool across = st.range(0) == 1;
    uint64_t built = w.frames_built();
    Samples all;
    int i = 0;
    for (auto _ : st) {
        QPointF p = across ? (i % 2 ? pb : pa) : pa + QPointF(i % 2 ? 3 : 0, 0);
        ++i;
        QElapsedTimer t;
        t.start();
        QMouseEvent ev(QEvent::MouseMove, p, w.widget()->mapToGlobal(p), Qt::NoButton, Qt::NoButton, {});
        QApplication::sendEvent(w.widget(), &ev);
        QCoreApplication::processEvents();  // runs the repaint of what changed
        bench::x_round_trip();
        all.add(ms(t));
    }
    report(st, "move", all);
    st.counters["rebuilds"] = static_cast<double>(w.frames_built() - built);
    st.counters["elements"] = static_cast<double>(count(w.root()));
}
BENCHMARK(BM_MouseMove)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_VirtualListScroll(benchmark::State& st) {
    bench::frame_app();
    Pipeline pl;
    VirtualList list(true);
    pl.build(&list, 100000);
    pl.layout();
    pl.paint();
    Samples all;
    std::size_t built = 0;
    for (auto _ : st) {
        list.scroll_by(-37);
        QElapsedTimer t;
        t.start();
        pl.build(&list, 100000);
        pl.layout();
        pl.paint();
        all.add(ms(t));
        built = list.rows_built();
    }
    report(st, "scroll_frame", all);
    st.counters["rows_built"] = static_cast<double>(built);
}
BENCHMARK(BM_VirtualListScroll)->Unit(benchmark::kMillisecond)->Iterations(300);

QWidget* label(const QString& s, QWidget* parent) {
    auto* l = new QLabel(s, parent);
    return l;
}

QWidget* widget_tree() {
    auto* root = new QWidget;
    root->resize(kW, kH);
    auto* col = new QVBoxLayout(root);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* title = new QWidget(root);
    title->setFixedHeight(32);
    col->addWidget(title);
    auto* body = new QWidget(root);
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    col->addWidget(body, 1);
    auto* side = new QWidget(body);
    side->setFixedWidth(240);
    auto* sl = new QVBoxLayout(side);
    sl->setSpacing(2);
    for (int i = 0; i < kChannels; ++i) {
        auto* r = new QWidget(side);
        auto* h = new QHBoxLayout(r);
        h->setContentsMargins(8, 0, 8, 0);
        auto* icon = new QWidget(r);
        icon->setFixedSize(14, 14);
        h->addWidget(icon);
        h->addWidget(label(QStringLiteral("channel-%1").arg(i), r));
        r->setFixedHeight(28);
        sl->addWidget(r);
    }
    row->addWidget(side);
    auto* chat = new QWidget(body);
    auto* cl = new QVBoxLayout(chat);
    for (int i = 0; i < kMessages; ++i) {
        auto* m = new QWidget(chat);
        auto* h = new QHBoxLayout(m);
        auto* av = new QWidget(m);
        av->setFixedSize(36, 36);
        h->addWidget(av);
        auto* c = new QWidget(m);
        auto* v = new QVBoxLayout(c);
        auto* head = new QWidget(c);
        auto* hh = new QHBoxLayout(head);
        hh->addWidget(label(QStringLiteral("user%1").arg(i % 37), head), 0, Qt::AlignBaseline);
        hh->addWidget(label(QStringLiteral("12:34"), head), 0, Qt::AlignBaseline);
        v->addWidget(head);
        if (i % 10 == 0) {
            auto* code = new QLabel(QString::fromUtf8(kCode), c);
            code->setFont(QFont(QStringLiteral("DejaVu Sans Mono"), 10));
            v->addWidget(code);
        }
        auto* body_label =
            new QLabel(i % 3 ? QStringLiteral("A short message about the build.")
                             : QStringLiteral("A longer message that wraps onto a second line of the chat "
                                              "pane when it is narrow enough, with a few more words."),
                       c);
        body_label->setWordWrap(true);
        v->addWidget(body_label);
        h->addWidget(c, 1);
        cl->addWidget(m);
    }
    row->addWidget(chat, 1);
    auto* members = new QWidget(body);
    members->setFixedWidth(240);
    auto* ml = new QVBoxLayout(members);
    for (int i = 0; i < kMembers; ++i) {
        auto* r = new QWidget(members);
        auto* h = new QHBoxLayout(r);
        auto* av = new QWidget(r);
        av->setFixedSize(24, 24);
        h->addWidget(av);
        h->addWidget(label(QStringLiteral("member %1").arg(i), r));
        r->setFixedHeight(32);
        ml->addWidget(r);
    }
    row->addWidget(members);
    return root;
}

// The Qt tree made and laid out once, then painted again for every frame: into a picture (beside
// the element tree's frame) and, shown, into its window and to the display.
void BM_QtWidgetsRetained(benchmark::State& st) {
    bench::frame_app();
    QImage canvas(kW, kH, QImage::Format_ARGB32_Premultiplied);
    QWidget* root = widget_tree();
    root->setAttribute(Qt::WA_DontShowOnScreen, !bench::show_windows());
    root->show();
    root->layout()->activate();
    QCoreApplication::processEvents();
    root->render(&canvas);
    Samples picture, shown;
    for (auto _ : st) {
        QElapsedTimer t;
        t.start();
        root->render(&canvas);
        picture.add(ms(t));
        t.restart();
        bench::present(root);
        shown.add(ms(t));
    }
    report(st, "render", picture);
    report(st, "shown", shown);
    st.counters["widgets"] = static_cast<double>(root->findChildren<QWidget*>().size()) + 1;
    st.counters["to_x_server"] = bench::on_x_server() ? 1 : 0;
    // Above 1: the element tree's whole frame (built, laid out and painted anew) costs that many
    // retained Qt repaints.
    if (picture.pct(0.5) > 0) st.counters["tree_frame_over_render"] = g_tree_frame_p50 / picture.pct(0.5);
    if (shown.pct(0.5) > 0) st.counters["tree_shown_over_shown"] = g_tree_shown_p50 / shown.pct(0.5);
    delete root;
}
BENCHMARK(BM_QtWidgetsRetained)->Unit(benchmark::kMillisecond)->Iterations(30);

// The Qt tree made, laid out and painted for every frame, as the element layer does: not what a
// Qt program does from frame to frame (that is the retained case above).
void BM_QtWidgetsTree(benchmark::State& st) {
    bench::frame_app();
    QImage canvas(kW, kH, QImage::Format_ARGB32_Premultiplied);
    Samples all;
    int widgets = 0;
    for (auto _ : st) {
        QElapsedTimer t;
        t.start();
        QWidget* root = widget_tree();
        root->setAttribute(Qt::WA_DontShowOnScreen);
        root->show();  // lays the tree out
        root->layout()->activate();
        root->render(&canvas);
        all.add(ms(t));
        widgets = static_cast<int>(root->findChildren<QWidget*>().size()) + 1;
        delete root;
    }
    report(st, "rebuild", all);
    st.counters["widgets"] = widgets;
}
BENCHMARK(BM_QtWidgetsTree)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
