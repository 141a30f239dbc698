#pragma once

#include "records/hotkey.h"

#include <optional>

namespace tamvex {

// The program's own global keys, each claimed by the part that uses it, so that two of them never
// race for one combination at the X server and a refused key can say which of them holds it.
enum class KeyHolder { VoiceHotkeys, StopKey };

// Claims the combination (vk and modifiers) of `key` for `holder`: none when it is now the holder's,
// else the other holder that has it. Any thread.
std::optional<KeyHolder> claim_own_key(KeyHolder holder, const Hotkey& key);
// Gives up every claim of `holder`.
void release_own_keys(KeyHolder holder);

}  // namespace tamvex
