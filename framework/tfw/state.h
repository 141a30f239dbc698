#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace tfw {

uint64_t hash_bytes(std::string_view s, uint64_t seed = 0x9E3779B97F4A7C15ull);
inline uint64_t hash_mix(uint64_t a, uint64_t b) {
    a ^= b + 0x9E3779B97F4A7C15ull + (a << 6) + (a >> 2);
    a *= 0xBF58476D1CE4E5B9ull;
    return a ^ (a >> 31);
}

// Where scroll_to puts an item: its top at the view's top, its middle in the middle, its bottom at
// the bottom, or the least move that shows it whole (none when it is in view already).
enum class ScrollAlign : uint8_t { Start, Center, End, IfNeeded };

// How far to scroll (positive: content moves up) so that an item `top` px below the view's top
// edge and `size` px tall sits as `a` asks in a view `view` px tall.
inline float scroll_delta(float top, float size, float view, ScrollAlign a) {
    switch (a) {
        case ScrollAlign::Start:
            return top;
        case ScrollAlign::Center:
            return top - (view - size) / 2;
        case ScrollAlign::End:
            return top + size - view;
        case ScrollAlign::IfNeeded:
            if (top >= 0 && top + size <= view) return 0;
            return top < 0 || size > view ? top : top + size - view;
    }
    return 0;
}

// What must survive frames for one element key.
struct IdState {
    float scroll_x = 0, scroll_y = 0;
    uint32_t last_frame = 0;
};

class StateStore {
  public:
    IdState& at(uint64_t key) { return ids_[key]; }
    const IdState* find(uint64_t key) const {
        auto it = ids_.find(key);
        return it == ids_.end() ? nullptr : &it->second;
    }
    // The start time of an animation id; the first call records `now`. `frame` marks it as live.
    double anim_start(uint64_t anim_key, double now, uint32_t frame = 0);
    bool has_anim(uint64_t anim_key) const { return anims_.count(anim_key) != 0; }
    void forget_anim(uint64_t anim_key) { anims_.erase(anim_key); }
    // Drops per-id state not seen for a while (keeps entry-animation stamps: they play once per id).
    void prune(uint32_t frame);
    // Forgets the start times of animations no element asked for in this frame: their ids are gone.
    void prune_anims(uint32_t frame);
    std::size_t size() const { return ids_.size(); }
    std::size_t anim_count() const { return anims_.size(); }

  private:
    struct AnimStamp {
        double start;
        uint32_t frame;
    };
    std::unordered_map<uint64_t, IdState> ids_;
    std::unordered_map<uint64_t, AnimStamp> anims_;
};

}  // namespace tfw
