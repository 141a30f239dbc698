#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamvex {

struct CpuSample {
    bool valid = false;
    double private_ws_mb = 0;  // private memory of the client and its direct children, MiB
    float cpu_percent = 0;     // the client's share of all processors' time since the previous sample
};

// Caller-owned state between samples. Times are in clock ticks of /proc.
struct CpuSamplerState {
    bool has_previous = false;
    std::uint64_t system_total = 0;
    std::uint64_t process_total = 0;
    std::vector<char> buffer;  // read buffer for /proc files, allocated once
};

// Where the sampler reads from; tests point it at a fixture tree.
struct ProcSource {
    std::string root = "/proc";
    int self_pid = 0;  // 0: the calling process
};

// Blocking (walks the process list): call it off the UI thread.
CpuSample sample_cpu_load(CpuSamplerState& state, const ProcSource& source = {});

// Free physical memory in MiB ("MemAvailable"); none when it cannot be read.
std::optional<std::uint64_t> available_ram_mb(const std::string& proc_root = "/proc");

}  // namespace tamvex
