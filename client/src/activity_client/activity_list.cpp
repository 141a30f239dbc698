/*
 * Turns the helper's snapshot and the user's preferences into the list of activities to share: at
 * most one game, then at most one media entry. Preferences and snapshot are read through tolerant
 * lookups, so a missing or wrongly typed field counts as absent and doesn't throw. The other
 * functions work on a finished list: one gives a text for telling whether it changed, one finds
 * the entry that has a duration.
 */
#include "activity_client/activity_list.h"

#include <algorithm>
#include <cstdint>

namespace tamvex {

namespace {

using Json = nlohmann::ordered_json;

// Returns a shared null value when the key is missing or the parent isn't an object, so calls can
// be nested without checks. Otherwise the reference points into the argument, which must outlive
// it.
const Json& member(const Json& v, const char* key) {
    static const Json none;
    if (!v.is_object()) return none;
    auto it = v.find(key);
    return it != v.end() ? *it : none;
}

const std::string* text(const Json& v, const char* key) {
    const Json& m = member(v, key);
    return m.is_string() ? &m.get_ref<const std::string&>() : nullptr;
}

// Folds only ASCII letters, so "Game.EXE" equals "game.exe" while other bytes must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (low(a[i]) != low(b[i])) return false;
    }
    return true;
}

bool positive_int(const Json& v) {
    // An unsigned value above the signed maximum may turn negative in the first test; the second
    // one reads it as unsigned and accepts it.
    return (v.is_number_integer() && v.get<std::int64_t>() > 0) ||
           (v.is_number_unsigned() && v.get<std::uint64_t>() > 0);
}

}  // namespace

bool activity_switch_on(const Json& prefs, const char* key) {
    const Json& m = member(member(prefs, "activity"), key);
    // Only an explicit false turns a switch off; a missing or non-boolean value counts as on.
    return !m.is_boolean() || m.get<bool>();
}

Json build_activity_list(const Json& prefs, const Json& snapshot, bool allowed) {
    Json out = Json::array();
    if (!allowed || !activity_switch_on(prefs, "share")) return out;
    if (activity_switch_on(prefs, "games")) {
        const Json& hidden = member(member(prefs, "activity"), "hidden");
        const Json& games = member(snapshot, "games");
        if (games.is_array())
            for (const Json& g : games) {
                const std::string* exe = text(g, "exe");
                const std::string_view name_of_exe = exe ? std::string_view(*exe) : std::string_view();
                const bool is_hidden =
                    hidden.is_array() && std::any_of(hidden.begin(), hidden.end(), [&](const Json& h) {
                        return h.is_string() && ascii_iequal(h.get_ref<const std::string&>(), name_of_exe);
                    });
                const std::string* name = text(g, "name");
                if (is_hidden || !name || name->empty()) continue;
                const Json& started = member(g, "started_at");
                out.push_back(Json{{"type", "game"}, {"name", *name}, {"started_at", started}});
                // Hidden and unnamed games are skipped, and the first one left is the only game
                // listed, so the snapshot's order decides which is shown.
                break;
            }
    }
    if (activity_switch_on(prefs, "music")) {
        const Json& media = member(snapshot, "media");
        const Json& playing = member(media, "playing");
        const std::string* title = text(media, "title");
        // Paused media and media without a title give no entry at all.
        if (playing.is_boolean() && playing.get<bool>() && title && !title->empty()) {
            const std::string* kind = text(media, "kind");
            const std::string* app = text(media, "app");
            Json entry{{"type", kind && *kind == "watch" ? "watch" : "music"},
                       {"name", app && !app->empty() ? *app : std::string("Плеер")},
                       {"details", *title},
                       {"playing", true}};
            if (const std::string* artist = text(media, "artist"); artist && !artist->empty())
                entry["state"] = *artist;
            if (const std::string* album = text(media, "album"); album && !album->empty())
                entry["album"] = *album;
            const Json& duration = member(media, "duration");
            // Position is added only together with a positive duration and is kept within it: for
            // a duration of 200, a position of 250 becomes 200 and -5 becomes 0. Unsigned values
            // are capped at the signed maximum before the conversion.
            if (positive_int(duration)) {
                const std::int64_t d =
                    duration.is_number_unsigned()
                        ? std::int64_t(std::min<std::uint64_t>(duration.get<std::uint64_t>(), INT64_MAX))
                        : duration.get<std::int64_t>();
                const Json& p = member(media, "position");
                std::int64_t pos = 0;
                if (p.is_number_unsigned())
                    pos = std::int64_t(std::min<std::uint64_t>(p.get<std::uint64_t>(), INT64_MAX));
                else if (p.is_number_integer())
                    pos = p.get<std::int64_t>();
                entry["duration"] = d;
                entry["position"] = std::clamp<std::int64_t>(pos, 0, d);
            }
            out.push_back(std::move(entry));
        }
    }
    return out;
}

// Position is removed from a copy because it moves on during playback; two lists that differ only
// in position get the same signature.
std::string activity_signature(const Json& list) {
    Json copy = list;
    if (copy.is_array())
        for (Json& e : copy)
            if (e.is_object()) e.erase("position");
    return copy.dump();
}

// The pointer refers into the given list and is valid only while that list lives unchanged; null
// means no entry has a positive duration.
const Json* first_timed_entry(const Json& list) {
    if (!list.is_array()) return nullptr;
    for (const Json& e : list)
        if (positive_int(member(e, "duration"))) return &e;
    return nullptr;
}

}  // namespace tamvex
