/*
 * Types and functions that turn a process snapshot and the audio sessions' pids into programs to
 * capture and sessions to leave out.
 */
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tcap {

struct ProcessInfo {
    // 0 stands for no parent.
    uint32_t parent = 0;
    std::string name;  // lower case, without ".exe"
};
using ProcessMap = std::map<uint32_t, ProcessInfo>;
using ChildrenMap = std::map<uint32_t, std::vector<uint32_t>>;

struct AudioTarget {
    // The top process of the program; its descendants are captured with it.
    uint32_t pid;
    std::string name;
    bool operator==(const AudioTarget&) const = default;
};
struct AudioClassification {
    std::vector<AudioTarget> targets;
    // Pids of sessions, not of whole trees, ascending and without duplicates.
    std::vector<uint32_t> excluded;
};

std::string normalize_process_name(std::string exe);
ChildrenMap build_children(const ProcessMap& processes);
std::set<uint32_t> process_tree(uint32_t root, const ChildrenMap& children);
bool is_router_name(const std::string& name);

// The filter on one process snapshot and the audio sessions' process ids.
AudioClassification classify_sessions(const ProcessMap& processes, const std::vector<uint32_t>& sessions,
                                      uint32_t parent_pid, uint32_t own_pid);

}  // namespace tcap
