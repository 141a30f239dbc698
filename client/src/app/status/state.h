#pragma once

// The status line (the toast) and the load chip's last sample.

#include "app/view_types.h"
#include "perf/cpu_sampler.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tamvex {

struct StatusState {
    std::optional<std::string> status_text;
    Instant status_time{};
    std::optional<std::int64_t> status_target;
    std::uint64_t status_serial = 0;
    std::optional<CpuSample> cpu_sample;
};

}  // namespace tamvex
