/*
 * Turns the text and caret of the composer into a popup of completions or a finished emoji.
 * compute_autocomplete first rejects unusable carets, then tries to convert a just-closed short
 * code, and last cuts out the token before the caret and hands it to emoji_completion or
 * mention_completion. The mention candidates come from mention_source, built beforehand by the
 * caller. autocomplete_acceptance later turns a chosen item into a replacement, using the range
 * that compute_autocomplete stored in the state. All offsets are bytes of UTF-8 text, while length
 * limits on completion queries count code points.
 */
#include "actions/autocomplete.h"

#include <QChar>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "emoji/emoji_lookup.h"
#include "emoji/emoji_table.h"
#include "emoji/emoji_text.h"
#include "lists/name_key.h"
#include "prefs/keys.h"
#include "records/permissions.h"
#include "util/utf8.h"

namespace tamvex {

namespace {


// Decides where mention_source looks: an id of 999'999'999 is searched for among the servers,
// 1'000'000'000 among the DMs.
constexpr std::int64_t kLastServerChannelId = 999'999'999;
constexpr std::size_t kRecentSetSize = 36;

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool letter_or_digit(char32_t cp) {
    return QChar::isLetterOrNumber(static_cast<char32_t>(cp));
}

// The code point that ends right before `pos` (pos > 0).
char32_t code_point_before(std::string_view s, std::size_t pos) {
    return utf8_decode(s, utf8_back_to_lead(s, pos)).cp;
}

// An opening bracket bounds a token just as white space does, so in "(:smile" the token is
// ":smile" and the bracket survives the replacement.
bool ends_token(char32_t cp) {
    return cp == U'(' || is_unicode_space(cp);
}

// Works on single bytes, so a name with any non-ASCII letter is refused for conversion, although
// emoji_query_char accepts such letters while searching.
bool shortcode_char(char c) {
    return is_ascii_alnum(c) || c == '+' || c == '-' || c == '_';
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// Counts characters rather than bytes, so a Cyrillic query, at two bytes a letter, gets the same
// limit of 32 as a Latin one.
std::size_t code_points(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < s.size(); pos += utf8_decode(s, pos).len) ++n;
    return n;
}

// True for empty text, which is what lets a bare "@" through in mention_completion.
bool all_chars(std::string_view s, bool (*ok)(char32_t)) {
    for (std::size_t pos = 0; pos < s.size();) {
        const auto d = utf8_decode(s, pos);
        if (!ok(d.cp)) return false;
        pos += d.len;
    }
    return true;
}

bool emoji_query_char(char32_t cp) {
    return cp == U'+' || cp == U'-' || cp == U'_' || letter_or_digit(cp);
}

bool mention_query_char(char32_t cp) {
    return cp == U'_' || letter_or_digit(cp);
}

// Expects lower-case input, since capitals fall outside the tested range. The letter ё is not
// between а and я in Unicode and needs its own test.
bool has_cyrillic(std::string_view lowered) {
    for (std::size_t pos = 0; pos < lowered.size();) {
        const auto d = utf8_decode(lowered, pos);
        if ((d.cp >= U'а' && d.cp <= U'я') || d.cp == U'ё') return true;
        pos += d.len;
    }
    return false;
}

bool offered(const EmojiEntry& entry) {
    return emoji_version_supported(entry.version);
}

bool blank_text(std::string_view s) {
    return trim_unicode(s).empty();
}

// Splits at single spaces: for "red heart" and the query "he", "red" fails and "heart" matches.
// After the last word `pos` becomes size + 1, which ends the loop.
bool any_word_starts_with(std::string_view text, std::string_view query) {
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t next = text.find(' ', pos);
        if (next == std::string_view::npos) next = text.size();
        if (text.substr(pos, next - pos).starts_with(query)) return true;
        pos = next + 1;
    }
    return false;
}

}  // namespace

// NaN must be caught first: clamp would pass it through, and converting it to an integer is
// undefined. Otherwise 2.7 gives 2, -1 gives 0 and 7 gives 5.
std::uint8_t skin_tone_pref(const nlohmann::ordered_json& prefs) {
    const double v = read(prefs, pref::kSkinTone);
    if (std::isnan(v)) return 0;
    return std::uint8_t(std::trunc(std::clamp(v, 0.0, 5.0)));
}

std::optional<MentionSource> mention_source(const UserBrief& me, const std::vector<Server>& servers,
                                            const std::vector<Dm>& dms, std::optional<std::int64_t> channel) {
    if (!channel) return std::nullopt;
    MentionSource source;
    if (*channel <= kLastServerChannelId) {
        for (const auto& server : servers) {
            const bool holds = std::any_of(server.channels.begin(), server.channels.end(),
                                           [&](const Channel& c) { return c.id == *channel; });
            if (!holds) continue;
            for (const auto& m : server.members)
                source.candidates.push_back({blank_text(m.display) ? m.login : m.display, m.login, m.avatar});
            source.broadcast = member_permissions(server, me.tid, me.tid).has(Permissions::MENTION_EVERYONE);
            return source;
        }
        // A channel that no server holds still gives a source, with no candidates and no
        // broadcast; only an unset channel gives none.
        return source;
    }
    for (const auto& dm : dms) {
        if (dm.id != *channel) continue;
        source.candidates.push_back({display_name_or_login(dm.user), dm.user.login, dm.user.avatar});
        source.candidates.push_back({display_name_or_login(me), me.login, me.avatar});
        break;
    }
    return source;
}

// Collects matches in two tiers: entries with a short code starting with the query, ranked by
// score, and weaker matches in table order that only fill the places left. No match at all gives
// none, so the state never has an empty list.
std::optional<AutocompleteState> emoji_completion(std::string_view token, std::uint8_t tone,
                                                  const std::vector<std::string>& recent,
                                                  const EmojiTable* table_in) {
    if (!token.starts_with(':')) return std::nullopt;
    const std::string_view typed = token.substr(1);
    const std::string query = emoji_text::to_lower(typed);
    const std::size_t length = code_points(query);
    // The minimum of two characters keeps the popup away from smileys such as ":D", whose query is
    // one letter long.
    if (length < 2 || length > 32 || !all_chars(query, emoji_query_char)) return std::nullopt;
    const bool cyrillic = has_cyrillic(query);
    const EmojiTable& table = table_in ? *table_in : emoji_table();

    // Recent emoji are resolved to table indexes once, so the scoring loop needs only a set lookup
    // for each entry.
    std::unordered_set<std::uint32_t> recent_set;
    for (std::size_t i = 0; i < recent.size() && i < kRecentSetSize; ++i)
        if (auto hit = emoji_by_char(table, recent[i])) recent_set.insert(hit->index);

    struct Pick {
        long score;
        std::uint32_t index;
        std::optional<std::string_view> code;
    };
    std::vector<Pick> prefix;
    std::vector<Pick> secondary;
    for (std::uint32_t i = 0; i < table.entries.size(); ++i) {
        const EmojiEntry& e = table.entries[i];
        if (!offered(e)) continue;
        std::optional<std::string_view> taken;
        bool exact = false;
        // All codes are checked for equality before any prefix test; otherwise a longer code
        // listed earlier would be taken and the exact match would lose its bonus.
        for (auto code : e.shortcodes)
            if (code == query) {
                taken = code;
                exact = true;
                break;
            }
        if (!taken)
            for (auto code : e.shortcodes)
                if (code.starts_with(query)) {
                    taken = code;
                    break;
                }
        if (taken) {
            // The lowest score ranks first. For the query "heart", a code "heart" gets 5 - 100 =
            // -95, "hearts" gets 6 and "heart_eyes" gets 10 + 6 = 16. If the last one was used
            // recently it drops to -4 and overtakes "hearts".
            long score = long(taken->size());
            if (exact) score -= 100;
            if (recent_set.contains(i)) score -= 20;
            if (taken->find('_') != std::string_view::npos) score += 6;
            prefix.push_back({score, i, taken});
            continue;
        }
        // Ten weak matches can already fill the popup, so further ones are skipped. The loop
        // itself goes on, because a later entry may still be a prefix match.
        if (secondary.size() >= kMaxCompletions) continue;
        std::optional<std::string_view> inner;
        for (auto code : e.shortcodes)
            if (code.find(query) != std::string_view::npos) {
                inner = code;
                break;
            }
        // The search text is consulted only for Cyrillic queries with no short code match. Such a
        // pick carries the entry's first code, or none, and then the label falls back to the
        // entry's name.
        if (inner) {
            secondary.push_back({0, i, inner});
        } else if (cyrillic && any_word_starts_with(e.search_text, query)) {
            std::optional<std::string_view> first;
            if (!e.shortcodes.empty()) first = e.shortcodes.front();
            secondary.push_back({0, i, first});
        }
    }
    // A stable sort keeps table order between equal scores. Sorting comes before the cut to ten,
    // so the best matches survive wherever they stand in the table.
    std::stable_sort(prefix.begin(), prefix.end(),
                     [](const Pick& a, const Pick& b) { return a.score < b.score; });
    if (prefix.size() > kMaxCompletions) prefix.resize(kMaxCompletions);
    for (const auto& s : secondary) {
        if (prefix.size() >= kMaxCompletions) break;
        prefix.push_back(s);
    }
    if (prefix.empty()) return std::nullopt;

    AutocompleteState state;
    state.title = "Эмодзи, совпадающие с :" + std::string(typed);
    state.is_emoji = true;
    for (const auto& p : prefix) {
        const EmojiEntry& e = table.entries[p.index];
        AutocompleteItem item;
        item.glyph = emoji_with_skin_tone(e, tone);
        item.insert = item.glyph;
        item.label = p.code ? ":" + std::string(*p.code) + ":" : std::string(e.name);
        item.detail = std::string(e.name);
        state.items.push_back(std::move(item));
    }
    return state;
}

// Sorts the candidates by name key and keeps the first ten that match, so a bare "@" lists the top
// of the member list.
std::optional<AutocompleteState> mention_completion(std::string_view token, const MentionSource& source) {
    if (!token.starts_with('@')) return std::nullopt;
    const std::string_view typed = token.substr(1);
    if (code_points(typed) > 32 || !all_chars(typed, mention_query_char)) return std::nullopt;
    const std::string query = emoji_text::to_lower(typed);

    // The pointers refer into `source.candidates`, which must stay unchanged until the loop below
    // is done.
    std::vector<std::pair<NameKey, const MentionCandidate*>> sorted;
    sorted.reserve(source.candidates.size());
    for (const auto& c : source.candidates) sorted.emplace_back(name_sort_key(c.name), &c);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    AutocompleteState state;
    state.title = "Участники";
    // The leading space finds later words of a name: "@iv" becomes " iv" and matches "Petr
    // Ivanov". The query itself cannot hold a space, as mention_query_char rejects it.
    const std::string space_query = " " + query;
    for (const auto& [key, c] : sorted) {
        if (state.items.size() >= kMaxCompletions) break;
        if (c->login.empty()) continue;
        const std::string login = emoji_text::to_lower(c->login);
        const std::string name = emoji_text::to_lower(c->name);
        const bool match = query.empty() || login.starts_with(query) || name.starts_with(query) ||
                           name.find(space_query) != std::string::npos;
        if (!match) continue;
        state.items.push_back({"", c->name, "@" + c->login, "@" + c->login, c->avatar});
    }
    // The broadcast words come after the members and share the same limit, so ten matching members
    // leave no room for them.
    if (source.broadcast) {
        static constexpr std::pair<std::string_view, std::string_view> kBroadcast[] = {
            {"everyone", "Уведомить всех на сервере"},
            {"here", "Уведомить всех, кто в сети"},
        };
        for (const auto& [key, description] : kBroadcast) {
            if (state.items.size() >= kMaxCompletions) break;
            if (!key.starts_with(query)) continue;
            const std::string word = "@" + std::string(key);
            state.items.push_back({"@", word, std::string(description), word, std::nullopt});
        }
    }
    if (state.items.empty()) return std::nullopt;
    return state;
}

AutocompleteUpdate compute_autocomplete(const AutocompleteInput& in) {
    const std::string_view text = in.text;
    const std::size_t caret = in.caret;
    if (!in.selection_empty || caret > text.size() ||
        (caret < text.size() && utf8_is_continuation(static_cast<unsigned char>(text[caret]))))
        return AutocompleteIgnore{};
    // Closes the popup, and also guards the read of `text[caret - 1]` below.
    if (caret == 0) return std::optional<AutocompleteState>{};

    // ":name:" just closed: the emoji replaces it.
    if (text[caret - 1] == ':' && caret >= 2) {
        // The search starts at caret - 2 to step over the closing colon. For ":ok:" with the caret
        // at 4 it finds 0, and the name is the 2 bytes from offset 1.
        const std::size_t open = text.rfind(':', caret - 2);
        if (open != std::string_view::npos) {
            // The opening colon must begin a token, so "a:ok:" is left alone. When any check
            // fails, control falls through to ordinary completion.
            const bool starts_word = open == 0 || ends_token(code_point_before(text, open));
            const std::string_view name = text.substr(open + 1, caret - 1 - open - 1);
            const bool name_ok = name.size() >= 2 && name.size() <= 32 &&
                                 std::all_of(name.begin(), name.end(), shortcode_char);
            if (starts_word && name_ok) {
                const EmojiTable& table = in.table ? *in.table : emoji_table();
                const EmojiEntry* entry = emoji_by_shortcode(table, ascii_lower(name));
                if (entry && offered(*entry))
                    return AutocompleteConvert{open, caret, emoji_with_skin_tone(*entry, in.skin_tone)};
            }
        }
    }

    // Scans forward and restarts the token after each boundary. In "hi (:sm" with the caret at 7,
    // the space moves the start to 3 and the bracket to 4, leaving ":sm".
    std::size_t token_start = 0;
    for (std::size_t pos = 0; pos < caret;) {
        const auto d = utf8_decode(text, pos);
        pos += d.len;
        if (ends_token(d.cp)) token_start = pos;
    }
    // The caret stands right after a boundary. Returning here also keeps `token.front()` from
    // being called on an empty view.
    if (token_start >= caret) return std::optional<AutocompleteState>{};
    const std::string_view token = text.substr(token_start, caret - token_start);

    std::optional<AutocompleteState> state;
    if (token.front() == ':') {
        state = emoji_completion(token, in.skin_tone, in.recent, in.table);
    } else if (token.front() == '@' && in.mentions) {
        state = mention_completion(token, *in.mentions);
    }
    // The completion functions see only the token, so its position in the whole text is filled in
    // here.
    if (state) {
        state->selected = 0;
        state->start = token_start;
        state->end = caret;
    }
    return state;
}

std::optional<AutocompleteAccept> autocomplete_acceptance(const AutocompleteState& state, std::size_t index,
                                                          std::string_view text) {
    if (index >= state.items.size()) return std::nullopt;
    // The text may have become shorter since the state was built, so both ends are clamped: a
    // range of 3 to 9 on a 5-byte text becomes 3 to 5.
    const std::size_t end = std::min(state.end, text.size());
    const std::size_t start = std::min(state.start, end);
    std::string insert = state.items[index].insert;
    const bool space_follows = end < text.size() && is_unicode_space(utf8_decode(text, end).cp);
    if (!space_follows) insert += ' ';
    return AutocompleteAccept{start, end, std::move(insert)};
}

}  // namespace tamvex
