/*
 * Keeps two maps inside the JSON preferences document: collapsed categories by category id, and
 * mutes by key with their end in milliseconds. The setters edit the document in place and create a
 * map when they first need it, while the readers take a missing or wrongly typed map as empty.
 * Setting a mute first clears out the lapsed ones. The label functions turn a mute found by
 * mute_deadline into Russian text in local time.
 */
#include "srv/sidebar_prefs.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

#include <nlohmann/json.hpp>

#include "prefs/keys.h"
#include "srv/mutes.h"

namespace tamvex {

namespace {

// Indexed by tm_mon, which counts from 0 for January.
constexpr const char* kMonths[12] = {"янв.", "февр.", "мар.",  "апр.", "мая",   "июн.",
                                     "июл.", "авг.",  "сент.", "окт.", "нояб.", "дек."};

bool local_time(std::int64_t ms, std::tm& out) {
    // Rounds down to whole seconds before 1970 too: -1 and -1000 ms both give -1, and -1001 gives
    // -2.
    const std::int64_t secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    if (secs > std::numeric_limits<std::time_t>::max() / 2 ||
        secs < std::numeric_limits<std::time_t>::min() / 2)
        return false;
    const std::time_t t = static_cast<std::time_t>(secs);
    return localtime_r(&t, &out) != nullptr;
}

std::string two(int v) {
    return (v < 10 ? "0" : "") + std::to_string(v);
}

// The member of `prefs` (an object) that a key of one name stands for.
std::string member_name(const PrefKey<StoredValue>& key) {
    return std::string(key.path.names[0]);
}

// The object that key holds in `prefs`, null when it holds none.
Json* object_at(Json& prefs, const PrefKey<StoredValue>& key) {
    auto it = prefs.find(key.path.names[0]);
    return it != prefs.end() && it->is_object() ? &*it : nullptr;
}

const Json* mutes_of(const Json& prefs) {
    const Json* mutes = read(prefs, pref::kMutes);
    return mutes && mutes->is_object() ? mutes : nullptr;
}

}  // namespace

std::int64_t system_now_ms() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return ms < 0 ? 0 : ms;
}

bool is_category_collapsed(const Json& prefs, std::int64_t category_id) {
    const Json* cats = read(prefs, pref::kCollapsed);
    if (!cats || !cats->is_object()) return false;
    auto it = cats->find(std::to_string(category_id));
    // A missing or null entry means expanded. Booleans and numbers count by their truth value, and
    // any other type, such as a string, counts as collapsed.
    if (it == cats->end() || it->is_null()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    return true;
}

bool set_category_collapsed(Json& prefs, std::int64_t category_id, CollapseMode mode) {
    // Toggle reads the stored state, so the target is worked out before the document is touched.
    const bool target = mode == CollapseMode::Toggle ? !is_category_collapsed(prefs, category_id)
                                                     : mode == CollapseMode::Collapse;
    if (!prefs.is_object()) prefs = Json::object();
    const std::string key = std::to_string(category_id);
    if (target) {
        Json& cats = prefs[member_name(pref::kCollapsed)];
        if (!cats.is_object()) cats = Json::object();
        cats[key] = 1;
    } else if (Json* cats = object_at(prefs, pref::kCollapsed)) {
        // Expanding erases the entry instead of storing 0, so the map holds no leftovers, and no
        // map is created just to expand.
        cats->erase(key);
    }
    return target;
}

void set_all_categories_collapsed(Json& prefs, const Server& server, bool collapse) {
    for (const Channel& c : server.categories)
        set_category_collapsed(prefs, c.id, collapse ? CollapseMode::Collapse : CollapseMode::Expand);
}

void drop_lapsed_mutes(Json& prefs, std::int64_t now_ms) {
    if (!prefs.is_object()) return;
    Json* mutes = object_at(prefs, pref::kMutes);
    if (!mutes) return;
    for (auto it = mutes->begin(); it != mutes->end();) {
        bool keep = false;
        if (it->is_number()) {
            const double v = it->get<double>();
            // NaN fails both comparisons and is dropped like a lapsed entry.
            keep = v < 0 || v > static_cast<double>(now_ms);
        }
        // erase already returns the following entry, so the iterator advances exactly once either
        // way.
        it = keep ? std::next(it) : mutes->erase(it);
    }
}

void set_mute(Json& prefs, std::string_view key, std::int64_t duration_ms, std::int64_t now_ms) {
    drop_lapsed_mutes(prefs, now_ms);
    if (!prefs.is_object()) prefs = Json::object();
    if (duration_ms == 0) {
        if (Json* mutes = object_at(prefs, pref::kMutes)) mutes->erase(std::string(key));
        return;
    }
    Json& mutes = prefs[member_name(pref::kMutes)];
    if (!mutes.is_object()) mutes = Json::object();
    // Stores an absolute end, not a duration: 500 ms set at 1000 is kept as 1500. Every negative
    // duration becomes -1.
    mutes[std::string(key)] = duration_ms < 0 ? std::int64_t{-1} : now_ms + duration_ms;
}

// Takes no clock, so a deadline already past still counts until drop_lapsed_mutes removes it.
MuteExpiry mute_expiry(const Json& prefs) {
    MuteExpiry out;
    const Json* mutes = mutes_of(prefs);
    if (!mutes) return out;
    for (const auto& [key, v] : mutes->items()) {
        if (!v.is_number()) continue;
        const double d = v.get<double>();
        // Written as a negation so that NaN is skipped along with zero and the endless negative
        // mutes.
        if (!(d > 0)) continue;
        // A double of 2^63 or more does not fit the integer, and casting it would be undefined, so
        // it becomes the largest value.
        const std::int64_t deadline = d >= 9.2233720368547758e18 ? std::numeric_limits<std::int64_t>::max()
                                                                 : static_cast<std::int64_t>(d);
        if (!out.has_deadline || deadline < out.next_deadline) out.next_deadline = deadline;
        out.has_deadline = true;
    }
    return out;
}

std::string format_until_time(std::int64_t end_ms, std::int64_t now_ms) {
    std::tm end{}, now{};
    if (!local_time(end_ms, end) || !local_time(now_ms, now)) return {};
    const std::string hm = two(end.tm_hour) + ":" + two(end.tm_min);
    // Year and day of the year together name one local date.
    if (end.tm_year == now.tm_year && end.tm_yday == now.tm_yday) return hm;
    // Tomorrow: step a day on from today's noon, which no clock change can push to another date.
    std::tm noon = now;
    noon.tm_hour = 12;
    noon.tm_min = noon.tm_sec = 0;
    // mktime normalises a day past the end of the month, so 31 January plus one becomes 1
    // February.
    noon.tm_mday += 1;
    // Lets mktime work out whether summer time applies on that day.
    noon.tm_isdst = -1;
    std::time_t next = std::mktime(&noon);
    std::tm tomorrow{};
    if (next != static_cast<std::time_t>(-1) && localtime_r(&next, &tomorrow) &&
        tomorrow.tm_year == end.tm_year && tomorrow.tm_yday == end.tm_yday)
        return "завтра " + hm;
    return std::to_string(end.tm_mday) + " " + kMonths[end.tm_mon] + " " + hm;
}

std::string mute_until_label(const Json& prefs, std::string_view key, std::int64_t now_ms) {
    const Json* mutes = mutes_of(prefs);
    if (!mutes) return {};
    const MuteState state = mute_deadline(*mutes, key, now_ms);
    if (!state.muted) return {};
    // A negative deadline has no date to format, so it is handled before the time is built.
    if (state.deadline_ms < 0) return "пока не включишь";
    return "до " + format_until_time(state.deadline_ms, now_ms);
}

}  // namespace tamvex
