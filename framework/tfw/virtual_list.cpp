#include "tfw/virtual_list.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "tfw/damage.h"
#include "tfw/layout.h"

namespace tfw {

uint64_t VirtualList::next_identity() {
    // Atomic: a model may be made off the UI thread (a test's, a view loaded ahead).
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

float VirtualList::row_top(uint64_t key) const {
    auto it = tops_.find(key);
    return it == tops_.end() ? std::numeric_limits<float>::quiet_NaN() : it->second;
}

void VirtualList::scroll_to_fraction(float f) {
    pending_fraction_ = std::isfinite(f) ? std::clamp(f, 0.f, 1.f) : 0.f;
    pending_index_ = -1;
    pending_key_ = 0;
    pending_dy_ = 0;
}

Element virtual_list(std::string_view id, VirtualList& state, std::size_t count,
                     Fn<uint64_t(std::size_t)> key_of, Fn<Element(std::size_t)> build, float estimate) {
    Element e = div(id);
    Node* n = e.node();
    n->kind = Kind::List;
    auto* spec = current_arena().make<ListSpec>();
    spec->state = &state;
    spec->count = count;
    spec->key_of = key_of;
    spec->build = build;
    spec->estimate = estimate;
    n->list = spec;
    e.overflow_hidden();
    return e;
}

Element& on_first_visible(Element& list, Fn<void(std::size_t)> fn) {
    if (list.node()->list) list.node()->list->on_first_visible = fn;
    return list;
}

namespace {
// Where a row of a key stands now: rows inserted or removed nearby shift it, so the search goes
// outward from where it stood.
std::optional<std::size_t> row_index(const ListSpec& sp, std::size_t hint, uint64_t key) {
    const std::size_t count = sp.count;
    for (std::size_t d = 0; d < count; ++d) {
        if (hint + d < count && sp.key_of(hint + d) == key) return hint + d;
        if (d && d <= hint && sp.key_of(hint - d) == key) return hint - d;
        if (hint + d >= count && d > hint) break;
    }
    return std::nullopt;
}
}  // namespace

// One frame's arrangement of a list: where the anchor row is now, the rows built around it, and
// their places.
class ListArrangement {
  public:
    ListArrangement(Node* n, LayoutEnv& env)
        : n_(n), env_(env), sp_(*n->list), st_(*sp_.state), count_(sp_.count) {
        const Style& s = *n->cs;
        vx_ = n->x + s.border_w.l + s.padding.l;
        vy_ = n->y + s.border_w.t + s.padding.t;
        vw_ = std::max(0.f, n->w - s.border_w.h() - s.padding.h());
        vh_ = std::max(0.f, n->h - s.border_w.v() - s.padding.v());
    }

    void run() {
        if (!start_frame()) return;
        find_anchor();
        find_held_row();
        take_pending_scroll();
        if (from_bottom_)
            fill_upwards_from_last();
        else
            fill_around_anchor();
        place_rows();
    }

  private:
    struct Row {
        std::size_t index;
        Node* node;
        float h;
    };

    // False when there are no rows: the list is empty and nothing of a scroll is kept.
    bool start_frame() {
        n_->first = n_->last = nullptr;
        n_->child_count = 0;
        last_tops_ = std::move(st_.tops_);
        st_.tops_.clear();
        st_.row_nodes_.clear();
        st_.rows_built_ = 0;
        if (vw_ != st_.width_) {
            st_.heights_.clear();
            st_.width_ = vw_;
        }
        if (count_ > 0) return true;
        st_.has_anchor_ = false;
        st_.pending_dy_ = 0;
        st_.pending_index_ = -1;
        st_.pending_key_ = 0;
        st_.pending_fraction_ = -1;
        n_->max_scroll_y = 0;
        st_.shows_first_ = st_.shows_last_ = true;
        return false;
    }

    void find_anchor() {
        if (const uint64_t key = std::exchange(st_.pending_key_, 0); key && st_.pending_index_ >= 0) {
            const std::size_t hint = std::min<std::size_t>(static_cast<std::size_t>(st_.pending_index_), count_ - 1);
            const std::optional<std::size_t> at = row_index(sp_, hint, key);
            st_.pending_index_ = at ? static_cast<long long>(*at) : -1;
        }
        if (st_.pending_fraction_ >= 0) {
            anchor_at_fraction();
        } else if (st_.pending_index_ >= 0 &&
                   !(st_.pending_align_ == ScrollAlign::IfNeeded && pending_row_was_in_view())) {
            anchor_at_pending_index();
        } else if (st_.stick_ && st_.bottom_anchored_) {
            anchor_ = count_ - 1;
            from_bottom_ = true;
        } else if (st_.has_anchor_) {
            find_kept_anchor();
        }
    }

    void anchor_at_fraction() {
        const float f = st_.pending_fraction_;
        if (f >= 1.f && st_.bottom_anchored_) {
            st_.stick_ = true;
            anchor_ = count_ - 1;
            from_bottom_ = true;
        } else {
            // The same estimate the thumb is drawn from: rows of the average height.
            float avg = st_.avg_h_ > 0 ? st_.avg_h_ : sp_.estimate;
            float target = f * std::max(0.f, avg * static_cast<float>(count_) - vh_);
            anchor_ = std::min<std::size_t>(static_cast<std::size_t>(target / avg), count_ - 1);
            anchor_top_ = -(target - avg * static_cast<float>(anchor_));
            st_.stick_ = false;
        }
        st_.pending_fraction_ = -1;
    }

    // In view whole in the last frame: an if-needed scroll stays.
    bool pending_row_was_in_view() const {
        std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(st_.pending_index_), count_ - 1);
        uint64_t k = sp_.key_of(i);
        auto t = last_tops_.find(k);
        auto h = st_.heights_.find(k);
        return t != last_tops_.end() && h != st_.heights_.end() && t->second >= 0 &&
               t->second + h->second <= vh_;
    }

    void anchor_at_pending_index() {
        anchor_ = std::min<std::size_t>(static_cast<std::size_t>(st_.pending_index_), count_ - 1);
        ScrollAlign a = st_.pending_align_;
        if (a == ScrollAlign::IfNeeded) {
            // Out of view: the nearer edge; rows not built lately lie on the side of their index.
            auto t = last_tops_.find(sp_.key_of(anchor_));
            bool above = t != last_tops_.end() ? t->second < 0 : anchor_ < st_.first_visible_;
            a = above ? ScrollAlign::Start : ScrollAlign::End;
        }
        anchor_top_ = 0;
        if (a != ScrollAlign::Start) {
            uint64_t k = sp_.key_of(anchor_);
            auto h = st_.heights_.find(k);
            float rh = h != st_.heights_.end() ? h->second : 0;
            if (h == st_.heights_.end()) {
                Element e = sp_.build(anchor_);
                if (e) {
                    e.node()->parent = n_;
                    resolve_tree(e.node(), n_, static_cast<uint32_t>(anchor_), *env_.resolve);
                    rh = static_cast<float>(layout_measure(e.node(), vw_, vw_, env_).height());
                }
            }
            anchor_top_ = -scroll_delta(0, rh, vh_, a);
        }
        st_.stick_ = false;
    }

    void find_kept_anchor() {
        std::size_t hint = std::min(st_.anchor_hint_, count_ - 1);
        const std::optional<std::size_t> at = row_index(sp_, hint, st_.anchor_key_);
        const bool found = at.has_value();
        anchor_ = at.value_or(hint);
        anchor_top_ = st_.anchor_off_;
        // Rows came or went above the anchor: what the anchor row draws above its content (a
        // separator from the row before it) may change with them.
        if (found && anchor_ != hint) {
            auto h = st_.heights_.find(st_.anchor_key_);
            if (h != st_.heights_.end()) shifted_anchor_h_ = h->second;
        }
    }

    // The held rows, and the rows between them and the view, are built wherever they went.
    void find_held_row() {
        const std::size_t from = from_bottom_ ? count_ - 1 : anchor_;
        const bool reach = std::exchange(st_.reach_held_, false);
        for (VirtualList::Held& h : st_.held_) {
            h.far = false;
            if (!h.key) continue;
            const std::optional<std::size_t> at = row_index(sp_, std::min(h.hint, count_ - 1), h.key);
            if (!at) continue;
            h.hint = *at;
            if (!reach && (h.hint > from ? h.hint - from : from - h.hint) > VirtualList::kHeldRowsMax) {
                h.far = true;
                continue;
            }
            held_lo_ = holding_ ? std::min(held_lo_, h.hint) : h.hint;
            held_hi_ = holding_ ? std::max(held_hi_, h.hint) : h.hint;
            holding_ = true;
        }
    }

    // From the bottom, a scroll moves the bottom edge the rows are stacked against.
    void take_pending_scroll() {
        bottom_edge_ = vh_;
        if (from_bottom_)
            bottom_edge_ -= std::min(0.f, st_.pending_dy_);
        else
            anchor_top_ -= st_.pending_dy_;
        st_.pending_dy_ = 0;
        st_.pending_index_ = -1;
        st_.pending_align_ = ScrollAlign::Start;
        // Up by more than the view and its margin (a fast flick): the anchor row would lie below
        // every row to build. The rows above it, at their known or average heights, take its place.
        if (from_bottom_ || anchor_top_ <= vh_ + sp_.overdraw) return;
        const float avg = st_.avg_h_ > 0 ? st_.avg_h_ : sp_.estimate;
        shifted_anchor_h_ = -1;
        while (anchor_top_ > vh_ && anchor_ > 0) {
            const auto h = st_.heights_.find(sp_.key_of(--anchor_));
            anchor_top_ -= h != st_.heights_.end() ? h->second : avg;
        }
        // Past the first row: the top stops it.
        if (anchor_top_ > vh_) anchor_top_ = 0;
    }

    Row build(std::size_t i) {
        Element e = sp_.build(i);
        Node* r = e.node();
        if (!r) r = div().node();
        uint64_t k = sp_.key_of(i);
        // Named after its list too: two lists may hold rows of the same keys in one frame.
        if (r->id.empty()) r->id = n_->id.empty() ? idf("vl-", k) : idf(idf(n_->id, "-vl-"), k);
        r->parent = n_;
        resolve_tree(r, n_, static_cast<uint32_t>(i), *env_.resolve);
        // A row built as the last frame built it (the list under a layer, a list beside what
        // changed) takes the last frame's measures and layout.
        if (env_.last_frame) match_last_frame(r, *env_.last_frame);
        st_.row_nodes_.push_back({r->key, k, i});
        QSizeF m = layout_measure(r, vw_, vw_, env_);
        const float h = static_cast<float>(m.height());
        st_.heights_[k] = h;
        ++st_.rows_built_;
        return {i, r, h};
    }

    void fill_upwards_from_last() {
        const float over = sp_.overdraw;
        std::vector<Row> back;
        float bottom = bottom_edge_;
        std::size_t i = count_;
        while (i > 0 && (bottom > -over || (holding_ && i > held_lo_))) {
            // Rows far below the view are skipped when their height is known.
            if (bottom > vh_ + over && !(holding_ && i - 1 <= held_hi_)) {
                auto hit = st_.heights_.find(sp_.key_of(i - 1));
                if (hit != st_.heights_.end() && bottom - hit->second > vh_ + over) {
                    bottom -= hit->second;
                    --i;
                    continue;
                }
            }
            Row r = build(--i);
            bottom -= r.h;
            back.push_back(r);
        }
        anchor_top_ = bottom;
        std::reverse(back.begin(), back.end());
        rows_ = std::move(back);
    }

    void fill_around_anchor() {
        const float over = sp_.overdraw;
        std::vector<Row> fwd, back;
        float pos = anchor_top_;
        for (std::size_t i = anchor_; i < count_ && (pos < vh_ + over || (holding_ && i <= held_hi_)); ++i) {
            Row r = build(i);
            // The change sits above the anchor row's content: its bottom edge stays, so the
            // content keeps its place to the pixel.
            if (i == anchor_ && shifted_anchor_h_ >= 0) {
                anchor_top_ += shifted_anchor_h_ - r.h;
                pos = anchor_top_;
            }
            fwd.push_back(r);
            pos += r.h;
        }
        float top = anchor_top_;
        for (std::size_t i = anchor_; i > 0 && (top > -over || (holding_ && i > held_lo_));) {
            Row r = build(--i);
            back.push_back(r);
            top -= r.h;
        }
        clamp_to_ends(fwd, back, pos);
        std::reverse(back.begin(), back.end());
        rows_ = std::move(back);
        rows_.insert(rows_.end(), fwd.begin(), fwd.end());
        float above = 0;
        for (auto& r : rows_) {
            if (r.index >= anchor_) break;
            above += r.h;
        }
        anchor_top_ -= above;
    }

    // No gap above the first row or below the last; `back` runs upwards from the anchor and `pos` is
    // the bottom of the rows in `fwd`.
    void clamp_to_ends(const std::vector<Row>& fwd, std::vector<Row>& back, float pos) {
        const float over = sp_.overdraw;
        auto sum_back = [&] {
            float t = 0;
            for (auto& r : back) t += r.h;
            return t;
        };
        auto at_start = [&] { return (back.empty() ? anchor_ : back.back().index) == 0; };
        const bool at_end = fwd.back().index == count_ - 1;
        float shift = 0;
        if (at_end && pos < vh_) {
            shift = vh_ - pos;
            while (!at_start() && anchor_top_ - sum_back() + shift > -over)
                back.push_back(build(back.empty() ? anchor_ - 1 : back.back().index - 1));
        }
        float tf = anchor_top_ - sum_back() + shift;
        // Short content hugs the bottom of a bottom-anchored list and the top of any other. Rows
        // built far below the view (a held row) make the content tall, not short.
        const bool short_content = at_end && pos + shift - tf < vh_;
        if (at_start() && tf > 0 && !(st_.bottom_anchored_ && short_content)) shift -= tf;
        anchor_top_ += shift;
    }

    // anchor_top_ is now the top of rows_[0].
    void place_rows() {
        float y = anchor_top_;
        bool first_set = false;
        float total_known = 0;
        std::size_t known = 0;
        for (auto& r : rows_) {
            layout_arrange(r.node, vx_, vy_ + y, vw_, r.h, env_);
            Element(n_).child(Element(r.node));
            uint64_t key = sp_.key_of(r.index);
            st_.tops_[key] = y;
            if (!first_set && y + r.h > 0.01f) {
                first_set = true;
                st_.first_visible_ = r.index;
                st_.anchor_key_ = key;
                st_.anchor_hint_ = r.index;
                st_.anchor_off_ = y;
                st_.has_anchor_ = true;
            }
            y += r.h;
            total_known += r.h;
            ++known;
        }
        const Row& last = rows_.back();
        st_.stick_ = st_.bottom_anchored_ && last.index == count_ - 1 && y <= vh_ + 0.5f;
        st_.shows_first_ = rows_.front().index == 0 && anchor_top_ >= -0.5f;
        st_.shows_last_ = last.index == count_ - 1 && y <= vh_ + 0.5f;
        // Scrollbar estimate from the rows seen.
        float avg = known ? total_known / known : sp_.estimate;
        st_.avg_h_ = avg;
        float total = avg * count_;
        n_->content_h = total;
        n_->max_scroll_y = scroll_extent(total, vh_);
        n_->scroll_pos = std::clamp(avg * rows_.front().index - anchor_top_, 0.f, n_->max_scroll_y);
        if (st_.first_visible_ != st_.reported_first_ && sp_.on_first_visible) {
            st_.reported_first_ = st_.first_visible_;
            sp_.on_first_visible(st_.first_visible_);
        }
    }

    Node* n_;
    LayoutEnv& env_;
    ListSpec& sp_;
    VirtualList& st_;
    const std::size_t count_;
    float vx_ = 0, vy_ = 0, vw_ = 0, vh_ = 0;
    std::unordered_map<uint64_t, float> last_tops_;
    std::size_t anchor_ = 0;
    float anchor_top_ = 0;
    bool from_bottom_ = false;
    float shifted_anchor_h_ = -1;  // the anchor's height before rows were inserted or removed above it
    float bottom_edge_ = 0;
    std::size_t held_lo_ = 0, held_hi_ = 0;  // the held rows built, and every row between
    bool holding_ = false;
    std::vector<Row> rows_;  // in index order after building
};

void arrange_list(Node* n, LayoutEnv& env) {
    ListArrangement(n, env).run();
}

void VirtualList::hold_row(uint64_t row_node_key) {
    hold_end_row(row_node_key);
    held_[0] = held_[1];
}

void VirtualList::hold_end_row(uint64_t row_node_key) {
    auto it = std::find_if(row_nodes_.begin(), row_nodes_.end(),
                           [row_node_key](const RowNode& r) { return r.node_key == row_node_key; });
    if (it != row_nodes_.end())
        held_[1] = {it->row_key, it->index, false};
    else
        held_[1] = {};
}

}  // namespace tfw
