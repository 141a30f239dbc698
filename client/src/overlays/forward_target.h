#pragma once

#include <cstdint>
#include <string>

namespace tamvex {

// One entry of the forward dialog's target list: a server channel or a direct-message conversation.
struct ForwardTarget {
    std::int64_t channel_id = 0;
    std::string label;
    // Lower-case text built from the target's names when the list is built; the search matches in it.
    std::string search;
};

}  // namespace tamvex
