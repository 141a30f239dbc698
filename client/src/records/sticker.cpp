#include "records/sticker.h"

#include "records/detail/reader.h"

namespace tamvex {

using namespace detail;

namespace {

using G = GifItem;
constexpr std::array<Field<G>, 6> kGif{{
    {"id", id_text<G, &G::id>},
    {"title", text<G, &G::title>},
    {"preview", text<G, &G::preview>},
    {"file", text<G, &G::file>},
    {"w", integer<G, &G::w>},
    {"h", integer<G, &G::h>},
}};

using S = Sticker;
constexpr std::array<Field<S>, 7> kSticker{{
    {"id", integer<S, &S::id>},
    {"pack", integer<S, &S::pack>},
    {"file", text<S, &S::file>},
    {"emoji", text<S, &S::emoji>},
    {"w", integer<S, &S::w>},
    {"h", integer<S, &S::h>},
    {"size", integer<S, &S::size>},
}};

using P = StickerPack;
constexpr std::array<Field<P>, 7> kPack{{
    {"id", integer<P, &P::id>},
    {"name", text<P, &P::name>},
    {"owner", id_text<P, &P::owner>},
    {"owner_login", text<P, &P::owner_login>},
    {"owner_display", text<P, &P::owner_display>},
    {"mine", flag<P, &P::mine>},
    {"stickers",
     [](const Json& v, P& p, ReadError& e) {
         return read_list_field<Sticker>(v, p.stickers, e, sticker_from_json, "sticker");
     }},
}};

}  // namespace

ReadResult<GifItem> gif_item_from_json(const Json& v) {
    return read_record(v, kGif, "struct GifItem");
}
ReadResult<Sticker> sticker_from_json(const Json& v) {
    return read_record(v, kSticker, "struct Sticker");
}
ReadResult<StickerPack> sticker_pack_from_json(const Json& v) {
    return read_record(v, kPack, "struct StickerPack");
}
ReadResult<std::vector<GifItem>> gif_items_from_json(const Json& v) {
    return read_list<GifItem>(v, gif_item_from_json, "gif");
}
ReadResult<std::vector<StickerPack>> sticker_packs_from_json(const Json& v) {
    return read_list<StickerPack>(v, sticker_pack_from_json, "sticker pack");
}

}  // namespace tamvex
