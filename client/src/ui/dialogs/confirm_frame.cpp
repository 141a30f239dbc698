#include "ui/dialogs/dialogs.h"

#include "app/app_view.h"
#include "app/layers/commands.h"
#include "app/layers/confirmation.h"
#include "app/layers/layer.h"
#include "theme/palette.h"
#include "ui/kit/modal_frame.h"
#include "ui/kit/overlay.h"
#include "ui/layer_kinds.h"

#include "tfw/build_context.h"
#include "tfw/state.h"
#include "tfw/window.h"

#include <QApplication>
#include <QWidget>


namespace tamvex::ui {

using namespace tfw;

namespace {

bool is_enter(const KeyEvent& e) {
    return e.key == Qt::Key_Return || e.key == Qt::Key_Enter;
}

}  // namespace

std::optional<Element> render_confirm_frame(AppView& app, Window& window, const Layer& layer) {
    const auto* c = layer.get_if<DeleteConfirmation>();
    if (!c) return std::nullopt;
    const Palette& pal = palette();
    // The first frame of each opening takes the key focus from whatever input had it, so Enter
    // reaches the dialog and not the composer behind it.
    // Marked once per opening in this window's own store.
    // Kept live every frame the dialog is drawn: a mark no frame asks for is forgotten, and the
    // focus would go back to the dialog on every frame, undoing Tab.
    const std::uint64_t mark = hash_mix(hash_bytes("cf-focus"), layer.id);
    const bool first = !window.state().has_anim(mark);
    const BuildContext* build = current_build();
    (void)window.state().anim_start(mark, 0, build ? build->frame : 0);
    if (first) {
        // An input's own key handling (the composer sends on Enter) must not see the keys meant
        // for the dialog, also while the window is not the active one.
        if (QWidget* had = QApplication::focusWidget(); had && had != window.widget()) had->clearFocus();
        window.focus_element("cf");
    }
    Element footer = div().row().gap(10);
    footer.child(dialog_button("cf-cancel", "Отмена", DialogButtonKind::Neutral).on_click([&app](ClickEvent&) {
        close_modal(app, "cf");
    }));
    footer.child(dialog_button("cf-ok", c->button, DialogButtonKind::Danger).on_click([&app](ClickEvent&) {
        confirm_pending_action(app);
    }));
    Element frame = render_modal_frame({.id = "cf",
                                        .serial = layer.id,
                                        .width = 440,
                                        .title = c->title,
                                        .body = text(c->text).text_size(14).line_height(20).color(pal.fg_secondary),
                                        .footer = footer,
                                        .close = [&app] {
                                            close_modal(app, "cf");
                                        }});
    // Only a press that starts while the dialog is open confirms: the held Enter that opened it
    // (its auto-repeat) does nothing.
    frame.on_key_down([&app](KeyEvent& e) {
        if (!is_enter(e) || (e.mods & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
            return;
        e.stop_propagation();
        if (!e.repeat) confirm_pending_action(app);
    });
    return frame;
}

void register_confirm_frame_layers() {
    register_layer_kind<DeleteConfirmation>({.element_id = "cf",
                                             .group = LayerGroup::Modal,
                                             .draw_order = 4,
                                             .escape_rank = 4,
                                             .view = &render_confirm_frame});
}

}  // namespace tamvex::ui
