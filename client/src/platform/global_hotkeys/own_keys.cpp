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

std::mutex g_mutex;
std::vector<Claim> g_claims;

bool same_combination(const Hotkey& a, const Hotkey& b) {
    return a.vk == b.vk && a.modifiers == b.modifiers;
}

}  // namespace

std::optional<KeyHolder> claim_own_key(KeyHolder holder, const Hotkey& key) {
    std::lock_guard lock(g_mutex);
    for (const Claim& c : g_claims)
        if (same_combination(c.key, key) && c.holder != holder) return c.holder;
    g_claims.push_back({holder, key});
    return std::nullopt;
}

void release_own_keys(KeyHolder holder) {
    std::lock_guard lock(g_mutex);
    std::erase_if(g_claims, [&](const Claim& c) { return c.holder == holder; });
}

}  // namespace tamvex
