#include "platform/global_hotkeys/own_keys.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace tamvex {

namespace {

struct Claim {
    KeyHolder holder;
    Hotkey key;
};

// Never destroyed: the threads that hold keys (a share's stop key) may still let go of theirs
// while the program's statics are destroyed at exit.
struct Claims {
    std::mutex mutex;
    std::vector<Claim> list;
};
Claims& claims() {
    static Claims* const all = new Claims;
    return *all;
}

bool same_combination(const Hotkey& a, const Hotkey& b) {
    return a.vk == b.vk && a.modifiers == b.modifiers;
}

}  // namespace

std::optional<KeyHolder> claim_own_key(KeyHolder holder, const Hotkey& key) {
    Claims& all = claims();
    std::lock_guard lock(all.mutex);
    for (const Claim& c : all.list)
        if (same_combination(c.key, key) && c.holder != holder) return c.holder;
    all.list.push_back({holder, key});
    return std::nullopt;
}

void release_own_keys(KeyHolder holder) {
    Claims& all = claims();
    std::lock_guard lock(all.mutex);
    std::erase_if(all.list, [&](const Claim& c) { return c.holder == holder; });
}

}  // namespace tamvex
