#pragma once

// The voice mixer's layer.

#include <cstdint>

namespace tamvex {

// The per-user volume mixer of the voice channel it was opened for; it closes by itself when the
// user is no longer in that channel.
struct VoiceMixer {
    std::int64_t channel_id = 0;
};

}  // namespace tamvex
