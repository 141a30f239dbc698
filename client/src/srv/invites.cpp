/*
 * Handles invites from choice to display: it picks the user's own invites that can be shared
 * again, words their remaining time and uses in Russian, and converts between links and codes.
 * select_own_reusable_invites adds ownership and a strict validity check to invite_is_reusable.
 * invite_status_text builds its line from format_time_left and the use counts. Times are in
 * milliseconds since the epoch, and most functions take the current time as an argument.
 */
#include "srv/invites.h"

#include <QString>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

namespace tamvex {

// Rejects only on a readable reason, so missing or oddly typed fields leave the invite reusable.
bool invite_is_reusable(const Json& invite, std::int64_t now_ms) {
    if (!invite.is_object()) return true;
    if (auto it = invite.find("valid");
        it != invite.end() && it->is_boolean() && !*it->get_ptr<const Json::boolean_t*>())
        return false;
    if (auto it = invite.find("max_uses"); it != invite.end()) {
        // Any nonzero limit rules the invite out, even with uses left.
        if (auto n = json_i64(*it); n && *n != 0) return false;
    }
    if (auto it = invite.find("expires_at"); it != invite.end()) {
        if (auto n = json_i64(*it); n && *n > 0) {
            // Wide arithmetic: a far-off expiry or an odd clock must not wrap around.
            if (static_cast<__int128>(*n) - now_ms <= 86'400'000) return false;
        }
    }
    return true;
}

std::vector<Json> select_own_reusable_invites(std::vector<Json> invites, std::string_view me_tid,
                                              std::int64_t now_ms) {
    std::vector<Json> out;
    for (Json& inv : invites) {
        if (!inv.is_object()) continue;
        std::string inviter;
        if (auto it = inv.find("inviter"); it != inv.end() && it->is_object()) {
            if (auto tid = it->find("tid"); tid != it->end()) inviter = json_to_text(*tid);
        }
        if (inviter != me_tid) continue;
        auto valid = inv.find("valid");
        // Stricter than invite_is_reusable, which accepts a missing "valid": here it must be
        // present and true.
        if (valid == inv.end() || !valid->is_boolean() || !*valid->get_ptr<const Json::boolean_t*>())
            continue;
        if (!invite_is_reusable(inv, now_ms)) continue;
        out.push_back(std::move(inv));
    }
    return out;
}

namespace {

// The nearest whole number, halves away from zero, held to the 64-bit range.
std::int64_t round_held(double v) {
    const double r = std::round(v);
    // This bound is 2 to the 63rd, one above the largest 64-bit value; casting a double that large
    // would be undefined.
    if (r >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

std::optional<std::int64_t> int_member(const Json& obj, const char* key) {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(key);
    return it == obj.end() ? std::nullopt : json_i64(*it);
}

}  // namespace

std::string_view plural_ru(std::int64_t n, std::string_view one, std::string_view few, std::string_view many) {
    // Negating as unsigned gives the lowest 64-bit value a magnitude too, where signed negation
    // would overflow.
    const std::uint64_t a = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    const auto d10 = a % 10, d100 = a % 100;
    // The last digit decides, except for 11 to 14: 21 takes `one`, 22 takes `few`, while 5, 11 and
    // 12 take `many`.
    if (d10 == 1 && d100 != 11) return one;
    if (d10 >= 2 && d10 <= 4 && (d100 < 12 || d100 > 14)) return few;
    return many;
}

// Each unit is rounded from the already rounded smaller one. 20 seconds round to 0 minutes and are
// raised to 1; 59.5 minutes become 60 and so show as 1 hour; 47.5 hours become 48 and show as 2
// days.
std::string format_time_left(std::int64_t ms) {
    if (ms <= 0) return "истекло";
    const std::int64_t minutes = round_held(static_cast<double>(ms) / 60'000.0);
    if (minutes < 60) return std::to_string(std::max<std::int64_t>(minutes, 1)) + " мин";
    const std::int64_t hours = round_held(static_cast<double>(minutes) / 60.0);
    if (hours < 48) return std::to_string(hours) + " ч";
    const std::int64_t days = round_held(static_cast<double>(hours) / 24.0);
    return std::to_string(days) + " " + std::string(plural_ru(days, "день", "дня", "дней"));
}

std::string invite_status_text(const Json& invite, std::int64_t now_ms) {
    std::string out;
    if (auto exp = int_member(invite, "expires_at"); exp && *exp > 0) {
        // The difference may not fit 64 bits, so it is taken wide and clamped before formatting.
        const __int128 left = static_cast<__int128>(*exp) - now_ms;
        const auto held = left > std::numeric_limits<std::int64_t>::max() ? std::numeric_limits<std::int64_t>::max()
                          : left < std::numeric_limits<std::int64_t>::min()
                              ? std::numeric_limits<std::int64_t>::min()
                              : static_cast<std::int64_t>(left);
        out = "действует ещё " + format_time_left(held);
    } else {
        out = "бессрочная";
    }
    if (auto limit = int_member(invite, "max_uses"); limit && *limit >= 1) {
        const std::int64_t used = int_member(invite, "uses").value_or(0);
        const __int128 rest = static_cast<__int128>(*limit) - used;
        // Held between 0 and the limit: 7 uses of 5 leave 0, and a negative count leaves 5.
        const std::int64_t left = rest < 0 ? 0 : rest > *limit ? *limit : static_cast<std::int64_t>(rest);
        // The noun agrees with the limit, not with what is left: 1 and 21 take "входа", 5 and 11
        // take "входов".
        const bool one = *limit % 10 == 1 && *limit % 100 != 11;
        out += " · осталось " + std::to_string(left) + " из " + std::to_string(*limit) + (one ? " входа" : " входов");
    }
    return out;
}

std::string invite_status_text(const Json& invite) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // A clock set before the epoch counts as 0.
    return invite_status_text(invite, std::max<std::int64_t>(ms, 0));
}

// Accepts a bare code or a link. "a/b/Xy-9/?r=1" is cut to "a/b/Xy-9/", loses its last slash,
// keeps "Xy-9" and ends as "Xy9".
std::string invite_code_from_link(std::string_view text) {
    const QString trimmed = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
    std::string s = trimmed.toStdString();
    // Cut first, because a query or fragment may hold slashes that would mislead the search for
    // the last segment.
    if (auto cut = s.find_first_of("#?"); cut != std::string::npos) s.resize(cut);
    while (!s.empty() && s.back() == '/') s.pop_back();
    if (auto slash = s.rfind('/'); slash != std::string::npos) s.erase(0, slash + 1);
    std::string code;
    for (char c : s) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // Other characters are dropped rather than ending the code, and anything past 32 kept
        // characters is ignored.
        if (alnum && code.size() < 32) code.push_back(c);
    }
    return code;
}

// Strips the base's trailing slashes so that exactly one joins it to the path; the code is
// appended unescaped.
std::string invite_link(std::string_view base, std::string_view code) {
    std::string out(base);
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out + "/vendrimoor/invite/" + std::string(code);
}

std::string form_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Works on UTF-8 bytes, unsigned so that the shift below yields an index from 0 to 15. "a b/é"
    // becomes "a+b%2F%C3%A9".
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
            c == '.' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

}  // namespace tamvex
