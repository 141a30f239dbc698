/*
 * Reads and edits the preferences document, a JSON tree the caller owns and passes in; no state is
 * kept here between calls. Readers walk the tree by member name and fall back to a fixed value
 * when a step is missing or has another type, so a partly filled document still gives usable
 * answers. Changes are written through set_pref_value, which builds missing parents, except for
 * cap_read_prefs, which trims lists in place. Pointers returned by the lookups point into the
 * document and hold only while it is unchanged.
 */
#include "prefs/prefs.h"

#include "util/hex_colour.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>

namespace tamvex {

namespace {

// A null or non-object parent gives null, so lookups can be chained without a check after each
// step.
const Json* member(const Json* obj, std::string_view name) {
    if (!obj || !obj->is_object()) return nullptr;
    auto it = obj->find(name);
    return it == obj->end() ? nullptr : &*it;
}

// Takes views, so no PrefPath of strings has to be built. An empty path gives the document itself,
// where pref_lookup gives null.
const Json* at_path(const Json& doc, std::initializer_list<std::string_view> path) {
    const Json* v = &doc;
    for (std::string_view name : path) {
        v = member(v, name);
        if (!v) return nullptr;
    }
    return v;
}

const std::string* text_at(const Json& doc, std::initializer_list<std::string_view> path) {
    const Json* v = at_path(doc, path);
    return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

// Keeps "not stored" apart from a stored false, so each caller picks its own default. A number
// such as 1 does not count as a flag.
std::optional<bool> flag_at(const Json& doc, std::initializer_list<std::string_view> path) {
    const Json* v = at_path(doc, path);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

// A number as a double, whatever its JSON spelling.
std::optional<double> number_of(const Json& v) {
    if (!v.is_number()) return std::nullopt;
    return v.get<double>();
}

// Order matters: recent_emoji_list fills up from the front.
constexpr std::array<std::string_view, 16> kDefaultReactions = {
    "👍", "❤️", "😂", "🔥", "😮", "😢", "👀", "✅", "🎉", "🙏", "😎", "🤔", "💀", "😭", "🥳", "😊"};

// Shared by the recorders and cap_read_prefs, so a list is cut to the same length whether it is
// written here or read from the server.
constexpr std::size_t kRecentEmojiCap = 36;
constexpr std::size_t kRecentStickerCap = 16;
constexpr std::size_t kDndBypassCap = 50;

}  // namespace

// A member stored as JSON null is found: the result then points at a null value and is not
// nullptr.
const Json* pref_lookup(const Json& doc, const PrefPath& path) {
    if (path.empty()) return nullptr;
    const Json* v = &doc;
    for (const auto& name : path) {
        v = member(v, name);
        if (!v) return nullptr;
    }
    return v;
}

void set_pref_value(Json& doc, const PrefPath& path, Json value) {
    if (path.empty()) return;
    if (!doc.is_object()) doc = Json::object();
    Json* cur = &doc;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        // operator[] adds a missing member as null, which the next line turns into an object. With
        // {"ui": 5}, writing ui.style replaces the 5 by an object holding style.
        Json& next = (*cur)[path[i]];
        if (!next.is_object()) next = Json::object();
        cur = &next;
    }
    (*cur)[path.back()] = std::move(value);
}

void copy_pref_path(Json& target, const Json& source, const PrefPath& path) {
    const Json* v = pref_lookup(source, path);
    set_pref_value(target, path, v ? *v : Json(nullptr));
}

// A "theme" text of light or dark wins; any other text falls through to the ui.darkTheme flag, and
// without a flag the theme is dark.
bool pref_dark_theme(const Json& doc) {
    if (const std::string* theme = text_at(doc, {"theme"})) {
        if (*theme == "light") return false;
        if (*theme == "dark") return true;
    }
    return flag_at(doc, {"ui", "darkTheme"}).value_or(true);
}

std::uint32_t pref_accent_color(const Json& doc) {
    // Any style other than "default" hides the stored accent. A missing style does not, so the
    // accent still applies.
    if (const std::string* style = text_at(doc, {"ui", "style"}); style && *style != "default")
        return kDefaultAccent;
    const std::string* accent = text_at(doc, {"accent"});
    if (!accent) return kDefaultAccent;
    return read_hex_rgb(*accent).value_or(kDefaultAccent);
}

// Returns literals instead of a view into the document, so the result outlives later changes to
// it.
std::string_view pref_anim_style(const Json& doc) {
    const std::string* s = text_at(doc, {"animStyle"});
    if (s && *s == "pop") return "pop";
    if (s && *s == "fade") return "fade";
    return "slide";
}

std::string_view pref_picker_tab(const Json& doc) {
    const std::string* s = text_at(doc, {"expr", "tab"});
    if (!s) return "emoji";
    if (*s == "gif") return "gif";
    // Both spellings are accepted and give the one name callers compare with.
    if (*s == "sticker" || *s == "stickers") return "sticker";
    return "emoji";
}

std::string_view pref_gif_view(const Json& doc) {
    const std::string* s = text_at(doc, {"expr", "gifView"});
    return s && *s == "favs" ? "favs" : "trend";
}

// An entry is [emoji, count, time]. Without a non-empty text it is rejected; a missing or
// non-numeric count or time reads as 0.
std::optional<RecentEmoji> parse_recent_emoji_entry(const Json& element) {
    if (!element.is_array() || element.empty()) return std::nullopt;
    const Json& first = element[0];
    if (!first.is_string() || first.get_ref<const std::string&>().empty()) return std::nullopt;
    RecentEmoji e;
    e.emoji = first.get<std::string>();
    if (element.size() > 1) e.count = number_of(element[1]).value_or(0);
    if (element.size() > 2) e.time_ms = number_of(element[2]).value_or(0);
    return e;
}

std::vector<std::string> collect_recent_emoji(const Json& elements) {
    std::vector<std::string> out;
    if (!elements.is_array()) return out;
    for (const Json& el : elements) {
        if (!el.is_array() || el.empty() || !el[0].is_string()) continue;
        const auto& s = el[0].get_ref<const std::string&>();
        if (!s.empty()) out.push_back(s);
    }
    return out;
}

std::vector<std::string> recent_emoji_list(const Json& doc, std::size_t n) {
    const Json* recent = at_path(doc, {"expr", "recent"});
    std::vector<std::string> out = recent ? collect_recent_emoji(*recent) : std::vector<std::string>{};
    // With only 🔥 stored and n = 3 the result is 🔥, 👍, ❤️. It is shorter than n when the defaults
    // run out.
    for (std::string_view d : kDefaultReactions) {
        if (out.size() >= n) break;
        if (std::find(out.begin(), out.end(), d) == out.end()) out.emplace_back(d);
    }
    if (out.size() > n) out.resize(n);
    return out;
}

double unix_now_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0.0 : static_cast<double>(ms);
}

void record_emoji_use(Json& doc, const std::vector<std::string>& emoji) {
    record_emoji_use(doc, emoji, unix_now_ms());
}

void record_emoji_use(Json& doc, const std::vector<std::string>& emoji, double now_ms) {
    if (emoji.empty()) return;
    std::vector<RecentEmoji> entries;
    if (const Json* recent = at_path(doc, {"expr", "recent"}); recent && recent->is_array()) {
        // Unreadable entries are left out here and so vanish from the document when the list is
        // written back.
        for (const Json& el : *recent)
            if (auto e = parse_recent_emoji_entry(el)) entries.push_back(std::move(*e));
    }
    for (const auto& e : emoji) {
        auto it =
            std::find_if(entries.begin(), entries.end(), [&](const RecentEmoji& r) { return r.emoji == e; });
        if (it != entries.end()) {
            it->count = std::min(it->count + 1, 999.0);
            it->time_ms = now_ms;
        } else {
            entries.push_back({e, 1, now_ms});
        }
    }
    // Three points per use, plus up to 30 that fade by one a day. Four uses, last 10 days ago,
    // score 12 + 20 = 32; a single use now scores 3 + 30 = 33 and ranks above.
    auto score = [now_ms](const RecentEmoji& r) {
        const double age_days = (now_ms - r.time_ms) / 86'400'000.0;
        return 3 * r.count + std::max(0.0, 30 - age_days);
    };
    // Stable, so equal scores keep their stored order and a newly added emoji stays behind older
    // ones it ties with.
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const RecentEmoji& a, const RecentEmoji& b) { return score(a) > score(b); });
    if (entries.size() > kRecentEmojiCap) entries.resize(kRecentEmojiCap);
    Json list = Json::array();
    // Same element order as parse_recent_emoji_entry reads. The texts are moved out, so entries
    // must not be used after this loop.
    for (auto& r : entries) list.push_back(Json::array({std::move(r.emoji), r.count, r.time_ms}));
    set_pref_value(doc, {"expr", "recent"}, std::move(list));
}

std::vector<std::int64_t> recent_sticker_ids(const Json& doc) {
    std::vector<std::int64_t> ids;
    const Json* v = at_path(doc, {"expr", "rstk"});
    if (!v || !v->is_array()) return ids;
    for (const Json& el : *v) {
        // Tested first because is_number_integer is also true for unsigned values. Ids above the
        // signed range are skipped, as the cast would turn them negative.
        if (el.is_number_unsigned()) {
            const auto u = el.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                ids.push_back(static_cast<std::int64_t>(u));
        } else if (el.is_number_integer()) {
            ids.push_back(el.get<std::int64_t>());
        }
    }
    return ids;
}

namespace {

// Uses find, not operator[], so looking for a list never adds empty members to the document.
Json* mutable_list(Json& doc, std::initializer_list<const char*> path) {
    Json* at = &doc;
    for (const char* key : path) {
        if (!at->is_object()) return nullptr;
        auto it = at->find(key);
        if (it == at->end()) return nullptr;
        at = &*it;
    }
    return at->is_array() ? at : nullptr;
}

}  // namespace

void cap_read_prefs(Json& doc) {
    // The newest exceptions are taken to be at the end, so the front is cut: of 53 entries the
    // first 3 go. The two lists below are ranked best or latest first and lose their tail. The
    // size check also keeps end() - 50 from passing begin().
    if (Json* list = mutable_list(doc, {"notify", "dndBypass"}); list && list->size() > kDndBypassCap)
        list->erase(list->begin(), list->end() - std::ptrdiff_t(kDndBypassCap));
    if (Json* list = mutable_list(doc, {"expr", "recent"}); list && list->size() > kRecentEmojiCap)
        list->erase(list->begin() + std::ptrdiff_t(kRecentEmojiCap), list->end());
    if (Json* list = mutable_list(doc, {"expr", "rstk"}); list && list->size() > kRecentStickerCap)
        list->erase(list->begin() + std::ptrdiff_t(kRecentStickerCap), list->end());
}

void record_sticker_use(Json& doc, std::int64_t sticker_id) {
    std::vector<std::int64_t> ids = recent_sticker_ids(doc);
    // Removing the id before putting it in front keeps it listed once: using 7 with 5, 7, 9 stored
    // gives 7, 5, 9.
    std::erase(ids, sticker_id);
    ids.insert(ids.begin(), sticker_id);
    if (ids.size() > kRecentStickerCap) ids.resize(kRecentStickerCap);
    set_pref_value(doc, {"expr", "rstk"}, Json(ids));
}

float pref_user_voice_gain(const Json& doc, std::string_view user, bool deafened) {
    if (deafened) return 0.0f;
    const Json* vol = at_path(doc, {"volume", user});
    if (const Json* muted = member(vol, "muted"); muted && muted->is_boolean() && muted->get<bool>())
        return 0.0f;
    double gain = 1.0;
    if (const Json* g = member(vol, "gain"); g && g->is_number()) gain = g->get<double>();
    // Must come before the clamp, which would let NaN through. Infinity also reads as 1 here,
    // while a finite 3.5 is clamped to 2.
    if (!std::isfinite(gain)) gain = 1.0;
    return static_cast<float>(std::clamp(gain, 0.0, 2.0));
}

std::vector<VoiceLimit> read_voice_limits(const Json& doc, const std::vector<VoiceParticipant>& participants,
                                          const std::function<float(std::string_view)>& gain_of) {
    std::vector<VoiceLimit> out;
    out.reserve(participants.size());
    for (const auto& p : participants) {
        VoiceLimit l;
        l.participant = p.id;
        // An empty function is allowed and means gain 1 for everyone.
        l.gain = gain_of ? gain_of(p.user) : 1.0f;
        if (const Json* v = at_path(doc, {"nativeVoiceLimits", p.user}); v && v->is_number()) {
            const double db = v->get<double>();
            // A value outside the range means no limit; it is not pulled to the nearest bound.
            if (std::isfinite(db) && db >= -30.0 && db <= 0.0) {
                l.limited = true;
                // Decibels to linear amplitude: 0 gives 1, -20 gives 0.1.
                l.limit = std::pow(10.0f, static_cast<float>(db) / 20.0f);
            }
        }
        out.push_back(l);
    }
    return out;
}

}  // namespace tamvex
