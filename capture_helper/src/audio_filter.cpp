/*
 * Sorts the processes that hold audio sessions into programs to capture and sessions to leave out.
 * classify_sessions first marks the client's own processes and the audio routers, then lifts each
 * remaining session to the top process of its program and keeps only the uppermost ones as
 * targets. Parents are followed through the snapshot itself, descendants through the map from
 * build_children, which process_tree walks. Name tests expect what normalize_process_name returns.
 */
#include "audio_filter.h"

#include <algorithm>

namespace tcap {

// Only A to Z are lowered, so the bytes of a UTF-8 name stay as they are: "Player.EXE" becomes
// "player".
std::string normalize_process_name(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (s.size() >= 4 && s.ends_with(".exe")) s.resize(s.size() - 4);
    return s;
}

ChildrenMap build_children(const ProcessMap& processes) {
    ChildrenMap children;
    // Parent 0 stands for no parent, and a process listed as its own parent is no child. A parent
    // missing from the snapshot can still be a key.
    for (const auto& [pid, info] : processes)
        if (info.parent != pid && info.parent != 0) children[info.parent].push_back(pid);
    return children;
}

std::set<uint32_t> process_tree(uint32_t root, const ChildrenMap& children) {
    std::set<uint32_t> out;
    std::vector<uint32_t> stack{root};
    while (!stack.empty()) {
        uint32_t p = stack.back();
        stack.pop_back();
        // Bounds the walk on a huge tree: the result holds at most 4097 pids.
        if (out.size() > 4096) break;
        // A pid met before is not expanded again, so a loop in the parent links ends. The root is
        // in the result even when it has no children.
        if (!out.insert(p).second) continue;
        if (auto it = children.find(p); it != children.end())
            stack.insert(stack.end(), it->second.begin(), it->second.end());
    }
    return out;
}

// The short names must match in full, as prefixes of them would catch unrelated programs; the
// longer ones may have any ending.
bool is_router_name(const std::string& n) {
    static const char* whole[] = {"obs", "obs32", "obs64", "audiodg"};
    static const char* prefix[] = {"voicemeeter",      "vbaudio",      "vb-audio",         "steelseries",
                                   "wavelink",         "fxsound",      "nvidia broadcast", "nvbroadcast",
                                   "nvidia rtx voice", "krisp",        "audiorelay",       "voicemod",
                                   "boom3d",           "audio router", "audiorouter",      "audiorepeater"};
    for (const char* w : whole)
        if (n == w) return true;
    for (const char* p : prefix)
        if (n.starts_with(p)) return true;
    return false;
}

AudioClassification classify_sessions(const ProcessMap& processes, const std::vector<uint32_t>& sessions,
                                      uint32_t parent_pid, uint32_t own_pid) {
    const ChildrenMap children = build_children(processes);
    std::set<uint32_t> own{own_pid}, routers;
    if (parent_pid != 0) {
        own.insert(parent_pid);
        for (uint32_t p : process_tree(parent_pid, children)) {
            auto it = processes.find(p);
            if (it != processes.end() &&
                (it->second.name == "msedgewebview2" || it->second.name.starts_with("tamvex")))
                own.insert(p);
        }
    }
    for (const auto& [pid, info] : processes) {
        // Other client instances with all they started; programs this client started stay capturable.
        if (info.name.starts_with("tamvex-vendrimoor") && pid != parent_pid)
            for (uint32_t p : process_tree(pid, children)) own.insert(p);
        if (is_router_name(info.name))
            for (uint32_t p : process_tree(pid, children)) routers.insert(p);
    }
    auto marked = [&](uint32_t p) { return own.contains(p) || routers.contains(p); };
    // The tree includes p itself. A target is captured with its descendants, so one marked process
    // below it rules out the whole tree.
    auto tree_marked = [&](uint32_t p) {
        for (uint32_t q : process_tree(p, children))
            if (marked(q)) return true;
        return false;
    };

    AudioClassification out;
    std::set<uint32_t> roots;
    for (uint32_t s : sessions) {
        auto it = processes.find(s);
        if (it == processes.end()) continue;
        if (marked(s) || tree_marked(s)) {
            out.excluded.push_back(s);
            continue;
        }
        // Climbs while the parent has the same name and a tree without marks, so several sessions
        // of one program give one root. With 30 "player" under 20 "player" under 10 "shell", the
        // session of 30 ends at root 20.
        uint32_t cur = s;
        for (int i = 0; i < 16; ++i) {
            const ProcessInfo& ci = processes.at(cur);
            const uint32_t p = ci.parent;
            auto pit = processes.find(p);
            if (p == cur || pit == processes.end() || pit->second.name != ci.name || marked(p) ||
                tree_marked(p))
                break;
            cur = p;
        }
        roots.insert(cur);
    }
    // A root below another root is already in that one's tree and would be heard twice. With roots
    // 20 and 50, where 50 is a child of 40 and 40 of 20, only 20 becomes a target.
    for (uint32_t r : roots) {
        std::set<uint32_t> visited;
        uint32_t cur = r;
        bool dropped = false;
        for (int i = 0; i < 64; ++i) {
            auto it = processes.find(cur);
            if (it == processes.end()) break;
            const uint32_t p = it->second.parent;
            if (p == cur || p == 0 || !visited.insert(p).second) break;
            if (roots.contains(p)) {
                dropped = true;
                break;
            }
            cur = p;
        }
        if (!dropped) out.targets.push_back({r, processes.at(r).name});
    }
    std::sort(out.targets.begin(), out.targets.end(), [](auto& a, auto& b) { return a.pid < b.pid; });
    // A fixed order without duplicates lets the scan compare two results by their pid lists.
    std::sort(out.excluded.begin(), out.excluded.end());
    out.excluded.erase(std::unique(out.excluded.begin(), out.excluded.end()), out.excluded.end());
    return out;
}

}  // namespace tcap
