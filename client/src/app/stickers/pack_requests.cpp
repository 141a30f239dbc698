/*
 * Turns one pack action, together with the JSON of the open pack, into a ready request or a
 * refusal text to show. Ids pass through one strict decimal parser and come out as 0 when
 * unusable, so later checks need only compare with 1. Names and emoji texts are walked code point
 * by code point, trimmed, then measured. The builder at the end relies on both: it reads id and
 * ownership from the open pack first, then lets each action kind check itself before a request is
 * made.
 */
#include "app/stickers/pack_requests.h"

#include <QString>
#include <QTextBoundaryFinder>

#include <charconv>
#include <limits>

namespace tamvex {

using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kNameRule = "Название: от 1 до 48 символов";
constexpr const char* kEmojiRule = "Укажи не больше трёх эмодзи";

// Zero-width characters such as U+200B are not in this set, so trimming keeps them.
bool white_space(char32_t c) {
    return (c >= 0x9 && c <= 0xD) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The code point starting at `i` and its length; an invalid byte counts as itself.
std::pair<char32_t, std::size_t> code_point_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text falls back to one byte, which keeps the loop below
    // inside the view. The caller must pass an index below the size.
    if (i + n > s.size()) n = 1;
    if (n == 1) return {b, 1};
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
    // For E2 80 89 the value goes 0x2, 0x80, 0x2009.
    char32_t c = b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return {c, n};
}

// The length of a white-space code point ending at `end`, 0 when the one there is none.
std::size_t space_before(std::string_view s, std::size_t end) {
    // Needs `end` of at least 1. The walk back passes at most three continuation bytes, as a code
    // point has no more than four bytes.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const auto [c, n] = code_point_at(s, start);
    // The decoded length must reach exactly to `end`. For "a" followed by a stray 0x80 the walk
    // stops at "a" with length 1, one byte short, so the result is 0 and trimming stops.
    return start + n == end && white_space(c) ? n : 0;
}

// Accepts the whole text or nothing: a lone sign, inner spaces and trailing characters all give no
// value.
std::optional<std::int64_t> parse_signed(std::string_view t) {
    if (t.empty()) return std::nullopt;
    std::size_t i = 0;
    bool negative = false;
    if (t[0] == '+' || t[0] == '-') {
        negative = t[0] == '-';
        i = 1;
    }
    if (i == t.size()) return std::nullopt;
    for (std::size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') return std::nullopt;
    std::uint64_t v = 0;
    // The sign is already skipped because from_chars takes no plus sign, and reading the magnitude
    // as unsigned leaves room for 2^63. Too many digits come back as an error code.
    const auto r = std::from_chars(t.data() + i, t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    if (negative) {
        if (v > std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1) return std::nullopt;
        // The unsigned subtraction wraps to the two's complement pattern, so a magnitude of 2^63
        // becomes the smallest int64 without signed overflow.
        return std::int64_t(0 - v);
    }
    if (v > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return std::int64_t(v);
}

// Returns a reference into `object`, or to a shared null when the key is missing or this is no
// object. Lookups therefore need no error path, but the result must not outlive `object`.
const Json& member(const Json& object, std::string_view key) {
    static const Json none;
    if (!object.is_object()) return none;
    const auto it = object.find(key);
    return it == object.end() ? none : *it;
}

// Entries without a usable id stay in the list as 0, so positions still match the JSON array.
std::vector<std::int64_t> sticker_ids(const Json& pack) {
    std::vector<std::int64_t> ids;
    const Json& stickers = member(pack, "stickers");
    if (stickers.is_array())
        for (const Json& s : stickers) ids.push_back(json_positive_id(s, "id"));
    return ids;
}

bool has_sticker(const Json& pack, std::int64_t id) {
    // Without this test an id of 0 would match the zeros that stand for unusable entries.
    if (id < 1) return false;
    for (std::int64_t s : sticker_ids(pack))
        if (s == id) return true;
    return false;
}

}  // namespace

std::int64_t json_positive_id(const Json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            // The range is checked before the cast, since a value above the int64 maximum would
            // turn negative. Numbers with a fraction part, even 5.0, are not integers here and end
            // as 0.
            return u >= 1 && u <= std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? std::int64_t(u)
                                                                                          : 0;
        }
        const auto v = value.get<std::int64_t>();
        return v >= 1 ? v : 0;
    }
    if (value.is_string()) {
        // JSON strings are not trimmed: "+7" gives 7, " 7" gives 0.
        const auto v = parse_signed(value.get_ref<const std::string&>());
        return v && *v >= 1 ? *v : 0;
    }
    return 0;
}

std::int64_t json_positive_id(const Json& object, std::string_view key) {
    return json_positive_id(member(object, key));
}

bool pack_is_own(const Json& pack) {
    const Json& mine = member(pack, "mine");
    // The type test must come first, because get<bool> throws on other types.
    return mine.is_boolean() && mine.get<bool>();
}

std::optional<std::int64_t> parse_pack_id_text(std::string_view text) {
    const auto v = parse_signed(trim_unicode_space(text));
    if (!v || *v < 1) return std::nullopt;
    return v;
}

// The result is a view into the caller's buffer and lives only as long as it. Text of white space
// alone ends with `begin` at the size, so the second loop does not run and the view is empty.
std::string_view trim_unicode_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const auto [c, n] = code_point_at(s, begin);
        if (!white_space(c)) break;
        begin += n;
    }
    std::size_t end = s.size();
    while (end > begin) {
        const std::size_t n = space_before(s, end);
        if (n == 0) break;
        end -= n;
    }
    return s.substr(begin, end - begin);
}

std::expected<std::string, std::string> validate_pack_name(std::string_view text) {
    const std::string_view t = trim_unicode_space(text);
    std::size_t units = 0;
    for (std::size_t i = 0; i < t.size();) {
        const auto [c, n] = code_point_at(t, i);
        // Code points above U+FFFF take a surrogate pair in UTF-16, so 24 such emoji make 48 units
        // and pass, while 25 make 50 and are refused.
        units += c > 0xFFFF ? 2 : 1;
        i += n;
    }
    if (units < 1 || units > 48) return std::unexpected(std::string(kNameRule));
    return std::string(t);
}

std::expected<std::string, std::string> validate_sticker_emoji(std::string_view text) {
    const std::string_view t = trim_unicode_space(text);
    // The byte limit comes first, so long input is refused before the scan and the conversion.
    if (t.size() > 384) return std::unexpected(std::string(kEmojiRule));
    for (std::size_t i = 0; i < t.size();) {
        const auto [c, n] = code_point_at(t, i);
        // Refuses C0 controls, DEL and C1 controls. A line break at either end was already
        // trimmed, one in the middle fails here.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return std::unexpected(std::string(kEmojiRule));
        i += n;
    }
    const QString q = QString::fromUtf8(t.data(), qsizetype(t.size()));
    // Graphemes are counted because one visible emoji may join several code points. The finder
    // starts at 0, so each boundary it reports ends one cluster, and empty text gives none.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, q);
    int clusters = 0;
    while (finder.toNextBoundary() != -1) ++clusters;
    if (clusters > 3) return std::unexpected(std::string(kEmojiRule));
    return std::string(t);
}

std::expected<StickerPackRequest, std::string> build_sticker_pack_request(StickerPackAction action,
                                                                          const Json& open_pack,
                                                                          std::size_t own_packs) {
    // With no open pack these become 0 and false, which makes every action except creation refuse.
    const std::int64_t open_id = open_pack.is_object() ? json_positive_id(open_pack, "id") : 0;
    const bool own = open_pack.is_object() && pack_is_own(open_pack);
    const std::string pack_path = "/stickers/packs/";
    auto refuse = [](const char* text) { return std::unexpected(std::string(text)); };
    // The last branch takes whatever the earlier ones do not name, so a new action type needs its
    // own branch before it.
    return std::visit(
        [&](auto& a) -> std::expected<StickerPackRequest, std::string> {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, CreatePack>) {
                // The refusal text spells out the limit itself and must change together with the
                // constant.
                if (own_packs >= kMaxOwnPacks) return refuse("Можно создать не больше 30 наборов");
                auto name = validate_pack_name(a.name);
                if (!name) return std::unexpected(name.error());
                return StickerPackRequest{"POST", "/stickers/packs", Json{{"name", *name}},
                                          PackFollowUp::OpenCreated};
            } else if constexpr (std::is_same_v<A, RenamePack>) {
                // Ownership is known only for the open pack, so the action must name that same
                // pack.
                if (a.pack_id < 1 || !own || a.pack_id != open_id)
                    return refuse("Редактировать можно только свой набор");
                auto name = validate_pack_name(a.name);
                if (!name) return std::unexpected(name.error());
                return StickerPackRequest{"PATCH", pack_path + std::to_string(a.pack_id),
                                          Json{{"name", *name}}, PackFollowUp::ReloadSame};
            } else if constexpr (std::is_same_v<A, DeletePack>) {
                if (a.pack_id < 1 || !own || a.pack_id != open_id)
                    return refuse("Удалять можно только свой набор");
                return StickerPackRequest{"DELETE", pack_path + std::to_string(a.pack_id), Json::object(),
                                          PackFollowUp::CloseOpen};
            } else if constexpr (std::is_same_v<A, RemoveSticker>) {
                if (!own || !has_sticker(open_pack, a.sticker_id))
                    return refuse("Стикер не принадлежит открытому набору");
                return StickerPackRequest{"DELETE", "/stickers/" + std::to_string(a.sticker_id),
                                          Json::object(), PackFollowUp::ReloadSame};
            } else if constexpr (std::is_same_v<A, MoveSticker>) {
                if (!own || !has_sticker(open_pack, a.sticker_id) || (a.delta != -1 && a.delta != 1))
                    return refuse("Нельзя переместить этот стикер");
                std::vector<std::int64_t> ids = sticker_ids(open_pack);
                // The request sends the complete order, so a single unusable id refuses the move.
                for (std::int64_t id : ids)
                    if (id < 1) return refuse("Сервер вернул некорректный порядок стикеров");
                // Needs no bound, as has_sticker has found the id in this same list.
                std::size_t p = 0;
                while (ids[p] != a.sticker_id) ++p;
                // Signed, so moving the first sticker back gives -1 instead of wrapping. With ids
                // 5, 8, 9, sticker 8 and delta 1, positions 1 and 2 swap and 5, 9, 8 is sent.
                const std::int64_t q = std::int64_t(p) + a.delta;
                if (q < 0 || q >= std::int64_t(ids.size())) return refuse("Это крайний стикер");
                std::swap(ids[p], ids[std::size_t(q)]);
                Json list = Json::array();
                for (std::int64_t id : ids) list.push_back(id);
                return StickerPackRequest{"PUT", pack_path + std::to_string(open_id) + "/order",
                                          Json{{"ids", std::move(list)}}, PackFollowUp::ReloadSame};
            } else if constexpr (std::is_same_v<A, SetStickerEmoji>) {
                if (!own || !has_sticker(open_pack, a.sticker_id))
                    return refuse("Стикер не принадлежит открытому набору");
                // Empty text passes this check, so the request can carry an empty emoji.
                auto emoji = validate_sticker_emoji(a.emoji);
                if (!emoji) return std::unexpected(emoji.error());
                return StickerPackRequest{"PATCH", "/stickers/" + std::to_string(a.sticker_id),
                                          Json{{"emoji", *emoji}}, PackFollowUp::ReloadSame};
            } else {
                // Ownership is not asked for here, the pack only has to be the open one. The test
                // for ids below 1 stops a 0 from matching the 0 of no open pack.
                if (a.pack_id < 1 || a.pack_id != open_id) return refuse("Сначала открой набор");
                return StickerPackRequest{a.install ? "POST" : "DELETE",
                                          pack_path + std::to_string(a.pack_id) + "/install", Json::object(),
                                          PackFollowUp::ReloadSame};
            }
        },
        action);
}

}  // namespace tamvex
