/*
 * Turns clicks, drags and key presses on the sound, notification and media pages into preference
 * writes, sample sounds, device switches, a microphone test and hotkey captures. Page state such
 * as unfolded lists and a running capture sits in SettingsState and goes with the window; the
 * chosen devices and the microphone test sit in view.voice. Device listing, device checks and
 * choice files run on the I/O threads, and their results are applied to the view afterwards. A
 * device switch is a coroutine that locks the view again after each wait, since the view may be
 * gone by then.
 */
#include "app/settings/sound.h"

#include "app/app_view.h"
#include "app/environment.h"
#include "app/layers/layer.h"
#include "app/prefs/commands.h"
#include "app/prefs/state.h"
#include "app/rest.h"
#include "app/settings/commands.h"
#include "app/settings/window.h"
#include "app/sfx/commands.h"
#include "app/sfx/state.h"
#include "app/voice/commands.h"
#include "app/voice/state.h"
#include "diagnostics/tester_capture.h"
#include "net/data_dir.h"
#include "net/io_thread.h"
#include "platform/global_hotkeys/hotkey_names.h"
#include "tasks/ui_task.h"
#include "voice/audio_devices.h"
#include "voice/media_settings.h"

#include <array>
#include <cmath>

namespace tamvex {

using namespace std::chrono_literals;

namespace {

// Preference keys indexed by HotkeyAction's value, so the order must follow that enum: PushToTalk
// is 2 and gives "ptt".
constexpr std::array<std::string_view, 3> kHotkeyKeys{"mute", "deafen", "ptt"};

// The environment's back end, null for the process's: that one is looked up on the I/O threads.
std::shared_ptr<AudioBackend> backend_of(const AppView& view) {
    return view.env().voice_engine.backend;
}

std::uint64_t settings_layer(const AppView& view) {
    return layer_id<SettingsWindow>(view.layers);
}

enum class Direction { Input, Output };

// Lists the devices off the UI thread; the reply fills the list while the same window is open.
void fill_device_list(AppView& view, Direction d) {
    if (!settings_state(view)) return;
    auto backend = backend_of(view);
    run_command<std::vector<Selection>>(
        view,
        run_on_io_thread(IoLane::Waiting,
                         [chosen = std::move(backend), d] {
                             const auto backend = audio_backend_or(chosen);
                             if (d == Direction::Output) return output_device_choices(*backend);
                             std::vector<Selection> out;
                             for (AudioDevice& dev : enumerate_input_devices(*backend))
                                 out.push_back({std::move(dev.id), std::move(dev.label)});
                             return out;
                         }),
        [d](AppView& v, std::optional<std::vector<Selection>> list) {
            SettingsState* s = settings_state(v);
            // No result leaves the previous entries and the "listed" flag as they were, so a
            // failed listing does not look like a machine without devices.
            if (!s || !list) return;
            (d == Direction::Input ? s->input_devices : s->output_devices) = std::move(*list);
            (d == Direction::Input ? s->input_devices_listed : s->output_devices_listed) = true;
            v.notify();
        },
        same_dialog(settings_layer(view)));
}

// The list unfolds at once with the entries of the last listing, and the reply replaces them
// later. Folding it meanwhile is fine: the reply fills the entries but does not touch the open
// flag.
void toggle_list(AppView& view, Direction d) {
    SettingsState* s = settings_state(view);
    if (!s) return;
    bool& open = d == Direction::Input ? s->input_list_open : s->output_list_open;
    open = !open;
    if (open) fill_device_list(view, d);
    view.notify();
}

// Throws away what is queued for sending, until a receive finds nothing. Called after a microphone
// change took effect, so packets queued before it do not go out after it.
void drain_outgoing(const VoiceEngineHandle& engine) {
    while (engine.packets_out.try_recv()) {
    }
}

// Finds the device, switches a running call, writes the choice file and only then changes the
// view's choice, so a failure at any step leaves the former choice shown. The parameters are taken
// by value because the coroutine outlives the call that started it.
UiTask input_switch_steps(CommandTie tie, std::shared_ptr<AudioBackend> backend, Selection choice) {
    auto resolve = run_on_io_thread(IoLane::Waiting, [backend, id = choice.id] {
        return find_input_device(*audio_backend_or(backend), id);
    });
    auto resolved = co_await std::move(resolve);
    auto view = tie.lock();
    // Two layers of failure: an empty outer value means the I/O task gave no result and ends the
    // switch silently, while an inner error carries a text for the user. Nothing has been changed
    // yet in either case.
    if (!view || !resolved) co_return;
    if (!*resolved) {
        view->set_status_string(resolved->error());
        co_return;
    }
    // Still the former microphone, as the view's choice is replaced only at the end; kept to set
    // the engine back if the write fails.
    const std::string previous = view->voice.input_device.id;
    // The running call follows at once; the choice is set back if it cannot be kept.
    if (view->voice.voice_engine) {
        const VoiceEngineHandle& e = *view->voice.voice_engine;
        const InputChoiceChange c = set_input_device_choice(*e.input_device, *e.generation, choice.id);
        // A failed lock ends the switch before the file is written, so the file and the call keep
        // naming the same microphone.
        if (c == InputChoiceChange::LockFailed) {
            view->set_status_text("Не удалось сменить микрофон");
            co_return;
        }
        if (c == InputChoiceChange::Changed) drain_outgoing(e);
    }
    // Lets go of the view during the write, so that this wait does not keep it alive; it is locked
    // again afterwards.
    view.reset();
    auto write = run_on_io_thread(
        IoLane::Waiting, [choice] { return write_device_choice(data_dir() / kInputChoiceFile, choice); });
    auto written = co_await std::move(write);
    view = tie.lock();
    if (!view) co_return;
    if (!written || !*written) {
        // The engine is looked up anew, since the call may have ended or another begun during the
        // write. Going back is a change of device too, so the queue is emptied again.
        if (view->voice.voice_engine) {
            const VoiceEngineHandle& e = *view->voice.voice_engine;
            if (set_input_device_choice(*e.input_device, *e.generation, previous) ==
                InputChoiceChange::Changed)
                drain_outgoing(e);
        }
        view->set_status_string("Не удалось сохранить микрофон: " +
                                (written ? written->error() : std::string("нет ответа")));
        co_return;
    }
    // The write's lambda captured its own copy, so `choice` is still whole here and can be moved.
    view->voice.input_device = std::move(choice);
    if (SettingsState* s = settings_state(*view)) {
        // Read before the reset, which drops the test. A test is started with one device id, so it
        // cannot follow the switch and the user is asked to start it again.
        const bool was_running = view->voice.mic_test && view->voice.mic_test->running();
        view->voice.mic_test.reset();
        s->input_list_open = false;
        if (was_running) view->set_status_text("Микрофон изменён. Запусти проверку ещё раз");
    }
    view->notify();
}

// The outcome of the checks and the write on the I/O thread. Each failure returns at once, so at
// most one field is set; none set means the device opened and the choice is on disk.
struct OutputProbe {
    std::optional<std::string> unavailable;  // the resolver's text
    std::uint32_t code = 0;                  // the stream's refusal of the voice format
    std::optional<std::string> write_error;
};

// Goes the other way round than the microphone switch: the file is written first and the running
// engine told last, so a failure needs no setting back.
UiTask output_switch_steps(CommandTie tie, std::shared_ptr<AudioBackend> backend, Selection choice) {
    // Resolving, the format check (a voice stream opened and closed at once) and the write all
    // block, so they run on the I/O threads; the view changes only after the write.
    auto work = run_on_io_thread(IoLane::Waiting, [chosen = std::move(backend), choice] {
        const auto backend = audio_backend_or(chosen);
        OutputProbe p;
        auto name = find_output_device(*backend, choice.id);
        if (!name) {
            p.unavailable = name.error();
            return p;
        }
        // The stream lives only as long as this if statement, so the device is released before the
        // file is written. An error of 0 becomes kAudioErrorGeneric, because 0 in `code` stands
        // for no refusal.
        if (auto stream = backend->open_playback(*name); !stream) {
            p.code = stream.error() ? stream.error() : kAudioErrorGeneric;
            return p;
        }
        if (auto w = write_device_choice(data_dir() / kOutputChoiceFile, choice); !w)
            p.write_error = w.error();
        return p;
    });
    auto probed = co_await std::move(work);
    auto view = tie.lock();
    if (!view || !probed) co_return;
    if (probed->unavailable) {
        view->set_status_string(*probed->unavailable);
        co_return;
    }
    if (probed->code != 0) {
        view->set_status_string("Устройство вывода не поддерживает формат голоса: " +
                                std::to_string(probed->code));
        co_return;
    }
    if (probed->write_error) {
        view->set_status_string("Не удалось сохранить вывод: " + *probed->write_error);
        co_return;
    }
    // Copied, not moved: the id is needed again for the engine's settings below.
    view->voice.output_device = choice;
    if (view->voice.voice_engine) {
        // The engine reopens its loudspeaker when the device differs; the call goes on.
        view->voice.voice_engine->controls->apply_media_settings(
            read_media_settings(view->prefs.prefs, choice.id));
    }
    if (SettingsState* s = settings_state(*view)) s->output_list_open = false;
    view->notify();
}

// Repaints the meter every 100 ms while its test runs. The weak pointer lets the view go away
// between steps, and the test's identity ends this loop once another test has taken its place, so
// two loops do not repaint for one test.
UiTask mic_test_repaint_task(std::weak_ptr<AppView> weak, std::shared_ptr<const void> test) {
    for (;;) {
        co_await sleep_for(100ms);
        auto view = weak.lock();
        if (!view || !refresh_mic_test_meter(*view, test)) co_return;
    }
}

// Picks a sample matching the volume bar: a click for "uiVol", a key for "keyVol", the message
// sound for any other key.
void play_sample_for(AppView& view, std::string_view key) {
    if (key == "uiVol") {
        play_ui_sound(view, "click", true);
    } else if (key == "keyVol") {
        view.sfx.last_typing_sound.reset();
        play_typing_sound(view, "key", true);
    } else {
        play_message_sound(view, "", true);
    }
}

}  // namespace

void load_device_choices(AppView& view) {
    run_command<std::pair<Selection, Selection>>(
        view,
        run_on_io_thread(IoLane::Waiting,
                         [] {
                             const auto dir = data_dir();
                             return std::pair{read_device_choice(dir / kInputChoiceFile),
                                              read_device_choice(dir / kOutputChoiceFile)};
                         }),
        [](AppView& v, std::optional<std::pair<Selection, Selection>> got) {
            if (!got) return;
            // The files mostly hold what the client already shows (it wrote them): only a change
            // is worth another frame of the whole window.
            bool changed = v.voice.input_device != got->first;
            // The comparison has to come before this move, which takes the strings out of the
            // reply.
            v.voice.input_device = std::move(got->first);
            // A running call keeps the loudspeaker it opened; the file follows every switch anyway.
            if (!v.voice.voice_engine && v.voice.output_device != got->second) {
                v.voice.output_device = std::move(got->second);
                changed = true;
            }
            if (changed) v.notify();
        });
}

void toggle_input_device_list(AppView& view) {
    toggle_list(view, Direction::Input);
}
void toggle_output_device_list(AppView& view) {
    toggle_list(view, Direction::Output);
}

void refresh_input_device_list(AppView& view) {
    fill_device_list(view, Direction::Input);
    view.notify();
}

void refresh_output_device_list(AppView& view) {
    fill_device_list(view, Direction::Output);
    view.notify();
}

void select_input_device(AppView& view, Selection choice) {
    // Choosing the current device again only folds the list; nothing is resolved, written or
    // switched.
    if (choice.id == view.voice.input_device.id) {
        if (SettingsState* s = settings_state(view)) s->input_list_open = false;
        view.notify();
        return;
    }
    run_steps(view, input_switch_steps(CommandTie(view), backend_of(view), std::move(choice)));
}

void select_output_device(AppView& view, Selection choice) {
    if (choice.id == view.voice.output_device.id) {
        if (SettingsState* s = settings_state(view)) s->output_list_open = false;
        view.notify();
        return;
    }
    run_steps(view, output_switch_steps(CommandTie(view), backend_of(view), std::move(choice)));
}

void set_mic_test_mode(AppView& view, bool filtered) {
    SettingsState* s = settings_state(view);
    if (!s) return;
    // The mode is handed over when a test starts, so a running one is dropped instead of going on
    // in the old mode.
    view.voice.mic_test.reset();
    s->mic_test_filtered = filtered;
    view.notify();
}

std::int32_t stored_threshold_db(const AppView& view) {
    return read_threshold_db(view.prefs.prefs);
}

// Starts a test or stops the running one. In a voice channel it only tells the user to leave
// first. A test that has ended by itself but is still held counts as stopped, so the next press
// replaces it with a new one.
void toggle_mic_test(AppView& view) {
    if (view.voice.voice_channel) {
        view.set_status_text("Для проверки сначала выйди из голосового канала");
        return;
    }
    const std::int32_t threshold = stored_threshold_db(view);
    const std::string device = view.voice.input_device.id;
    SettingsState* s = settings_state(view);
    if (!s) return;
    if (view.voice.mic_test && view.voice.mic_test->running()) {
        view.voice.mic_test.reset();
        view.notify();
        return;
    }
    auto started = start_mic_test(
        s->mic_test_filtered, threshold, device,
        {.backend = backend_of(view), .suppressor_files = view.env().voice_engine.suppressor_files});
    if (!started) {
        view.set_status_string(started.error());
        view.notify();
        return;
    }
    view.voice.mic_test = std::move(*started);
    view.keep_side_task(mic_test_repaint_task(view.weak_from_this(), view.voice.mic_test->identity()));
    view.notify();
}

// False once the window is closed, the test dropped or another one started, which ends the repaint
// task. A test that just stopped still gets one more frame, so the page shows it as stopped.
bool refresh_mic_test_meter(AppView& view, const std::shared_ptr<const void>& test) {
    if (!settings_state(view) || !view.voice.mic_test || view.voice.mic_test->identity() != test)
        return false;
    const bool running = view.voice.mic_test->running();
    view.notify();
    return running;
}

void set_input_threshold(AppView& view, std::int32_t db) {
    write_pref(view, pref::kThresholdDb, std::int64_t(db));
}

// Pointer moves within the same step write nothing: with -42 stored, a drag to -42 is skipped and
// one to -41 is written.
void drag_input_threshold(AppView& view, std::int32_t db) {
    if (stored_threshold_db(view) != db) set_input_threshold(view, db);
}

void set_sfx_volume_step(AppView& view, std::string_view key, float value) {
    write_pref(view, pref::kSoundVolume, double(value), key);
}

void drag_sfx_volume_step(AppView& view, std::string_view key, float value) {
    // Compared with a tolerance, as equality is unreliable for floats: with 0.5 stored, 0.5004 is
    // skipped and 0.55 is written.
    if (std::fabs(sfx_volume(view, key) - value) > 0.001f) set_sfx_volume_step(view, key, value);
}

void release_sfx_volume(AppView& view, std::string_view key) {
    cancel_pending_click(view);
    play_sample_for(view, key);
    view.notify();
}

// `shown` is the state the switch displayed when it was clicked. Its opposite is written without
// reading the preference again, so the click does what the user saw; the other switches here work
// the same way.
void toggle_sound_effects(AppView& view, bool shown) {
    write_pref(view, pref::kSoundEffects, !shown);
    play_ui_sound(view, shown ? "off" : "on");
}

void toggle_typing_sounds(AppView& view, bool shown) {
    write_pref(view, pref::kTypingSounds, !shown);
    play_ui_sound(view, shown ? "off" : "on");
    if (!shown) preview_typing_sounds(view, std::string(current_key_pack(view)));
}

void toggle_ui_sounds(AppView& view, bool shown) {
    write_pref(view, pref::kUiSounds, !shown);
    // Unlike the two switches above, turning this one off plays nothing.
    if (!shown) play_ui_sound(view, "on", true);
}

void play_ui_sound_sample(AppView& view, std::string_view name) {
    cancel_pending_click(view);
    play_ui_sound(view, name, true);
}

void preview_sound_pack(AppView& view, std::string pack, std::uint8_t kind) {
    cancel_pending_click(view);
    if (kind == 1)
        preview_typing_sounds(view, std::move(pack));
    else
        preview_ui_sounds(view, std::move(pack));
}

void select_sound_pack(AppView& view, std::string pack, std::uint8_t kind) {
    cancel_pending_click(view);
    const std::string_view current = kind == 1 ? current_key_pack(view) : current_sound_pack(view);
    // A click on the current pack's card writes nothing but still plays its preview. `pack` is
    // used here before the next line moves it away.
    if (current != pack) write_pref(view, kind == 1 ? pref::kKeyPack : pref::kSoundPack, pack);
    preview_sound_pack(view, std::move(pack), kind);
}

void end_hotkey_capture(SettingsState& s) {
    // Does nothing without a capture, so key capture is switched off only when a row here had
    // switched it on.
    if (!s.hotkey_capture) return;
    s.hotkey_capture.reset();
    set_key_capture(false);
}

// Pressing the capturing row again cancels it. Pressing another row hands the capture over without
// ending it first: with Mute waiting, a press on Deafen makes the next key go to "deafen".
void press_hotkey_set(AppView& view, HotkeyAction action) {
    SettingsState* s = settings_state(view);
    if (!s) return;
    if (s->hotkey_capture == action) {
        end_hotkey_capture(*s);
    } else {
        s->hotkey_capture = action;
        (void)set_key_capture(true);
    }
    view.notify();
}

void clear_hotkey(AppView& view, std::string_view key) {
    write_pref(view, pref::kHotkey, nullptr, key);
    view.set_status_text("Привязка снята");
}

// An unsupported or refused key also counts as taken: the user is told why and the capture goes
// on, waiting for another key. False, with no capture running, leaves the key to the caller.
bool hotkey_key_pressed(AppView& view, const Keystroke& keystroke) {
    SettingsState* s = settings_state(view);
    if (!s || !s->hotkey_capture) return false;
    const auto hotkey = key_name_to_vk(keystroke);
    if (!hotkey) {
        view.set_status_text("Эта клавиша не поддерживается — выбери другую");
        view.notify();
        return true;
    }
    if (auto refused = refused_global_key_text(*hotkey)) {
        view.set_status_text(*refused);
        view.notify();
        return true;
    }
    // Looked up before the capture ends, as ending it clears the action. The view points at a
    // constant, so it stays valid for the write below.
    const std::string_view key = kHotkeyKeys[std::size_t(*s->hotkey_capture)];
    // The capture ends first: the hotkeys thread, which lets go of its keys during one, then
    // takes the new set in the turn that gets it.
    end_hotkey_capture(*s);
    // The write hands the bindings to the hotkeys thread at once.
    write_pref(view, pref::kHotkey, hotkey_to_json(*hotkey), key);
    // The key is stored even when it clashes with the share's stop key; the warning then takes the
    // place of the usual confirmation.
    view.set_status_text(stop_key_clash_text(view, *hotkey, false).value_or("Горячая клавиша сохранена"));
    view.notify();
    return true;
}

void toggle_notify_master(AppView& view, bool shown) {
    write_pref(view, pref::kNotify, !shown, "master");
    play_ui_sound(view, shown ? "off" : "on");
}

// Turning an event on plays the "on" sound and then asks for the event's own sound as a sample.
// Messages and friends share the message sound, the others go through the table, where "viewers"
// gives "viewer_join"; a key in neither gets just the "on" sound.
void toggle_notify_event(AppView& view, std::string_view key, bool shown) {
    write_pref(view, pref::kNotify, !shown, key);
    if (shown) {
        play_ui_sound(view, "off");
        return;
    }
    play_ui_sound(view, "on");
    static constexpr std::pair<std::string_view, std::string_view> kPreview[] = {
        {"join", "join"},     {"leave", "leave"}, {"mute", "unmute"},
        {"deafen", "deafen"}, {"live", "live"},   {"viewers", "viewer_join"},
    };
    if (key == "msg" || key == "friend") {
        play_message_sound(view, "", true);
        return;
    }
    for (const auto& [k, sound] : kPreview)
        if (k == key) play_voice_event_sound(view, sound, true);
}

void toggle_dnd_candidates(AppView& view) {
    if (SettingsState* s = settings_state(view)) s->dnd_candidates_open = !s->dnd_candidates_open;
    view.notify();
}

// Passes true for adding, so picking someone already among the exceptions does not ask for their
// removal.
void add_dnd_exception(AppView& view, std::string tid, std::string name) {
    if (SettingsState* s = settings_state(view)) s->dnd_candidates_open = false;
    toggle_dnd_bypass(view, std::move(tid), true, name);
}

}  // namespace tamvex
