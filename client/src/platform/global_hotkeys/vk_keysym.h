#pragma once

#include <cstdint>
#include <optional>

namespace tamvex {

// Windows virtual-key code of an X keysym; 0 when the key has none.
std::uint32_t keysym_to_vk(std::uint32_t keysym);
// The X keysym to grab for a virtual-key code; 0 when there is none.
std::uint32_t vk_to_keysym(std::uint32_t vk);

// The key that types a character: low byte the virtual-key code, high byte the shift state
// (1 Shift, 2 Ctrl, 4 Alt), as the Windows layout query answers; none when no key types it.
// Covers the US layout and the Russian letters on the same keys.
std::optional<std::uint16_t> vk_key_scan(char32_t ch);

// Virtual-key code of a Qt key (Qt::Key values) and whether it came from the keypad; 0 when none.
std::uint32_t qt_key_to_vk(int qt_key, bool keypad);

}  // namespace tamvex
