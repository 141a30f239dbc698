#pragma once

#include <cstdint>
#include <string>

namespace tamvex {

// A global hotkey as the preferences store it: a Windows virtual-key code and the Windows modifier
// bits (1 Alt, 2 Ctrl, 4 Shift, 8 Win), kept so that preferences stay shared with Windows clients.
struct Hotkey {
    std::uint32_t vk = 0;
    std::uint32_t modifiers = 0;
    std::string name;
    bool operator==(const Hotkey&) const = default;
};

inline constexpr std::uint32_t kModAlt = 1;
inline constexpr std::uint32_t kModCtrl = 2;
inline constexpr std::uint32_t kModShift = 4;
inline constexpr std::uint32_t kModWin = 8;

}  // namespace tamvex
