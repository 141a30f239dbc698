// The player's window: a plain child widget of the main window with the browser view inside, the
// page served from the player's folder under a scheme of its own, and a browser that may show that
// page alone.
#include "youtube/web_player.h"

#include "youtube/player_page.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QOpenGLContext>
#include <QPointer>
#include <QQuickWindow>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <QWidget>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string_view>

#include <unistd.h>

// Qt Gui's own setter of the process-wide shared context (declared in one of its private headers).
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace tamvex {

namespace {

namespace fs = std::filesystem;

constexpr const char* kPageFailedText =
    "Страница плеера не загрузилась. Открой видео в браузере или попробуй ещё раз.";
constexpr int kEventQueue = 8;
constexpr qint64 kLargestServedFile = 1 << 20;

// Serves the files of the site folder under the player's own host, read-only.
class SiteHandler final : public QWebEngineUrlSchemeHandler {
  public:
    explicit SiteHandler(QObject* parent) : QWebEngineUrlSchemeHandler(parent) {}
    void set_site(fs::path site) { site_ = std::move(site); }

    void requestStarted(QWebEngineUrlRequestJob* job) override {
        const QUrl url = job->requestUrl();
        if (job->requestMethod() != "GET") return job->fail(QWebEngineUrlRequestJob::RequestDenied);
        if (url.host() != QString::fromUtf8(kPlayerSiteHost.data(), qsizetype(kPlayerSiteHost.size())))
            return job->fail(QWebEngineUrlRequestJob::UrlInvalid);
        const std::optional<fs::path> file = resolve(url.path().toStdString());
        if (!file) return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        QFile f(QString::fromStdString(file->string()));
        if (!f.open(QIODevice::ReadOnly) || f.size() > kLargestServedFile)
            return job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        auto* body = new QBuffer(job);
        body->setData(f.readAll());
        const bool html = file->extension() == ".html";
        job->reply(html ? "text/html" : "application/octet-stream", body);
    }

  private:
    // A regular file inside the site folder, never one reached through "..", a link or a device.
    std::optional<fs::path> resolve(const std::string& path) const {
        if (site_.empty() || path.size() < 2 || path[0] != '/' || path.find('\0') != std::string::npos ||
            path.find('\\') != std::string::npos)
            return std::nullopt;
        const fs::path rel = fs::path(path.substr(1)).lexically_normal();
        if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") return std::nullopt;
        std::error_code ec;
        const fs::path root = fs::canonical(site_, ec);
        if (ec) return std::nullopt;
        const fs::path file = fs::canonical(root / rel, ec);
        if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
        const auto [end, _] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
        if (end != root.end()) return std::nullopt;
        return file;
    }
    fs::path site_;
};

// Switches off what a user could reach the browser's internals with before the engine reads it.
void drop_debugging_switches() {
    unsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags) return;
    std::istringstream in(flags);
    std::string word, kept;
    while (in >> word)
        if (!word.starts_with("--remote-debugging") && !word.starts_with("--auto-open-devtools"))
            kept += (kept.empty() ? "" : " ") + word;
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", kept.c_str(), 1);
}

struct Engine {
    QWebEngineProfile* profile = nullptr;
    SiteHandler* handler = nullptr;
    fs::path profile_folder;
};

// Made once per process, before the first view: the scheme must be known before the engine starts.
Engine& engine(const fs::path& profile_folder, const fs::path& site) {
    static Engine e;
    if (!e.profile) {
        drop_debugging_switches();
        // The engine lists its start-up switches at info level: nothing a user's log needs.
        QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
        QWebEngineUrlScheme scheme(QByteArray(kPlayerScheme.data(), qsizetype(kPlayerScheme.size())));
        scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
        scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
        scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
        QWebEngineUrlScheme::registerScheme(scheme);
        // Drawn by the scene graph's software renderer: the main window keeps its own plain
        // painting and needs no GPU context of its own.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // The engine reads the format of the shared context that Qt makes at start only when asked
        // before the application exists; the client would pay for it at every start, so the first
        // player makes it. Never made current: nothing here draws with it.
        if (!QOpenGLContext::globalShareContext()) qt_gl_set_global_share_context(new QOpenGLContext(qApp));
        e.profile_folder = profile_folder;
        e.profile = new QWebEngineProfile(QStringLiteral("player"), qApp);
        const QString folder = QString::fromStdString(profile_folder.string());
        e.profile->setPersistentStoragePath(folder + "/storage");
        e.profile->setCachePath(folder + "/cache");
        e.profile->setSpellCheckEnabled(false);
        e.handler = new SiteHandler(e.profile);
        e.profile->installUrlSchemeHandler(QByteArray(kPlayerScheme.data(), qsizetype(kPlayerScheme.size())),
                                           e.handler);
        QObject::connect(e.profile, &QWebEngineProfile::downloadRequested,
                         [](QWebEngineDownloadRequest* d) { d->cancel(); });
    }
    e.handler->set_site(site);
    return e;
}

void lock_down(QWebEngineSettings* s) {
    using S = QWebEngineSettings;
    for (S::WebAttribute a :
         {S::JavascriptCanOpenWindows, S::JavascriptCanAccessClipboard, S::JavascriptCanPaste,
          S::LocalContentCanAccessRemoteUrls, S::LocalContentCanAccessFileUrls, S::PluginsEnabled,
          S::FullScreenSupportEnabled, S::ScreenCaptureEnabled, S::AllowRunningInsecureContent,
          S::AllowGeolocationOnInsecureOrigins, S::AllowWindowActivationFromJavaScript, S::PdfViewerEnabled,
          S::NavigateOnDropEnabled, S::FocusOnNavigationEnabled, S::PlaybackRequiresUserGesture,
          S::HyperlinkAuditingEnabled, S::DnsPrefetchEnabled, S::AutoLoadIconsForPage, S::TouchIconsEnabled,
          S::SpatialNavigationEnabled, S::ShowScrollBars})
        s->setAttribute(a, false);
    s->setAttribute(S::WebRTCPublicInterfacesOnly, true);
    s->setUnknownUrlSchemePolicy(S::DisallowUnknownUrlSchemes);
}

// A page that never leaves the player page, opens no window and shows no dialog.
class PlayerPage final : public QWebEnginePage {
  public:
    PlayerPage(QWebEngineProfile* profile, QString address, QObject* parent)
        : QWebEnginePage(profile, parent), address_(std::move(address)) {}

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool main_frame) override {
        if (!main_frame) return true;  // the frame's own moves; the page's policy names its sources
        const QString s = url.toString(QUrl::FullyEncoded);
        return s == address_ || s == QLatin1String("about:blank");
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}

  private:
    QString address_;
};

// Events go out later, from the event loop, at most 8 waiting; a closed host sends none.
struct EventChannel {
    std::function<void(PlayerEvent)> fn;
    int waiting = 0;
    bool closed = false;
};

class WebPlayerHost final : public PlayerHost, public QObject {
  public:
    WebPlayerHost(QWidget* parent, const PlayerHostRequest& r) : channel_(std::make_shared<EventChannel>()) {
        channel_->fn = r.events;
        Engine& e = engine(r.profile_folder, r.site_folder);
        frame_ = new QWidget(parent);
        frame_->setObjectName(QStringLiteral("tamvex-player"));
        frame_->setAttribute(Qt::WA_NoSystemBackground);
        frame_->setGeometry(0, 0, 1, 1);
        frame_->hide();
        view_ = new QWebEngineView(frame_);
        view_->setContextMenuPolicy(Qt::NoContextMenu);
        view_->setAcceptDrops(false);
        auto* page = new PlayerPage(e.profile, QString::fromStdString(r.navigation_address), view_);
        lock_down(page->settings());
        page->setBackgroundColor(QColor(0x08, 0x05, 0x07));
        view_->setPage(page);
        view_->setGeometry(0, 0, 1, 1);
        QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                         [page](const QUrl& origin, QWebEnginePage::Feature f) {
                             page->setFeaturePermission(origin, f, QWebEnginePage::PermissionDeniedByUser);
                         });
        QObject::connect(page, &QWebEnginePage::fullScreenRequested, page,
                         [](QWebEngineFullScreenRequest req) { req.reject(); });
        QObject::connect(page, &QWebEnginePage::fileSystemAccessRequested, page,
                         [](QWebEngineFileSystemAccessRequest req) { req.reject(); });
        QObject::connect(page, &QWebEnginePage::registerProtocolHandlerRequested, page,
                         [](QWebEngineRegisterProtocolHandlerRequest req) { req.reject(); });
        QObject::connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
            if (closed_) return;
            loaded_ = ok;
            error_ = ok ? std::nullopt : std::optional<std::string>(kPageFailedText);
            send(PlayerEvent::Refresh);
        });
        QObject::connect(page, &QWebEnginePage::renderProcessTerminated, this,
                         [this](QWebEnginePage::RenderProcessTerminationStatus, int) { set_error(kPageFailedText); });
        qApp->installEventFilter(this);
        view_->load(QUrl(QString::fromStdString(r.navigation_address)));
    }
    ~WebPlayerHost() override { close(); }

    bool loaded() const override { return loaded_ && !closed_; }
    std::optional<std::string> error() const override { return error_; }
    bool window_alive() const override { return !closed_ && frame_ && view_; }

    void place(const PlayerPlacement& p, double scale) override {
        if (!window_alive()) return;
        auto px = [scale](std::int32_t v) { return int(std::lround(double(v) / scale)); };
        frame_->setGeometry(px(p.x), px(p.y), std::max(1, px(p.w)), std::max(1, px(p.h)));
        view_->setGeometry(px(p.browser_left), px(p.browser_top), std::max(1, px(p.browser_right - p.browser_left)),
                           std::max(1, px(p.browser_bottom - p.browser_top)));
    }
    void set_visible(bool visible) override {
        if (!window_alive()) return;
        if (visible) frame_->raise();
        frame_->setVisible(visible);
    }
    void close() override {
        if (closed_) return;
        closed_ = true;
        loaded_ = false;
        channel_->closed = true;
        qApp->removeEventFilter(this);
        // At once: closes come from the view's commands and the event channel, never from inside
        // one of the browser's own handlers, and the video must stop with the window.
        delete frame_.data();
    }

  protected:
    // Escape inside the player closes it, with or without Alt; its release does nothing.
    bool eventFilter(QObject* target, QEvent* ev) override {
        if (ev->type() != QEvent::KeyPress || closed_) return false;
        if (static_cast<QKeyEvent*>(ev)->key() != Qt::Key_Escape) return false;
        auto* w = qobject_cast<QWidget*>(target);
        if (!w || !frame_ || (w != frame_ && !frame_->isAncestorOf(w))) return false;
        send(PlayerEvent::Close);
        return true;
    }

  private:
    void set_error(const char* text) {
        if (closed_) return;
        loaded_ = false;
        error_ = std::string(text);
        send(PlayerEvent::Refresh);
    }
    void send(PlayerEvent e) {
        if (channel_->closed || channel_->waiting >= kEventQueue) return;
        ++channel_->waiting;
        QMetaObject::invokeMethod(
            qApp,
            [weak = std::weak_ptr<EventChannel>(channel_), e] {
                const std::shared_ptr<EventChannel> c = weak.lock();
                if (!c) return;
                --c->waiting;
                if (c->closed || !c->fn) return;
                const auto fn = c->fn;  // the call may close and drop this host
                fn(e);
            },
            Qt::QueuedConnection);
    }

    std::shared_ptr<EventChannel> channel_;
    QPointer<QWidget> frame_;
    QPointer<QWebEngineView> view_;
    std::optional<std::string> error_;
    bool loaded_ = false;
    bool closed_ = false;
};

}  // namespace

}  // namespace tamvex

extern "C" int tamvex_web_player_abi() {
    return kWebPlayerAbi;
}

extern "C" tamvex::PlayerHost* tamvex_web_player_open(QWidget* parent, const tamvex::PlayerHostRequest* request,
                                                      std::string* error) {
    if (!parent || !request) {
        if (error) *error = "нет окна для плеера";
        return nullptr;
    }
    // The engine's sandbox cannot start for root, and the engine ends the whole process when it
    // finds none: the player says so instead, and the sandbox is never switched off here.
    const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (::geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX") &&
        !(flags && std::string_view(flags).find("--no-sandbox") != std::string_view::npos)) {
        if (error) *error = "встроенный браузер не запускается от имени root";
        return nullptr;
    }
    return new tamvex::WebPlayerHost(parent, *request);
}
