#pragma once

// The preferences: write `view.prefs.prefs` first, then queue the changed path; apply pushes the
// document into the theme and the other state that reads it.

#include "prefs/prefs.h"

#include <chrono>

namespace tamvex {

struct AppView;

void queue_pref_save(AppView& view, PrefPath path, std::chrono::milliseconds delay);
void apply_prefs(AppView& view);
void update_mute_expiry(AppView& view);
// The preference "ui" / "perfChip": the load chip with the CPU and memory figures is shown.
bool load_chip_shown(const AppView& view);

}  // namespace tamvex
