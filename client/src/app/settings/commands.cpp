/*
 * Runs the settings window: opening it, switching and closing its sections, and carrying out the
 * commands its controls issue. Commands look up the window's state when they run and reply
 * handlers look it up again, because the window may have closed or reopened in between. Profile
 * texts from the server pass through refresh_profile_inputs, which parks them as pending, and a
 * separate call to apply_pending_profile_texts writes them into the inputs. Picture changes run as
 * coroutines that shape the file on an IO thread, upload it and lock the view anew after a wait.
 * The text inputs outlive a window: the state's destructor parks them in layer memory and the next
 * opening takes them back.
 */
#include "app/settings/commands.h"

#include "actions/attachment_send.h"
#include "app/app_view.h"
#include "app/chat/commands.h"
#include "app/chat/panels.h"
#include "app/chat/state.h"
#include "app/clipboard_export.h"
#include "app/environment.h"
#include "app/layers/layer.h"
#include "app/layers/menus.h"
#include "app/layers/popups.h"
#include "app/prefs/commands.h"
#include "app/prefs/state.h"
#include "app/rest.h"
#include "app/security/commands.h"
#include "app/security/state.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "app/settings/sound.h"
#include "app/settings/window.h"
#include "app/sfx/commands.h"
#include "app/sfx/state.h"
#include "app/social/friend_requests.h"
#include "app/social/friends.h"
#include "app/social/state.h"
#include "app/stickers/commands.h"
#include "app/streams/state.h"
#include "app/voice/state.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/tester.h"
#include "diagnostics/tester_capture.h"
#include "images/picture_file.h"
#include "incident/incident.h"
#include "net/data_dir.h"
#include "platform/global_hotkeys/hotkey_names.h"
#include "platform/system_errors/system_errors.h"
#include "records/read.h"
#include "srv/invites.h"
#include "util/hex_colour.h"
#include "util/utf8.h"
#include "voice_hotkeys/voice_hotkeys.h"

#include "tfw/input.h"

#include <QBuffer>
#include <QFile>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace tamvex {

using namespace std::chrono_literals;

namespace {

// The mask keeps the low 24 bits, so the text is at most '#', six digits and the terminator, which
// fills the eight bytes exactly. 0x0000FF gives "#0000ff"; a value with bits above the 24th would
// otherwise print more digits and be cut short.
std::string accent_hex(std::uint32_t rgb) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%06x", unsigned(rgb & 0xFFFFFFu));
    return buf;
}

// The input kept from an earlier opening when there is one: its texts are set before its handlers
// are, so that giving it this opening's texts runs none of them.
std::unique_ptr<tfw::TextInput> make_input(AppView& view, std::unique_ptr<tfw::TextInput> kept,
                                           tfw::TextInput::Mode mode, std::string_view placeholder,
                                           std::string_view value, bool enter_saves) {
    // The mode counts only when a new input is made; a kept one stays in the mode it was created
    // with. Each kept slot therefore has to be asked for with the same mode at every opening.
    auto in = kept ? std::move(kept) : std::make_unique<tfw::TextInput>(mode);
    in->on_change({});
    in->on_enter({});
    in->set_placeholder(placeholder);
    in->set_value(value);
    // The handlers hold the view weakly: a strong pointer would keep the view alive for as long as
    // the input held its handler.
    std::weak_ptr<AppView> weak = view.weak_from_this();
    in->on_change([weak](const std::string&) {
        if (auto v = weak.lock()) v->notify();
    });
    in->on_enter([weak, enter_saves](tfw::EnterEvent& e) {
        if (!enter_saves) {
            // Reports Enter as not taken here. The about, accent and typing test inputs are made
            // this way, while the display name and custom status save on Enter.
            e.handled = false;
            return;
        }
        if (auto v = weak.lock()) save_profile(*v);
    });
    return in;
}

// Does nothing when no capture is running, so section switches and closing may call it freely. The
// switch-off it sends thus pairs with the switch-on made by press_tester_key_chip.
void end_tester_capture(SettingsState& s) {
    if (s.tester_key_capture == TesterCapture::None) return;
    s.tester_key_capture = TesterCapture::None;
    set_key_capture(false);
}

// The own profile as the server has it: the about text and the banner; the inputs follow, unless
// only the banner is asked for.
void load_own_profile(AppView& view, std::uint64_t layer_id, bool banner_only = false) {
    const std::string tid = view.session.me.tid;
    if (tid.empty()) return;
    // No request goes out without an own id, since the path is built from it. The reply is tied to
    // the layer id of the opening that asked.
    run_rest(view, io::get(view.session.api, "/users/" + form_encode(tid) + "/profile"),
             {.failed_text = std::nullopt,
              .ok =
                  [banner_only](AppView& v, const Json& reply) {
                      SettingsState* s = settings_state(v);
                      if (!s) return;
                      // Both reply shapes are accepted: the fields under "profile", or the fields
                      // at the top level. A field that is missing or not a string reads as empty
                      // text.
                      const Json* p = &reply;
                      if (reply.is_object() && reply.contains("profile") && reply["profile"].is_object())
                          p = &reply["profile"];
                      auto text_of = [p](const char* key) {
                          if (!p->is_object()) return std::string();
                          auto it = p->find(key);
                          return it != p->end() && it->is_string() ? it->get<std::string>() : std::string();
                      };
                      s->own_banner = text_of("banner");
                      // Leaves before the inputs and about_loaded are touched, so a banner check
                      // cannot disturb texts being edited.
                      if (banner_only) return v.notify();
                      // save_profile reads this flag to decide whether an untouched about text may
                      // be sent.
                      s->about_loaded = true;
                      // Only the about text comes from the reply; the name and status are taken
                      // from the session, which already holds them.
                      refresh_profile_inputs(
                          v, {v.session.me.display, v.session.me.custom_status, text_of("bio")});
                  },
              .wanted = same_dialog(layer_id)});
}

}  // namespace

SettingsState::SettingsState() = default;
SettingsState::~SettingsState() {
    // The memory is held weakly: when it is gone, the inputs are simply destroyed with this state.
    // A state made without inputs never had kept_inputs set, so it also returns here and cannot
    // overwrite parked inputs with null pointers.
    const std::shared_ptr<SettingsInputs> kept = kept_inputs.lock();
    if (!kept) return;
    // The handlers are removed before parking, or an input lying in memory with no window open
    // could still notify the view or start a save.
    std::unique_ptr<tfw::TextInput>* back[] = {&display_name_input, &custom_status_input, &about_input,
                                               &accent_input, &typing_test_input};
    for (std::unique_ptr<tfw::TextInput>* in : back)
        if (*in) (*in)->on_change({}), (*in)->on_enter({});
    kept->display_name = std::move(display_name_input);
    kept->custom_status = std::move(custom_status_input);
    kept->about = std::move(about_input);
    kept->accent = std::move(accent_input);
    kept->typing_test = std::move(typing_test_input);
}

// Null when the window is closed or has no state yet, so callers must test it. The pointer is
// borrowed from the window and must not be kept across a wait or a call that closes the window.
SettingsState* settings_state(AppView& view) {
    SettingsWindow* w = find_layer<SettingsWindow>(view.layers);
    return w ? w->state.get() : nullptr;
}

std::optional<SettingsSection> settings_section(const AppView& view) {
    const SettingsWindow* w = find_layer<SettingsWindow>(view.layers);
    if (!w) return std::nullopt;
    return SettingsSection(w->section);
}

// Serves both as opening and as switching: a window already open keeps its state and inputs and
// only changes section. The steps after the branch run in both cases, and they rely on the state
// that either path has put in place.
void open_settings(AppView& view, SettingsSection section) {
    // A number past the end becomes the last section; with ten sections, 12 would give 9. This
    // also covers an odd number coming from the remembered section.
    const std::uint8_t index = std::min<std::uint8_t>(std::uint8_t(section), kSettingsSections - 1);
    SettingsWindow* w = find_layer<SettingsWindow>(view.layers);
    // A window found without a state gets an empty one whose inputs are null. That is why the
    // profile functions test display_name_input before using any input.
    if (w && !w->state) w->state = std::make_shared<SettingsState>();
    if (!w) {
        close_layer<StatusPopup>(view.layers);
        close_layer<PinsPanel>(view.layers);
        auto s = std::make_shared<SettingsState>();
        const UserBrief& me = view.session.me;
        // A reference into layer memory, so the holder created on the first opening stays there.
        // Moving the inputs out leaves its slots null until this state's destructor fills them
        // again.
        std::shared_ptr<SettingsInputs>& kept = layer_memory(view.layers).settings_inputs;
        if (!kept) kept = std::make_shared<SettingsInputs>();
        s->kept_inputs = kept;
        using Mode = tfw::TextInput::Mode;
        s->display_name_input = make_input(view, std::move(kept->display_name), Mode::SingleLine,
                                           "как показывать (по умолчанию @" + me.login + ")", me.display, true);
        s->custom_status_input = make_input(view, std::move(kept->custom_status), Mode::SingleLine,
                                            "например: работаю · отошёл", me.custom_status, true);
        s->about_input = make_input(view, std::move(kept->about), Mode::MultiLine,
                                    "пара строк о себе — до 190 символов", "", false);
        s->about_input->set_lines(4, 10);
        s->accent_input = make_input(view, std::move(kept->accent), Mode::SingleLine, "#d62839",
                                     accent_hex(pref_accent_color(view.prefs.prefs)), false);
        std::weak_ptr<AppView> weak = view.weak_from_this();
        // Replaces the plain notifying handler from make_input. It is set after the input got its
        // starting value, so filling in the current accent does not write the preference.
        s->accent_input->on_change([weak](const std::string& text) {
            if (auto v = weak.lock()) accent_text_typed(*v, text);
        });
        s->typing_test_input = make_input(view, std::move(kept->typing_test), Mode::SingleLine,
                                          "Попробуй напечатать что-нибудь…", "", false);
        // The about text counts as saved empty until the profile arrives, matching the empty
        // input. refresh_profile_inputs then sees an untouched field and may fill in the loaded
        // text; if the user has already typed there, the typed text stays.
        s->saved_profile = {me.display, me.custom_status, ""};
        w = &open_layer(view.layers, SettingsWindow{index, std::move(s)});
        const std::uint64_t id = layer_id<SettingsWindow>(view.layers);
        // The layer id marks this opening, which lets a late banner answer tell whether the window
        // was closed and opened again meanwhile.
        w->state->open_stamp = id;
        // The stamp changes whenever the page is to play its entry again. Opening 7 starts at 7000
        // and the next section choice makes it 7001, while a new animation style adds 1000.
        w->state->section_stamp = id * 1000;
        load_own_profile(view, id);
        load_device_choices(view);
    } else {
        // The sound is only for a real change of section, but the stamp below moves even when the
        // same section is chosen again.
        if (w->section != index) play_ui_sound(view, "tab");
        w->section = index;
        w->state->section_stamp += 1;
    }
    // toggle_settings reopens the window at this section.
    layer_memory(view.layers).last_settings_section = index;
    if (section != SettingsSection::Stickers) close_sticker_section(view);
    SettingsState& s = *w->state;
    // A key capture must not outlive the page that shows it, or the next key pressed elsewhere
    // would be taken as the new tester key.
    if (section != SettingsSection::Tester) end_tester_capture(s);
    if (section == SettingsSection::Tester) s.tester_shown = hotkey_config_snapshot();
    // Leaving the sound page stops the microphone test and ends a key capture; its own entry keeps both.
    if (section != SettingsSection::Sound) {
        view.voice.mic_test.reset();
        end_hotkey_capture(s);
    }
    // Autostart is read afresh at each entry to its section and marked as not read elsewhere, so a
    // result from an earlier visit is not shown as current.
    if (section == SettingsSection::System)
        read_autostart_into_settings(view);
    else
        s.autostart = AutostartNotRead{};
    // The security record is loaded when its section is chosen without one and forgotten on leaving it.
    if (section == SettingsSection::Security) {
        // Choosing the section again with an account already loaded asks for nothing new.
        if (!s.security || !s.security->account) load_account_security(view);
    } else
        drop_security_state(view);
    view.notify();
}

void end_key_captures(SettingsState& s) {
    end_tester_capture(s);
    end_hotkey_capture(s);
}

// Does no more than notify when the window is not open, so callers need not check first. Focus
// goes to the message composer only if there was a window to close.
void close_settings(AppView& view) {
    if (SettingsWindow* w = find_layer<SettingsWindow>(view.layers)) {
        // Captures have to end before the layer closes: the state is reached through the window,
        // and its destructor parks inputs but does not switch a capture off.
        if (w->state) end_key_captures(*w->state);
        view.voice.mic_test.reset();
        close_layer<SettingsWindow>(view.layers);
        composer_input(view).focus();
    }
    view.notify();
}

void toggle_settings(AppView& view) {
    if (find_layer<SettingsWindow>(view.layers))
        close_settings(view);
    else
        open_settings(view, SettingsSection(layer_memory(view.layers).last_settings_section));
}

// Choosing an accent also puts the interface style back to "default" when another one was set. The
// style is written first, and the write is skipped if it is already the default.
void set_accent_color(AppView& view, std::uint32_t rgb) {
    if (read(view.prefs.prefs, pref::kUiStyle) != "default") write_pref(view, pref::kUiStyle, "default");
    write_pref(view, pref::kAccent, accent_hex(rgb));
}

// Runs on each edit, so only a complete colour is stored. "#d62839" is taken at once, with or
// without spaces around it; "#d62" and "d62839" fail the length or '#' test, and seven characters
// with a non-hex digit fail in read_hex_rgb. The view is notified in every case.
void accent_text_typed(AppView& view, std::string_view text) {
    const std::string_view t = trim_ws(text);
    if (t.size() == 7 && t.front() == '#')
        if (auto rgb = read_hex_rgb(t)) set_accent_color(view, *rgb);
    view.notify();
}

void set_anim_speed(AppView& view, float stop) {
    write_pref(view, pref::kAnimSpeed, double(stop));
}

void set_anim_style(AppView& view, std::string_view style) {
    write_pref(view, pref::kAnimStyle, std::string(style));
    play_ui_sound(view, "tab");
    // The open page plays its entry again, now in the chosen style.
    if (SettingsState* s = settings_state(view)) s->section_stamp += 1000;
}

void set_ui_style(AppView& view, std::string_view style) {
    write_pref(view, pref::kUiStyle, std::string(style));
    play_ui_sound(view, "on");
}

void cancel_pending_click(AppView& view) {
    view.sfx.pending_click = false;
}

// The order is display name, custom status, about text, and saved_profile and the pending texts
// use the same indexes. Testing the first input is enough for all three, because open_settings
// creates them together.
std::optional<ProfileTexts> read_profile_inputs(AppView& view) {
    SettingsState* s = settings_state(view);
    if (!s || !s->display_name_input) return std::nullopt;
    return ProfileTexts{std::string(trim_ws(s->display_name_input->value())),
                        std::string(trim_ws(s->custom_status_input->value())),
                        std::string(trim_ws(s->about_input->value()))};
}

// Both sides are trimmed before comparing: with "Ann" saved, "Ann " is no change, while "Anna" is.
// False as well when the window is closed or its inputs are missing.
bool profile_has_changes(AppView& view) {
    SettingsState* s = settings_state(view);
    const auto now = read_profile_inputs(view);
    if (!s || !now) return false;
    for (std::size_t i = 0; i < 3; ++i)
        if ((*now)[i] != trim_ws(s->saved_profile[i])) return true;
    return false;
}

void save_profile(AppView& view) {
    const auto texts = read_profile_inputs(view);
    if (!texts || !profile_has_changes(view)) return;
    // The limit is held against utf8_count rather than the byte size, which for Cyrillic text is
    // twice the number of letters.
    if (utf8_count((*texts)[2]) > kAboutLimit) {
        view.set_status_text("«О себе» — до " + std::to_string(kAboutLimit) + " символов");
        return;
    }
    // The dereference relies on the check above: profile_has_changes is true only when a state
    // exists.
    SettingsState& state = *settings_state(view);
    // Cleared by refresh_profile_inputs after a successful reply and by the failure handler
    // otherwise; a new way out of the request has to clear it too.
    state.profile_saving = true;
    Json body = Json::object();
    body["display_name"] = (*texts)[0];
    body["custom_status"] = (*texts)[1];
    // The about text goes once the stored one is known, or whenever the user changed it: one they
    // never touched and the client has not seen stays as it is on the server.
    if (state.about_loaded || (*texts)[2] != trim_ws(state.saved_profile[2])) body["bio"] = (*texts)[2];
    // The watch starts before the request is built, so own-profile news arriving ahead of the
    // reply is noticed. When the reply finds the flag set, it leaves the session's name and status
    // as they are.
    auto seen = watch_own_profile(view, (*texts)[0], (*texts)[1]);
    run_rest(view, io::send(view.session.api, HttpMethod::Put, "/profile", std::move(body)),
             {.failed_text = "Не сохранено: ",
              .ok =
                  [seen](AppView& v, const Json& reply) {
                      // Stands in for a missing "profile" object. It needs a name of its own
                      // because p is a reference and must not outlive what it refers to.
                      const Json empty = Json::object();
                      const Json& p =
                          reply.is_object() && reply.contains("profile") && reply["profile"].is_object()
                              ? reply["profile"]
                              : empty;
                      auto text_of = [&p](const char* key) {
                          auto it = p.find(key);
                          return it != p.end() && it->is_string() ? it->get<std::string>() : std::string();
                      };
                      if (!*seen) {
                          v.session.me.display = text_of("display");
                          v.session.me.custom_status = text_of("custom_status");
                      }
                      // Whether the reply holds an about text is kept apart from its value, so
                      // that a missing one does not mark the text as loaded or wipe the cached
                      // profiles.
                      const auto bio = p.find("bio");
                      const bool has_bio = bio != p.end() && bio->is_string();
                      if (SettingsState* s = settings_state(v); s && has_bio) s->about_loaded = true;
                      refresh_profile_inputs(
                          v, {v.session.me.display, v.session.me.custom_status, text_of("bio")});
                      // The own profile card shows the saved texts at once, not after its cache ages.
                      auto update = [&](Profile& cached) {
                          cached.display = v.session.me.display;
                          cached.custom_status = v.session.me.custom_status;
                          if (has_bio) cached.bio = bio->get<std::string>();
                      };
                      // The separator belongs to the prefix: with id "12", the key "12|x" matches
                      // but "123|x" does not.
                      const std::string own = v.session.me.tid + "|";
                      for (auto& [key, entry] : v.social.profile_cache)
                          if (key.starts_with(own)) update(entry.profile);
                      if (auto& card = v.social.profile_card;
                          card && card->user_id == v.session.me.tid && card->profile)
                          update(*card->profile);
                      v.set_status_text("Профиль сохранён");
                  },
              .failed =
                  [](AppView& v, const ApiError&) {
                      // Only the saving mark is taken back; the inputs keep what was typed, so the
                      // user can try again.
                      if (SettingsState* s = settings_state(v)) s->profile_saving = false;
                      v.notify();
                  }});
    view.notify();
}

// Puts back the last texts known from the server, not those the window opened with: every refresh
// moves saved_profile forward.
void reset_profile_inputs(AppView& view) {
    SettingsState* s = settings_state(view);
    if (!s || !s->display_name_input) return;
    s->display_name_input->set_value(s->saved_profile[0]);
    s->custom_status_input->set_value(s->saved_profile[1]);
    s->about_input->set_value(s->saved_profile[2]);
    view.notify();
}

// Takes new server texts without overwriting edits. With "Ann" saved and still in the field, a
// fresh "Anna" becomes a pending pair of "Ann" and "Anna". If the field holds "Annie", it stays,
// but "Anna" becomes the saved text that later change checks and resets use. After the user's own
// save of "Annie" the field already matches, so nothing is pending.
void refresh_profile_inputs(AppView& view, const ProfileTexts& fresh) {
    SettingsState* s = settings_state(view);
    if (!s || !s->display_name_input) return;
    const std::array<tfw::TextInput*, 3> inputs{s->display_name_input.get(), s->custom_status_input.get(),
                                                s->about_input.get()};
    decltype(s->pending_profile_texts)::value_type pending;
    bool changed = false;
    for (std::size_t i = 0; i < 3; ++i) {
        std::string current = inputs[i]->value();
        if (current == s->saved_profile[i] && fresh[i] != s->saved_profile[i]) {
            pending[i].emplace(std::move(current), fresh[i]);
            changed = true;
        }
    }
    // Must follow the loop, which compares the fields and the fresh texts with the old saved ones.
    s->saved_profile = fresh;
    s->profile_saving = false;
    // A reply that brings nothing new leaves an earlier pending set in place instead of clearing
    // it.
    if (changed) s->pending_profile_texts = std::move(pending);
    view.notify();
}

void apply_pending_profile_texts(AppView& view) {
    SettingsState* s = settings_state(view);
    if (!s || !s->pending_profile_texts || !s->display_name_input) return;
    // Taken out and cleared before any input is written, so a nested call finds nothing pending
    // and a set is applied once at most.
    const auto texts = std::move(*s->pending_profile_texts);
    s->pending_profile_texts.reset();
    const std::array<tfw::TextInput*, 3> inputs{s->display_name_input.get(), s->custom_status_input.get(),
                                                s->about_input.get()};
    // Only a field left as the reply found it: writing one the user is in would move its caret and
    // drop its undo steps, and what was typed or pasted since the reply would go.
    for (std::size_t i = 0; i < 3; ++i)
        if (texts[i] && inputs[i]->value() == texts[i]->first) inputs[i]->set_value(texts[i]->second);
}

void log_out_from_settings(AppView& view) {
    // Closing first ends key captures and the microphone test while the window's state can still
    // be reached.
    close_settings(view);
    log_out(view);
}

// Keeps either the state read or the error text, so the page can tell a failed read from one not
// made yet. Does nothing when the window is closed.
void read_autostart_into_settings(AppView& view) {
    SettingsState* s = settings_state(view);
    if (!s) return;
    auto state = read_autostart_state();
    if (state)
        s->autostart = *state;
    else
        s->autostart = AutostartFailed{state.error()};
}

// The new value is the opposite of what the user saw, not of what the system holds at that moment.
// The state is then read back whether or not the change worked, so the page shows what is really
// in force.
void toggle_autostart(AppView& view, bool shown_enabled, bool shown_minimized) {
    auto done = set_autostart(!shown_enabled, shown_minimized);
    if (done) {
        play_ui_sound(view, shown_enabled ? "off" : "on");
        view.set_status_text(shown_enabled ? "Автозапуск выключен" : "Автозапуск включён");
    } else {
        view.set_status_text("Не удалось изменить автозапуск: " + done.error());
    }
    read_autostart_into_settings(view);
    view.notify();
}

void toggle_autostart_minimized(AppView& view, bool shown_minimized) {
    // Passes true for autostart itself, so choosing how it starts also leaves it enabled.
    auto done = set_autostart(true, !shown_minimized);
    if (done)
        play_ui_sound(view, shown_minimized ? "off" : "on");
    else
        view.set_status_text("Не удалось изменить автозапуск: " + done.error());
    read_autostart_into_settings(view);
    view.notify();
}

void toggle_activity_pref(AppView& view, std::string_view key, bool shown) {
    // The key picks which activity switch is written. Publishing follows the write so that it can
    // take the new setting into account.
    write_pref(view, pref::kActivitySwitch, !shown, key);
    publish_own_activity(view);
}

void copy_diagnostics(AppView& view) {
    const std::string report = build_incident_report(view.session.connection_lost_reason);
    if (write_clipboard_text(report))
        view.set_status_text("Диагностика скопирована — вставь её в чат");
    else
        view.set_status_text("Не удалось скопировать; журнал лежит в " +
                             (data_dir() / "native-incidents").string());
}

// The command carries the wanted value, the opposite of the one shown, and is only posted: the
// function does not wait for it to take effect.
void toggle_tester_journal(AppView& view, bool shown_enabled) {
    if (SettingsState* s = settings_state(view)) s->tester_pressed = TesterControl::Journal;
    post_journal_command(JournalCommand::set_enabled(!shown_enabled));
    view.notify();
}

// The same chip pressed twice starts and then cancels the capture. Pressing the other chip during
// a capture moves it to that target, and if the capture cannot be switched on the target stays
// what it was.
void press_tester_key_chip(AppView& view, TesterCapture target) {
    SettingsState* s = settings_state(view);
    if (!s) return;
    s->tester_pressed = target == TesterCapture::Marker ? TesterControl::Marker : TesterControl::Stop;
    if (s->tester_key_capture == target) {
        end_tester_capture(*s);
    } else if (set_key_capture(true)) {
        s->tester_key_capture = target;
    }
    view.notify();
}

// Works in two directions. With as_stop the chosen key is to become the stop key and is held
// against the marker and three voice actions; without it, it is a voice key held against the
// current stop key. No text means nothing to report, which includes having no configuration
// snapshot to compare with.
std::optional<std::string> stop_key_clash_text(const AppView& view, const Hotkey& chosen, bool as_stop) {
    const auto same = [](const Hotkey& a, const Hotkey& b) {
        return a.vk == b.vk && a.modifiers == b.modifiers;
    };
    const auto snap = hotkey_config_snapshot();
    if (!snap) return std::nullopt;
    if (as_stop) {
        // A stop key on the marker's combination is refused, and the section says so.
        if (same(snap->key, chosen)) return std::nullopt;
        for (std::string_view action : {"mute", "deafen", "ptt"})
            if (const auto voice = read_pref_hotkey(view.prefs.prefs, action); voice && same(*voice, chosen))
                return "Аварийная клавиша " + format_hotkey(chosen) +
                       " занята горячей клавишей голоса: демонстрация с ней не запустится. Выбери другую "
                       "клавишу";
        return std::nullopt;
    }
    if (!same(snap->stop_key, chosen)) return std::nullopt;
    // The running share holds that key: the hotkeys thread says so, and takes the key after it.
    if (view.streams.screen_session && view.streams.stop_key_label == format_hotkey(chosen))
        return std::nullopt;
    return "Горячая клавиша сохранена, но она же — аварийная остановка демонстрации: пока её не сменить в "
           "разделе "
           "«Тестировщик», демонстрация не запустится";
}

// Refuses Escape alone and Shift+Escape: clearing the Shift bit leaves no modifier in either case.
// Escape with any other modifier bit set passes, as does every other key.
std::optional<std::string> refused_global_key_text(const Hotkey& chosen) {
    constexpr std::uint32_t kEscape = 0x1B;
    if (chosen.vk != kEscape || (chosen.modifiers & ~kModShift) != 0) return std::nullopt;
    return "Escape закрывает меню и окна, её нельзя занять во всех программах — выбери другую клавишу "
           "или сочетание";
}

// Returns true when the keystroke was used up by the capture, even if it was turned down, so the
// caller should not act on it as well. False means no capture was running.
bool tester_key_pressed(AppView& view, const Keystroke& keystroke) {
    SettingsState* s = settings_state(view);
    if (!s || s->tester_key_capture == TesterCapture::None) return false;
    const auto hotkey = key_name_to_vk(keystroke);
    // An unsupported key, like a refused one below, leaves the capture running, so the user can
    // press another straight away.
    if (!hotkey) {
        view.set_status_text("Эта клавиша не поддерживается — выбери другую");
        return true;
    }
    if (auto refused = refused_global_key_text(*hotkey)) {
        view.set_status_text(*refused);
        return true;
    }
    // A clash only warns. The key is still posted below, as the text speaks of a later share not
    // starting rather than of a refusal.
    if (s->tester_key_capture == TesterCapture::Stop)
        if (auto clash = stop_key_clash_text(view, *hotkey, true)) view.set_status_text(*clash);
    // The capture target travels as its number, so reordering TesterCapture would change which key
    // the command sets.
    post_journal_command(JournalCommand::set_key(*hotkey, int(s->tester_key_capture)));
    end_tester_capture(*s);
    view.notify();
    return true;
}

void open_journal_folder(AppView& view) {
    const auto snap = hotkey_config_snapshot();
    // The snapshot's folder comes first; the default under the data directory serves when there is
    // no snapshot.
    const std::filesystem::path folder = snap ? snap->folder : data_dir() / "native-diagnostics";
    std::error_code ec;
    // Creating the folder first lets it be opened before anything was written there. One that
    // already exists is not an error.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        view.set_status_text("Не удалось открыть папку: " + system_error_text(ec));
        return;
    }
    view.open_local(folder, "Не удалось открыть папку: ");
}

void clear_journals(AppView& view) {
    if (SettingsState* s = settings_state(view)) s->tester_pressed = TesterControl::Logs;
    post_journal_command(JournalCommand::clear());
    // Says "requested" because the command is only posted, and its outcome is not known here.
    view.set_status_text("Очистка журнала запрошена");
}

void request_network_metrics(AppView& view) {
    view.set_status_text("Запрашиваю метрики с сервера…");
    run_rest(view, io::get(view.session.api, "/metrics"),
             {.failed_text = std::nullopt, .ok = [](AppView& v, const Json& reply) {
                  v.voice.metrics = reply;
                  v.notify();
              }});
}

namespace {

// 20 MiB, which is 20,971,520 bytes of file, not of decoded picture.
constexpr std::uintmax_t kPictureLimit = 20u * 1024 * 1024;

// The chosen file read, checked and shaped for the profile, as PNG bytes; off the UI thread.
std::expected<std::string, std::string> shape_picture(const std::string& path, bool avatar) {
    auto bytes = read_picture_file(path, kPictureLimit, "Картинка слишком большая");
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->size() > kPictureLimit) return std::unexpected(std::string("Картинка слишком большая"));
    // Decoded at the size it is shown: a big photo never needs its whole picture in memory.
    auto decoded = avatar ? decode_square_picture(*bytes, 512) : decode_narrowed_picture(*bytes, 1200);
    if (!decoded)
        return std::unexpected(
            std::string(avatar ? "Аватар — PNG, JPG или WebP" : "Баннер — PNG, JPG или WebP"));
    QImage image = std::move(*decoded);
    // An avatar decoded at any other size is stretched to exactly 512 by 512, so a 300 by 300
    // picture is enlarged. A banner keeps the size it was decoded at.
    if (avatar && image.size() != QSize(512, 512))
        image = image.scaled(512, 512, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image = image.convertToFormat(QImage::Format_RGBA8888);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return std::unexpected(std::string("не удалось записать PNG"));
    // The length is given explicitly because PNG data contains zero bytes, and a string built from
    // the pointer alone would end at the first one.
    return std::string(png.constData(), std::size_t(png.size()));
}

IoCall<std::expected<std::string, std::string>> picture_call(std::string path, bool avatar) {
    // The closure owns the path, since the work runs on another thread after the caller's own
    // string may be gone.
    return run_on_io_thread(IoLane::Waiting,
                            [path = std::move(path), avatar] { return shape_picture(path, avatar); });
}

std::shared_ptr<std::vector<UploadFile>> one_file(std::string name, std::string bytes) {
    auto files = std::make_shared<std::vector<UploadFile>>();
    files->push_back(UploadFile{std::move(name), std::move(bytes), {}});
    return files;
}

UiTask avatar_steps(CommandTie tie, ApiClient api, std::string path) {
    auto shape = picture_call(std::move(path), true);
    auto shaped = co_await std::move(shape);
    // Two levels of result: an empty outer one ends the steps silently, while an error inside it
    // is a failed picture and is told to the user.
    if (!shaped) co_return;
    if (!*shaped) {
        if (auto view = tie.lock()) view->set_status_text("Аватар не сменился: " + shaped->error());
        co_return;
    }
    // Remembered after shaping, right before the upload, so that any avatar change during the
    // upload can be told from the old one. The view is locked only inside this test and not held
    // across the wait.
    std::string shown_before;
    if (auto view = tie.lock())
        shown_before = view->session.me.avatar;
    else
        co_return;
    auto send = io::upload(api, one_file("avatar.png", std::move(**shaped)), "/account/avatar", "avatar");
    auto reply = co_await std::move(send);
    // The view is locked again only after this check, because the session or the view may have
    // ended during the upload.
    if (!reply || tie.ended_by(reply)) co_return;
    auto view = tie.lock();
    if (!view) co_return;
    if (!*reply) {
        report_failure(*view, reply->error(), "Аватар не сменился: ");
        co_return;
    }
    const Json& r = **reply;
    // An avatar heard meanwhile (another own device's) may be newer than this one on the server:
    // it stays, and the notice below brings the server's word of which one it kept.
    if (r.is_object() && r.contains("avatar") && r["avatar"].is_string() &&
        view->session.me.avatar == shown_before)
        view->session.me.avatar = r["avatar"].get<std::string>();
    view->set_status_text("Аватар обновлён");
    // Lets the others hear of the new picture; what it answers changes nothing here.
    run_rest(*view, io::send(api, HttpMethod::Put, "/profile", Json::object()),
             {.failed_text = std::nullopt});
    view->notify();
}

// Which opening of the settings window had loaded the own profile when a banner change went out.
struct BannerHeard {
    // The open_stamp of that opening, or 0 when the window was closed.
    std::uint64_t window = 0;
    bool loaded = false;
};

BannerHeard banner_heard(AppView& view) {
    const SettingsState* s = settings_state(view);
    return s ? BannerHeard{s->open_stamp, s->about_loaded} : BannerHeard{};
}

// A profile loaded since the change went out may show another own device's banner set after it,
// or one older than it: only a load after the answer can tell.
void take_banner_answer(AppView& view, BannerHeard heard, const std::string& name) {
    // With the window closed there is nothing to update: the next opening loads the banner itself.
    SettingsState* s = settings_state(view);
    if (!s) return;
    s->own_banner = name;
    // If the change went out from opening 7 with its profile loaded and 7 is still open, the name
    // just set stands. If the window is now opening 8, or the profile arrived only after sending,
    // and a profile is loaded, the banner is fetched again. The banner-only load spares the texts
    // being edited.
    if (s->about_loaded && (s->open_stamp != heard.window || !heard.loaded))
        load_own_profile(view, s->open_stamp, true);
}

// The banner's file name from the upload's reply, empty when there is none.
std::string uploaded_file_name(const Json& reply) {
    // Each level is tested before it is indexed, so a reply of another shape gives an empty name
    // rather than an error. {"files":[{"file":"a.png"}]} gives "a.png".
    if (!reply.is_object() || !reply.contains("files") || !reply["files"].is_array() ||
        reply["files"].empty())
        return {};
    const Json& first = reply["files"][0];
    return first.is_object() && first.contains("file") && first["file"].is_string()
               ? first["file"].get<std::string>()
               : std::string();
}

UiTask banner_steps(CommandTie tie, ApiClient api, std::string path) {
    // Capturing tie by reference works because both it and this lambda live in the coroutine's
    // frame, which lasts across the waits.
    auto fail = [&tie](const std::string& why) {
        if (auto view = tie.lock()) view->set_status_text("Не сохранено: " + why);
    };
    auto shape = picture_call(std::move(path), false);
    auto shaped = co_await std::move(shape);
    if (!shaped) co_return;
    if (!*shaped) co_return fail(shaped->error());
    auto send = io::upload(api, one_file("banner.png", std::move(**shaped)));
    auto uploaded = co_await std::move(send);
    if (!uploaded || tie.ended_by(uploaded)) co_return;
    if (!*uploaded) co_return fail((*uploaded).error().user_text());
    const std::string name = uploaded_file_name(**uploaded);
    if (name.empty()) co_return fail("нет файла в ответе");
    // Asks for the scan state of the uploaded file, twenty times at most. A pending state uses up
    // one pass, an infected one ends the whole change with a message, and a 400 or 404 leaves the
    // loop. Other request errors wait 800 ms first, so the sleeps add up to 16 seconds at most.
    for (int poll = 0; poll < 20; ++poll) {
        auto check = io::get(api, scan_check_path(Json{{"file", name}}), IoLane::Waiting);
        auto scan = co_await std::move(check);
        if (!scan || tie.ended_by(scan)) co_return;
        if (!*scan) {
            const ApiError& e = scan->error();
            if (e.status == 400 || e.status == 404) break;
            co_await sleep_for(800ms);
            continue;
        }
        const Json& reply = **scan;
        if (!reply.is_object() || !reply.contains("scan") || !reply["scan"].is_object()) continue;
        const Json& st = reply["scan"];
        const std::string state =
            st.contains("s") && st["s"].is_string() ? st["s"].get<std::string>() : std::string();
        if (state == "pending") continue;
        if (state == "infected") co_return fail("антивирус отклонил картинку");
        break;
    }
    // Taken right before the banner is set, not when the steps begin: the window may have been
    // opened, closed or loaded during the upload and the scan.
    BannerHeard heard;
    if (auto view = tie.lock())
        heard = banner_heard(*view);
    else
        co_return;
    auto set = io::send(api, HttpMethod::Put, "/profile", Json{{"banner", name}});
    auto done = co_await std::move(set);
    if (!done || tie.ended_by(done)) co_return;
    if (!*done) co_return fail(done->error().user_text());
    auto view = tie.lock();
    if (!view) co_return;
    take_banner_answer(*view, heard, name);
    view->set_status_text("Баннер обновлён");
}

void pick_picture(AppView& view, const char* prompt, bool avatar) {
    // Without a file picker installed the command does nothing.
    if (!view.chat.pick_files) return;
    // The dialog may answer long after this call returns, so the callback holds a tie and not the
    // view reference. Only the first picked file is used.
    view.chat.pick_files(
        OpenFilesRequest{prompt, false},
        [tie = CommandTie(view), avatar](std::expected<std::vector<std::string>, std::string> picked) {
            auto v = tie.lock();
            // A cancelled or failed dialog shows nothing.
            if (!v || !picked || picked->empty()) return;
            v->set_status_text(avatar ? "Загружаю аватар…" : "Загружаю баннер…");
            const std::string path = picked->front();
            if (avatar)
                run_steps(*v, avatar_steps(CommandTie(*v), v->session.api, path));
            else
                run_steps(*v, banner_steps(CommandTie(*v), v->session.api, path));
        });
}

}  // namespace

void change_avatar(AppView& view) {
    pick_picture(view, "Аватар", true);
}

void change_banner(AppView& view) {
    pick_picture(view, "Баннер", false);
}

void remove_banner(AppView& view) {
    // An empty name is what removes the banner. The window's condition is captured while the
    // request is being made, not when the reply arrives, so take_banner_answer can compare the two
    // moments.
    run_rest(view, io::send(view.session.api, HttpMethod::Put, "/profile", Json{{"banner", ""}}),
             {.failed_text = "Не убрано: ", .ok = [heard = banner_heard(view)](AppView& v, const Json&) {
                  take_banner_answer(v, heard, "");
                  v.set_status_text("Баннер убран");
              }});
}

}  // namespace tamvex
