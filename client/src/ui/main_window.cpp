#include "ui/main_window.h"

#include "app/chat/commands.h"
#include "app/chat/message_layouts.h"
#include "app/chat/state.h"
#include "app/environment.h"
#include "app/layers/layer.h"
#include "app/layers/state.h"
#include "app/servers/editor.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/settings/commands.h"
#include "app/settings/sound.h"
#include "app/settings/state.h"
#include "app/settings/window.h"
#include "app/sfx/commands.h"
#include "platform/global_hotkeys/hotkey_names.h"
#include "platform/global_hotkeys/key_capture.h"
#include "tfw/events.h"
#include "tfw/input.h"
#include "tfw/text.h"
#include "theme/program_icon.h"
#include "tray/tray.h"
#include "ui/chat/chat_view.h"
#include "ui/chat/message_layouts.h"
#include "ui/root_view.h"
#include "util/startup_marks.h"

#include <QFontMetricsF>
#include <QPointer>
#include <QTimer>

namespace tamvex::ui {

namespace {

// The window's key listener: it sees every key press before the focused element does.
bool listen_main_window_key(AppView& app, const tfw::KeyEvent& e) {
    if (app.session.phase != ClientPhase::Main) return false;
    const bool ctrl = e.mods & Qt::ControlModifier, alt = e.mods & Qt::AltModifier,
               meta = e.mods & Qt::MetaModifier;
    const bool settings = find_layer<SettingsWindow>(app.layers) != nullptr;
    // A key capture takes the next key with the modifiers held, Escape included; a modifier alone
    // waits for its key.
    if (const SettingsState* st = settings ? settings_state(app) : nullptr;
        st && (st->tester_key_capture != TesterCapture::None || st->hotkey_capture)) {
        // A held key's repeats are no key pressed for it: the Enter held on the button that began
        // the capture would be taken.
        if (e.repeat) return true;
        const auto name = hotkey_key_name(e.key);
        if (!name) {
            (void)take_captured_vk();
            return true;
        }
        const Keystroke k{.key = *name,
                          .control = ctrl,
                          .alt = alt,
                          .shift = bool(e.mods & Qt::ShiftModifier),
                          .platform = meta};
        if (tester_key_pressed(app, k) || hotkey_key_pressed(app, k)) return true;
    }
    // The search belongs to the chat: a dialog, the lightbox or the server editor over it keeps it
    // shut, rather than opening it behind them, and a voice stage has no bar to open.
    if (e.keystroke == "ctrl-f" && !settings && !chat_covered(app) && !app.chat.autocomplete &&
        chat_column_open(app)) {
        if (app.chat.chat_search && app.chat.chat_search->has_focus()) return false;
        toggle_chat_search(app);
        return true;
    }
    if (e.keystroke == "ctrl-s" && app.servers.editor) {
        save_server_editor(app);
        return true;
    }
    if (ctrl || alt || meta) return false;
    std::string_view name = e.keystroke;
    if (name.starts_with("shift-")) name.remove_prefix(6);
    const std::string typed = e.text.toStdString();
    // The settings' typing test field sounds whatever `sfx.keys` says, the composer as it says; no
    // other input sounds.
    const SettingsState* st = settings ? settings_state(app) : nullptr;
    const bool test_field = st && st->typing_test_input && st->typing_test_input->has_focus();
    if (!test_field && !(app.chat.composer && app.chat.composer->has_focus())) return false;
    if (auto sound =
            typing_sound_class(name, typed.empty() ? std::nullopt : std::optional<std::string_view>(typed)))
        play_typing_sound(app, *sound, test_field);
    return false;
}

}  // namespace

std::span<const IconSize> first_frame_icons() {
    // The title bar, then the main phase's panes, in the order a paint meets them.
    static constexpr IconSize kIcons[] = {
        {"diamond", 10}, {"minimize", 13}, {"maximize", 11}, {"close", 13}, {"home", 26},
        {"plus", 20},    {"chevron", 18},  {"hash", 20},     {"gear", 15},  {"chevron", 12},
        {"speaker", 20}, {"gear", 20},     {"hash", 22},     {"pin", 18},   {"bug", 20},
        {"friends", 20}, {"plus", 16},     {"sticker", 21},  {"smile", 21}, {"send", 20},
        {"crown", 14},
    };
    return kIcons;
}

namespace {

// The text looks of the main phase's first frame under the default style that no frame before it
// has, as (family, size, weight).
struct Look {
    const char* family;
    float size;
    int weight;
};
constexpr Look kMainPhaseLooks[] = {
    {"Segoe UI", 15, 700}, {"Segoe UI", 15, 500},    {"Segoe UI", 15, 400},
    {"Segoe UI", 14, 700}, {"Consolas", 13, 700},    {"Consolas", 11, 400},
    {"Consolas", 12, 400}, {"Consolas", 12.5f, 400}, {"Consolas", 10, 800},
};

// The main phase's first frame makes Qt's font for each new look (a fontconfig match each, about
// half a millisecond) before it can paint. While the first phase waits for the state, they are made
// one a turn of the event loop, so a reply that comes meanwhile waits for one at most; a look the
// frame no longer has only costs a font made early. Nothing is drawn.
void warm_main_phase_fonts(tfw::Window& window, std::size_t next = 0) {
    if (window.find("main-body") || next >= std::size(kMainPhaseLooks)) {
        startup_mark(next >= std::size(kMainPhaseLooks) ? "fonts-warmed" : "fonts-warm-cut");
        return;
    }
    const Look& look = kMainPhaseLooks[next];
    tfw::Style s;
    s.font_family = look.family;
    s.font_size = look.size;
    s.font_weight = look.weight;
    // Qt makes a font for each script a text has: the frame's are Latin and Cyrillic.
    (void)QFontMetricsF(tfw::make_font(s)).horizontalAdvance(QStringLiteral("Aя"));
    QTimer::singleShot(0, window.widget(), [&window, next] { warm_main_phase_fonts(window, next + 1); });
}

}  // namespace

std::unique_ptr<MainWindow> build_main_window_root(tfw::WindowOptions options, AppEnvironment env) {
    auto main = std::make_unique<MainWindow>();
    MainWindow* raw = main.get();
    options.prefault_at_show = false;  // below
    main->window = std::make_unique<tfw::Window>(std::move(options), [raw](tfw::Window& w) {
        if (!raw->app) return tfw::div("root");
        return render_root_view(*raw->app, w);
    });
    tfw::Window* window = main->window.get();
    // Looking for a tray host may start a session bus (a few hundred ms): a shown window gets
    // its first picture before that; a hidden start needs the icon at once to decide how to show.
    // The icon is the window's own, drawn then too (about 1.5 ms): neither the first picture nor
    // the main phase's, when the state came while the first one painted, waits for it.
    if (window->options().show)
        window->after_first_frames([widget = QPointer<QWidget>(window->widget())] {
            if (!widget) return;
            widget->setWindowIcon(program_icon());
            install_tray_icon(widget);
        });
    else {
        window->widget()->setWindowIcon(program_icon());
        install_tray_icon(window->widget());
    }
    env.request_frame = [window] { window->notify(); };
    env.request_looks = [window] { window->restyle_looks(); };
    env.shows = [window](std::string_view id) { return window->shows(id); };
    main->app = AppView::create(std::move(env));
    // The fault-in holds the address space's lock through each of its steps, and may lose its
    // core inside one; each thread the view starts maps its stack under that lock, and a start that
    // met it waited milliseconds. Started after them, it still ends before the first paint.
    window->prefault_backing_store();
    set_message_layouts_forget(&drop_message_layouts);
    // The chat pane's inputs are native widgets that take a few milliseconds to make: the first
    // picture does not wait for them (the main phase's first frame makes any still missing).
    window->after_first_paint([app = std::weak_ptr<AppView>(main->app), window] {
        if (auto view = app.lock()) make_chat_inputs(*view);
        QTimer::singleShot(0, window->widget(), [window] { warm_main_phase_fonts(*window); });
    });
    window->set_key_listener(
        [raw](const tfw::KeyEvent& e) { return raw->app && listen_main_window_key(*raw->app, e); });
    main->window->notify();
    return main;
}

}  // namespace tamvex::ui
