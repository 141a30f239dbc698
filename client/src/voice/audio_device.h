#pragma once

#include <cstdint>
#include <string>

namespace tamvex {

// One enumerated capture or playback device.
struct AudioDevice {
    std::string id;  // the device's key, stable across runs
    std::string label;
    std::uint32_t index = 0;
    friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

}  // namespace tamvex
