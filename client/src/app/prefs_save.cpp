// The preferences: the debounced save and pushing the document into the state that reads it.
#include "app/app_view.h"
#include "prefs/save_queue.h"
#include "prefs/theme_apply.h"
#include "srv/sidebar_prefs.h"

namespace tamvex {

void AppView::queue_pref_save(PrefPath path, std::chrono::milliseconds delay) {
    prefs.pref_saver.queue(std::move(path), delay, session.api);
}

void AppView::apply_prefs() {
    voice.noise_suppression = pref_noise_suppression(prefs.prefs);
    push_theme_values(theme_values_from_prefs(prefs.prefs, theme_env_override()));
    update_mute_expiry();
    apply_stream_volumes();
    // The running voice engine's cells (low data, threshold, media settings) follow here.
    notify();
}

void AppView::update_mute_expiry() {
    const MuteExpiry e = mute_expiry(prefs.prefs);
    prefs.mute_expiry_pending = e.has_deadline;
    prefs.mute_next_expiry = e.next_deadline;
}

}  // namespace tamvex
