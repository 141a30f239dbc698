#pragma once

// The live suite's harness: the real client program on the X display, against the local test
// server on loopback, driven through the X server's test extension, and what it painted read back
// from its debug paint log (TAMVEX_PAINT_LOG) and from the screen's pixels.

#include "child_process.h"
#include "server/test_server.h"

#include <QPoint>
#include <QRectF>
#include <QSize>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

typedef struct _XDisplay Display;

namespace live {

// The animations' own times at the default speed (the kit's entry motions), in milliseconds, and
// what a picture may take beyond them.
inline constexpr double kMenu = 120, kPage = 220, kBar = 160, kContent = 160, kToast = 220;
inline constexpr double kSlack = 150;
// A message row's slide, and the kit's tooltip delay: a tip must show this long after the pointer
// came to rest.
inline constexpr double kRow = 220, kTooltip = 500;
// A device sign-in is polled every 2 s; the state then loads over loopback.
inline constexpr double kSignIn = 2000 + 1000;

// One thing the client painted: a text ('t'), an icon ('s', text is its asset), a picture ('m'),
// the place of an input ('i') or the focus ring ('r', its outer box), with the nearest element id
// at or above it.
struct Item {
    char kind = 't';
    std::string text, id;
    QRectF box;  // in window coordinates, cut by what clips it
    double opacity = 1;
    double veil = 0;      // editors: the strongest translucent fill of a higher layer over it
    bool joined = false;  // letters of one word, each drawn as a text of its own, read together
    // An editor (kind 'n'): it has the keyboard focus, and its text.
    bool focused = false;
    std::string value;
};

// What the window shows after the frames read so far.
struct Picture {
    std::vector<Item> items;
    QPoint origin;  // the window's top left on the screen
    QSize size;
    std::uint64_t frames = 0;  // painted frames read
    double ms = 0;             // steady-clock time of the last one
    QRectF area;               // what the last one painted
    // The text inputs' own editors drawn over the canvas in the last frame (kind 'n'), each with
    // the opacity it was drawn with.
    std::vector<Item> editors;

    // The first text equal to `text` (containing it with `part`), or of the id; null when none.
    const Item* text(std::string_view text, bool part = false) const;
    const Item* id(std::string_view id, char kind = 0) const;
    // Drawn at full opacity.
    bool shown(std::string_view text, bool part = false) const;
    bool shown_id(std::string_view id) const;
    bool gone(std::string_view text, bool part = false) const { return this->text(text, part) == nullptr; }
    // The editor that has the keys; null when none.
    const Item* focused_editor() const;
    // The focus ring Tab brought to a button; null when none is drawn.
    const Item* ring() const;
    // The text of the lowest message in view (at least a line tall); null when none.
    const Item* lowest_message() const;
    // The composer's own editor: the lowest one drawn over the canvas, whatever a frame repainted,
    // apart from the emoji picker's search; null when none.
    const Item* composer_editor() const;
    // An editor drawn stronger than the input element its layer painted there (an input shown
    // over the old view before its window, or unfaded in a fading one); null when none.
    const Item* editor_over_layer() const;
    // The last frame painted only a text input's caret.
    bool caret_only() const;
    // The tooltip's text drawn at full opacity; null when none shows (or one is still fading in).
    const Item* tooltip() const;
    // Any part of a tooltip drawn, fading or not.
    bool tooltip_drawn() const;
    // Every text, one a line with its box and opacity, for failure messages.
    std::string dump() const;
};

// Reads the paint log as the client appends to it, one frame a line.
class PaintLog {
  public:
    void open(std::filesystem::path path) { path_ = std::move(path); }
    // Applies the next complete frame; false when none has been written yet.
    bool next();
    const Picture& picture() const { return picture_; }

  private:
    std::filesystem::path path_;
    std::ifstream in_;
    std::string partial_;
    Picture picture_;
};

double steady_ms();

// Input through the X server, as a user's devices give it, and the screen's pixels.
class XInput {
  public:
    bool open(const char* display_name = nullptr);
    ~XInput();
    void close();  // puts the keymap back
    void move(QPoint screen);
    void click(QPoint screen, int button = 1, bool shift = false);  // shift: held through the press
    void wheel(QPoint screen, int clicks);                          // positive: down
    void key(std::string_view keysym_name, bool ctrl = false, bool shift = false);
    // Types text in any script: characters the keyboard lacks are put on spare key codes first.
    // The client reads the new keymap from the same event stream as the keys that follow it.
    void type(std::string_view utf8);
    // How many pixels of the rectangle differ clearly (by more than a third of the range in some
    // channel) from its commonest colour: a drawn text has many, a background none, a faint ghost few.
    int inked_pixels(QRect screen) const;
    Display* display() const { return dpy_; }
    void button(int button, bool down);
    // The screen's pixels in the rectangle, row by row (0xRRGGBB).
    std::vector<std::uint32_t> pixels(QRect screen) const;
    // The text the clipboard's owner gives as UTF-8; none when no answer came within a second.
    std::optional<std::string> clipboard_text();
    // Drags files in as a file manager does (the X drag-and-drop protocol): enters at the first
    // point, moves through the others and drops at the last. Per point, whether the window under
    // it would take the drop; the drop is made only when the last would.
    struct Dragged {
        std::vector<bool> accepted;
        bool dropped = false;  // the window took it and said it was done
    };
    Dragged drag_files(unsigned long window, const std::vector<QPoint>& screen_points,
                       const std::vector<std::string>& paths);
    // The shown top-level window of a process (the largest), and all of them with their sizes.
    unsigned long window_of(int pid) const;
    std::vector<std::pair<unsigned long, QSize>> windows_of(int pid) const;
    void resize(unsigned long window, QSize size);
    // The screen's monitors, as `xrandr --setmonitor` sets them: one over the whole screen with the
    // given physical size (which sets its scale where Qt reads the physical density) in place of
    // the first output's own, and that monitor deleted again. False where RandR 1.5 is missing.
    bool set_monitor(const char* name, QSize millimetres);
    bool delete_monitor(const char* name);

  private:
    void tap(unsigned keycode, bool shift);
    Display* dpy_ = nullptr;
    std::vector<unsigned long> spare_;    // key codes with no symbols, and
    std::vector<unsigned long> restore_;  // what they held before, put back at the end
};

// A notification area on the test's display, as a desktop panel gives (the system tray protocol
// over X): it owns the tray selection and docks the icons asked for in a window of its own at the
// screen's top right; stop() is the panel quitting, its icons put back on the screen, and a later
// start() a panel starting (again).
class TrayHost {
  public:
    ~TrayHost();
    bool start(const std::string& display_name);
    void stop();
    // The middle of the docked icon on the screen; none while no icon is docked.
    std::optional<QPoint> icon() const;

  private:
    void run();
    Display* dpy_ = nullptr;
    unsigned long window_ = 0, icon_ = 0;
    int screen_width_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::thread thread_;
};

// Printed, with the reason, when the suite cannot run here.
inline constexpr const char* kLiveSkipText = "live suite skipped: ";

// The whole set-up: server, client process, paint log and input.
class Live {
  public:
    Live();
    ~Live();
    // Starts the server, an X display of its own (the machine's when there is no Xvfb) and the
    // client; false with `why` set when it cannot.
    bool start(std::string& why);
    // Signs in as the demo user through the browser's approval: true once the server rail shows.
    bool sign_in();
    // Opens the demo's first server: true once its channel list shows.
    bool open_lounge();
    // Signs in and opens the first server's general channel, the pointer parked: true once its
    // first message shows.
    bool open_general();
    // Clicks into the window's lowest input (the composer) and waits until it has the keys.
    bool focus_composer();
    // Types into the focused input and waits until the paint log shows its text ending with what
    // was typed.
    bool type(std::string_view utf8);

    // Reads frames until `done` holds for the picture and the window then rests (draws nothing)
    // for `quiet` ms; the time from `since` (steady ms) to the last frame before that rest, or none
    // when it did not come within `within` ms plus a grace that tells a late picture from one that
    // never comes.
    std::optional<double> wait(const std::function<bool(const Picture&)>& done, double since, double within,
                               double quiet = 250);
    // Frames painted from now on for `ms` (the window at rest paints none).
    std::uint64_t frames_during(double ms);
    // Puts the pointer where it shows nothing of its own (no hover look, no tooltip).
    void park_pointer();
    // Reads every frame written so far.
    void drain();
    const Picture& picture() const { return log_.picture(); }

    QPoint on_screen(const QRectF& window_box) const;
    void click(const Item& at, int button = 1);
    void click_text(std::string_view text, int button = 1);
    void click_id(std::string_view id, char kind = 0, int button = 1);
    // Right-presses a message's text near its left end, takes the pointer away and waits for the
    // message's menu.
    bool open_message_menu(const Item& text);
    // A message from another member, put into the server's model and sent out as its event does;
    // its id.
    std::int64_t post_as(const std::string& tid, std::int64_t channel, const std::string& content);

  private:
    bench::Child display_;  // the X server (stopped after the input's connection to it closes)

  public:
    vdrm_test::TestServer server{vdrm_test::ServerOptions{.demo = true}};
    XInput x;
    TrayHost tray;  // started before the client when `with_tray` is set
    bool with_tray = false;
    std::string program;  // the client program to start (the build's own when empty)
    // "NAME=value" entries the client starts with, over the harness's own (VDRM_AUDIO=null among them).
    std::vector<std::string> client_env;
    // Names the client starts without, though the harness would give them.
    std::vector<std::string> client_env_unset;
    int client_pid() const { return client_.pid; }
    std::vector<std::string> opened_urls() const;  // what the client handed to the browser
    unsigned long client_window() const { return x.window_of(client_.pid); }
    const std::filesystem::path& work() const { return work_; }
    const std::string& display_name() const { return display_name_; }
    bool client_alive() { return client_.running(); }
    // The X server goes away under the client, as at the end of the desktop session; the input's
    // own connection to it closes first. False when the display is not the harness's own.
    bool stop_display();
    // How the client ended (its exit code or signal), or "running", and the last lines it wrote
    // to standard error.
    std::string client_end();
    // How long the client's UI thread has waited, runnable, for a core (a busy machine's share of
    // any time the suite measures).
    double ui_thread_waited_ms() const;

  private:
    std::filesystem::path work_;
    std::string display_name_;
    bench::Child client_;
    PaintLog log_;
};

}  // namespace live
