#pragma once
// The built-in emoji catalogue: groups and entries in file order, with maps by short code and by
// emoji text. Built once, on first use, then read without locks from any thread.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tamvex {

struct EmojiGroup {
    std::string_view key;   // Latin identifier, e.g. "smileys"
    std::string_view name;  // Russian title
    std::string_view icon;  // an emoji that stands for the group
};

struct EmojiEntry {
    std::string_view emoji;  // as stored, with U+FE0F where the table writes it
    std::string_view name;   // display name
    // Lower-cased name, one space, lower-cased keywords (English and Russian words).
    std::string_view search_text;
    std::span<const std::string_view> shortcodes;  // without colons
    uint32_t group = 0;  // index into EmojiTable::groups when the table is well formed
    float version = 0;
    // Empty (no tone), "1" (a modifier goes after the first code point) or five toned variants.
    std::string_view tones;

    // The lower-cased name: the start of search_text.
    std::string_view name_lower() const { return search_text.substr(0, name_lower_size); }
    uint32_t name_lower_size = 0;
};

// Views into the parsed text and into the table's own storage: the text must outlive the table, and
// the table is neither copied nor moved (it lives behind a pointer).
class EmojiTable {
  public:
    EmojiTable() = default;
    EmojiTable(const EmojiTable&) = delete;
    EmojiTable& operator=(const EmojiTable&) = delete;

    std::vector<EmojiGroup> groups;
    std::vector<EmojiEntry> entries;
    std::unordered_map<std::string_view, uint32_t> by_shortcode;
    std::unordered_map<std::string_view, uint32_t> by_char;

    // Position of an entry of this table.
    uint32_t index_of(const EmojiEntry& e) const { return static_cast<uint32_t>(&e - entries.data()); }

    // Bytes held by the table beside the text it points into (an estimate for the benchmarks).
    std::size_t owned_bytes() const;

    // Entries whose emoji holds U+FE0F, by the emoji without it (the look-up of last resort).
    std::unordered_map<std::string, uint32_t> by_plain;

  private:
    friend std::unique_ptr<EmojiTable> parse_emoji_table(std::string_view text);
    std::string search_storage_;
    std::vector<std::string_view> shortcode_storage_;
};

// Parses a table text; malformed rows are skipped, malformed numbers read as 0. Never fails.
std::unique_ptr<EmojiTable> parse_emoji_table(std::string_view text);

// The table text built into the program.
std::string_view builtin_emoji_text();

// The built-in table, parsed on the first call (concurrent first callers wait for it).
const EmojiTable& emoji_table();

// Starts building the built-in table on a background thread unless it was started already, so that
// the first look-up on the UI thread finds it ready.
void warm_emoji_table_async();

}  // namespace tamvex
