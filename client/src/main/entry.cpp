#include "main/entry.h"
#include "util/heap.h"

#include "app/app_view.h"
#include "app/chat/state.h"
#include "app/embeds/state.h"
#include "app/environment.h"
#include "app/picture_copies.h"
#include "app/prefs/state.h"
#include "app/session/state.h"
#include "crash/crash_hook.h"
#include "diagnostics/diagnostics.h"
#include "incident/incident.h"
#include "links/link_targets.h"
#include "main/session_bus.h"
#include "main/settle.h"
#include "main/startup_trace.h"
#include "net/data_dir.h"
#include "net/io_thread.h"
#include "platform/audio_backend/audio_backend.h"
#include "platform/file_dialog/file_dialog.h"
#include "platform/qt_texts/qt_texts.h"
#include "platform/token_protector/token_protector.h"
#include "platform/x11_errors/x11_handlers.h"
#include "tasks/loopless_run.h"
#include "tasks/qt_scheduler.h"
#include "tfw/emoji_pictures.h"
#include "tfw/kit_theme.h"
#include "tfw/text.h"
#include "tfw/window.h"
#include "theme/assets.h"
#include "theme/kit_theme.h"
#include "tray/tray.h"
#include "ui/layer_kinds.h"
#include "ui/main_window.h"
#include "ui/settings/settings_window.h"
#include "ui/streams/pop_out.h"
#include "ui/window_options.h"
#include "util/run_mode.h"
#include "voice_hotkeys/voice_hotkeys.h"
#include "youtube/web_player_loader.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace tamvex {

namespace {

std::optional<QRect> primary_display() {
    if (QScreen* s = QGuiApplication::primaryScreen()) return s->geometry();
    return std::nullopt;
}

// Shown at (40, 40) behind every other window, without taking the focus.
void place_background_window(tfw::Window& window) {
    QWidget* w = window.widget();
    const double factor = std::clamp(window.scale_factor(), 1.0, 3.0);
    w->setAttribute(Qt::WA_ShowWithoutActivating, true);
    // Qt takes logical pixels: the 1280 x 800 window at the display's factor.
    w->setGeometry(QRect(QPoint(int(40 / factor), int(40 / factor)), QSize(1280, 800)));
    w->show();
    w->lower();
}

// The cores the process may use, and those less the one the calling thread runs on; none when that
// leaves none.
struct CoresApart {
    cpu_set_t all, apart;
};
std::optional<CoresApart> cores_apart_from_this_thread() {
    CoresApart c;
    CPU_ZERO(&c.all);
    if (::sched_getaffinity(0, sizeof c.all, &c.all) != 0) return std::nullopt;
    const int here = ::sched_getcpu();
    if (here < 0 || here >= CPU_SETSIZE || !CPU_ISSET(here, &c.all) || CPU_COUNT(&c.all) < 2)
        return std::nullopt;
    c.apart = c.all;
    CPU_CLR(here, &c.apart);
    return c;
}

struct Launched {
    std::unique_ptr<ui::MainWindow> main;
};

// Fontconfig reads its whole configuration when the first font is asked for, on the UI thread
// before the first paint; Qt then fills its font database from fontconfig's list of every
// installed face. One thread of its own does both while the application starts: fontconfig at
// once, then the cipher library (which reading the saved session would otherwise start on the UI
// thread), then, once the application exists, Qt's database. In that order fontconfig is read
// once: Qt asking for it while the first read is still going reads it again. It makes no font of
// its own: Qt keeps the fonts it loads for each thread apart, and loads them under the one lock of
// its font database, so a font made here would only hold up the UI thread's first frame, which
// waits for that lock, and would still be made again there. The UI thread never waits for the
// thread itself: whatever it asks for first it does itself. Qt's library has loaded fontconfig
// already, so its entry is looked up rather than linked.
// The kernel puts a new thread on its maker's core and, with few cores, may leave the two taking
// turns there for milliseconds while another core idles, the UI thread waiting for work meant to
// run beside it: until the application is made, the thread keeps off the core the UI thread made
// it on. Then it may go anywhere again: the UI thread soon waits for the lock it holds, and leaves
// its core free.
class FontWarmup {
  public:
    FontWarmup() : cores_(cores_apart_from_this_thread()), thread_([this] { run(); }) {}
    ~FontWarmup() {
        {
            std::lock_guard lock(m_);
            ending_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }
    // The application exists: Qt's part may start (it ends before the application goes, as the
    // warm-up is joined first), and the first frames' icons at the display's scale `dpr`.
    void application_made(double dpr) {
        {
            std::lock_guard lock(m_);
            app_ = true;
            dpr_ = dpr;
        }
        cv_.notify_one();
    }

  private:
    void run() {
        pthread_setname_np(pthread_self(), "tamvex-fonts");
        if (cores_) (void)::sched_setaffinity(0, sizeof cores_->apart, &cores_->apart);
        using Init = int (*)();
        if (const auto init = reinterpret_cast<Init>(::dlsym(RTLD_DEFAULT, "FcInit"))) init();
        startup_mark("fonts-config");
        prepare_token_cipher();
        startup_mark("fonts-cipher");
        double dpr = 1;
        {
            std::unique_lock lock(m_);
            cv_.wait(lock, [this] { return app_ || ending_; });
            if (!app_ || ending_) return;
            dpr = dpr_;
        }
        if (cores_) (void)::sched_setaffinity(0, sizeof cores_->all, &cores_->all);
        (void)QFontDatabase::families();
        startup_mark("fonts-done");
        // The icons' shapes, parsed and rendered here; the UI thread tints them (or makes one it
        // meets first itself).
        ui::prepare_icons(ui::first_frame_icons(), dpr);
        startup_mark("fonts-icons");
    }

    std::mutex m_;
    std::condition_variable cv_;
    bool app_ = false, ending_ = false;
    double dpr_ = 1;
    const std::optional<CoresApart> cores_;
    std::thread thread_;
};

// Showing the first window starts the accessibility bridge, which waits on the UI thread for a
// session-bus connection. Made here on a thread of its own while the window is built, the
// connection is there when asked for; only a bus that answered is asked (main/session_bus.h).
std::thread connect_session_bus() {
    return std::thread([] {
        pthread_setname_np(pthread_self(), "tamvex-bus");
        (void)QDBusConnection::sessionBus();
    });
}

std::optional<Launched> launch_client(std::span<const std::string_view> args) {
    tfw::Kit::instance().set_mode(true);
    apply_kit_theme();
    const bool background = background_mode();
    const bool autostart_minimized = ui::is_autostart_minimized(args);
    auto options = ui::main_window_options(primary_display(), background || autostart_minimized);

    // The hooks reach the window through this cell: the view is built inside the window's build.
    auto cell = std::make_shared<QPointer<QWidget>>();
    Launched out;
    out.main = ui::build_main_window_root(std::move(options),
                                          desktop_environment([cell]() -> QWidget* { return cell->data(); }));
    if (out.main && out.main->window) {
        *cell = out.main->window->widget();
        if (out.main->app) {
            out.main->app->chat.pick_files = qt_file_picker(out.main->window->widget());
            out.main->app->chat.close_file_pickers = close_file_pickers;
            // The web engine is loaded when a player first opens, never at start.
            out.main->app->chat.embeds.make_player_host = web_player_factory(out.main->window->widget());
            // The demo's server stands in for the GIF service's media host; unset, the real one stays.
            if (const char* host = std::getenv("TAMVEX_GIF_MEDIA_HOST"); host && *host)
                out.main->app->chat.gif_media_host = host;
        }
    }
    if (!out.main || !out.main->window) {
        std::cerr << "window: the main window could not be opened\n";
        return std::nullopt;
    }
    tfw::Window& window = *out.main->window;
    window.bind_key("ctrl-c", "tamvex_text::CopySelection", "TamvexRoot");
    if (autostart_minimized && tray_icon_present()) {
        // The client lives in the notification area until the icon brings it back; put away, the
        // window builds no frames for what moves in it (the loading phase's spinner among them).
        window.widget()->hide();
    } else if (autostart_minimized || background) {
        place_background_window(window);
    }

    if (const char* selftest = std::getenv("TAMVEX_OVERLAY_SELFTEST")) {
        const bool full = std::string_view(selftest) == "full";
        ui::open_overlay_window(nullptr,
                                std::string("Самопроверка окна") + (full ? " (полный экран)" : " (пип)"),
                                full, primary_display());
    }
    if (!autostart_minimized && !background) {
        window.widget()->raise();
        window.widget()->activateWindow();
    }
    return out;
}

// The desktop session's end (its SIGTERM), a terminal's hang-up and Ctrl+C end the program as
// "Выход" does: the run loop returns and the end sends what still waits to be saved. The handler
// only writes a byte for the UI thread to read; a second signal, or an end that takes longer than
// `kSignalledEndLimit`, ends the process at once.
constexpr unsigned kSignalledEndLimit = 10;  // seconds
int g_end_signals[2] = {-1, -1};

void on_end_signal(int) {
    ::alarm(kSignalledEndLimit);
    const char byte = 1;
    (void)!::write(g_end_signals[1], &byte, 1);
}

std::unique_ptr<QSocketNotifier> end_on_signals(QPointer<QWidget> window) {
    if (::pipe2(g_end_signals, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(g_end_signals[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [window] {
        char bytes[16];
        while (::read(g_end_signals[0], bytes, sizeof bytes) > 0) {
        }
        tray_quit();
        if (window) window->close();
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = on_end_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(sig, &action, nullptr);
    return notifier;
}

// What the end waits for once the run loop has returned: a changed setting's save and any other
// request under way, all within this. A server that hangs holds the process no longer: the user who
// starts the client again would meet the old one still at its end.
constexpr std::chrono::seconds kEndWait{3};

// The preference saves of the view while its run loop turns, and the thread of that loop.
std::atomic<PrefSaveQueue*> g_saves_at_end{nullptr};
std::thread::id g_ui_thread;

// The X server went away under the program (the desktop session ended): Qt and Xlib would end the
// process with exit(), whose clean-up runs under the threads still at work and can crash it on its
// way out. It ends here instead, with the journal closed; the capture helper sees its parent go.
// A setting changed a moment before is stored first, as at the normal end.
[[noreturn]] void end_without_display() {
    static std::atomic_flag ending = ATOMIC_FLAG_INIT;
    thread_local bool ending_here = false;
    if (ending_here) std::_Exit(1);  // what the end waits on met the display again
    if (ending.test_and_set())
        for (;;) ::pause();  // another thread is ending it
    ending_here = true;
    const auto until = std::chrono::steady_clock::now() + kEndWait;
    // Qt's loop cannot turn any more: each turn would end the process again.
    if (PrefSaveQueue* saves = g_saves_at_end.load(); saves && std::this_thread::get_id() == g_ui_thread) {
        (void)run_tasks_without_loop([saves] { saves->save_now(); }, [saves] { return saves->accepts_server_copy(); },
                                     until);
    }
    (void)end_io_jobs(until);
    stop_diagnostics_journal();
    std::fflush(nullptr);
    std::_Exit(1);
}

bool x_connection_broken() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 && x11->connection() && xcb_connection_has_error(x11->connection());
}

// Qt says that its connection broke before it calls exit(): the end is taken over at that word.
QtMessageHandler g_qt_messages = nullptr;

void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    g_qt_messages(type, context, text);
    if (type == QtWarningMsg && x_connection_broken()) end_without_display();
}

// The run loop has ended (the window closed, "Выход", an update's install) while a preference change
// still waits for its delayed save: it goes out now and is waited for until `until`, or it would
// end with the process. The window is closed by then.
void store_waiting_prefs(AppView& app, std::chrono::steady_clock::time_point until) {
    PrefSaveQueue& saves = app.prefs.pref_saver;
    if (saves.accepts_server_copy()) return;
    saves.save_now();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (saves.accepts_server_copy()) loop.quit();
    });
    check.start(20);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    QTimer::singleShot(std::max<int>(0, int(left.count())), &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

std::optional<QUrl> browser_address(std::string_view text) {
    return links::system_link(text);
}

AppEnvironment desktop_environment(std::function<QWidget*()> main_window) {
    AppEnvironment env;
    // One checked address as one argument: a server's text never reaches the system as anything else.
    env.open_url = [](const std::string& text) {
        if (const std::optional<QUrl> url = browser_address(text)) {
            if (!QDesktopServices::openUrl(*url)) std::cerr << "open_url: no program took the address\n";
        } else
            std::cerr << "open_url: refused a local, script or malformed address\n";
    };
    env.open_file = [](const std::filesystem::path& path) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path.string())));
    };
    env.window_active = [main_window] {
        QWidget* w = main_window();
        return w && w->isActiveWindow();
    };
    // Qt's alert marks the taskbar entry until the window is activated; an active window is left alone.
    env.flash_taskbar = [main_window] {
        if (QWidget* w = main_window()) QApplication::alert(w);
    };
    return env;
}

int client_main(int argc, char** argv) {
    // libcurl brings GnuTLS only with its LDAP and RTMP parts, which start it themselves when used;
    // its own start on loading (random pools, the PKCS #11 modules) cost a megabyte for nothing.
    // Set before any thread starts.
    setenv("GNUTLS_NO_IMPLICIT_INIT", "1", 0);
    look_for_session_bus();
    startup_mark("main");
    std::optional<FontWarmup> fonts(std::in_place);
    // A helper that went away shows as a failed write on its pipe, never as a dead client.
    std::signal(SIGPIPE, SIG_IGN);
    bound_heap_arenas();
    const auto dir = data_dir();
    install_crash_hook(dir);
    start_diagnostics_journal(dir);
    rotate_incident_log(data_dir());

    int code = 0;
    std::chrono::steady_clock::time_point end_by;
    {
        QApplication app(argc, argv);
        // After Qt's own: its handlers for the connection it opened would replace these.
        install_x_error_handler();
        set_x_connection_lost(end_without_display);
        g_qt_messages = qInstallMessageHandler(on_qt_message);
        QApplication::setApplicationName("TamvexVendrimoorNative");
        // Closing the window while the tray icon exists only hides it; the loop ends with "Выход".
        QApplication::setQuitOnLastWindowClosed(true);
        // Qt's own texts (an input's menu, the file dialog, an editor before its font is set) take
        // the application's font, which the desktop's theme names "Sans Serif", a name no installed
        // face has: Qt finds a face for it through fontconfig's sort of every face when the first
        // editor is made. The program's own face, at the same size, is the one that sort finds.
        QFont qt_texts = QApplication::font();
        qt_texts.setFamilies({tfw::resolve_family("Segoe UI")});
        QApplication::setFont(qt_texts);
        (void)install_qt_translations();
        startup_mark("app");
        // Before the warm-up reads the icons from it.
        register_builtin_assets();
        const QScreen* screen = QGuiApplication::primaryScreen();
        fonts->application_made(screen ? screen->devicePixelRatio() : 1.0);
        // The live tests read what each painted frame drew from this file.
        if (const char* log = std::getenv("TAMVEX_PAINT_LOG"); log && *log && !tfw::set_paint_log(log))
            std::cerr << "paint log: cannot write " << log << "\n";
        std::thread session_bus = settle_session_bus() ? connect_session_bus() : std::thread();
        ui::register_layer_kinds();
        QtScheduler scheduler;
        set_ui_scheduler(&scheduler);
        std::vector<std::string_view> args(argv, argv + argc);
        auto launched = launch_client(args);
        startup_mark("window");
        if (launched && launched->main->app) {
            ui::MainWindow* main = launched->main.get();
            // The frame Qt paints is the last one built.
            auto shows_main_phase = [main] { return main->window->find("main-body") != nullptr; };
            watch_startup_paints(main->window->widget(), shows_main_phase);
            release_start_memory_when_idle(*main->window, shows_main_phase);
            prepare_fonts_when_idle(*main->window, shows_main_phase, ui::settings_text_looks());
        }
        std::unique_ptr<QSocketNotifier> end_signals;
        if (launched) end_signals = end_on_signals(launched->main->window->widget());
        if (launched && launched->main->app) {
            g_ui_thread = std::this_thread::get_id();
            g_saves_at_end = &launched->main->app->prefs.pref_saver;
        }
        if (launched)
            code = app.exec();
        else
            code = 1;
        g_saves_at_end = nullptr;
        end_by = std::chrono::steady_clock::now() + kEndWait;
        if (launched && launched->main->app) store_waiting_prefs(*launched->main->app, end_by);
        // The sound and voice threads are joined below: one waiting for a stalled sound server
        // would hold the process for half a minute after its window went.
        end_audio();
        release_global_hotkeys(std::chrono::milliseconds(500));
        fonts.reset();
        if (session_bus.joinable()) session_bus.join();
        launched.reset();
        // The emoji thread may be drawing: it stops while Qt's painting statics are all there.
        tfw::stop_emoji_pictures();
        remove_picture_copies();
        set_ui_scheduler(nullptr);
    }
    stop_diagnostics_journal();
    if (!end_io_jobs(end_by)) {
        // A request to a server that does not answer is still at work: it is not waited for, and
        // the libraries' clean-up at exit must not run under it.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

}  // namespace tamvex
