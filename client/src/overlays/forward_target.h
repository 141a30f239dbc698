#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tamvex {

// One entry of the forward dialog's target list: a server channel or a direct-message conversation.
struct ForwardTarget {
    std::int64_t channel_id = 0;
    // The first line: "@" and the person's name, or "#" and the channel's name.
    std::string label;
    // Lower-case text built from the target's names when the list is built; the search matches in it.
    std::string search;
    // The second line: "Личные сообщения" or the server's name.
    std::string subtitle;
    // The name without its prefix.
    std::string name;
    // The conversation partner's avatar; none for a channel.
    std::optional<std::string> avatar;
    friend bool operator==(const ForwardTarget&, const ForwardTarget&) = default;
};

}  // namespace tamvex
