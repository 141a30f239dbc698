#pragma once

// A drag in the channel list and the layout requests it sends.

#include "records/json_values.h"
#include "srv/channel_layout.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tamvex {

// The value a channel-list drag carries. The name is shared with the preview, not copied.
struct NavDragItem {
    std::int64_t server_id = 0;
    std::int64_t id = 0;
    std::shared_ptr<const std::string> name;
    bool is_category = false;
    bool is_voice = false;
};

struct NavDragRef {
    std::int64_t id = 0;
    bool is_category = false;
    friend bool operator==(const NavDragRef&, const NavDragRef&) = default;
};

// Present while a channel-list drag is in progress.
struct NavDropState {
    std::optional<DropTarget> position;  // what a drop would do now; none: nothing
    std::optional<NavDragRef> hovered;   // the target the pointer was last inside
    NavDragRef dragged;
    friend bool operator==(const NavDropState&, const NavDropState&) = default;
};

// One move of a drop, kept to be made again on the order the server sends back.
struct LayoutMove {
    std::int64_t id = 0;
    bool is_category = false;
    DropTarget position;
};

// One layout request per server at a time: a drop made meanwhile waits with its whole layout and
// only the newest waits; a reload after a failure counts as the server's request too.
struct LayoutRequests {
    struct Slot {
        std::uint64_t session = 0;  // a slot of an earlier session is free: its replies are dropped
        bool reloading = false;
        std::optional<ChannelLayout> waiting;
        // The server's order before the request under way: shown again when it is refused.
        std::optional<ChannelLayout> confirmed;
        // Drops made while the reload runs, made again on the order it brings.
        std::vector<LayoutMove> after_reload;
    };
    std::unordered_map<std::int64_t, Slot> busy;
};

}  // namespace tamvex
