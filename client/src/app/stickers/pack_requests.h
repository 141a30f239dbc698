#pragma once

// The pack manager's actions checked and turned into their one request, and the checks of pack
// names, emoji texts and ids. Pure functions: no state, no input or output.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamvex {

struct CreatePack {
    std::string name;
};
struct RenamePack {
    std::int64_t pack_id = 0;
    std::string name;
};
struct DeletePack {
    std::int64_t pack_id = 0;
};
struct RemoveSticker {
    std::int64_t sticker_id = 0;
};
struct MoveSticker {
    std::int64_t sticker_id = 0;
    std::int32_t delta = 0;
};
struct SetStickerEmoji {
    std::int64_t sticker_id = 0;
    std::string emoji;
};
struct SetPackInstalled {
    std::int64_t pack_id = 0;
    bool install = false;
};
using StickerPackAction =
    std::variant<CreatePack, RenamePack, DeletePack, RemoveSticker, MoveSticker, SetStickerEmoji, SetPackInstalled>;

// What the manager shows once the request succeeded: the same pack, the pack the reply names, none.
enum class PackFollowUp : std::uint8_t { ReloadSame = 0, OpenCreated = 1, CloseOpen = 2 };

struct StickerPackRequest {
    std::string method;  // "POST", "PATCH", "PUT", "DELETE"
    std::string path;
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    PackFollowUp follow_up = PackFollowUp::ReloadSame;
};

inline constexpr std::size_t kMaxOwnPacks = 30;
inline constexpr std::size_t kMaxPackStickers = 120;

// A JSON integer of at least 1, or a text of an optionally signed decimal integer of at least 1
// that fits 64 bits; anything else is 0 (no id).
std::int64_t json_positive_id(const nlohmann::ordered_json& value);
// The id under `key` of an object, 0 when there is none.
std::int64_t json_positive_id(const nlohmann::ordered_json& object, std::string_view key);
// The pack is the user's own only when "mine" is the JSON boolean true.
bool pack_is_own(const nlohmann::ordered_json& pack);
// A typed pack id: trimmed, an optional sign and ASCII digits within 64 bits, at least 1.
std::optional<std::int64_t> parse_pack_id_text(std::string_view text);

// Trims Unicode white space at both ends.
std::string_view trim_unicode_space(std::string_view text);
// The trimmed name of 1 to 48 UTF-16 units, else "Название: от 1 до 48 символов".
std::expected<std::string, std::string> validate_pack_name(std::string_view text);
// The trimmed text of at most 384 bytes, 3 grapheme clusters and no control characters (empty
// passes), else "Укажи не больше трёх эмодзи".
std::expected<std::string, std::string> validate_sticker_emoji(std::string_view text);

// `open_pack` is JSON null while no pack is open; `own_packs` counts the user's own packs.
std::expected<StickerPackRequest, std::string> build_sticker_pack_request(StickerPackAction action,
                                                                          const nlohmann::ordered_json& open_pack,
                                                                          std::size_t own_packs);

}  // namespace tamvex
