/*
 * Owns the pop-out stream windows in one process-wide list, from opening until just after closing.
 * A tile's request looks up the watched stream's receiver, opens a window on the active window's
 * display and filters its canvas events, so that a press there also closes the main window's
 * popups. The list has no lock, so calls must stay on one thread.
 */
#include "ui/streams/pop_out.h"

#include "app/app_view.h"
#include "app/streams/state.h"
#include "ui/root_view.h"
#include "ui/window_options.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <list>

namespace tamvex::ui {

namespace {

// The windows sit behind unique_ptr, so references and pointers handed out stay valid while other
// windows come and go.
std::list<std::unique_ptr<StreamWindow>>& windows() {
    static std::list<std::unique_ptr<StreamWindow>> open;
    return open;
}

// The display of the window the user clicked in, else the primary one.
std::optional<QRect> current_display() {
    QScreen* screen = nullptr;
    if (QWidget* active = QApplication::activeWindow()) screen = active->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return screen->geometry();
}

// Sees the presses of a pop-out for the main window, whose popups they close.
class PressElsewhere : public QObject {
  public:
    // The owner is also the QObject parent and deletes the filter with itself. The weak pointer
    // makes presses do nothing extra once the view is gone.
    PressElsewhere(QObject* owner, std::weak_ptr<AppView> app) : QObject(owner), app_(std::move(app)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress)
            if (auto view = app_.lock()) close_popups_for_press_elsewhere(*view);
        // The base filter returns false, so the press still reaches the canvas.
        return QObject::eventFilter(watched, e);
    }

  private:
    std::weak_ptr<AppView> app_;
};

}  // namespace

StreamWindow& open_overlay_window(std::shared_ptr<WatchReceiver> receiver, std::string title, bool full_screen,
                                  std::optional<QRect> display) {
    tfw::WindowOptions options = overlay_window_options(display, full_screen);
    // Copied here, because the title itself is moved into the window below.
    options.title = title;
    auto& list = windows();
    list.push_back(std::make_unique<StreamWindow>(std::move(title), std::move(receiver), full_screen, std::move(options)));
    StreamWindow* made = list.back().get();
    // The window is dropped after its close has returned, never inside its own handler.
    made->on_closed([made] {
        QTimer::singleShot(0, [made] {
            auto& l = windows();
            l.remove_if([made](const std::unique_ptr<StreamWindow>& w) { return w.get() == made; });
        });
    });
    return *made;
}

void open_watched_stream_window(AppView& app, std::uint32_t stream_id, std::string title, bool full_screen) {
    const auto it = app.streams.watched.find(stream_id);
    // A null receiver must stop here too: open_overlay_window would take it as a window without a
    // stream.
    if (it == app.streams.watched.end() || !it->second) return;
    StreamWindow& made = open_overlay_window(it->second, std::move(title), full_screen, current_display());
    QWidget* canvas = made.window().widget();
    canvas->installEventFilter(new PressElsewhere(canvas, app.weak_from_this()));
}

std::vector<StreamWindow*> open_stream_windows() {
    std::vector<StreamWindow*> out;
    for (const auto& w : windows()) out.push_back(w.get());
    return out;
}

}  // namespace tamvex::ui
