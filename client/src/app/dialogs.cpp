/*
 * Opens, closes and confirms the layers kept in view.layers, and carries out the voice and picture
 * actions that go with them. A confirmation is stored as a layer with its action or message ids,
 * and is later either dismissed by close_modal or taken out and run by confirm_pending_action. The
 * voice mixer is tied to the channel it was opened for, so close_gone_layers has to run after
 * voice or server state changes to remove stale layers. Per-user volume and mute share one
 * preference entry, which is read, changed and written back whole.
 */
#include "app/layers/dialogs.h"
#include "app/app_view.h"
#include "app/chat/message_commands.h"
#include "app/chat/panels.h"
#include "app/chat/state.h"
#include "app/commands.h"
#include "app/environment.h"
#include "app/layers/commands.h"
#include "app/layers/layer.h"
#include "app/picture_copies.h"
#include "app/prefs/commands.h"
#include "app/prefs/state.h"
#include "app/servers/commands.h"
#include "app/servers/dialogs.h"
#include "app/session/state.h"
#include "app/social/friend_nick.h"
#include "app/stream_picker.h"
#include "app/voice/commands.h"
#include "app/voice/mixer_panel.h"
#include "app/voice/state.h"
#include "platform/window_list/window_list.h"

#include <chrono>
#include <filesystem>
#include <utility>

namespace tamvex {

void close_gone_layers(AppView& view) {
    // The current voice channel is optional, and an empty one compares unequal to any id, so
    // leaving voice closes the mixer just as switching channels does.
    if (const VoiceMixer* mixer = find_layer<VoiceMixer>(view.layers);
        mixer && view.voice.voice_channel != mixer->channel_id) {
        close_layer<VoiceMixer>(view.layers);
        view.notify();
    }
    if (const ServerDialog* d = find_layer<ServerDialog>(view.layers);
        d && server_dialog_target_gone(view, *d))
        drop_dialog(view);
}

void close_modal(AppView& view, std::string_view id) {
    if (id == "cf") {
        close_layer<DeleteConfirmation>(view.layers);
    } else if (id == "stream-pick") {
        close_layer<StreamPicker>(view.layers);
    } else if (id == "voice-mixer") {
        close_layer<VoiceMixer>(view.layers);
    } else if (id == "dlg") {
        // A dialog whose request is under way stays open.
        return close_dialog(view);
    } else if (id == "pr") {
        return close_prompt(view);
    } else if (id == "fwd") {
        // A running forward keeps its dialog until the reply.
        if (const ForwardDialog* d = find_layer<ForwardDialog>(view.layers); d && d->sending) return;
        close_layer<ForwardDialog>(view.layers);
    }
    view.notify();
}

// Shows a confirmation for an arbitrary action. It reuses DeleteConfirmation without setting a
// channel or ids, because a set action takes precedence when the user confirms.
void open_confirmation(AppView& view, std::string title, std::string text, std::string button,
                                std::function<void()> action) {
    DeleteConfirmation c;
    c.title = std::move(title);
    c.text = std::move(text);
    c.button = std::move(button);
    // The layer's action takes the view, while callers here pass a function without arguments, so
    // it is wrapped.
    c.action = [run = std::move(action)](AppView&) { run(); };
    open_layer(view.layers, std::move(c));
    view.notify();
}

void confirm_pending_action(AppView& view) {
    DeleteConfirmation* open = find_layer<DeleteConfirmation>(view.layers);
    if (!open) return;
    // Taken out first: the dialog is closed before its request starts, so a second press finds
    // nothing to run.
    DeleteConfirmation taken = std::move(*open);
    close_layer<DeleteConfirmation>(view.layers);
    // A confirmation without an action is a message deletion, described by its channel and ids.
    if (taken.action)
        taken.action(view);
    else
        delete_messages(view, taken.channel_id, std::move(taken.ids));
    view.notify();
}

namespace {

using namespace std::chrono_literals;

// The member's own entry under "volume" as an object to change: a copy of what is there, or a new
// one in place of a value of another type.
Json volume_entry(const Json& prefs, const std::string& user_id) {
    const Json* entry = read(prefs, pref::kVoiceVolume, user_id);
    return entry && entry->is_object() ? *entry : Json::object();
}

}  // namespace

void toggle_voice_mixer(AppView& view) {
    if (!view.voice.voice_channel) return;
    const VoiceMixer* open = find_layer<VoiceMixer>(view.layers);
    // A mixer belonging to another channel does not count as open, so the toggle then opens one
    // for the current channel instead of closing.
    if (open && open->channel_id == *view.voice.voice_channel)
        close_layer<VoiceMixer>(view.layers);
    else
        open_layer(view.layers, VoiceMixer{*view.voice.voice_channel});
    view.notify();
}

// Stores the percentage as a factor, so 150 becomes a gain of 1.5. The value is not clamped here.
// Starting from the existing entry keeps its other members, such as the mute flag.
void set_user_volume(AppView& view, const std::string& user_id, std::int32_t percent) {
    Json entry = volume_entry(view.prefs.prefs, user_id);
    entry["gain"] = double(percent) / 100.0;
    write_pref(view, pref::kVoiceVolume, std::move(entry), user_id);
}

void toggle_user_muted(AppView& view, const std::string& user_id) {
    Json entry = volume_entry(view.prefs.prefs, user_id);
    const auto it = entry.find("muted");
    // A missing or non-boolean flag counts as not muted, so the first toggle mutes.
    const bool was = it != entry.end() && it->is_boolean() && it->get<bool>();
    entry["muted"] = !was;
    write_pref(view, pref::kVoiceVolume, std::move(entry), user_id);
}

void open_lightbox(AppView& view, std::string url) {
    // While messages are selected, pictures do not open.
    if (!view.chat.selected_messages.ids.empty()) return;
    open_layer(view.layers, Lightbox{std::move(url)});
    view.notify();
}

void open_picture_externally(AppView& view, std::string url) {
    run_command<std::expected<std::filesystem::path, std::string>>(
        view,
        io::download<std::filesystem::path>(view.session.api, std::move(url),
                                            [](std::string bytes) { return keep_picture_copy(bytes); }),
        [](AppView& view, std::optional<std::expected<std::filesystem::path, std::string>> saved) {
            // An empty outer optional means the command gave no outcome and is ignored; the inner
            // expected holds either the path of the saved copy or an error text to show. The file
            // is opened only if the environment provides a way to.
            if (!saved) return;
            if (!*saved)
                view.set_status_text("Картинка не открылась: " + saved->error());
            else if (view.env().open_file)
                view.env().open_file(**saved);
            view.notify();
        });
}

}  // namespace tamvex
