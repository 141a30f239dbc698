#pragma once

// The expression picker's tabs and what it was opened for.

#include <cstdint>

namespace tamvex {

enum class PickerTab : std::uint8_t { Gif = 0, Stickers = 1, Emoji = 2 };

struct PickerAnchor {
    enum class Kind : std::uint8_t { Composer = 0, Message = 1, RoleIcon = 2 };
    Kind kind = Kind::Composer;
    std::int64_t a = 0;  // channel id or server id
    std::int64_t b = 0;  // message id or role id
    static PickerAnchor composer() { return {}; }
    static PickerAnchor message(std::int64_t channel_id, std::int64_t message_id) {
        return {Kind::Message, channel_id, message_id};
    }
    static PickerAnchor role_icon(std::int64_t server_id, std::int64_t role_id) {
        return {Kind::RoleIcon, server_id, role_id};
    }
    friend bool operator==(const PickerAnchor&, const PickerAnchor&) = default;
};

}  // namespace tamvex
