#pragma once

// Voluntary context switches so far of this process's threads of one name: how often they woke.

#include <dirent.h>

#include <fstream>
#include <string>
#include <string_view>

namespace testing_threads {

inline long long thread_wakes(std::string_view name) {
    long long n = 0;
    DIR* d = ::opendir("/proc/self/task");
    if (!d) return -1;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        std::string comm;
        std::getline(std::ifstream(task + "/comm"), comm);
        if (comm != name) continue;
        std::ifstream status(task + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) n += std::stoll(line.substr(24));
    }
    ::closedir(d);
    return n;
}

}  // namespace testing_threads
