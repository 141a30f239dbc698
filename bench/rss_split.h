#pragma once

// Where a process's resident memory lies, read from /proc/<pid>/smaps: private (anonymous) pages
// and pages of mapped files, per mapping, so a change can be told from what the loader maps.

#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct RssMapping {
    std::string name;  // the file, or "[heap]", "[stack]", "[anon]" ...
    long rss_kib = 0, anon_kib = 0;
};

// Mappings of one name summed, the largest resident first; "self" for the calling process.
inline std::vector<RssMapping> rss_by_mapping(const std::string& pid = "self") {
    std::ifstream f("/proc/" + pid + "/smaps");
    std::map<std::string, RssMapping> by_name;
    RssMapping* cur = nullptr;
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty()) continue;
        const bool header = std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 17 &&
                            line.find(':') > line.find(' ');
        if (header) {
            // start-end perms offset dev inode [name]
            std::size_t pos = 0;
            for (int field = 0; field < 5 && pos != std::string::npos; ++field) pos = line.find(' ', pos + 1);
            const std::size_t start = pos == std::string::npos ? pos : line.find_first_not_of(' ', pos);
            const std::string name = start == std::string::npos ? "[anon]" : line.substr(start);
            // With RSS_SPLIT_PERMS set, a file's code, read-only data and data apart.
            const std::string key =
                std::getenv("RSS_SPLIT_PERMS") ? name + " " + line.substr(line.find(' ') + 1, 4) : name;
            cur = &by_name[key];
            cur->name = key;
            continue;
        }
        if (!cur) continue;
        auto value = [&](const char* key) { return std::atol(line.c_str() + std::string(key).size()); };
        if (line.starts_with("Rss:"))
            cur->rss_kib += value("Rss:");
        else if (line.starts_with("Anonymous:"))
            cur->anon_kib += value("Anonymous:");
    }
    std::vector<RssMapping> out;
    for (auto& [name, m] : by_name) out.push_back(m);
    std::sort(out.begin(), out.end(),
              [](const RssMapping& a, const RssMapping& b) { return a.rss_kib > b.rss_kib; });
    return out;
}

// One line of totals (private, file, all) and the `top` largest mappings, in MiB.
inline void print_rss_split(const std::string& pid, int top, const char* indent = "    ") {
    const std::vector<RssMapping> maps = rss_by_mapping(pid);
    long all = 0, anon = 0;
    for (const RssMapping& m : maps) {
        all += m.rss_kib;
        anon += m.anon_kib;
    }
    std::printf("%sresident %.1f MiB: private %.1f, file pages %.1f\n", indent, all / 1024.0, anon / 1024.0,
                (all - anon) / 1024.0);
    for (int i = 0; i < top && i < int(maps.size()); ++i)
        std::printf("%s  %7.2f MiB (private %6.2f)  %s\n", indent, maps[i].rss_kib / 1024.0,
                    maps[i].anon_kib / 1024.0, maps[i].name.c_str());
}

}  // namespace bench
