// The least a step of a small animation can cost on this machine: a Qt program with a shown window
// whose UI thread wakes on a precise 30 Hz timer and does nothing else, then one that also puts a
// 22x8 box to the X server each time (a typing indicator's step), then one that also writes a line
// of 300 bytes to a file each time (the bench's paint log). Each part prints the UI thread's CPU in %
// of a core, its wakes and forced switches a second, as call_ui_bench measures the real client.
// Run it under the display the client would have and on the same cores:
//
//   taskset -c 2-3 xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset" put_floor_bench [s] [turns]
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QImage>
#include <QTimer>
#include <QWindow>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

struct Sample {
    long long wakes = 0, forced = 0;
    double cpu_s = 0;
};

Sample self_thread() {
    Sample s;
    std::ifstream status("/proc/thread-self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) s.wakes = std::stoll(line.substr(24));
        if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) s.forced = std::stoll(line.substr(27));
    }
    std::ifstream sched("/proc/thread-self/schedstat");
    long long ns = 0;
    sched >> ns;
    s.cpu_s = double(ns) / 1e9;
    return s;
}

std::string load() {
    std::ifstream f("/proc/loadavg");
    std::string one;
    f >> one;
    return one;
}

enum class Part { Bare, Put, PutAndLog };

void run(QGuiApplication& app, QWindow& w, xcb_connection_t* c, xcb_gcontext_t gc, Part part, int seconds) {
    QImage box(22, 8, QImage::Format_RGB32);
    std::FILE* log = part == Part::PutAndLog ? std::tmpfile() : nullptr;
    const std::string line(299, 'x');
    int step = 0;
    QTimer t;
    t.setTimerType(Qt::PreciseTimer);
    t.setInterval(33);
    QObject::connect(&t, &QTimer::timeout, [&] {
        ++step;
        if (part == Part::Bare) return;
        box.fill(QColor::fromHsl(step * 7 % 360, 200, 128));
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_window_t(w.winId()), gc, 22, 8, 10, 10, 0, 24,
                      std::uint32_t(box.sizeInBytes()), box.constBits());
        xcb_flush(c);
        if (log) {
            std::fwrite(line.data(), 1, line.size(), log);
            std::fputc('\n', log);
            std::fflush(log);
        }
    });
    // A second to settle before the count.
    QTimer::singleShot(1000, [&] { t.start(); });
    Sample a;
    QTimer::singleShot(2000, [&] { a = self_thread(); });
    QTimer::singleShot(2000 + seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    const Sample b = self_thread();
    const char* name = part == Part::Bare ? "timer only" : part == Part::Put ? "timer + put" : "timer + put + log";
    std::printf("%-18s CPU %5.2f %% of a core, wakes %5.1f/s (forced %5.1f/s), steps %d  load %s\n", name,
                (b.cpu_s - a.cpu_s) / seconds * 100, double(b.wakes - a.wakes) / seconds,
                double(b.forced - a.forced) / seconds, step, load().c_str());
    std::fflush(stdout);
    if (log) std::fclose(log);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int turns = argc > 2 ? std::atoi(argv[2]) : 1;
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    auto* x = app.nativeInterface<QNativeInterface::QX11Application>();
    if (!x || !x->connection()) {
        std::printf("put_floor_bench: no X display\n");
        return 1;
    }
    QWindow w;
    w.resize(200, 100);
    w.show();
    xcb_connection_t* c = x->connection();
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const std::uint32_t no_exposures = 0;
    xcb_create_gc(c, gc, xcb_window_t(w.winId()), XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
    for (int i = 0; i < turns; ++i)
        for (Part p : {Part::Bare, Part::Put, Part::PutAndLog}) run(app, w, c, gc, p, seconds);
    return 0;
}
