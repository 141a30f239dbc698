#include "tfw/virtual_list.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "tfw/layout.h"

namespace tfw {

float VirtualList::row_top(uint64_t key) const {
    auto it = tops_.find(key);
    return it == tops_.end() ? std::numeric_limits<float>::quiet_NaN() : it->second;
}

void VirtualList::scroll_to_fraction(float f) {
    pending_fraction_ = std::isfinite(f) ? std::clamp(f, 0.f, 1.f) : 0.f;
    pending_index_ = -1;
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

void arrange_list(Node* n, LayoutEnv& env) {
    ListSpec& sp = *n->list;
    VirtualList& st = *sp.state;
    const Style& s = *n->cs;
    const float vx = n->x + s.border_w.l + s.padding.l, vy = n->y + s.border_w.t + s.padding.t;
    const float vw = std::max(0.f, n->w - s.border_w.h() - s.padding.h());
    const float vh = std::max(0.f, n->h - s.border_w.v() - s.padding.v());
    n->first = n->last = nullptr;
    n->child_count = 0;
    std::unordered_map<uint64_t, float> last_tops = std::move(st.tops_);
    st.tops_.clear();
    st.row_nodes_.clear();
    st.rows_built_ = 0;
    if (vw != st.width_) {
        st.heights_.clear();
        st.width_ = vw;
    }
    const std::size_t count = sp.count;
    if (count == 0) {
        st.has_anchor_ = false;
        st.pending_dy_ = 0;
        st.pending_index_ = -1;
        st.pending_fraction_ = -1;
        n->max_scroll_y = 0;
        return;
    }

    // Where the anchor row is now.
    float shifted_anchor_h = -1;  // its height before rows were inserted or removed above it
    std::size_t anchor = 0;
    float anchor_top = 0;
    bool from_bottom = false;
    if (st.pending_fraction_ >= 0) {
        const float f = st.pending_fraction_;
        if (f >= 1.f && st.bottom_anchored_) {
            st.stick_ = true;
            anchor = count - 1;
            from_bottom = true;
        } else {
            // The same estimate the thumb is drawn from: rows of the average height.
            float avg = st.avg_h_ > 0 ? st.avg_h_ : sp.estimate;
            float target = f * std::max(0.f, avg * static_cast<float>(count) - vh);
            anchor = std::min<std::size_t>(static_cast<std::size_t>(target / avg), count - 1);
            anchor_top = -(target - avg * static_cast<float>(anchor));
            st.stick_ = false;
        }
        st.pending_fraction_ = -1;
    } else if (st.pending_index_ >= 0 && !(st.pending_align_ == ScrollAlign::IfNeeded && [&] {
                   // In view whole in the last frame: stay.
                   std::size_t i =
                       std::min<std::size_t>(static_cast<std::size_t>(st.pending_index_), count - 1);
                   uint64_t k = sp.key_of(i);
                   auto t = last_tops.find(k);
                   auto h = st.heights_.find(k);
                   return t != last_tops.end() && h != st.heights_.end() && t->second >= 0 &&
                          t->second + h->second <= vh;
               }())) {
        anchor = std::min<std::size_t>(static_cast<std::size_t>(st.pending_index_), count - 1);
        ScrollAlign a = st.pending_align_;
        if (a == ScrollAlign::IfNeeded) {
            // Out of view: the nearer edge; rows not built lately lie on the side of their index.
            auto t = last_tops.find(sp.key_of(anchor));
            bool above = t != last_tops.end() ? t->second < 0 : anchor < st.first_visible_;
            a = above ? ScrollAlign::Start : ScrollAlign::End;
        }
        anchor_top = 0;
        if (a != ScrollAlign::Start) {
            uint64_t k = sp.key_of(anchor);
            auto h = st.heights_.find(k);
            float rh = h != st.heights_.end() ? h->second : 0;
            if (h == st.heights_.end()) {
                Element e = sp.build(anchor);
                if (e) {
                    e.node()->parent = n;
                    resolve_tree(e.node(), n, static_cast<uint32_t>(anchor), *env.resolve);
                    rh = static_cast<float>(layout_measure(e.node(), vw, vw, env).height());
                }
            }
            anchor_top = -scroll_delta(0, rh, vh, a);
        }
        st.stick_ = false;
    } else if (st.stick_ && st.bottom_anchored_) {
        anchor = count - 1;
        from_bottom = true;
    } else if (st.has_anchor_) {
        std::size_t hint = std::min(st.anchor_hint_, count - 1);
        const std::optional<std::size_t> at = row_index(sp, hint, st.anchor_key_);
        const bool found = at.has_value();
        anchor = at.value_or(hint);
        anchor_top = st.anchor_off_;
        // Rows came or went above the anchor: what the anchor row draws above its content (a
        // separator from the row before it) may change with them.
        if (found && anchor != hint) {
            auto h = st.heights_.find(st.anchor_key_);
            if (h != st.heights_.end()) shifted_anchor_h = h->second;
        }
    }
    // A held row, and the rows between it and the view, are built wherever it went.
    std::size_t held = 0;
    bool holding = false;
    if (st.held_key_) {
        const std::optional<std::size_t> at = row_index(sp, std::min(st.held_hint_, count - 1), st.held_key_);
        holding = at.has_value();
        held = st.held_hint_ = at.value_or(st.held_hint_);
        const std::size_t from = from_bottom ? count - 1 : anchor;
        if (holding && (held > from ? held - from : from - held) > VirtualList::kHeldRowsMax) holding = false;
    }
    // From the bottom, a scroll moves the bottom edge the rows are stacked against.
    float bottom_edge = vh;
    if (from_bottom)
        bottom_edge -= std::min(0.f, st.pending_dy_);
    else
        anchor_top -= st.pending_dy_;
    st.pending_dy_ = 0;
    st.pending_index_ = -1;
    st.pending_align_ = ScrollAlign::Start;

    struct Row {
        std::size_t index;
        Node* node;
        float h;
    };
    std::vector<Row> rows;  // in index order after building
    auto build = [&](std::size_t i) -> Row {
        Element e = sp.build(i);
        Node* r = e.node();
        if (!r) r = div().node();
        uint64_t k = sp.key_of(i);
        // Named after its list too: two lists may hold rows of the same keys in one frame.
        if (r->id.empty()) r->id = n->id.empty() ? idf("vl-", k) : idf(idf(n->id, "-vl-"), k);
        r->parent = n;
        resolve_tree(r, n, static_cast<uint32_t>(i), *env.resolve);
        st.row_nodes_[r->key] = {k, i};
        float h;
        QSizeF m = layout_measure(r, vw, vw, env);
        h = static_cast<float>(m.height());
        st.heights_[k] = h;
        ++st.rows_built_;
        return {i, r, h};
    };
    const float over = sp.overdraw;
    std::vector<Row> fwd, back;
    if (from_bottom) {
        // Fill upwards from the last row.
        float bottom = bottom_edge;
        std::size_t i = count;
        while (i > 0 && (bottom > -over || (holding && i > held))) {
            // Rows far below the view are skipped when their height is known.
            if (bottom > vh + over && !(holding && i - 1 <= held)) {
                auto hit = st.heights_.find(sp.key_of(i - 1));
                if (hit != st.heights_.end() && bottom - hit->second > vh + over) {
                    bottom -= hit->second;
                    --i;
                    continue;
                }
            }
            Row r = build(--i);
            bottom -= r.h;
            back.push_back(r);
        }
        anchor_top = bottom;
        std::reverse(back.begin(), back.end());
        rows = std::move(back);
    } else {
        float pos = anchor_top;
        for (std::size_t i = anchor; i < count && (pos < vh + over || (holding && i <= held)); ++i) {
            Row r = build(i);
            // The change sits above the anchor row's content: its bottom edge stays, so the
            // content keeps its place to the pixel.
            if (i == anchor && shifted_anchor_h >= 0) {
                anchor_top += shifted_anchor_h - r.h;
                pos = anchor_top;
            }
            fwd.push_back(r);
            pos += r.h;
        }
        float top = anchor_top;
        for (std::size_t i = anchor; i > 0 && (top > -over || (holding && i > held));) {
            Row r = build(--i);
            back.push_back(r);
            top -= r.h;
        }
        // Clamp at both ends: no gap above the first row or below the last.
        auto sum_back = [&] {
            float t = 0;
            for (auto& r : back) t += r.h;
            return t;
        };
        auto at_start = [&] { return (back.empty() ? anchor : back.back().index) == 0; };
        const bool at_end = fwd.back().index == count - 1;
        float shift = 0;
        if (at_end && pos < vh) {
            shift = vh - pos;
            while (!at_start() && anchor_top - sum_back() + shift > -over)
                back.push_back(build(back.empty() ? anchor - 1 : back.back().index - 1));
        }
        float tf = anchor_top - sum_back() + shift;
        // Short content hugs the bottom of a bottom-anchored list and the top of any other.
        if (at_start() && tf > 0 && !(st.bottom_anchored_ && at_end)) shift -= tf;
        anchor_top += shift;
        std::reverse(back.begin(), back.end());
        rows = std::move(back);
        rows.insert(rows.end(), fwd.begin(), fwd.end());
        float above = 0;
        for (auto& r : rows) {
            if (r.index >= anchor) break;
            above += r.h;
        }
        anchor_top -= above;
    }
    // Place rows: anchor_top is now the top of rows[0].
    float y = anchor_top;
    bool first_set = false;
    float total_known = 0;
    std::size_t known = 0;
    for (auto& r : rows) {
        layout_arrange(r.node, vx, vy + y, vw, r.h, env);
        Element(n).child(Element(r.node));
        uint64_t key = sp.key_of(r.index);
        st.tops_[key] = y;
        if (!first_set && y + r.h > 0.01f) {
            first_set = true;
            st.first_visible_ = r.index;
            st.anchor_key_ = key;
            st.anchor_hint_ = r.index;
            st.anchor_off_ = y;
            st.has_anchor_ = true;
        }
        y += r.h;
        total_known += r.h;
        ++known;
    }
    const Row& last = rows.back();
    st.stick_ = st.bottom_anchored_ && last.index == count - 1 && y <= vh + 0.5f;
    // Scrollbar estimate from the rows seen.
    float avg = known ? total_known / known : sp.estimate;
    st.avg_h_ = avg;
    float total = avg * count;
    n->content_h = total;
    n->max_scroll_y = scroll_extent(total, vh);
    n->scroll_pos = std::clamp(avg * rows.front().index - anchor_top, 0.f, n->max_scroll_y);
    if (st.first_visible_ != st.reported_first_ && sp.on_first_visible) {
        st.reported_first_ = st.first_visible_;
        sp.on_first_visible(st.first_visible_);
    }
}

void VirtualList::hold_row(uint64_t row_node_key) {
    auto it = row_nodes_.find(row_node_key);
    held_key_ = it != row_nodes_.end() ? it->second.first : 0;
    held_hint_ = it != row_nodes_.end() ? it->second.second : 0;
}

}  // namespace tfw
