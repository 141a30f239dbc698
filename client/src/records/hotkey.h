#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/read.h"

namespace tamvex {

// A global hotkey as the preferences store it under "nativeHotkeys". All three keys are required.
struct Hotkey {
    std::uint32_t vk = 0;         // Windows virtual-key code (shared with Windows clients)
    std::uint32_t modifiers = 0;  // 1 Alt, 2 Ctrl, 4 Shift, 8 Win
    std::string name;
    friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

ReadResult<Hotkey> hotkey_from_json(const Json& v);

}  // namespace tamvex
