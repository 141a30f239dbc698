/*
 * Chooses which voice tile is shown large and names a stream's window. Tile choices travel as
 * string keys, so a stored focus is checked by rebuilding each member's key and comparing.
 */
#include "ui/text/stream_tiles.h"

namespace tamvex::ui {

std::string member_tile_key(std::string_view user_id) {
    std::string key = "user:";
    key += user_id;
    return key;
}

std::optional<std::string> resolve_stream_tile_key(std::span<const std::string> member_ids, std::string_view own_id,
                                                   bool own_share_here, const std::optional<std::string>& focused) {
    // A focus whose member or share is gone falls through to the defaults below.
    if (focused) {
        if (*focused == kOwnScreenTile && own_share_here) return std::string(kOwnScreenTile);
        for (const std::string& id : member_ids)
            if (member_tile_key(id) == *focused) return *focused;
    }
    if (own_share_here) return std::string(kOwnScreenTile);
    // With ids A and B and own id A this gives "user:B"; alone, the own tile; with none or three,
    // no tile.
    if (member_ids.size() == 1 || member_ids.size() == 2) {
        for (const std::string& id : member_ids)
            if (id != own_id) return member_tile_key(id);
        return member_tile_key(member_ids.front());
    }
    return std::nullopt;
}

std::string stream_window_title(const std::map<std::uint32_t, Json>& streams, std::uint32_t stream_id) {
    if (auto it = streams.find(stream_id); it != streams.end() && it->second.is_object())
        if (auto d = it->second.find("display"); d != it->second.end() && d->is_string())
            return d->get<std::string>();
    return "Стрим";
}

}  // namespace tamvex::ui
