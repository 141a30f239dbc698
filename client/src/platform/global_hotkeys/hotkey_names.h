#pragma once

#include "platform/global_hotkeys/hotkey.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tamvex {

// A key-down as the UI reports it: the key name and the four modifier flags.
struct Keystroke {
    std::string key;
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool platform = false;
};

// The key name a capture gives a Qt key (Qt::Key value): the names of the key table ("escape",
// "insert", "f8"), the character of a printable key in lower case, otherwise the key's own name in
// lower case. None for a modifier key alone, which is part of a combination still to come.
std::optional<std::string> hotkey_key_name(int qt_key);

// The hotkey of a key press. Reads and clears the code recorded by a running key capture, which wins
// over the one derived from the name; none when neither gives a code. UI thread only.
std::optional<Hotkey> key_name_to_vk(const Keystroke& keystroke);

// "Ctrl+Alt+Shift+Win+" prefixes (those set) and the name.
std::string format_hotkey(const Hotkey& hotkey);

// {"vk","modifiers","name"} for the preferences.
nlohmann::ordered_json hotkey_to_json(const Hotkey& hotkey);

}  // namespace tamvex
