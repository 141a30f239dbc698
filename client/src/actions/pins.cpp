/*
 * Orders pinned messages and works out the pin time to record once the server has answered a pin
 * or unpin request.
 */
#include "actions/pins.h"

#include <algorithm>
#include <limits>

namespace tamvex {

void sort_pinned_messages(std::vector<Message>& messages) {
    std::stable_sort(messages.begin(), messages.end(), [](const Message& a, const Message& b) {
        return a.pinned_at.value_or(0) > b.pinned_at.value_or(0);
    });
}

std::optional<std::int64_t> pinned_at_after_reply(const nlohmann::ordered_json& reply, bool on,
                                                  std::int64_t now_ms) {
    if (!on) return std::nullopt;
    if (reply.is_object())
        if (auto it = reply.find("pinned_at"); it != reply.end()) {
            // The unsigned check has to come first, because the JSON library also counts unsigned
            // numbers as integers. A value above the signed maximum falls through to the local
            // clock instead of wrapping to a negative time.
            if (it->is_number_unsigned()) {
                const auto u = it->get<std::uint64_t>();
                if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    return static_cast<std::int64_t>(u);
            } else if (it->is_number_integer()) {
                return it->get<std::int64_t>();
            }
        }
    return std::max<std::int64_t>(now_ms, 0);
}

}  // namespace tamvex
