// The preferences: the debounced save and pushing the document into the state that reads it.
#include "app/app_view.h"
#include "app/prefs/state.h"
#include "app/session/state.h"
#include "app/streams/commands.h"
#include "app/voice/commands.h"
#include "app/voice/state.h"
#include "prefs/save_queue.h"
#include "prefs/theme_apply.h"
#include "srv/sidebar_prefs.h"
#include "voice/gate.h"
#include "voice/media_settings.h"

namespace tamvex {

// The save runs with the session's server access; the path is handed over, and the value has to be
// in the document already.
void AppView::queue_pref_save(PrefPath path, std::chrono::milliseconds delay) {
    prefs.pref_saver.queue(std::move(path), delay, session.api);
}

// Refreshes every reader handled here, whichever preference changed, and notifies once at the end,
// when all of them hold the new values.
void AppView::apply_prefs() {
    voice.noise_suppression = pref_noise_suppression(prefs.prefs);
    push_theme_values(theme_values_from_prefs(prefs.prefs, theme_env_override()));
    update_mute_expiry();
    apply_stream_volumes(*this);
    reload_global_hotkeys(*this);
    if (voice.voice_engine) {
        // Read once, so the engine's controls and its separate low_data and echo values come from
        // the same settings.
        const MediaSettings media = read_media_settings(prefs.prefs, voice.output_device.id);
        voice.voice_engine->controls->apply_media_settings(media);
        voice.voice_engine->low_data->store(media.low_data);
        voice.voice_engine->echo->store(media.echo);
        voice.voice_engine->threshold_db->store(read_threshold_db(prefs.prefs));
    }
    notify();
}

// The flag and the deadline are replaced together; a document without a deadline clears the flag.
void AppView::update_mute_expiry() {
    const MuteExpiry e = mute_expiry(prefs.prefs);
    prefs.mute_expiry_pending = e.has_deadline;
    prefs.mute_next_expiry = e.next_deadline;
}

}  // namespace tamvex
