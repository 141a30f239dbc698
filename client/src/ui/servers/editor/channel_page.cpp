// The channel and category page: the name, the topic, the category and the read-only switch.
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
#include "ui/kit/cards.h"
#include "ui/kit/editor.h"
#include "ui/kit/fields.h"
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

namespace {

// What the category menu offers, copied: the click comes after the frame, the server list may be new by then.
std::vector<std::pair<std::int64_t, std::string>> category_choices(const std::vector<const Channel*>& cats) {
    // Keeps the order of its input, which the caller has already sorted, so the menu lists the
    // categories as they come.
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (const Channel* c : cats) out.emplace_back(c->id, c->name);
    return out;
}

}  // namespace

// Cards are appended in screen order, and the kind decides which of them appear. Values being
// edited come from the editor state and its inputs, while the channel record supplies the kind and
// the id.
Element render_channel_page(AppView& app, const ServerEditorState& e, const FoundChannel& found) {
    const Palette& pal = palette();
    const Channel& ch = found.channel;
    // The two flags are not opposites: a kind that is neither gets the category select, but no
    // topic card and no read-only switch.
    const bool category = ch.kind == "category", text_channel = ch.kind == "text";
    Element page = page_column(620).child(editor_page_title("Обзор"));
    // Both inputs must exist before either is dereferenced below, even for a category, which shows
    // just the name. Until then the page is its title alone.
    if (!e.inputs.name || !e.inputs.topic) return page;
    TextInput& name = *e.inputs.name;
    // The counter reads the live input, not the saved channel name, so it follows the typing.
    page.child(theme_card()
                   .relative()
                   .child(section_caption(category ? "Название категории" : "Название канала"))
                   .child(char_counter_label(utf8_count(name.value()), 32))
                   .child(field_box(name, 14, true)));
    if (text_channel) {
        TextInput& topic = *e.inputs.topic;
        // Set on each render, so a changed theme font reaches an input that already exists.
        topic.set_font(theme_text_family(), 14);
        page.child(theme_card()
                       .relative()
                       .child(section_caption("Тема канала"))
                       .child(char_counter_label(utf8_count(topic.value()), 1024))
                       .child(input_box(topic.has_focus())
                                  .padding(9, 12, 9, 12)
                                  .items_start()
                                  .child(input(topic).flex1())));
    }
    if (!category) {
        // An unknown server leaves the list empty, and the select then offers only the "no
        // category" row. The pointers lead into the server's own categories, so they serve this
        // frame and must not be captured by the click.
        const Server* s = app.servers.find_server(found.server_id);
        std::vector<const Channel*> cats;
        if (s)
            for (const Channel& c : s->categories) cats.push_back(&c);
        // Equal positions fall back to the id, which keeps the order fixed: (position 2, id 5),
        // (1, 9), (1, 7) come out as ids 7, 9, 5.
        std::ranges::stable_sort(cats, [](const Channel* a, const Channel* b) {
            return a->position != b->position ? a->position < b->position : a->id < b->id;
        });
        // The label follows the editor's chosen parent. A parent that is not among the server's
        // categories keeps the "no category" text.
        std::string label = "Без категории";
        for (const Channel* c : cats)
            if (e.parent && c->id == *e.parent) label = c->name;
        // The same "edsel" key and channel id are given to open_context_menu below; if the two
        // places differ, the border no longer lights up while the menu is open.
        const bool open = context_menus(app.layers).is_open("edsel", ch.id);
        Element select = div("ed-cat");
        select.relative()
            .row()
            .items_center()
            .gap(8)
            .w(pct(100))
            .h(38)
            .padding(0, 11)
            .bg(pal.tint(0.035f))
            .border(1, open ? pal.accent : pal.border_subtle)
            .hover(StyleRef().border_color(pal.accent))
            .cursor_pointer()
            .bounds(e.category_anchor)
            .child(text(label).flex1().min_w(0).ellipsis().text_size(14).color(pal.fg))
            .child(icon("chevron", 12, pal.fg_muted))
            .on_click(
                [&app, anchor = e.category_anchor, cats = category_choices(cats), cid = ch.id](ClickEvent&) {
                    // The editor is looked up again at click time, since it may have closed after
                    // the frame was built.
                    auto& ed = app.servers.editor;
                    if (!ed) return;
                    // Each action copies its value because it runs after this handler has
                    // returned; nullopt stands for no category.
                    auto item = [&app](std::string_view label, bool on, std::optional<std::int64_t> value) {
                        return CtxMenuItem::row(on ? "diamond" : "diamond-o", label,
                                                [&app, value] { set_editor_category_choice(app, value); });
                    };
                    std::vector<CtxMenuItem> rows;
                    // An empty parent equals no id, so the filled diamond lands on one choice:
                    // with parent 7 and categories 5 and 7, the rows read empty, empty, filled.
                    rows.push_back(item("Без категории", !ed->parent, std::nullopt));
                    for (const auto& [id, name] : cats) rows.push_back(item(name, ed->parent == id, id));
                    MenuAnchor at;
                    at.kind = MenuAnchor::Element;
                    at.flags = 1;
                    // Without an anchor the menu is placed by an empty rectangle rather than
                    // through a null pointer.
                    const QRectF r = anchor ? anchor->rect : QRectF();
                    set_anchor_rect(at, r);
                    at.box = anchor;
                    // The width can be set only once the menu exists, and it is matched to the
                    // select. A menu that did not open changes nothing, so no redraw is asked for.
                    if (open_context_menu(app, std::move(rows), at, "edsel", cid)) {
                        if (auto& m = context_menus(app.layers).context_menu) m->width = float(r.width());
                        app.notify();
                    }
                });
        page.child(theme_card().child(section_caption("Категория")).child(std::move(select)));
    }
    // The switch draws e.readonly and ignores the bool it is handed; the command flips the
    // editor's own value.
    if (text_channel)
        page.child(toggle_row("ed-ro", "Только чтение",
                              "Писать могут владелец, админы и роли с правом «Управлять сообщениями». "
                              "Остальные читают — подходит для новостей и патчноутов.",
                              e.readonly, true, [&app](bool) { toggle_editor_readonly(app); }));
    page.child(div().mt(6).child(rows::settings_row(rows::Hint{
        category
            ? "Порядок категорий и каналов меняется перетаскиванием в списке слева. Свернуть категорию — "
              "клик по "
              "заголовку."
            : "ID канала: " + std::to_string(ch.id) + ". Порядок меняется перетаскиванием в списке каналов.",
        true})));
    return page;
}

}  // namespace tamvex::ui::server_editor
