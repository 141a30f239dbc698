/*
 * Reads GIF items, stickers and sticker packs from parsed JSON values. Each record type has a
 * constant table pairing JSON keys with member readers, and the public functions only hand the
 * right table to the shared record or list reader. A new JSON member is therefore added in its
 * table, not in the functions.
 */
#include "records/sticker.h"

#include "records/detail/reader.h"

namespace tamvex {

using namespace detail;

namespace {

using G = GifItem;
// The number in the type is the count of rows and has to change with them. A GIF's id is kept as
// text, while stickers and packs have integer ids.
constexpr RecordDef<G, 6> kGif{{{
                                   field<G>("id", id_text<&G::id>),
                                   field<G>("title", text<&G::title>),
                                   field<G>("preview", text<&G::preview>),
                                   field<G>("file", text<&G::file>),
                                   field<G>("w", integer<&G::w>),
                                   field<G>("h", integer<&G::h>),
                               }},
                               "struct GifItem"};

using S = Sticker;
constexpr RecordDef<S, 7> kSticker{{{
                                       field<S>("id", integer<&S::id>),
                                       field<S>("pack", integer<&S::pack>),
                                       field<S>("file", text<&S::file>),
                                       field<S>("emoji", text<&S::emoji>),
                                       field<S>("w", integer<&S::w>),
                                       field<S>("h", integer<&S::h>),
                                       field<S>("size", integer<&S::size>),
                                   }},
                                   "struct Sticker"};

using P = StickerPack;
// Stands after kSticker because the "stickers" row uses that table as a template argument. The
// owner is read as id text, unlike the pack's own integer id.
constexpr RecordDef<P, 7> kPack{{{
                                    field<P>("id", integer<&P::id>),
                                    field<P>("name", text<&P::name>),
                                    field<P>("owner", id_text<&P::owner>),
                                    field<P>("owner_login", text<&P::owner_login>),
                                    field<P>("owner_display", text<&P::owner_display>),
                                    field<P>("mine", flag<&P::mine>),
                                    field<P>("stickers",
                                             [](auto& v, P& p, ReadError& e) {
                                                 // Each element goes through the same kSticker table
                                                 // as sticker_from_json, so a change to that table
                                                 // affects single stickers and those inside packs
                                                 // alike.
                                                 return read_list_field<Sticker>(
                                                     v, p.stickers, e, record_of<kSticker>, "sticker");
                                             }),
                                }},
                                "struct StickerPack"};

}  // namespace

ReadResult<GifItem> gif_item_from_json(const Json& v) {
    return value_record<kGif>(v);
}
ReadResult<Sticker> sticker_from_json(const Json& v) {
    return value_record<kSticker>(v);
}
ReadResult<StickerPack> sticker_pack_from_json(const Json& v) {
    return value_record<kPack>(v);
}
// Uses the table of gif_item_from_json for the elements, so a listed GIF and a single one follow
// the same field rules.
ReadResult<std::vector<GifItem>> gif_items_from_json(const Json& v) {
    return value_list<GifItem, kGif>(v, "gif");
}
ReadResult<std::vector<StickerPack>> sticker_packs_from_json(const Json& v) {
    return value_list<StickerPack, kPack>(v, "sticker pack");
}

}  // namespace tamvex
