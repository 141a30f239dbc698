#pragma once

// Completion of the word under the composer's caret: members after "@", emoji after ":", and the
// conversion of a finished ":short_code:" into its emoji. Pure functions of the text and caret.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/state.h"
#include "records/user.h"

namespace tamvex {

class EmojiTable;

struct AutocompleteItem {
    std::string glyph;
    std::string label;
    std::string detail;
    std::string insert;
    std::optional<std::string> avatar;
    friend bool operator==(const AutocompleteItem&, const AutocompleteItem&) = default;
};

struct AutocompleteState {
    std::string title;
    std::vector<AutocompleteItem> items;  // 1 to 10
    std::size_t selected = 0;
    std::size_t start = 0;  // byte offset of the "@" or ":"
    std::size_t end = 0;    // the caret when the state was built
    bool is_emoji = false;
};

inline constexpr std::size_t kMaxCompletions = 10;

// The emoji skin tone of the preferences ("expr"."skin"), 0 to 5.
std::uint8_t skin_tone_pref(const nlohmann::ordered_json& prefs);

struct MentionCandidate {
    std::string name;
    std::string login;
    std::string avatar;
};

// Who "@" may complete to in the current channel, and whether "@everyone"/"@here" are offered.
struct MentionSource {
    std::vector<MentionCandidate> candidates;
    bool broadcast = false;
};
// None when no channel is current.
std::optional<MentionSource> mention_source(const UserBrief& me, const std::vector<Server>& servers,
                                            const std::vector<Dm>& dms, std::optional<std::int64_t> channel);

struct AutocompleteInput {
    std::string_view text;
    std::size_t caret = 0;
    bool selection_empty = true;
    std::uint8_t skin_tone = 0;
    std::vector<std::string> recent;          // recently used emoji, first 36 count
    const MentionSource* mentions = nullptr;  // null: no current channel
    const EmojiTable* table = nullptr;        // null: the built-in table
};

// The text is left as it is and nothing is redrawn (a selection, a caret off a character).
struct AutocompleteIgnore {};
// Replace start..end by `emoji`, close the popup and count the emoji as used.
struct AutocompleteConvert {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string emoji;
};
// The new popup state; none closes it.
using AutocompleteUpdate =
    std::variant<AutocompleteIgnore, AutocompleteConvert, std::optional<AutocompleteState>>;

AutocompleteUpdate compute_autocomplete(const AutocompleteInput& input);

// The popup's completion lists on their own, for a token that starts with ":" or "@".
std::optional<AutocompleteState> emoji_completion(std::string_view token, std::uint8_t tone,
                                                  const std::vector<std::string>& recent,
                                                  const EmojiTable* table = nullptr);
std::optional<AutocompleteState> mention_completion(std::string_view token, const MentionSource& source);

// Accepting item `index`: the range to replace and the text that goes in (with a trailing space
// unless white space follows the token). None when the index is out of range.
struct AutocompleteAccept {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string text;
};
std::optional<AutocompleteAccept> autocomplete_acceptance(const AutocompleteState& state, std::size_t index,
                                                          std::string_view text);

}  // namespace tamvex
