#pragma once

// The chat's layers: the pinned-messages panel, the forward dialog and the lightbox.

#include "records/message.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamvex {

// The open pinned-messages panel.
struct PinsPanel {
    std::int64_t channel_id = 0;
    std::vector<Message> messages;  // most recently pinned first
    std::optional<std::string> error;
    bool loading = false;
};

struct ForwardDialog {
    std::vector<std::int64_t> ids;  // as received when the dialog opened
    std::int64_t source_channel = 0;
    bool sending = false;
};

// One picture shown large over the window; `url` is the full address (it may carry the token).
struct Lightbox {
    std::string url;
};

}  // namespace tamvex
