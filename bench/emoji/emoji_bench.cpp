// Emoji table: parse time, look-up times and the memory the parsed table holds.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>

#include "emoji/emoji_lookup.h"
#include "emoji/emoji_table.h"

namespace {

using namespace tamvex;

void BM_ParseTable(benchmark::State& state) {
    for (auto _ : state) {
        // The table is local to the loop body, so letting go of it at the end of each pass is
        // timed together with the parse.
        auto table = parse_emoji_table(builtin_emoji_text());
        benchmark::DoNotOptimize(table.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * builtin_emoji_text().size()));
}
BENCHMARK(BM_ParseTable)->Unit(benchmark::kMillisecond);

void BM_ByShortcode(benchmark::State& state) {
    const std::string_view codes[] = {"smile", "thumbsup", "heart", "flag-wales", "nope_not_a_code"};
    // Called ahead of the timed loop so that any set-up on first use stays out of the look-up
    // times.
    emoji_table();
    std::size_t i = 0;
    // The index walks the five codes in turn, so the reported time is a mean over the mix, not the
    // cost of one code.
    for (auto _ : state) benchmark::DoNotOptimize(emoji_by_shortcode(codes[i++ % std::size(codes)]));
}
BENCHMARK(BM_ByShortcode);

void BM_ByChar(benchmark::State& state) {
    // a plain hit, a toned emoji (second look-up) and a bare character needing U+FE0F (third)
    const std::string_view texts[] = {"😀", "👋🏽", "☂"};
    emoji_table();
    std::size_t i = 0;
    // Each text gets a third of the passes: with one, two and three look-ups the mean is two a
    // pass.
    for (auto _ : state) benchmark::DoNotOptimize(emoji_by_char(texts[i++ % std::size(texts)]));
}
BENCHMARK(BM_ByChar);

void BM_Search(benchmark::State& state, const char* query) {
    emoji_table();
    for (auto _ : state) benchmark::DoNotOptimize(search_emoji(query));
}
// The second argument only labels the run; the third is passed on as the query.
BENCHMARK_CAPTURE(BM_Search, sm, "sm")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Search, heart, "heart")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Search, red_heart, "red heart")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Search, russian, "улыб")->Unit(benchmark::kMicrosecond);

void BM_EmojiInText(benchmark::State& state) {
    const std::string text =
        "Привет! Как дела? 👋🏽 Вот флаги 🇷🇺🇫🇷 и семья 👨‍👩‍👧, а ещё ❤️ и текст "
        "без "
        "эмодзи. ";
    emoji_table();
    for (auto _ : state) benchmark::DoNotOptimize(emoji_in_text(text));
    // Counts UTF-8 bytes, not characters: a Cyrillic letter adds two.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EmojiInText);

void report_memory() {
    // small blocks and the large ones malloc maps on its own
    const auto heap = [] {
        const auto m = mallinfo2();
        return m.uordblks + m.hblkhd;
    };
    const auto before = heap();
    // A table of its own, still alive when the heap is read again, so the difference covers what
    // it holds.
    auto table = parse_emoji_table(builtin_emoji_text());
    const auto after = heap();
    std::printf(
        "emoji table: %zu entries, %zu bytes of text (in the binary), %zu bytes on the heap "
        "(malloc), %zu bytes estimated by the table\n",
        table->entries.size(), builtin_emoji_text().size(), after - before, table->owned_bytes());
}

}  // namespace

int main(int argc, char** argv) {
    // Runs before the benchmarks so that their allocations cannot disturb the two heap readings.
    report_memory();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
