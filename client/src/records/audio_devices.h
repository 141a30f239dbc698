#pragma once

#include <span>
#include <string>
#include <vector>

#include "voice/audio_device.h"

namespace tamvex {

// Drops every device whose id another device shares: such a device cannot be picked again reliably.
std::vector<AudioDevice> drop_ambiguous_devices(std::vector<AudioDevice> devices,
                                                std::span<const std::string> all_ids);

}  // namespace tamvex
