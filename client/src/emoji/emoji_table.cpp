/*
 * Parses a tab-separated emoji table into entries, groups and look-up maps that mostly view the
 * given text. A first pass over the lines fills the maps and appends lower-cased search text and
 * short codes to two growing stores, recording only offsets. A second pass turns those offsets
 * into views once the stores have their final addresses. The built-in table goes through the same
 * parser once, behind a function-local static that a background thread can trigger early.
 */
#include "emoji/emoji_table.h"

#include "util/thread_guard.h"

#include <atomic>
#include <charconv>
#include <system_error>
#include <thread>

#include "emoji/emoji_text.h"

namespace tamvex {
namespace {

// Only a capacity hint: a larger table still parses, at the price of reallocations and rehashes.
constexpr std::size_t kReservedEntries = 1920;
constexpr std::string_view kVs16 = "\xEF\xB8\x8F";  // U+FE0F

// Copies the stretch before each match and drops it with the match from the view, then adds the
// tail. The bytes E2 9D A4 EF B8 8F become E2 9D A4; text without the selector comes back
// unchanged.
std::string without_vs16(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t at; (at = s.find(kVs16)) != std::string_view::npos; s.remove_prefix(at + kVs16.size()))
        out.append(s.substr(0, at));
    out.append(s);
    return out;
}

// Splits at every `sep`; pieces keep empty ones.
template <typename F>
void for_each_piece(std::string_view s, char sep, F&& f) {
    // An empty input still yields one empty piece, and "a\t\tb" yields "a", "" and "b", so column
    // numbers hold when a field is blank.
    std::size_t start = 0;
    while (true) {
        const std::size_t at = s.find(sep, start);
        if (at == std::string_view::npos) {
            f(s.substr(start));
            return;
        }
        f(s.substr(start, at - start));
        start = at + 1;
    }
}

// Unsigned decimal with one optional leading "+"; anything else, overflow included, is 0.
uint32_t parse_group(std::string_view s) {
    // from_chars accepts no plus sign, so it is removed here. Only one goes: "+5" reads as 5,
    // "++5" as 0.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return 0;
    uint32_t v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The end pointer check rejects trailing characters: "3x" would otherwise read as 3.
    if (ec != std::errc() || ptr != s.data() + s.size()) return 0;
    return v;
}

float parse_version(std::string_view s) {
    float v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return 0;
    return v;
}

// Half-open ranges of one entry, in bytes of search_storage_ and in elements of
// shortcode_storage_. They are offsets because an append may reallocate either store and leave
// earlier views dangling.
struct PendingOffsets {
    std::size_t search_begin, search_end;
    std::size_t codes_begin, codes_end;
};

}  // namespace

// Counts capacities rather than sizes, since reserved space is held too. Heap buffers of long
// by_plain keys are left out of the estimate.
std::size_t EmojiTable::owned_bytes() const {
    const auto map_bytes = [](const auto& m) {
        // a node holds the pair and a next pointer (and the cached hash); plus the bucket array
        return m.size() * (sizeof(std::pair<const std::string_view, uint32_t>) + 2 * sizeof(void*)) +
               m.bucket_count() * sizeof(void*);
    };
    return sizeof(*this) + groups.capacity() * sizeof(EmojiGroup) + entries.capacity() * sizeof(EmojiEntry) +
           search_storage_.capacity() + shortcode_storage_.capacity() * sizeof(std::string_view) +
           map_bytes(by_shortcode) + map_bytes(by_char) +
           by_plain.size() * (sizeof(std::pair<const std::string, uint32_t>) + 2 * sizeof(void*)) +
           by_plain.bucket_count() * sizeof(void*);
}

std::unique_ptr<EmojiTable> parse_emoji_table(std::string_view text) {
    auto table = std::make_unique<EmojiTable>();
    table->entries.reserve(kReservedEntries);
    table->by_char.reserve(kReservedEntries);
    table->by_shortcode.reserve(kReservedEntries * 2);
    table->search_storage_.reserve(text.size());
    table->shortcode_storage_.reserve(kReservedEntries * 2);
    std::vector<PendingOffsets> offsets;
    offsets.reserve(kReservedEntries);

    // Shared by all rows, so a short row leaves older values behind; the column count decides
    // which fields may be read.
    std::string_view fields[7];
    for_each_piece(text, '\n', [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The tab is part of the test, so a row for an emoji that starts with "#" is not taken for
        // a group. Missing group columns stay empty and extra ones are ignored.
        if (line.starts_with("#G\t")) {
            std::string_view parts[3];
            std::size_t n = 0;
            for_each_piece(line.substr(3), '\t', [&](std::string_view p) {
                if (n < 3) parts[n] = p;
                ++n;
            });
            table->groups.push_back({parts[0], parts[1], parts[2]});
            return;
        }
        std::size_t n = 0;
        for_each_piece(line, '\t', [&](std::string_view p) {
            if (n < 7) fields[n] = p;
            ++n;
        });
        // Past this check fields 0 to 5 belong to this row. Blank lines, including the piece after
        // a final newline, give one column and end here.
        if (n < 6 || fields[0].empty()) return;

        // Taken before the push_back below, so it equals the position the entry will get; rows
        // skipped above use up no index.
        const auto index = static_cast<uint32_t>(table->entries.size());
        EmojiEntry e;
        e.emoji = fields[0];
        e.name = fields[1];
        e.group = parse_group(fields[4]);
        e.version = parse_version(fields[5]);
        e.tones = n >= 7 ? fields[6] : std::string_view{};

        PendingOffsets off;
        off.codes_begin = table->shortcode_storage_.size();
        for_each_piece(fields[3], ' ', [&](std::string_view code) {
            if (code.empty()) return;  // doubled or edge spaces name no code
            // A code claimed by an earlier row is still listed under this entry, though looking it
            // up leads to the earlier one.
            table->shortcode_storage_.push_back(code);
            table->by_shortcode.try_emplace(code, index);  // the first row that lists a code keeps it
        });
        off.codes_end = table->shortcode_storage_.size();
        // With duplicate emoji the first row wins here as well; the later one stays in entries.
        table->by_char.try_emplace(e.emoji, index);
        if (e.emoji.find(kVs16) != std::string_view::npos)
            table->by_plain.try_emplace(without_vs16(e.emoji), index);

        std::string& st = table->search_storage_;
        off.search_begin = st.size();
        emoji_text::append_lower(st, e.name);
        // Measured after lowering, which can change the byte length. "Red Heart" with keywords
        // "Love" stores "red heart love" and gives 9 here.
        e.name_lower_size = static_cast<uint32_t>(st.size() - off.search_begin);
        st.push_back(' ');
        emoji_text::append_lower(st, fields[2]);
        off.search_end = st.size();

        // Pushed together with the entry, so offsets[i] describes entries[i] in the second pass.
        offsets.push_back(off);
        table->entries.push_back(e);
    });

    // Storage stopped growing: point the entries into it.
    const std::string& st = table->search_storage_;
    for (std::size_t i = 0; i < table->entries.size(); ++i) {
        EmojiEntry& e = table->entries[i];
        const PendingOffsets& off = offsets[i];
        e.search_text = std::string_view(st).substr(off.search_begin, off.search_end - off.search_begin);
        e.shortcodes = std::span<const std::string_view>(table->shortcode_storage_.data() + off.codes_begin,
                                                         off.codes_end - off.codes_begin);
    }
    return table;
}

const EmojiTable& emoji_table() {
    // Never freed: views handed out stay valid for the life of the process.
    static const EmojiTable* const table = parse_emoji_table(builtin_emoji_text()).release();
    return *table;
}

void warm_emoji_table_async() {
    static std::atomic<bool> started{false};
    // The exchange tests and sets in one step, so two simultaneous callers cannot both start a
    // thread. A look-up that comes during the build waits on the static in emoji_table.
    if (started.exchange(true)) return;
    try {
        std::thread([] { run_guarded_thread_body("tamvex-emoji", [] { emoji_table(); }); }).detach();
    } catch (const std::system_error&) {
        // Clearing the flag also lets a later call try again.
        started = false;  // no thread to spare: the first look-up builds the table itself
    }
}

}  // namespace tamvex
