/*
 * Finds emoji by shortcode, by character and by search text, extracts them from running text and
 * applies skin tones. Lookups go through the indexes of an EmojiTable, which map to positions in
 * its entries; the overloads without a table use the shared one. Text extraction groups code
 * points into clusters and keeps those the character lookup recognises. Results of the lookups and
 * the search point into the table, so it must outlive them. Search also depends on the
 * process-wide supported version, which is atomic.
 */
#include "emoji/emoji_lookup.h"

#include <array>
#include <atomic>

#include "emoji/emoji_text.h"
#include "util/utf8.h"

namespace tamvex {
namespace {


constexpr float kBaseEmojiVersion = 12.1f;
std::atomic<float> g_supported_version{kBaseEmojiVersion};

constexpr std::string_view kVs16 = "\xEF\xB8\x8F";  // U+FE0F

bool is_skin_tone(char32_t cp) {
    return cp >= 0x1F3FB && cp <= 0x1F3FF;
}
bool is_regional_indicator(char32_t cp) {
    return cp >= 0x1F1E6 && cp <= 0x1F1FF;
}
// Code points that extend the cluster before them: variation selector, skin tones, keycap mark and
// tag characters.
bool is_emoji_modifier(char32_t cp) {
    return cp == 0xFE0F || is_skin_tone(cp) || cp == 0x20E3 || (cp >= 0xE0020 && cp <= 0xE007F);
}
// The last range also covers the skin tones, so emoji_in_text must test for modifiers first;
// otherwise a tone would start a cluster of its own.
bool is_emoji_base(char32_t cp) {
    return cp == 0xA9 || cp == 0xAE || (cp >= 0x2190 && cp <= 0x21FF) || (cp >= 0x2300 && cp <= 0x23FF) ||
           (cp >= 0x2600 && cp <= 0x27BF) || (cp >= 0x2B00 && cp <= 0x2BFF) ||
           (cp >= 0x1F300 && cp <= 0x1FAFF);
}

bool has_skin_tone(std::string_view s) {
    // Every modifier is F0 9F 8F BB..BF in UTF-8.
    for (std::size_t i = 0; i + 3 < s.size(); ++i) {
        if (s[i] == '\xF0' && s[i + 1] == '\x9F' && s[i + 2] == '\x8F' &&
            static_cast<unsigned char>(s[i + 3]) >= 0xBB && static_cast<unsigned char>(s[i + 3]) <= 0xBF)
            return true;
    }
    return false;
}

std::optional<EmojiHit> find_char(const EmojiTable& table, std::string_view key) {
    const auto it = table.by_char.find(key);
    if (it == table.by_char.end()) return std::nullopt;
    return EmojiHit{it->second, &table.entries[it->second]};
}

// For "red heart" the query "he" matches at the second word. A query that contains a space cannot
// match, since each word ends at one.
bool any_word_starts_with(std::string_view text, std::string_view q) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t sp = text.find(' ', start);
        const std::string_view word =
            text.substr(start, sp == std::string_view::npos ? text.npos : sp - start);
        if (word.starts_with(q)) return true;
        if (sp == std::string_view::npos) break;
        start = sp + 1;
    }
    return false;
}

// Lower is better, and the result indexes the four buckets in search_emoji, so it must stay within
// 0 to 3. With the query "smile", a shortcode "smile" scores 0 and "smiley" scores 1.
int search_score(const EmojiEntry& e, std::string_view q) {
    for (std::string_view code : e.shortcodes)
        if (code == q) return 0;
    if (e.name_lower() == q) return 0;
    for (std::string_view code : e.shortcodes)
        if (code.starts_with(q)) return 1;
    if (any_word_starts_with(e.search_text, q)) return 2;
    return 3;
}

}  // namespace

float supported_emoji_version() {
    return g_supported_version.load(std::memory_order_relaxed);
}
void set_supported_emoji_version(float version) {
    g_supported_version.store(version, std::memory_order_relaxed);
}
bool emoji_version_supported(float version) {
    // Versions up to the base pass even if a lower supported version was set. The small margin
    // absorbs float rounding.
    return version <= kBaseEmojiVersion || version <= supported_emoji_version() + 0.001f;
}

const EmojiEntry* emoji_by_shortcode(const EmojiTable& table, std::string_view code) {
    const auto it = table.by_shortcode.find(code);
    return it == table.by_shortcode.end() ? nullptr : &table.entries[it->second];
}
const EmojiEntry* emoji_by_shortcode(std::string_view code) {
    return emoji_by_shortcode(emoji_table(), code);
}

std::string strip_skin_tones(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto d = utf8_decode(text, pos);
        if (!is_skin_tone(d.cp)) out.append(text.substr(pos, d.len));
        pos += d.len;
    }
    return out;
}

// Tries the text as written first, then ever looser forms, so an exact entry wins over one reached
// by dropping tones or selectors.
std::optional<EmojiHit> emoji_by_char(const EmojiTable& table, std::string_view text) {
    if (auto hit = find_char(table, text)) return hit;
    std::string key = has_skin_tone(text) ? strip_skin_tones(text) : std::string(text);
    if (key.size() != text.size()) {
        if (auto hit = find_char(table, key)) return hit;
    }
    // Covers text typed without the selector when the table lists the form that ends in it, such
    // as U+2764 for U+2764 U+FE0F.
    key.append(kVs16);
    if (auto hit = find_char(table, key)) return hit;
    // A toned sequence whose plain form holds U+FE0F inside (🕵️‍♂️ toned is 🕵🏻‍♂️)
    // matches only once the variation selectors are ignored on both sides.
    key.resize(key.size() - kVs16.size());
    std::string plain;
    plain.reserve(key.size());
    for (std::size_t pos = 0; pos < key.size();) {
        const auto d = utf8_decode(key, pos);
        if (d.cp != 0xFE0F) plain.append(key, pos, d.len);
        pos += d.len;
    }
    // Text made up only of tones and selectors has nothing left to look up.
    if (plain.empty()) return std::nullopt;
    if (auto hit = find_char(table, plain)) return hit;
    const auto it = table.by_plain.find(plain);
    if (it == table.by_plain.end()) return std::nullopt;
    return EmojiHit{it->second, &table.entries[it->second]};
}
std::optional<EmojiHit> emoji_by_char(std::string_view text) {
    return emoji_by_char(emoji_table(), text);
}

std::vector<const EmojiEntry*> search_emoji(const EmojiTable& table, std::string_view query) {
    std::string q = emoji_text::to_lower(trim_unicode(query));
    std::size_t begin = 0, end = q.size();
    while (begin < end && q[begin] == ':') ++begin;
    while (end > begin && q[end - 1] == ':') --end;
    // Outer colons go, so ":smile:" searches for "smile". A query of colons alone returns no
    // results rather than the whole table.
    q = q.substr(begin, end - begin);
    if (q.empty()) return {};
    // The tokens are views into q, which must not change from here on.
    const std::vector<std::string_view> tokens = split_unicode_words(q);
    if (tokens.empty()) return {};

    // Four score buckets in table order make the stable sort.
    std::array<std::vector<const EmojiEntry*>, 4> buckets;
    for (const EmojiEntry& e : table.entries) {
        if (!emoji_version_supported(e.version)) continue;
        bool all = true;
        // Every token must occur somewhere in the search text or in a shortcode, but different
        // tokens may match in different places.
        for (std::string_view t : tokens) {
            bool found = e.search_text.find(t) != std::string_view::npos;
            for (std::size_t i = 0; !found && i < e.shortcodes.size(); ++i)
                found = e.shortcodes[i].find(t) != std::string_view::npos;
            if (!found) {
                all = false;
                break;
            }
        }
        if (all) buckets[search_score(e, q)].push_back(&e);
    }
    std::vector<const EmojiEntry*> out;
    out.reserve(kMaxEmojiSearchResults);
    for (const auto& b : buckets) {
        for (const EmojiEntry* e : b) {
            // The cap is applied after scoring, so a good match late in the table is not crowded
            // out by weaker earlier ones.
            if (out.size() == kMaxEmojiSearchResults) return out;
            out.push_back(e);
        }
    }
    return out;
}
std::vector<const EmojiEntry*> search_emoji(std::string_view query) {
    return search_emoji(emoji_table(), query);
}

// Returns the emoji in text order, repeats included, spelled as in the text rather than as in the
// table.
std::vector<std::string> emoji_in_text(const EmojiTable& table, std::string_view text) {
    std::vector<std::string> out;
    std::string cluster;
    bool joined = false;
    unsigned regional = 0;
    const auto finish = [&] {
        if (cluster.empty()) return;
        if (emoji_by_char(table, cluster)) out.push_back(std::move(cluster));
        // A moved-from string has unspecified content, so it is cleared before the next cluster.
        cluster.clear();
    };
    for (std::size_t pos = 0; pos < text.size();) {
        const auto d = utf8_decode(text, pos);
        const std::string_view bytes = text.substr(pos, d.len);
        pos += d.len;
        // a malformed byte decodes as U+FFFD: an ordinary character
        if (is_regional_indicator(d.cp)) {
            // Flags are pairs of regional indicators: an odd count means the cluster holds the
            // first half. Four in a row therefore give two flags.
            if (regional % 2 == 1) {
                cluster.append(bytes);
            } else {
                finish();
                cluster.assign(bytes);
            }
            ++regional;
        } else if (is_emoji_modifier(d.cp)) {
            if (!cluster.empty()) cluster.append(bytes);
            regional = 0;
        } else if (d.cp == 0x200D) {
            cluster.append(bytes);
            joined = true;
            regional = 0;
        } else if (is_emoji_base(d.cp)) {
            // After a joiner the base continues the cluster, so U+1F469 U+200D U+1F4BB stays one
            // emoji. The flag is cleared below, so each further base needs its own joiner.
            if (joined) {
                cluster.append(bytes);
            } else {
                finish();
                cluster.assign(bytes);
            }
            joined = false;
            regional = 0;
        } else {
            finish();
            joined = false;
            regional = 0;
        }
    }
    // The last cluster has no following character to close it.
    finish();
    return out;
}
std::vector<std::string> emoji_in_text(std::string_view text) {
    return emoji_in_text(emoji_table(), text);
}

std::string emoji_with_skin_tone(const EmojiEntry& entry, unsigned tone) {
    if (tone == 0 || entry.tones.empty()) return std::string(entry.emoji);
    if (tone > 5) tone = 5;
    // "1" means the tone goes right after the first code point; other values are a space-separated
    // list of ready-made toned forms.
    if (entry.tones == "1") {
        if (entry.emoji.empty()) return {};
        const auto first = utf8_decode(entry.emoji, 0);
        std::string out(entry.emoji.substr(0, first.len));
        // Tones 1 to 5 map to U+1F3FB to U+1F3FF, so tone 3 appends U+1F3FD.
        utf8_append(out, 0x1F3FB + tone - 1);
        std::string_view rest = entry.emoji.substr(first.len);
        // The tone takes the place of a variation selector: U+270C U+FE0F with tone 1 becomes
        // U+270C U+1F3FB.
        if (rest.starts_with(kVs16)) rest.remove_prefix(kVs16.size());
        out.append(rest);
        return out;
    }
    std::size_t start = 0;
    // Counts from 1, so tone 2 of "A B C" gives "B". A list with too few forms ends the loop and
    // falls back to the plain emoji.
    for (unsigned i = 1;; ++i) {
        const std::size_t sp = entry.tones.find(' ', start);
        if (i == tone) {
            return std::string(
                entry.tones.substr(start, sp == std::string_view::npos ? entry.tones.npos : sp - start));
        }
        if (sp == std::string_view::npos) break;
        start = sp + 1;
    }
    return std::string(entry.emoji);
}

}  // namespace tamvex
