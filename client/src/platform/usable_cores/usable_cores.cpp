/*
 * Works out how many cores the process can really use: the smaller of its CPU affinity mask and
 * its cgroup CPU quota. The quota is read from the files of cgroup v2 or v1, each a CPU time
 * allowed per period, and turned into whole cores. A missing or unreadable quota counts as no
 * limit, and the result is at least 1. Everything is read again on each call.
 */
#include "platform/usable_cores/usable_cores.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tamvex {

namespace {

// Takes one number off the front of the text and moves the view past it, so repeated calls read
// successive fields. A minus sign, another non-digit or a value too large for 64 bits gives
// nothing.
std::optional<std::uint64_t> read_number(std::string_view& text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n'))
        text.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) return std::nullopt;
    text.remove_prefix(std::size_t(end - text.data()));
    return value;
}

std::optional<unsigned> cores_from_quota(std::uint64_t quota, std::uint64_t period) {
    if (quota == 0 || period == 0) return std::nullopt;
    // Rounds up, so a part of a core counts as one: quota 150000 with period 100000 gives 249999 /
    // 100000 = 2, and 50000 gives 1.
    return unsigned(std::clamp<std::uint64_t>((quota + period - 1) / period, 1, 1u << 16));
}

// A file that cannot be opened gives empty text, which the callers' number parsing then takes as
// no limit.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) return {};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// "4:cpu,cpuacct:/path": a v1 line whose controllers name "cpu" itself.
bool is_v1_cpu_line(std::string_view line) {
    const auto a = line.find(':');
    const auto b = a == std::string_view::npos ? a : line.find(':', a + 1);
    if (b == std::string_view::npos) return false;
    std::string_view controllers = line.substr(a + 1, b - a - 1);
    while (!controllers.empty()) {
        const auto comma = controllers.find(',');
        // Compares whole names, so "cpuset" or "cpuacct" alone does not match. Without a comma,
        // substr takes all that is left.
        if (controllers.substr(0, comma) == "cpu") return true;
        if (comma == std::string_view::npos) break;
        controllers.remove_prefix(comma + 1);
    }
    return false;
}

unsigned affinity_cores() {
    // The mask may be wider than a cpu_set_t on a machine of many cores: grow until it fits.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set) break;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const int rc = sched_getaffinity(0, size, set);
        const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (rc == 0) return unsigned(std::max(count, 1));
        // EINVAL is the kernel's answer to a mask that is too small, and the size is doubled;
        // another error will not improve with size, so the hardware count is used.
        if (errno != EINVAL) break;
    }
    return std::max(std::thread::hardware_concurrency(), 1u);
}

// The smallest quota of the process's cgroup and its parents.
std::optional<unsigned> cgroup_cores() {
    std::optional<unsigned> best;
    // Keeps the smallest limit seen; an empty value leaves it unchanged.
    auto take = [&](std::optional<unsigned> n) {
        if (n && (!best || *n < *best)) best = n;
    };
    std::istringstream lines(read_file("/proc/self/cgroup"));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("0::")) {
            // v2: every level up to the root may carry its own limit.
            std::string path = line.substr(3);
            // For "/a/b" this reads the limits of "/a/b", then "/a", then the root with an empty
            // path, and stops. The tightest level counts, because a parent's quota also binds its
            // children.
            for (;;) {
                take(cores_from_cpu_max(read_file("/sys/fs/cgroup" + path + "/cpu.max")));
                if (path.empty() || path == "/") break;
                path = path.substr(0, path.rfind('/'));
            }
        } else if (is_v1_cpu_line(line)) {
            // v1: the controller's own folder, where the quota is in two files.
            const std::string path = line.substr(line.find(':', line.find(':') + 1) + 1);
            // The controller may be mounted under either name; a folder that is not there yields
            // no numbers and is skipped.
            for (const std::string root : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"}) {
                const std::string q = read_file(root + path + "/cpu.cfs_quota_us");
                const std::string p = read_file(root + path + "/cpu.cfs_period_us");
                std::string_view qv = q, pv = p;
                const auto quota = read_number(qv);  // -1 (no limit) does not read
                const auto period = read_number(pv);
                if (quota && period) take(cores_from_quota(*quota, *period));
            }
        }
    }
    return best;
}

}  // namespace

// The text holds quota and period in that order: "200000 100000" gives 2 cores, while "max" in
// place of the quota means no limit.
std::optional<unsigned> cores_from_cpu_max(std::string_view text) {
    if (text.starts_with("max")) return std::nullopt;
    const auto quota = read_number(text);
    const auto period = read_number(text);
    if (!quota || !period) return std::nullopt;
    return cores_from_quota(*quota, *period);
}

unsigned usable_cores() {
    const unsigned mask = affinity_cores();
    const std::optional<unsigned> quota = cgroup_cores();
    // A quota can only lower the count: a mask of 8 cores with a quota of 2 gives 2, and a quota
    // of 16 leaves 8.
    return std::max(1u, quota ? std::min(mask, *quota) : mask);
}

}  // namespace tamvex
