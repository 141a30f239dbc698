#pragma once

// The account's preferences document: key paths, the generic writer and the typed readers.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamvex {

using Json = nlohmann::ordered_json;

// One to three member names from the root ("expr", "recent").
using PrefPath = std::vector<std::string>;

// The value at the path, or nullptr when a member is missing or a step is not an object.
const Json* pref_lookup(const Json& doc, const PrefPath& path);

// Writes the value at the path, turning whatever stands in the way into objects. An empty path
// writes nothing.
void set_pref_value(Json& doc, const PrefPath& path, Json value);

// Copies the value at the path in `source` into `target`; a missing value is copied as null.
void copy_pref_path(Json& target, const Json& source, const PrefPath& path);

inline constexpr std::uint32_t kDefaultAccent = 0xD62839;

bool pref_dark_theme(const Json& doc);
std::uint32_t pref_accent_color(const Json& doc);
std::string_view pref_anim_style(const Json& doc);
std::string_view pref_picker_tab(const Json& doc);
std::string_view pref_gif_view(const Json& doc);

struct RecentEmoji {
    std::string emoji;
    double count = 0;
    double time_ms = 0;
    friend bool operator==(const RecentEmoji&, const RecentEmoji&) = default;
};

std::optional<RecentEmoji> parse_recent_emoji_entry(const Json& element);
// The emoji texts of the readable entries of `expr.recent`, in stored order.
std::vector<std::string> collect_recent_emoji(const Json& elements);
// At most n emoji: the stored ones, then the default reactions not yet listed.
std::vector<std::string> recent_emoji_list(const Json& doc, std::size_t n);
// Counts one use of every emoji of the list, ranks and keeps the best 36.
void record_emoji_use(Json& doc, const std::vector<std::string>& emoji, double now_ms);
void record_emoji_use(Json& doc, const std::vector<std::string>& emoji);
void record_sticker_use(Json& doc, std::int64_t sticker_id);
// The integer ids of `expr.rstk`, most recent first.
std::vector<std::int64_t> recent_sticker_ids(const Json& doc);

// Cuts the lists of a document read from the server to what the client itself ever writes into them:
// the Do-not-disturb exceptions to their last 50, the recent emoji and stickers to their first 36 and
// 16. Everything else stays as it came.
void cap_read_prefs(Json& doc);

// The system clock in milliseconds since 1970; 0 before it.
double unix_now_ms();

struct VoiceParticipant {
    std::uint32_t id = 0;
    std::string user;
};

struct VoiceLimit {
    std::uint32_t participant = 0;
    float gain = 1.0f;
    bool limited = false;
    float limit = 0.0f;
    friend bool operator==(const VoiceLimit&, const VoiceLimit&) = default;
};

// Playback gain of one user from `volume.{user}`: 0 when deafened or muted, else 0 .. 2 (default 1).
float pref_user_voice_gain(const Json& doc, std::string_view user, bool deafened);
// One record per participant, in the given order. `gain_of` gives a user's playback gain.
std::vector<VoiceLimit> read_voice_limits(const Json& doc, const std::vector<VoiceParticipant>& participants,
                                          const std::function<float(std::string_view)>& gain_of);

}  // namespace tamvex
