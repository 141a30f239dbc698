#include "ui/root_view.h"

#include "app/app_view.h"
#include "app/chat/state.h"
#include "app/layers/menus.h"
#include "app/layers/state.h"
#include "app/servers/state.h"
#include "app/session/state.h"
#include "app/sfx/commands.h"
#include "images/image_cache.h"
#include "theme/assets.h"
#include "theme/palette.h"
#include "ui/chat/embeds.h"
#include "ui/chrome.h"
#include "ui/dialogs/dialogs.h"
#include "ui/kit/frame_boxes.h"
#include "ui/kit/pulse.h"
#include "ui/menus/context_menu.h"
#include "ui/menus/pins_panel.h"
#include "ui/menus/popups.h"
#include "ui/menus/root_steps.h"
#include "ui/nav/nav.h"
#include "ui/nav/profile_card.h"
#include "ui/prompt/prompt_dialog.h"
#include "ui/servers/server_dialogs.h"
#include "ui/servers/server_editor.h"
#include "ui/sign_in/sign_in.h"
#include "ui/voice/voice_stage.h"

#include "tfw/window.h"

#include <algorithm>

namespace tamvex::ui {

using namespace tfw;

namespace {

struct DrawnLayer {
    std::uint64_t id;
    std::size_t kind;
    std::string_view element_id;
};

void add_layers(Element& root, AppView& app, Window& window, LayerGroup group, const LayerViews& views,
                std::vector<DrawnLayer>& drawn) {
    for (const Layer* layer : app.layers.in_draw_order(group)) {
        const LayerView view = views[layer->kind()];
        if (!view) continue;
        if (std::optional<Element> e = view(app, window, *layer)) {
            // A modal stands as a layer of its own: it covers the text inputs under it (native
            // widgets above the canvas) and keeps Tab to itself; popups still go above it.
            if (group == LayerGroup::Modal && e->node()->layer < 0) e->layer(0);
            root.child(*e);
            drawn.push_back({layer->id, layer->kind(), layer_kind_info(layer->kind()).element_id});
        }
    }
}

// Every popup closes on a press outside its panel here, before any element sees the press.
void close_layers_outside(AppView& app, const std::vector<DrawnLayer>& drawn, const MouseEvent& e) {
    std::vector<std::uint64_t> ids, inside;
    for (const DrawnLayer& d : drawn) {
        ids.push_back(d.id);
        for (const Node* n = e.target; n; n = n->parent)
            if (n->id == d.element_id) {
                inside.push_back(d.id);
                break;
            }
    }
    if (app.layers.close_outside(ids, inside, app.now())) app.notify();
    // The context menu has its own rule: a press in its open submenu keeps it.
    for (const DrawnLayer& d : drawn)
        if (d.kind == layer_kind<ContextMenuLayer> && std::find(inside.begin(), inside.end(), d.id) == inside.end())
            menu_mouse_down_outside(app, float(e.pos.x()), float(e.pos.y()));
}

}  // namespace

const LayerViews& layer_views() {
    // The layers' views come with their screens; until then an open layer draws nothing.
    static const LayerViews views = [] {
        LayerViews v{};
        v[layer_kind<ContextMenuLayer>] = &render_context_menu;
        v[layer_kind<MessageMenu>] = &render_message_menu;
        v[layer_kind<QuickReactions>] = &render_quick_reactions;
        v[layer_kind<ImageMenu>] = &render_image_menu;
        v[layer_kind<MarkdownMenu>] = &render_markdown_menu;
        v[layer_kind<StatusPopup>] = &render_status_popup;
        v[layer_kind<ServerDialog>] = &render_server_dialog;
        v[layer_kind<DeleteConfirmation>] = &render_confirm_frame;
        v[layer_kind<ForwardDialog>] = &render_forward_dialog;
        v[layer_kind<VoiceMixer>] = &render_voice_mixer;
        v[layer_kind<Lightbox>] = &render_lightbox;
        v[layer_kind<StreamPicker>] = &render_stream_picker;
        v[layer_kind<PinsPanel>] = &render_pins_panel;
        v[layer_kind<FriendNickPrompt>] = &render_prompt_dialog;
        return v;
    }();
    return views;
}

Element render_root_view(AppView& app, Window& window) {
    return render_root_view(app, window, layer_views());
}

Element render_root_view(AppView& app, Window& window, const LayerViews& views) {
    pulse_root_render(app, main_window_active(app));
    root_frame_steps(app);
    const Palette& pal = palette();
    // Animated pictures play only while the window is in front. The window keeps no copies of
    // its own, so letting go of the pictures eviction released frees them.
    if (app.images) (void)app.images->sync_frame(window.is_active());
    Element body;
    switch (app.session.phase) {
        case ClientPhase::Login:
            body = render_sign_in(app);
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
        .bg(pal.content_bg)
        .font("Segoe UI")
        .text_size(15)
        .line_height(21)
        .color(pal.fg)
        // Nothing but white space selected: ctrl-c goes on to other handlers.
        .on_action("tamvex_text::CopySelection",
                   [&window](ActionEvent& e) { e.handled = window.copy_selection(); })
        .child(skin_background());
    // The frame lies over the wallpaper: positioned children paint after in-flow ones, in order.
    root.child(div("frame")
                   .absolute()
                   .inset(0)
                   .col()
                   .child(render_title_bar())
                   .child(div("content").row().flex1().w(pct(100)).min_h(0).child(body)));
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
    root.on_mouse_up_capture([&app](MouseEvent& e) {
        if (e.button == Qt::LeftButton) play_click_on_release(app, float(e.pos.x()), float(e.pos.y()));
    });
    // Popup and modal layers exist only in the main phase; the toast lies between them.
    const bool main_phase = app.session.phase == ClientPhase::Main;
    std::vector<DrawnLayer> drawn;
    if (main_phase)
        if (auto editor = render_server_editor(app, window)) root.child(std::move(*editor));
    if (main_phase) add_layers(root, app, window, LayerGroup::Popup, views, drawn);
    if (main_phase) root.child(render_autocomplete_popup(app, window));
    // The connection popup opens above the sidebar's connection indicator.
    if (main_phase) {
        const QSizeF size = window.logical_size();
        const SidebarPopups& side = app.layers.sidebar_popups;
        if (auto pop = render_voice_connection_popup(app, side.info_x, side.info_y, float(size.width()),
                                                     float(size.height()))) {
            root.child(std::move(*pop));
            root.on_mouse_down_capture([&app](MouseEvent& e) { close_voice_info_popup_outside(app, e.pos); });
        }
    }
    if (main_phase)
        if (auto card = render_profile_card(app, window)) {
            root.child(std::move(*card));
            root.on_mouse_down_capture([&app](MouseEvent& e) { close_profile_card_outside(app, e.pos); });
        }
    root.child(render_toast(app));
    if (main_phase) add_layers(root, app, window, LayerGroup::Modal, views, drawn);
    if (main_phase) add_youtube_player(root, app, !drawn.empty());
    // Escape closes one thing per press; with the completion popup open the composer has it.
    if (main_phase)
        root.on_key_down([&app](KeyEvent& e) {
            if (e.keystroke != "escape" && e.keystroke != "shift-escape") return;
            if (app.chat.autocomplete) return;
            if (handle_escape(app)) e.stop_propagation();
        });
    // The boxes the popups stand over, once the whole frame is laid out.
    root.on_layout([&app](const QRectF&) { record_frame_boxes(app); });
    if (!drawn.empty())
        root.on_mouse_down_capture(
            [&app, drawn = std::move(drawn)](MouseEvent& e) { close_layers_outside(app, drawn, e); });
    return root;
}

}  // namespace tamvex::ui
