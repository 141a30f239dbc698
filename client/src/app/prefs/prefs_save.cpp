// The preferences: the debounced save and pushing the document into the state that reads it.
#include "app/app_view.h"
#include "app/prefs/commands.h"
#include "app/prefs/state.h"
#include "app/servers/state.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "app/social/friends.h"
#include "app/streams/commands.h"
#include "app/voice/commands.h"
#include "app/voice/state.h"
#include "prefs/save_queue.h"
#include "prefs/theme_apply.h"
#include "srv/sidebar_prefs.h"
#include "voice/media_settings.h"

namespace tamvex {

// Queues a path, not a value: the new value belongs in the document, which write_pref_value fills
// before it calls this.
void queue_pref_save(AppView& view, PrefPath path, std::chrono::milliseconds delay) {
    view.prefs.pref_saver.queue(std::move(path), delay, view.session.api);
}

// Changes the document, queues the save and then refreshes the readers, in that order, so
// apply_pref_uses already sees the new value while the save waits out `delay`.
void write_pref_value(AppView& view, const PrefKeyPath& path, std::string_view fill, Json value,
                      std::chrono::milliseconds delay, PrefUses uses) {
    PrefPath at = pref_path(path, fill);
    set_pref_value(view.prefs.prefs, at, std::move(value));
    // `at` is moved away here, so the document has to be written above.
    queue_pref_save(view, std::move(at), delay);
    apply_pref_uses(view, uses);
}

// `uses` is a set of bits, and each one makes its part of the state read the document again. The
// view is notified even when no bit is set.
void apply_pref_uses(AppView& view, PrefUses uses) {
    if (uses & kUsedByVoice) view.voice.noise_suppression = read(view.prefs.prefs, pref::kNoiseSuppression);
    if (uses & kUsedByTheme)
        push_theme_values(theme_values_from_prefs(view.prefs.prefs, theme_env_override()));
    if (uses & kUsedByMutes) update_mute_expiry(view);
    if (uses & kUsedByVolumes) apply_stream_volumes(view);
    if (uses & kUsedByHotkeys) reload_global_hotkeys(view);
    if ((uses & kUsedByVoice) && view.voice.voice_engine) {
        view.voice.voice_engine->controls->apply_media_settings(
            read_media_settings(view.prefs.prefs, view.voice.output_device.id));
    }
    // A running microphone test follows the sensitivity bar without a restart.
    if ((uses & kUsedByVoice) && view.voice.mic_test)
        view.voice.mic_test->set_threshold_db(read_threshold_db(view.prefs.prefs));
    if (uses & kUsedByActivity) start_activity_poller(view);
    view.notify();
}

void apply_prefs(AppView& view) {
    apply_pref_uses(view, kUsedByAll);
}

// Both fields come from one reading of the document, so the flag and the deadline always describe
// the same mutes.
void update_mute_expiry(AppView& view) {
    const MuteExpiry e = mute_expiry(view.prefs.prefs);
    view.prefs.mute_expiry_pending = e.has_deadline;
    view.prefs.mute_next_expiry = e.next_deadline;
}

// The stored value has three states, and a value that is not a boolean counts as unset. Unset
// gives Hidden while the member list is shown and Sidebar otherwise; true gives MemberList or
// Sidebar; false gives Hidden in both cases.
LoadChipPlace load_chip_place(const AppView& view) {
    const Json* chip = stored(view.prefs.prefs, pref::kPerfChip.path);
    const bool is_true = chip && chip->is_boolean() && chip->get<bool>();
    const bool is_false = chip && chip->is_boolean() && !chip->get<bool>();
    if (view.servers.member_list_shown()) return is_true ? LoadChipPlace::MemberList : LoadChipPlace::Hidden;
    return is_false ? LoadChipPlace::Hidden : LoadChipPlace::Sidebar;
}

}  // namespace tamvex
