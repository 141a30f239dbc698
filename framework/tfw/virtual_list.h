#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tfw/element.h"
#include "tfw/state.h"

namespace tfw {

struct LayoutEnv;

// The persistent state of a virtual list, owned by the view's model. Only the rows in view plus an
// overdraw margin are built each frame; row heights are measured when a row is built and cached by
// the row's key. The scroll position is held as an anchor row and its offset, so rows inserted
// above the anchor do not move what the user sees.
class VirtualList {
  public:
    explicit VirtualList(bool bottom_anchored = false)
        : bottom_anchored_(bottom_anchored), stick_(bottom_anchored) {}

    // Positive dy shows later rows.
    void scroll_by(float dy) { pending_dy_ += dy; }
    void scroll_to(std::size_t index, ScrollAlign align = ScrollAlign::Start) {
        pending_index_ = static_cast<long long>(index);
        pending_align_ = align;
        pending_fraction_ = -1;
        pending_key_ = 0;
    }
    // The row of a key, now at `index`: rows that come or go before the next frame lays the list
    // out move it, and the scroll goes with it (none when it went).
    void scroll_to_row(uint64_t key, std::size_t index, ScrollAlign align = ScrollAlign::Start) {
        scroll_to(index, align);
        pending_key_ = key;
    }
    void scroll_to_bottom() {
        stick_ = true, pending_index_ = -1, pending_dy_ = 0, pending_fraction_ = -1, pending_key_ = 0;
    }
    // Scrollbar position: 0 the first row at the top, 1 the end (a bottom-anchored list sticks
    // to the bottom again there). Rows not yet measured count at the average height seen.
    void scroll_to_fraction(float f);
    bool at_bottom() const { return stick_; }
    // Whether a scroll by dy (positive: later rows) would move the rows: none when the last frame
    // showed the list's end that way and no scroll is pending.
    bool can_scroll(float dy) const {
        if (pending_dy_ != 0 || pending_index_ >= 0 || pending_fraction_ >= 0) return true;
        return dy > 0 ? !shows_last_ : dy < 0 && !shows_first_;
    }
    std::size_t first_visible() const { return first_visible_; }
    std::size_t rows_built() const { return rows_built_; }
    // Top of a built row relative to the list's top edge, or NaN when it was not built.
    float row_top(uint64_t key) const;
    void forget_heights() { heights_.clear(); }
    // Keeps a row of the last frame built however far the list scrolls from it (up to
    // kHeldRowsMax rows beyond the view): a text selection that starts in it holds it. The row
    // it ends in is held too, and every row between them and the view: the view may go past
    // either end.
    void hold_row(uint64_t row_node_key);
    void hold_end_row(uint64_t row_node_key);
    void release_row() { held_[0].key = held_[1].key = 0; }
    static constexpr std::size_t kHeldRowsMax = 200;
    // The held row (the end row with `end`) lay farther than kHeldRowsMax rows from the view:
    // the last frame left it unbuilt, above the view or below it.
    bool held_out_of_reach(bool end = false) const { return held_[end].key && held_[end].far; }
    bool held_above(bool end = false) const { return held_[end].hint < first_visible_; }
    // The next frame builds every row between the held rows and the view, however many.
    void reach_held_row() { reach_held_ = true; }
    std::size_t cached_heights() const { return heights_.size(); }
    // Tells this list from one put in its place, at the same address too (the member list made
    // anew for another server): every new state has its own, which an assignment carries over.
    uint64_t identity() const { return identity_; }

  private:
    friend class ListArrangement;
    static uint64_t next_identity();
    uint64_t identity_ = next_identity();
    bool bottom_anchored_;
    bool stick_;
    float pending_dy_ = 0;
    long long pending_index_ = -1;
    uint64_t pending_key_ = 0;  // the row `pending_index_` stood for when it was asked
    ScrollAlign pending_align_ = ScrollAlign::Start;
    float pending_fraction_ = -1;
    float avg_h_ = 0;  // average height of the rows built last
    uint64_t anchor_key_ = 0;
    std::size_t anchor_hint_ = 0;
    float anchor_off_ = 0;
    bool has_anchor_ = false;
    bool shows_first_ = true, shows_last_ = true;  // the last frame showed the top, the bottom
    float width_ = -1;
    std::size_t first_visible_ = 0, reported_first_ = static_cast<std::size_t>(-1);
    std::size_t rows_built_ = 0;
    std::unordered_map<uint64_t, float> heights_;
    std::unordered_map<uint64_t, float> tops_;  // rows built in the last frame
    // The rows built in the last frame, looked up only when a selection starts in one: kept in a
    // vector, whose room each frame reuses, rather than a map filled anew for every row of every frame.
    struct RowNode {
        uint64_t node_key, row_key;
        std::size_t index;
    };
    std::vector<RowNode> row_nodes_;
    struct Held {
        uint64_t key = 0;
        std::size_t hint = 0;
        bool far = false;
    };
    Held held_[2];  // the row a selection starts in, the row it ends in
    bool reach_held_ = false;
};

struct ListSpec {
    VirtualList* state = nullptr;
    std::size_t count = 0;
    Fn<uint64_t(std::size_t)> key_of;
    Fn<Element(std::size_t)> build;
    Fn<void(std::size_t)> on_first_visible;
    float estimate = 40;
    float overdraw = 300;
};

// A list element; size it with the usual setters (grow, h). key_of gives a stable key per row.
Element virtual_list(std::string_view id, VirtualList& state, std::size_t count,
                     Fn<uint64_t(std::size_t)> key_of, Fn<Element(std::size_t)> build, float estimate = 40);
// The first-visible-index callback runs after the frame's layout when that index changed.
Element& on_first_visible(Element& list, Fn<void(std::size_t)> fn);

}  // namespace tfw
