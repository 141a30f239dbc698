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

// The invites of the list that the signed-in user made and that can still be handed out.
// Takes the list by value and moves the kept invites out: copying a hostile value could recurse too deep.
std::vector<Json> select_own_reusable_invites(std::vector<Json> invites, std::string_view me_tid,
                                              std::int64_t now_ms);

}  // namespace tamvex
