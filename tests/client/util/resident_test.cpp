#include "util/resident.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <string>

extern const char* const kRelocatedNames[];
extern int g_written_counter;

namespace tamvex {
namespace {

// Resident KiB of this program's own mappings with these permissions ("r-xp": its code).
long own_resident_kib(const std::string& perms) {
    char exe[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return -1;
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool ours = false;
    long kib = 0;
    while (std::getline(smaps, line)) {
        // A mapping's line starts "start-end perms ..."; its figures follow as "Name: value".
        if (line.find('-') < line.find(' ')) {
            ours =
                line.ends_with(std::string(" ") + exe) && line.find(" " + perms + " ") != std::string::npos;
            continue;
        }
        if (ours && line.starts_with("Rss:")) kib += std::atol(line.c_str() + 4);
    }
    return kib;
}

TEST(ReleaseCodePages, CodeLeavesTheResidentSetAndWrittenDataStays) {
    g_written_counter = 7;
    const long code_before = own_resident_kib("r-xp");
    ASSERT_GT(code_before, 0);

    const std::size_t released = release_code_pages();
    const long code_after = own_resident_kib("r-xp");

    EXPECT_GE(released / 1024, std::size_t(code_before) / 2);
    // Only what ran since (reading the maps) came back.
    EXPECT_LT(code_after, code_before);
    // Relocated addresses, made read-only after the loader wrote them, and data written since are
    // not brought back to the file's bytes.
    EXPECT_STREQ(kRelocatedNames[0], "alpha");
    EXPECT_STREQ(kRelocatedNames[2], "gamma");
    EXPECT_EQ(g_written_counter, 7);
    // The libraries still run: their code comes back from the page cache.
    std::string grown(100000, 'x');
    EXPECT_EQ(std::strlen(grown.c_str()), 100000u);
}

}  // namespace
}  // namespace tamvex
