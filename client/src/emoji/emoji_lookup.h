#pragma once
// Read-only look-ups in the emoji table. Each builds the built-in table first when it is not built yet;
// the overloads that take a table answer from that one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emoji/emoji_table.h"

namespace tamvex {

// The newest emoji version the system's emoji font draws: 12.1 until the font probe raises it.
float supported_emoji_version();
void set_supported_emoji_version(float version);
// Drawable: version at most 12.1, or at most supported_emoji_version() + 0.001 (f32 arithmetic).
bool emoji_version_supported(float version);

struct EmojiHit {
    uint32_t index;
    const EmojiEntry* entry;
};

inline constexpr std::size_t kMaxEmojiSearchResults = 400;

// Exact, case-sensitive; the caller strips the colons and lower-cases first. nullptr when unknown.
const EmojiEntry* emoji_by_shortcode(std::string_view code);
const EmojiEntry* emoji_by_shortcode(const EmojiTable& table, std::string_view code);

// The text as is, then without skin-tone modifiers, then that with U+FE0F appended, then ignoring
// U+FE0F on both sides.
std::optional<EmojiHit> emoji_by_char(std::string_view text);
std::optional<EmojiHit> emoji_by_char(const EmojiTable& table, std::string_view text);

// Drawable entries matching every word of the query, best first, at most 400.
std::vector<const EmojiEntry*> search_emoji(std::string_view query);
std::vector<const EmojiEntry*> search_emoji(const EmojiTable& table, std::string_view query);

// The known emoji of a message text, in text order, as written (tones kept); repeats are kept.
std::vector<std::string> emoji_in_text(std::string_view text);
std::vector<std::string> emoji_in_text(const EmojiTable& table, std::string_view text);

// The entry's emoji with skin tone 1..5 (lightest to darkest; above 5 counts as 5); 0 leaves it plain.
std::string emoji_with_skin_tone(const EmojiEntry& entry, unsigned tone);

// The text without the skin-tone modifiers U+1F3FB..U+1F3FF.
std::string strip_skin_tones(std::string_view text);

}  // namespace tamvex
