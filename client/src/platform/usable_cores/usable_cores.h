#pragma once

#include <optional>
#include <string_view>

namespace tamvex {

// The cores the calling thread may run on: its affinity mask, cut to the CPU quota of its cgroup
// (v2 "cpu.max" up the hierarchy, or v1 "cpu.cfs_quota_us"), rounded up; at least 1. Pools sized
// from the machine's count would put threads on cores the process never gets, each one more to
// wait for a core.
unsigned usable_cores();

// The cores a cgroup v2 "cpu.max" text allows ("max 100000" or "<quota> <period>"), rounded up; none
// for no limit or a text that does not read.
std::optional<unsigned> cores_from_cpu_max(std::string_view text);

}  // namespace tamvex
