// The server's sticker and GIF-favourite events.
#include "app/app_view.h"
#include "app/event_routes.h"
#include "app/picker/commands.h"
#include "app/picker/state.h"
#include "lists/removals.h"
#include "records/sticker.h"

#include <string>

namespace tamvex {

namespace {

// Marks the packs stale whether or not the picker is open, but asks for them again only while it
// is, so a closed picker costs no request here.
void on_stickers_changed(AppView& view, const Json&) {
    view.picker.packs_loaded = false;
    if (open_picker(view)) load_picker_stickers(view);
}

// Applies one favourite change from the server to the list, then tells the matching pending
// answers that the change was heard. An op other than "add" or "del", or an add whose item does
// not parse, leaves the list and the watches untouched.
void on_gif_favs(AppView& view, const Json& event) {
    PickerState& p = view.picker;
    const Json* op = event.is_object() && event.contains("op") ? &event["op"] : nullptr;
    if (!op || !op->is_string() || op->get_ref<const std::string&>().size() != 3) return;
    const std::string& o = op->get_ref<const std::string&>();
    std::string key;
    if (o == "add") {
        if (!event.contains("item")) return;
        auto item = gif_item_from_json(event["item"]);
        if (!item) return;
        key = item->id;
        // The item is copied here because the next line moves it away; its id was taken into the
        // key earlier for the same reason.
        if (p.gif_favorites_loading) p.gif_favorite_changes.push_back({.add = true, .item = *item});
        put_favorite_first(view, std::move(*item));
    } else if (o == "del") {
        const Json* id = event.contains("id") ? &event["id"] : nullptr;
        key = id && id->is_string() ? id->get_ref<const std::string&>() : std::string();
        if (p.gif_favorites_loading) p.gif_favorite_changes.push_back({.add = false, .key = key});
        remove_gif_by_id(p.gif_favorites, key);
    } else {
        return;
    }
    auto& watches = p.gif_favorite_watches;
    // A watch whose answer no longer holds the flag has nobody left to tell, so it is dropped
    // before the matching.
    std::erase_if(watches, [](const auto& w) { return w.heard.expired(); });
    // Both direction and key must match: a "del" of a GIF leaves a pending add of it unheard. The
    // loop does not stop at the first match, so two pending adds of one GIF are both marked.
    for (const auto& w : watches)
        if (auto heard = w.heard.lock(); heard && w.add == (o == "add") && w.key == key) *heard = true;
}

constexpr EventRoute kPickerEvents[] = {
    {"stickers_changed", on_stickers_changed},
    {"gif_favs", on_gif_favs},
};

}  // namespace

EventRoutes picker_event_routes() {
    return kPickerEvents;
}

}  // namespace tamvex
