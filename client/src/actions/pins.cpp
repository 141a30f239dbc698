#include "actions/pins.h"

#include <algorithm>

namespace tamvex {

void sort_pinned_messages(std::vector<Message>& messages) {
    std::stable_sort(messages.begin(), messages.end(), [](const Message& a, const Message& b) {
        return a.pinned_at.value_or(0) > b.pinned_at.value_or(0);
    });
}

}  // namespace tamvex
