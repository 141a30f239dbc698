// Parse and read a big generated state reply; prints the parse time, the reading time and the memory
// the records take against the size of the JSON text.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "records/state.h"
#include "state_bench.h"

namespace {

long long rss_kib() {
    std::ifstream f("/proc/self/statm");
    long long size = 0, resident = 0;
    f >> size >> resident;
    return resident * 4;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string text = bench::generate_state(100, 30, 500, 20);
    std::printf("state reply: 100 servers x 30 channels x 500 members, 20 roles each: %.1f MB of JSON\n",
                static_cast<double>(text.size()) / 1e6);

    const double parse_ms = bench::median_ms(runs, [&] {
        auto v = tamvex::Json::parse(text, nullptr, false);
        if (v.is_discarded()) std::abort();
    });
    bench::g_counting = true;
    const long long before_dom = bench::g_live;
    const tamvex::Json doc = tamvex::Json::parse(text, nullptr, false);
    const long long dom_bytes = bench::g_live - before_dom;
    bench::g_counting = false;

    std::size_t members = 0;
    const double read_ms = bench::median_ms(runs, [&] {
        auto st = tamvex::state_resp_from_json(doc);
        if (!st) std::abort();
        members = 0;
        for (const auto& s : st->servers) members += s.members.size();
    });
    malloc_trim(0);
    bench::g_counting = true;
    const long long before_records = bench::g_live;
    const long long rss_before = rss_kib();
    auto st = tamvex::state_resp_from_json(doc);
    const long long record_bytes = bench::g_live - before_records;
    const long long rss_after = rss_kib();

    std::printf("parse (JSON text -> value): %8.1f ms (median of %d)\n", parse_ms, runs);
    std::printf("read  (value -> records):   %8.1f ms (median of %d), %.2f of the parse time, %zu members\n",
                read_ms, runs, read_ms / parse_ms, members);
    std::printf("JSON text:                  %8.1f MB\n", static_cast<double>(text.size()) / 1e6);
    std::printf("parsed JSON value (heap):   %8.1f MB\n", static_cast<double>(dom_bytes) / 1e6);
    std::printf("records (heap):             %8.1f MB, %.2f of the JSON text (resident +%.1f MB)\n",
                static_cast<double>(record_bytes) / 1e6,
                static_cast<double>(record_bytes) / static_cast<double>(text.size()),
                static_cast<double>(rss_after - rss_before) / 1024.0);
    return st ? 0 : 1;
}
