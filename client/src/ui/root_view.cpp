#include "ui/root_view.h"
#include "ui/kit/editor.h"

#include "app/app_view.h"
#include "app/chat/state.h"
#include "app/layers/menus.h"
#include "app/layers/popups.h"
#include "app/layers/state.h"
#include "app/picker/commands.h"
#include "app/servers/dialogs.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/sfx/commands.h"
#include "images/image_cache.h"
#include "theme/assets.h"
#include "theme/palette.h"
#include "theme/text_family.h"
#include "ui/chat/chat_view.h"
#include "ui/chat/embeds.h"
#include "ui/chrome.h"
#include "ui/kit/frame_boxes.h"
#include "ui/kit/spot_targets.h"
#include "ui/kit/pulse.h"
#include "ui/layer_kinds.h"
#include "ui/menus/popups.h"
#include "ui/root_steps.h"
#include "ui/nav/nav.h"
#include "ui/nav/profile_card.h"
#include "ui/pickers/pickers.h"
#include "ui/servers/server_dialogs.h"
#include "ui/servers/server_editor.h"
#include "ui/sign_in/sign_in.h"
#include "ui/voice/voice_stage.h"

#include "tfw/window.h"

#include <algorithm>

namespace tamvex::ui {

using namespace tfw;

namespace {

// Between the sidebar and the member list: the friends page in the home view, else the chat pane.
Element chat_area(AppView& app, Window& window) {
    if (!app.servers.current_server && !app.servers.current_channel) return render_friends_page(app, window);
    // The chat pane, or in a voice channel's view the voice stage.
    return render_chat_pane(app, window);
}

// The main phase's body row: rail, sidebar, chat area, member list.
Element render_main_body(AppView& app, Window& window) {
    const bool members = app.servers.member_list_shown();
    Element body = div("main-body");
    body.row()
        .flex1()
        .h(pct(100))
        .min_w(0)
        .child(render_server_rail(app, window))
        .child(render_sidebar(app, window))
        .child(chat_area(app, window));
    if (members) body.child(render_member_list(app, *app.servers.current_server, window));
    return body;
}

struct DrawnLayer {
    std::uint64_t id;
    const LayerKind* kind;
    int base;  // where it paints in the stacking order
};

// Where each layer paints: one slot per place of the stacking order (the popups by their draw
// order, the toast, then the modals by theirs), eight priorities a slot for the layers a view
// holds inside (a menu's submenu over the menu). Every modal covers the toast, the lightbox too.
constexpr int kSlotWidth = 8;
constexpr int kToastSlot = 13;
// The completion list lies under every popup: a menu a right press opens beside it (the message
// menu, the quick reactions) stood under the list, its items hidden.
constexpr int kConnectionPopupSlot = 8, kProfileCardSlot = 9, kCompletionSlot = 3;
// The enlarged video player, over every modal (it shows only while none is drawn).
constexpr int kPlayerSlot = kToastSlot + 10;

int slot_base(int slot) {
    return slot * kSlotWidth;
}

void top_layers(Node* n, std::vector<Node*>& out) {
    if (n->layer >= 0) {
        out.push_back(n);
        return;
    }
    for (Node* c = n->first; c; c = c->next) top_layers(c, out);
}

// Puts the layers the element holds at `base` and up, in their own order; an element without any
// becomes one itself.
void stack_at(Element& e, int base) {
    std::vector<Node*> found;
    top_layers(e.node(), found);
    if (found.empty()) {
        e.layer(base);
        return;
    }
    int lowest = found.front()->layer;
    for (const Node* n : found) lowest = std::min<int>(lowest, n->layer);
    for (Node* n : found) n->layer = static_cast<std::int16_t>(base + n->layer - lowest);
}

int layer_base(const AppView& app, const Layer& layer) {
    const LayerKind& kind = *layer.kind;
    // A dialog's select list stands right over its dialog: under it, it could not be seen or chosen.
    const auto& menu = context_menus(app.layers).context_menu;
    if (layer.is<ContextMenuLayer>() && menu && menu->key == kDialogSelectMenu)
        return slot_base(kToastSlot + layer_kind_of<ServerDialog>().draw_order) + kSlotWidth / 2;
    return slot_base(kind.group == LayerGroup::Popup ? kind.draw_order : kToastSlot + kind.draw_order);
}

void add_layers(Element& root, AppView& app, Window& window, LayerGroup group, const DrawLayer& draw,
                std::vector<DrawnLayer>& drawn) {
    for (const Layer* layer : app.layers.in_draw_order(group)) {
        if (std::optional<Element> e = draw(app, window, *layer)) {
            // Every layer paints in its place of the order; a modal stands as a layer of its own,
            // so it covers the text inputs under it (native widgets above the canvas) and keeps Tab.
            const int base = layer_base(app, *layer);
            stack_at(*e, base);
            root.child(*e);
            drawn.push_back({layer->id, layer->kind, base});
        }
    }
}

// Every popup closes on a press outside its panel here, before any element sees the press. A modal
// covers the window: a press on it is none outside the layers drawn under it (the lightbox opened
// from the pins panel closes by a press and leaves the panel, as Escape does).
void close_layers_outside(AppView& app, const std::vector<DrawnLayer>& drawn, const MouseEvent& e) {
    std::vector<std::uint64_t> ids, inside;
    int modal = -1;  // the highest modal the press landed in
    for (const DrawnLayer& d : drawn)
        for (const Node* n = e.target; n; n = n->parent)
            if (n->id == d.kind->element_id) {
                inside.push_back(d.id);
                if (d.kind->group == LayerGroup::Modal) modal = std::max(modal, d.base);
                break;
            }
    std::vector<const DrawnLayer*> outside;
    for (const DrawnLayer& d : drawn)
        if (d.base >= modal && std::find(inside.begin(), inside.end(), d.id) == inside.end()) {
            ids.push_back(d.id);
            outside.push_back(&d);
        }
    if (app.layers.close_outside(ids, inside, app.now())) app.notify();
    // A kind with a rule of its own decides (the context menu keeps itself for a press in its
    // submenu; the picker's close records its own re-open guard).
    for (const DrawnLayer* d : outside)
        if (d->kind->outside_press) d->kind->outside_press(app, e);
}

}  // namespace

void close_popups_for_press_elsewhere(AppView& app) {
    MouseEvent e;
    e.button = Qt::LeftButton;
    e.pos = QPointF(-1e6, -1e6);  // beside every box the popups keep
    std::vector<DrawnLayer> open;
    for (const Layer& l : app.layers.open_layers) open.push_back({l.id, l.kind, layer_base(app, l)});
    close_layers_outside(app, open, e);
    close_voice_info_popup_outside(app, e.pos);
    close_profile_card_outside(app, e.pos);
}

std::optional<Element> draw_layer(AppView& app, Window& window, const Layer& layer) {
    if (!layer.kind->view) return std::nullopt;
    return layer.kind->view(app, window, layer);
}

Element render_root_view(AppView& app, Window& window) {
    return render_root_view(app, window, &draw_layer);
}

Element render_root_view(AppView& app, Window& window, const DrawLayer& draw) {
    register_layer_kinds();
    pulse_root_render(app, main_window_active(app));
    const QSizeF window_size = window.logical_size();
    close_placed_popups_on_resize(app, float(window_size.width()), float(window_size.height()));
    root_frame_steps(app);
    picker_frame_steps(app, window);
    const Palette& pal = palette();
    // Animated pictures play only while the window is in front. The window keeps no copies of
    // its own, so letting go of the pictures eviction released frees them.
    if (app.images) (void)app.images->sync_frame(window.is_active());
    Element body;
    switch (app.session.phase) {
        case ClientPhase::Login:
            body = render_sign_in(app, window);
            break;
        case ClientPhase::Loading:
            body = render_loading(app);
            break;
        case ClientPhase::Main:
            body = render_main_body(app, window);
            break;
    }
    Element root = div("root");
    root.col()
        .size_full()
        .relative()
        .key_context("TamvexRoot")
        .bg(content_background())
        .font(theme_text_family())
        .text_size(15)
        // A factor: every text below takes a line of its own size unless it names one.
        .line_factor(1.4f)
        .color(pal.fg)
        // Nothing but white space selected: ctrl-c goes on to other handlers.
        .on_action("tamvex_text::CopySelection",
                   [&window](ActionEvent& e) { e.handled = window.copy_selection(); })
        .child(skin_background());
    // The frame lies over the wallpaper: positioned children paint after in-flow ones, in order.
    Element frame = div("frame");
    frame.absolute()
        .inset(0)
        .col()
        .child(render_title_bar())
        .child(div("content").row().flex1().w(pct(100)).min_h(0).child(body));
    // The ascii style's scan lines lie over the title bar and the panes, under every layer.
    if (std::optional<Element> lines = terminal_style_overlay()) frame.child(std::move(*lines));
    root.child(std::move(frame));
    // The click sound follows every left press and release of the window, whatever handles them.
    root.on_mouse_down_capture([&app](MouseEvent& e) {
        if (e.button != Qt::LeftButton) return;
        bool hand = false;
        for (const Node* n = e.target; n; n = n->parent)
            if (n->cs && n->cs->cursor != Cursor::Default) {
                hand = n->cs->cursor == Cursor::Pointer;
                break;
            }
        note_click_press(app, float(e.pos.x()), float(e.pos.y()), hand);
    });
    root.on_mouse_down_capture([&app](MouseEvent& e) {
        note_pressed_row(app, e.target);
        if (e.button == Qt::LeftButton) note_worked_control(app, e.target);
    });
    root.on_wheel_capture([&app](WheelEvent&) { note_wheel(app); });
    root.on_mouse_up_capture([&app](MouseEvent& e) {
        note_release(app);
        if (e.button == Qt::LeftButton) play_click_on_release(app, float(e.pos.x()), float(e.pos.y()));
    });
    // Popup and modal layers exist only in the main phase; the toast lies between them.
    const bool main_phase = app.session.phase == ClientPhase::Main;
    std::vector<DrawnLayer> drawn;
    // The server settings editor covers the chat as the layers do: the player hides under it too.
    bool editor_drawn = false;
    if (main_phase)
        if (auto editor = render_server_editor(app, window)) {
            editor_drawn = true;
            root.child(std::move(*editor));
        }
    if (main_phase) add_layers(root, app, window, LayerGroup::Popup, draw, drawn);
    // The popups drawn beside the stack: the player hides under them too.
    bool side_popups = false, connection_popup = false, profile_card = false;
    if (main_phase) {
        if (std::optional<Element> completion = render_autocomplete_popup(app, window)) {
            stack_at(*completion, slot_base(kCompletionSlot));
            side_popups = true;
            root.child(std::move(*completion));
        }
    }
    // The connection popup opens above the sidebar's connection indicator.
    if (main_phase) {
        const QSizeF size = window.logical_size();
        const SidebarPopups& side = app.layers.sidebar_popups;
        if (auto pop = render_voice_connection_popup(app, side.info_x, side.info_y, float(size.width()),
                                                     float(size.height()))) {
            stack_at(*pop, slot_base(kConnectionPopupSlot));
            side_popups = connection_popup = true;
            root.child(std::move(*pop));
        }
    }
    if (main_phase)
        if (auto card = render_profile_card(app, window)) {
            stack_at(*card, slot_base(kProfileCardSlot));
            side_popups = profile_card = true;
            root.child(std::move(*card));
        }
    // The toast lies over the popups and under the modals.
    if (std::optional<Element> toast = render_toast(app, window)) {
        stack_at(*toast, slot_base(kToastSlot));
        root.child(std::move(*toast));
    }
    if (main_phase) add_layers(root, app, window, LayerGroup::Modal, draw, drawn);
    // The popups beside the stack close on a press outside their box, unless it lands on a modal
    // over them (a dialog opened from the profile card's menu): as with the stack's popups, and as
    // Escape closes that modal first.
    if (connection_popup || profile_card) {
        std::vector<int> modals;  // where each modal paints: its backdrop is part of it
        for (const DrawnLayer& d : drawn)
            if (d.kind->group == LayerGroup::Modal) modals.push_back(d.base);
        root.on_mouse_down_capture(
            [&app, modals = std::move(modals), connection_popup, profile_card](MouseEvent& e) {
                for (const Node* n = e.target; n; n = n->parent)
                    if (n->layer >= 0 && std::any_of(modals.begin(), modals.end(), [n](int base) {
                            return n->layer >= base && n->layer < base + kSlotWidth;
                        }))
                        return;
                if (connection_popup) close_voice_info_popup_outside(app, e.pos);
                if (profile_card) close_profile_card_outside(app, e.pos);
            });
    }
    if (main_phase)
        add_youtube_player(root, app, window, !drawn.empty() || side_popups || editor_drawn,
                           slot_base(kPlayerSlot));
    // Escape closes one thing per press; with the completion popup open the composer has it, unless
    // a modal covers the composer or another layer (a menu) took the keys from it.
    const bool modal_drawn = std::any_of(
        drawn.begin(), drawn.end(), [](const DrawnLayer& d) { return d.kind->group == LayerGroup::Modal; });
    if (main_phase)
        root.on_key_down([&app, modal_drawn](KeyEvent& e) {
            if (e.keystroke != "escape" && e.keystroke != "shift-escape") return;
            if (app.chat.autocomplete && !modal_drawn && app.chat.composer && app.chat.composer->has_focus())
                return;
            if (handle_escape(app)) {
                e.stop_propagation();
            } else if (app.chat.autocomplete) {
                // The composer lost the keys to a menu that has closed since: the list would stay
                // over the chat, deaf to every key.
                app.chat.autocomplete.reset();
                app.notify();
                e.stop_propagation();
            }
        });
    // The boxes the popups stand over, once the whole frame is laid out.
    root.on_layout([&app, &window](const QRectF&) {
        record_frame_boxes(app);
        record_worked_boxes(app, window);
        close_popups_whose_row_moved(app, window);
        keep_completion_in_view(app, window);
    });
    if (!drawn.empty())
        root.on_mouse_down_capture(
            [&app, drawn = std::move(drawn)](MouseEvent& e) { close_layers_outside(app, drawn, e); });
    return root;
}

}  // namespace tamvex::ui
