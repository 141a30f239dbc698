/*
 * Keeps a device only if its id occurs exactly once in all_ids, so one absent from that list goes
 * too.
 */
#include "records/audio_devices.h"

#include <algorithm>

namespace tamvex {

std::vector<AudioDevice> drop_ambiguous_devices(std::vector<AudioDevice> devices,
                                                std::span<const std::string> all_ids) {
    std::erase_if(
        devices, [&](const AudioDevice& d) { return std::count(all_ids.begin(), all_ids.end(), d.id) != 1; });
    return devices;
}

}  // namespace tamvex
