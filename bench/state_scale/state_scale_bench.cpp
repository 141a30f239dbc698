// State replies of 10, 100 and 300 servers (30 channels, 500 members, 20 roles each) through the
// client's own reader, text straight to records: the read time, and the records' heap against the
// JSON text. The value route (parse to a JSON value, then read) is timed beside it. Allocations are
// counted only in runs that are not timed.
#include <cstdio>

#include "records/state.h"
#include "state_bench.h"

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::printf("%8s %9s %12s %12s %12s %14s\n", "servers", "JSON MB", "text->rec ms", "value ms",
                "records MB", "records/JSON");
    for (int servers : {10, 100, 300}) {
        const std::string text = bench::generate_state(servers, 30, 500, 20);
        const double stream_ms = bench::median_ms(runs, [&] {
            auto st = tamvex::state_reply_from_text(text);
            if (!st || !st->resp) std::abort();
        });
        const double value_ms = bench::median_ms(runs, [&] {
            auto doc = tamvex::Json::parse(text, nullptr, false);
            auto st = tamvex::state_resp_from_json(doc);
            if (!st) std::abort();
        });
        malloc_trim(0);
        bench::g_counting = true;
        const long long before = bench::g_live;
        auto kept = tamvex::state_reply_from_text(text);
        const long long bytes = bench::g_live - before;
        bench::g_counting = false;
        std::printf("%8d %9.1f %12.1f %12.1f %12.1f %14.2f\n", servers,
                    static_cast<double>(text.size()) / 1e6, stream_ms, value_ms,
                    static_cast<double>(bytes) / 1e6,
                    static_cast<double>(bytes) / static_cast<double>(text.size()));
    }
    return 0;
}
