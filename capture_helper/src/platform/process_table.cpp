/*
 * Builds a map from process id to parent id and normalized program name by walking /proc.
 * Processes may end during the walk: a file that cannot be read comes back empty, and the entry is
 * then skipped or named from the next source.
 */
#include "platform/process_table.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tcap {

namespace {

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string base_name(const std::string& p) {
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The program's file name: the executable's link, else argv[0], else the (shortened) comm.
std::string program_name(const std::string& dir, const std::string& comm) {
    char buf[4096];
    ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
    if (n > 0) {
        std::string exe(buf, size_t(n));
        // Linux adds this 10-character suffix to the link when the executable was removed or
        // replaced while running.
        if (exe.ends_with(" (deleted)")) exe.resize(exe.size() - 10);
        return base_name(exe);
    }
    // Arguments in cmdline are separated by zero bytes, so cutting at the first one leaves
    // argv[0].
    std::string cmd = read_file(dir + "/cmdline");
    if (auto z = cmd.find('\0'); z != std::string::npos) cmd.resize(z);
    if (!cmd.empty()) return base_name(cmd);
    return comm;
}

}  // namespace

ProcessMap snapshot_processes() {
    ProcessMap out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        unsigned long pid = std::strtoul(e->d_name, &end, 10);
        // Only fully numeric names are processes; "self" stops the parse at its first letter and
        // is skipped.
        if (*end != '\0' || pid == 0 || pid > 0xFFFFFFFFul) continue;
        const std::string dir = std::string("/proc/") + e->d_name;
        const std::string stat = read_file(dir + "/stat");
        // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
        auto open = stat.find('('), close = stat.rfind(')');
        // An empty stat has no parentheses, so a process that has just ended drops out here.
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        unsigned long ppid = 0;
        if (!(rest >> state >> ppid)) continue;
        const std::string comm = stat.substr(open + 1, close - open - 1);
        out[uint32_t(pid)] = ProcessInfo{uint32_t(ppid), normalize_process_name(program_name(dir, comm))};
    }
    ::closedir(d);
    return out;
}

}  // namespace tcap
