#pragma once

#include "records/hotkey.h"

#include <cstdint>

namespace tamvex {

// The Windows hotkey modifier bits that stored hotkeys keep (preferences are shared with Windows clients).
inline constexpr std::uint32_t kModAlt = 1;
inline constexpr std::uint32_t kModCtrl = 2;
inline constexpr std::uint32_t kModShift = 4;
inline constexpr std::uint32_t kModWin = 8;

}  // namespace tamvex
