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

#include "records/message.h"
#include "records/state.h"
#include "state_bench.h"

namespace {

// Measures two generated inputs in the same way: timed runs that throw their result away, then one
// run with the heap counter on whose result stays alive. main takes the state reply from text to a
// JSON value and from that value to records, then calls message_pages, which goes straight from
// text to records. Heap figures are differences of bench::g_live around a step, so what the step
// allocates and frees again cancels out. A failed parse or read in a timed run aborts the program.
long long rss_kib() {
    std::ifstream f("/proc/self/statm");
    long long size = 0, resident = 0;
    f >> size >> resident;
    // statm counts pages, and the factor takes a page as 4 KiB: 1000 resident pages give 4000. If
    // the file cannot be read, the result is 0.
    return resident * 4;
}

// A page of 50 messages as the server sends it: eight authors with long ids, mixed texts, now and
// then reactions, a reply, a file and a mention.
std::string message_page_text(std::int64_t first) {
    static const char* const texts[] = {
        "Обычное сообщение средней длины, чтобы строка была похожа на настоящую.",
        "**Жирный** текст, *курсив*, ~~зачёркнутый~~ и `код` в одной строке",
        "<@104857600000000011> посмотри https://example.org/path?q=1 когда будет минута",
        "||спойлер с https://a.b/c внутри|| и хвост",
        "Длинное сообщение, которое переносится на несколько строк в окне обычной ширины: здесь много слов.",
        "```cpp\nfor (int i = 0; i < n; ++i)\n    sum += v[i];\n```",
        "👍👍👍",
        "короткое",
    };
    tamvex::Json messages = tamvex::Json::array();
    for (std::int64_t id = first; id < first + 50; ++id) {
        // Integer division gives three messages in a row to one author: ids 3, 4 and 5 are all
        // user1, and id 24 starts over at user0.
        const std::string who = std::to_string((id / 3) % 8);
        tamvex::Json m{{"id", id},
                       {"channel_id", 104857600000000100},
                       {"author", "1048576000000000" + who},
                       {"login", "user" + who},
                       {"display", "Участник " + who},
                       {"avatar", "avatars/1048576000000000" + who + ".png"},
                       {"content", texts[id % 8]},
                       {"attachments", tamvex::Json::array()},
                       {"created_at", 1'700'000'000'000 + id * 50'000}};
        if (id % 11 == 0)
            m["reactions"] = tamvex::Json::array(
                {tamvex::Json{{"e", "👍"}, {"r", tamvex::Json::array({"104857600000000011"})}}});
        if (id % 17 == 0)
            m["reply_to"] = tamvex::Json{{"id", id - 1}, {"author", "104857600000000011"}, {"content", "что-то раньше"}};
        if (id % 23 == 0)
            m["attachments"] = tamvex::Json::array(
                {tamvex::Json{{"file", "f/" + std::to_string(id) + ".pdf"}, {"name", "doc.pdf"}, {"size", 2048}}});
        // The same remainder picks the text that holds the mention markup, so text and mention
        // list agree: id 10 gets both.
        if (id % 8 == 2) m["mentions"] = tamvex::Json::array({"104857600000000011"});
        messages.push_back(std::move(m));
    }
    return tamvex::Json{{"messages", std::move(messages)}, {"has_more", true}}.dump();
}

// Pages of a long channel read the way the client reads them, straight from the text: the heap the
// kept pages hold per message against the JSON text's bytes per message.
void message_pages(int runs) {
    std::vector<std::string> texts;
    std::size_t text_bytes = 0;
    for (std::int64_t p = 0; p < 200; ++p) {
        // Pages start at ids 1, 51, 101 and so on up to 9951, so the ids run on without overlap,
        // 10,000 messages in all.
        texts.push_back(message_page_text(1 + p * 50));
        text_bytes += texts.back().size();
    }
    const double read_ms = bench::median_ms(runs, [&] {
        for (const std::string& t : texts)
            if (!tamvex::messages_page_from_text(t)) std::abort();
    });
    malloc_trim(0);
    std::vector<tamvex::MessagesPage> pages;
    // Reserved before counting starts, so the vector's own array stays out of the figure and no
    // push reallocates it. The count covers what the pages hold outside that array.
    pages.reserve(texts.size());
    bench::g_counting = true;
    const long long before = bench::g_live;
    for (const std::string& t : texts) pages.push_back(*tamvex::messages_page_from_text(t));
    const long long bytes = bench::g_live - before;
    bench::g_counting = false;
    std::size_t count = 0;
    for (const auto& p : pages) count += p.messages.size();
    std::printf("\nmessage pages: %zu pages, %zu messages, sizeof(Message) %zu bytes\n", pages.size(), count,
                sizeof(tamvex::Message));
    std::printf("read  (text -> records):    %8.1f ms (median of %d)\n", read_ms, runs);
    std::printf("JSON text per message:      %8.1f bytes\n", double(text_bytes) / double(count));
    std::printf("records per message (heap): %8.1f bytes, %.2f of the JSON text\n", double(bytes) / double(count),
                double(bytes) / double(text_bytes));
}

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric argument makes atoi return 0, which is raised to 1: the median picks an
    // element of the timings and needs at least one.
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
    // Parsed once more outside the timing, because the counter slows each allocation. This value
    // stays alive as the input of both record readings below.
    const tamvex::Json doc = tamvex::Json::parse(text, nullptr, false);
    const long long dom_bytes = bench::g_live - before_dom;
    bench::g_counting = false;

    std::size_t members = 0;
    const double read_ms = bench::median_ms(runs, [&] {
        auto st = tamvex::state_resp_from_json(doc);
        if (!st) std::abort();
        // Reset in each run, so the printed number is one run's count and not the sum over all
        // runs.
        members = 0;
        for (const auto& s : st->servers) members += s.members.size();
    });
    // Hands freed heap pages back to the system first. Otherwise the records could fill pages
    // still resident from the timed runs, and the resident growth would come out too small.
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
    message_pages(runs);
    return st ? 0 : 1;
}
