/*
 * Value records for GIFs, stickers and sticker packs, with readers that build them from parsed
 * JSON. A pack owns its stickers by value, so copying a pack copies them too. Each reader returns
 * a ReadResult, which must be tested before the record in it is used.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/read.h"

namespace tamvex {

struct GifItem {
    std::string id;
    std::string title;
    std::string preview;
    std::string file;
    std::int64_t w = 0;
    std::int64_t h = 0;
    friend bool operator==(const GifItem&, const GifItem&) = default;
};

// Equality compares each field, so the same id with a changed emoji counts as a different sticker.
struct Sticker {
    std::int64_t id = 0;
    std::int64_t pack = 0;
    std::string file;
    std::string emoji;
    std::int64_t w = 0;
    std::int64_t h = 0;
    std::int64_t size = 0;
    friend bool operator==(const Sticker&, const Sticker&) = default;
};

// Equality includes the stickers and their order: the same stickers listed in another order make
// an unequal pack.
struct StickerPack {
    std::int64_t id = 0;
    std::string name;
    std::string owner;
    std::string owner_login;
    std::string owner_display;
    bool mine = false;
    std::vector<Sticker> stickers;
    friend bool operator==(const StickerPack&, const StickerPack&) = default;
};

ReadResult<GifItem> gif_item_from_json(const Json& v);
ReadResult<Sticker> sticker_from_json(const Json& v);
ReadResult<StickerPack> sticker_pack_from_json(const Json& v);
// List readers: only an array; an element that fails is dropped, the rest stands.
ReadResult<std::vector<GifItem>> gif_items_from_json(const Json& v);
ReadResult<std::vector<StickerPack>> sticker_packs_from_json(const Json& v);

}  // namespace tamvex
