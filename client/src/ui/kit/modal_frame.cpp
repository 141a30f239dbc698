#include "ui/kit/modal_frame.h"

#include "theme/palette.h"
#include "theme/theme_state.h"
#include "ui/kit/animate.h"
#include "ui/kit/frame_boxes.h"
#include "ui/kit/hover_trackers.h"
#include "ui/kit/overlay.h"
#include "ui/kit/widgets.h"

#include <memory>

namespace tamvex::ui {

using namespace tfw;

Hsla modal_panel_bg() {
    return palette().modal_bg;
}

namespace {
// The panel's side padding, and the room the kit's scrollbar takes at its widest (8 px, 2 px from
// the edge) with a little air.
constexpr float kPanelPadX = 20, kBarGutter = 14;
static_assert(kBarGutter < kPanelPadX);
}  // namespace

Element scroll_in_frame_gutter(Element box) {
    return box.scroll_y().padding(0, kBarGutter, 0, 0).margin(0, -kBarGutter, 0, 0);
}

Element render_modal_frame(ModalFrame f) {
    const Palette& pal = palette();
    // One callable shared by the close button and the backdrop: the handlers outlive this frame.
    auto close = std::make_shared<std::function<void()>>(std::move(f.close));
    const bool has_footer = f.footer.has_value();

    // It closes at the left press, as the backdrop does. A Tab stop of its own, after the dialog's
    // own: a dialog with nothing else to reach still keeps the keys inside itself.
    Element close_button = close_modal_on_press(
        div(idf(f.id, "-1"))
            .group("modal-x")
            .focusable()
            .tab_last()
            .size(28)
            .center()
            .cursor_pointer()
            .child(icon("close", 13, pal.fg_muted).group_hover("modal-x", StyleRef().color(pal.fg))),
        [close] {
            if (*close) (*close)();
        });
    Element title_row = div()
                            .row()
                            .no_shrink()
                            .items_center()
                            .justify_between()
                            .margin(0, 0, 14, 0)
                            .child(text(f.title).text_size(18).weight(700).color(pal.fg))
                            .child(close_button.hover(StyleRef().bg(pal.tint(0.05f))));

    Element panel = div(f.id);
    panel.col()
        .relative()
        .w(f.width)
        .max_w(pct(94))
        .max_h(pct(90))
        .padding(18, kPanelPadX, has_footer ? 0 : 18, kPanelPadX)
        .bg(modal_panel_bg())
        .border(1, pal.border)
        .shadows(theme_popup_shadows())
        // A press inside the panel never reaches the backdrop.
        .on_mouse_down([](MouseEvent& e) {
            if (e.button == Qt::LeftButton) e.stop_propagation();
        })
        .child(title_row)
        .child(f.body);
    record_box(panel, FrameBox::ModalPanel);
    if (has_footer)
        panel.child(div()
                        .row()
                        .no_shrink()
                        .margin(18, -kPanelPadX, 0, -kPanelPadX)
                        .padding(14, kPanelPadX)
                        .gap(10)
                        .justify_end()
                        .bg(with_alpha(pal.black, 0.22f))
                        .border_w(1, 0, 0, 0)
                        .border_color(pal.border_subtle)
                        .child(*f.footer));
    panel.child(accent_corner_mark(false));

    Element backdrop = div(idf(f.id, "-2"));
    backdrop.absolute()
        .top(36)
        .right(0)
        .bottom(0)
        .left(0)
        .row()
        .center()
        .bg(with_alpha(pal.backdrop, 0.72f))
        .on_mouse_down([close](MouseEvent& e) {
            if (e.button == Qt::LeftButton && *close) (*close)();
        })
        .child(animate_in(panel, f.id, f.serial, AnimKind::Page));
    return animate_in(backdrop, f.id, f.serial + 1'000'000, AnimKind::Content);
}

}  // namespace tamvex::ui
