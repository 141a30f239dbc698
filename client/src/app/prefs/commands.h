#pragma once

// The preferences: a write sets the key's value, queues the document's save after the key's delay
// and applies what reads the key (prefs/keys.h); apply pushes the whole document into the theme
// and the other state that reads it.

#include "prefs/keys.h"
#include "prefs/prefs.h"

#include <chrono>
#include <string_view>

namespace tamvex {

struct AppView;

void queue_pref_save(AppView& view, PrefPath path, std::chrono::milliseconds delay);
// A change made in place in the document (a list, an object): the key's save.
template <class T>
void queue_pref_save(AppView& view, const PrefKey<T>& key, std::string_view fill = {}) {
    queue_pref_save(view, pref_path(key.path, fill), key.save_delay);
}

void write_pref_value(AppView& view, const PrefKeyPath& path, std::string_view fill, Json value,
                      std::chrono::milliseconds delay, PrefUses uses);
// Writes one preference; `fill` names the member of a "*" step.
template <class T>
void write_pref(AppView& view, const PrefKey<T>& key, Json value, std::string_view fill = {}) {
    write_pref_value(view, key.path, fill, std::move(value), key.save_delay, key.uses);
}

// Pushes the document into what reads it: the parts `uses` names, then a frame.
void apply_pref_uses(AppView& view, PrefUses uses);
void apply_prefs(AppView& view);
void update_mute_expiry(AppView& view);
// Where the load chip with the CPU and memory figures stands ("ui" / "perfChip"): at the foot of
// the sidebar unless the preference is the boolean false; while the member list is open, at the
// foot of that list, and there only for the boolean true.
enum class LoadChipPlace : std::uint8_t { Hidden, Sidebar, MemberList };
LoadChipPlace load_chip_place(const AppView& view);

}  // namespace tamvex
