#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "records/message.h"

namespace tamvex {

// The messages of an older-history page that are not yet held and lie before the page's before-id.
// `held` is any set of message ids with contains().
template <class HeldIds>
std::vector<Message> filter_older_page(std::vector<Message> page, const HeldIds& held,
                                       std::int64_t before_id) {
    std::erase_if(page, [&](const Message& m) { return held.contains(m.id) || m.id >= before_id; });
    return page;
}

}  // namespace tamvex
