// The server page's overview tab: the icon, the name and the own rights on the server.
#include "ui/servers/editor/parts.h"

#include "app/app_view.h"
#include "app/event_read.h"
#include "app/layers/layer.h"
#include "app/picker/commands.h"
#include "app/servers/commands.h"
#include "app/servers/editor.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "ctx_menu/menu_model.h"
#include "images/image_cache.h"
#include "links/embed_links.h"
#include "lists/name_key.h"
#include "records/permissions.h"
#include "records/read.h"
#include "srv/invites.h"
#include "tfw/input.h"
#include "tfw/virtual_list.h"
#include "tfw/window.h"
#include "theme/palette.h"
#include "theme/text_family.h"
#include "theme/theme_state.h"
#include "ui/kit/action_buttons.h"
#include "ui/kit/animate.h"
#include "ui/kit/button.h"
#include "ui/kit/cards.h"
#include "ui/kit/editor.h"
#include "ui/kit/list_states.h"
#include "ui/kit/looks.h"
#include "ui/kit/overlay.h"
#include "ui/kit/settings_rows.h"
#include "ui/kit/widgets.h"
#include "ui/menus/context_menu.h"
#include "ui/text/format.h"
#include "ui/text/members.h"
#include "util/bidi.h"
#include "util/utf8.h"

#include <QDateTime>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

namespace tamvex::ui::server_editor {

using namespace tfw;

// Builds the tab from the server record and the viewer's own rights, and keeps no state of its
// own: the name field lives in the editor state, and clicks go to the icon commands. A single
// check, the manage-server right, decides whether the icon tile, its buttons and the name field
// react, while the chips at the bottom are built from the rights the viewer holds. An empty
// element comes back when the server is not found or the name input does not exist yet, so the
// code after that check may use both without testing them again.
Element render_overview(AppView& app, const ServerEditorState& e) {
    const Palette& pal = palette();
    const Server* s = app.servers.find_server(e.target_id);
    if (!s || !e.inputs.name) return div();
    const Permissions perms = own_perms(app, *s);
    const bool can_manage = perms.has(Permissions::MANAGE_SERVER);
    const bool owner = owns_server(app, *s);
    // The click handlers run after this function has returned, so they capture the id by value and
    // not the pointer s.
    const std::int64_t sid = s->id;

    Element tile = div("ed-srv-ic");
    // The group name must match the one in group_hover below: it lets the pencil overlay react to
    // the pointer anywhere on the tile. The relative position makes the tile the frame that the
    // overlay's inset(0) fills.
    tile.group("ed-srv-ic")
        .relative()
        .size(56)
        .fixed()
        .overflow_hidden()
        .row()
        .center()
        .gradient(135, pal.accent, pal.accent_dark)
        .shadow(Shadow{with_alpha(pal.accent, 0.35f), 0, 0, 14, 0})
        .child(render_server_icon(app, s->icon, s->name, 56));
    // The overlay is added after the icon so that it lies over it, and stays at zero opacity until
    // the tile is hovered. Without the right the tile is a plain picture with no cursor, click or
    // pencil.
    if (can_manage)
        tile.cursor_pointer()
            .on_click([&app, sid](ClickEvent&) { upload_server_icon(app, sid); })
            .child(div()
                       .absolute()
                       .inset(0)
                       .row()
                       .center()
                       .bg(with_alpha(pal.black, 0.55f))
                       .opacity(0)
                       .group_hover("ed-srv-ic", StyleRef().opacity(1))
                       .child(icon("pencil", 18, pal.white)));

    // The three word forms are the ones Russian uses after 1, 2 and 5, as in "1 канал", "2 канала"
    // and "5 каналов".
    const std::size_t members = s->members.size(), channels = s->channels.size();
    const std::string info = "ID " + std::to_string(sid) + " · " + std::to_string(members) + " " +
                             std::string(russian_plural(members, "участник", "участника", "участников")) +
                             " · " + std::to_string(channels) + " " +
                             std::string(russian_plural(channels, "канал", "канала", "каналов"));
    Element texts = div()
                        .col()
                        .flex1()
                        .min_w(0)
                        .gap(4)
                        .child(text(s->name).text_size(17.6f).ellipsis().weight(700).color(pal.fg))
                        .child(text(info).font("Consolas").text_size(11.5f).color(pal.fg_dim));
    if (can_manage) {
        Element row = div().row().wrap().gap(8).mt(6).items_center();
        // The uploading flag changes only the label here; the click handler is attached either
        // way.
        row.child(editor_action_button("ed-ic-up", "image",
                                       e.icon_uploading ? "Загружаю…" : "Загрузить значок", false)
                      .on_click([&app, sid](ClickEvent&) { upload_server_icon(app, sid); }));
        // An empty icon string means the server has no icon, so there is nothing to remove and the
        // button is left out.
        if (!s->icon.empty())
            row.child(
                editor_action_button("ed-ic-rm", "trash", "Убрать", false).on_click([&app, sid](ClickEvent&) {
                    remove_server_icon(app, sid);
                }));
        row.child(text("Квадрат 256×256, PNG/JPG/WebP/GIF").text_size(12).color(pal.fg_dim));
        texts.child(std::move(row));
    }

    // The counter reads the input and not s->name, so it follows text that has been typed but not
    // yet stored.
    TextInput& name = *e.inputs.name;
    Element name_card = theme_card()
                            .relative()
                            .child(section_caption("Название сервера"))
                            .child(char_counter_label(utf8_count(name.value()), 64))
                            .child(field_box(name, 14, can_manage));
    if (!can_manage)
        name_card.child(text("Название и значок меняют владелец и роли с правом «Управлять сервером».")
                            .text_size(12)
                            .color(pal.fg_dim)
                            .mt(4));

    Element chips = div("ed-perms").row().wrap().gap(6);
    if (owner)
        chips.child(kit::button({.look = kit::Look::Accent, .face = kit::Face::Chip})
                        .child(text("👑").font("Segoe UI Emoji"))
                        .child(text("Владелец")));
    // ADMINISTRATOR is left out of the loop because the block below gives it a condition of its
    // own.
    for (const PermissionDef& d : PERMISSION_TABLE)
        if (d.bit != Permissions::ADMINISTRATOR && perms.has(d.bit))
            chips.child(
                kit::button({.look = kit::Look::Accent, .face = kit::Face::Chip}).child(text(d.name)));
    // An owner already has the crown chip, and a viewer who holds the bit but whose member role is
    // not "admin" gets no chip for it. The label comes from the table's first row, so this relies
    // on ADMINISTRATOR staying first there.
    if (!owner && perms.has(Permissions::ADMINISTRATOR) && member_role(*s, me(app), me(app)) == "admin")
        chips.child(kit::button({.look = kit::Look::Accent, .face = kit::Face::Chip})
                        .child(text(PERMISSION_TABLE[0].name)));

    return page_column(620)
        .child(editor_page_title("Обзор сервера"))
        .child(div("ed-srv-card")
                   .row()
                   .items_center()
                   .padding(14, 16)
                   .gap(14)
                   .bg(pal.panel)
                   .border(1, pal.border_subtle)
                   .shadow(theme_card_shadow())
                   .child(std::move(tile))
                   .child(std::move(texts)))
        .child(std::move(name_card))
        .child(rows::settings_row(rows::Title{"Твои права здесь"}))
        .child(theme_card().child(std::move(chips)));
}

}  // namespace tamvex::ui::server_editor
