#pragma once

// What a virtual list drew: its rows top to bottom, read from the frame; and a wheel down to its end.

#include "tfw/element.h"
#include "tfw/testing/harness.h"
#include "tfw/window.h"

#include <cctype>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamvex::testing {

struct DrawnRow {
    std::size_t index;  // the number in the row's "<prefix><n>" id
    std::string texts;  // every text under it, in order
    float top, bottom;
};

// The elements under `list` whose id is `prefix` and a number, top to bottom.
inline std::vector<DrawnRow> drawn_rows(const tfw::Node* list, std::string_view prefix) {
    std::vector<DrawnRow> out;
    std::function<void(const tfw::Node*, std::string&)> gather = [&](const tfw::Node* k, std::string& texts) {
        texts += k->text;
        for (const tfw::Node* c = k->first; c; c = c->next) gather(c, texts);
    };
    std::function<void(const tfw::Node*)> walk = [&](const tfw::Node* n) {
        const std::string_view id = n->id;
        if (id.size() > prefix.size() && id.starts_with(prefix) &&
            std::isdigit(static_cast<unsigned char>(id[prefix.size()])) &&
            id.find_first_not_of("0123456789", prefix.size()) == std::string_view::npos) {
            DrawnRow row{std::stoul(std::string(id.substr(prefix.size()))), {}, n->y, n->y + n->h};
            gather(n, row.texts);
            out.push_back(std::move(row));
            return;
        }
        for (const tfw::Node* c = n->first; c; c = c->next) walk(c);
    };
    if (list) walk(list);
    return out;
}

// Wheels over `list` until the row numbered `last` stands whole inside it; `each` sees every
// frame's rows on the way. False when that row never came.
inline bool wheel_to_end(tfw::Window& w, std::string_view list, std::string_view prefix, std::size_t last,
                         const std::function<void()>& settle,
                         const std::function<void(const std::vector<DrawnRow>&)>& each) {
    for (int step = 0; step < 3000; ++step) {
        const tfw::Node* n = tfw::testing::find(w, list);
        const std::vector<DrawnRow> rows = drawn_rows(n, prefix);
        each(rows);
        for (const DrawnRow& r : rows)
            if (r.index == last && n && r.top >= n->y && r.bottom <= n->y + n->h + 0.5f) return true;
        tfw::testing::wheel(w, list, -300);
        settle();
    }
    return false;
}

}  // namespace tamvex::testing
