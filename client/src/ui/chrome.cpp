#include "ui/chrome.h"

#include "app/app_view.h"
#include "app/chat/state.h"
#include "app/layers/layer.h"
#include "app/layers/state.h"
#include "app/nav/commands.h"
#include "app/picker/commands.h"
#include "app/status/state.h"
#include "tfw/input.h"
#include "tfw/text.h"
#include "tfw/window.h"
#include "theme/palette.h"
#include "theme/text_family.h"
#include "ui/kit/animate.h"
#include "ui/kit/button.h"
#include "ui/kit/frame_boxes.h"
#include "ui/kit/spot_targets.h"
#include "ui/kit/widgets.h"
#include "ui/menus/popups.h"
#include "ui/pickers/pickers.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace tamvex::ui {

using namespace tfw;

Element render_title_bar() {
    const Palette& pal = palette();
    return div("title-bar")
        .row()
        .fixed()
        .h(36)
        .w(pct(100))
        .bg(pal.bg_deep)
        .border_w(0, 0, 1, 0)
        .border_color(pal.border_subtle)
        .child(div("tb-drag")
                   .window_control(WindowControl::Drag)
                   .row()
                   .flex1()
                   .min_w(0)
                   .h(pct(100))
                   .padding(0, 0, 0, 14)
                   .gap(9)
                   .items_center()
                   .child(accent_diamond())
                   .child(div()
                              .row()
                              .gap(8)
                              .items_center()
                              .child(mono_caps_text("Tamvex", 11, 1.76f, pal.fg_dim))
                              .child(mono_caps_text("Vendrimoor", 11, 1.76f, pal.accent)))
                   .child(div().ml(4).child(tag_pill("alpha"))))
        .child(kit::button({.id = "tb-min",
                            .look = kit::Look::Outline,
                            .size = kit::Size::Large,
                            .face = kit::Face::Icon,
                            .icon = "minimize"})
                   .window_control(WindowControl::Minimize))
        .child(kit::button({.id = "tb-max",
                            .look = kit::Look::Outline,
                            .size = kit::Size::Large,
                            .face = kit::Face::Icon,
                            .icon = "maximize",
                            .icon_size = 11})
                   .window_control(WindowControl::Maximize))
        .child(kit::button({.id = "tb-close",
                            .look = kit::Look::Danger,
                            .size = kit::Size::Large,
                            .face = kit::Face::Icon,
                            .icon = "close"})
                   .window_control(WindowControl::Close));
}

namespace {

constexpr float kToastBottom = 96;

// The toast's bottom edge from the window's bottom: over the composer's whole area (its typing
// line, the reply, edit and upload bars over its box, and a box that a draft of several lines
// grows), where it stands anyway over a bare one-line composer, and 8 px over the completion list
// standing on the box. It would hide who is typing, the bars' buttons, the lines being typed and
// the rows the arrow keys move through.
float toast_bottom(float window_h, float area_top, float composer_top, float rise) {
    return std::max({kToastBottom, window_h - area_top, window_h - composer_top + rise + 8});
}

// The card's size for a text it has not been laid out with yet, close to what its layout gives:
// the text in 13 px lines of 1.4 times that, wrapped at the widest card, with the padding and the
// border; so that its first frame stands where the next ones do.
QSizeF toast_card_size(std::string_view text, float window_w) {
    tfw::Style look;
    look.font_family = theme_text_family();
    look.font_size = 13;
    const QFontMetricsF metrics(tfw::make_font(look));
    constexpr float kChromeW = 16 + 14 + 2, kChromeH = 9 + 9 + 2, kLineH = 13 * 1.4f;
    const float widest = std::min(560.f, window_w - 32);
    const float text_w =
        float(metrics.horizontalAdvance(QString::fromUtf8(text.data(), qsizetype(text.size()))));
    const float lines = std::max(1.f, std::ceil(text_w / std::max(1.f, widest - kChromeW)));
    return {std::min(widest, text_w + kChromeW), lines * kLineH + kChromeH};
}

// Where the toast's holder stands when, at its own place, the card would lie over what the user
// works on, by the card's size as last laid out (as its text gives it until then): the line of
// the control the user last pressed (the hotkey row a toast confirms, the field it speaks of), and
// the open picker's panel (its grid, and the preview row naming the emoji under the pointer). Over
// or under them; beside the picker, at the toast's own height, where neither has room.
struct ToastSpot {
    std::optional<float> top;  // else `bottom` from the window's bottom
    float bottom = 0, left = 0, right = 0;
};

std::optional<ToastSpot> toast_spot_off_the_work(AppView& app, tfw::Window& window,
                                                 const AnchorBox& composer) {
    const LayerMemory& mem = layer_memory(app.layers);
    const AnchorBox& line = mem.worked_line;
    const bool worked = mem.worked_key != 0 && line.w > 0 && line.h > 0;
    const ExpressionPicker* picker = open_picker(app);
    if (!worked && !picker) return std::nullopt;
    const QSizeF size = window.logical_size();
    const float window_w = float(size.width()), window_h = float(size.height());
    const bool known = mem.toast_serial == app.status.status_serial && mem.toast_bounds.h > 0;
    const QSizeF card = known ? QSizeF(mem.toast_bounds.w, mem.toast_bounds.h)
                              : toast_card_size(*app.status.status_text, window_w);
    const float w = float(card.width()), h = float(card.height());
    const float left = (window_w - w) / 2, right = (window_w + w) / 2;
    // Over a composer it stands over the composer's area, as at its own place; else down to the
    // window's bottom margin.
    const tfw::TextInput* input = app.chat.composer.get();
    const bool over_composer = input && input->placed() && composer.w > 0;
    const float bottom =
        over_composer ? toast_bottom(window_h, composer.y, composer.y, completion_rise(app)) : kToastBottom;
    const float top = window_h - bottom - h;
    const float max_bottom = over_composer ? top + h : window_h - 8;
    constexpr float kMinTop = 36 + 8;
    float moved = top;
    if (worked)
        moved = toast_top_clear_of(top, h, left, right, kMinTop, max_bottom,
                                   QRectF(line.x, line.y, line.w, line.h));
    if (picker) {
        const QRectF panel = expression_picker_box(*picker, size);
        const float clear = toast_top_clear_of(moved, h, left, right, kMinTop, max_bottom, panel);
        const bool over =
            panel.left() < right && panel.right() > left && panel.top() < moved + h && panel.bottom() > moved;
        // The wider room beside the panel, the card keeping its 16 px margins there.
        constexpr float kGap = 8, kLeast = 160 + 32;
        const float room_left = float(panel.left()) - kGap,
                    room_right = window_w - float(panel.right()) - kGap;
        if (over && clear == moved && std::max(room_left, room_right) >= kLeast) {
            ToastSpot beside{.bottom = window_h - (moved + h)};
            if (room_left >= room_right)
                beside.right = window_w - room_left;
            else
                beside.left = window_w - room_right;
            return beside;
        }
        moved = clear;
    }
    if (moved == top) return std::nullopt;
    return ToastSpot{.top = moved};
}

}  // namespace

std::optional<Element> render_toast(AppView& app, Window& window) {
    const StatusState& status = app.status;
    if (!status.status_text) return std::nullopt;
    const Palette& pal = palette();
    // Only a toast that opens a channel takes the pointer: a plain one lets the wheel, hover and
    // presses reach the chat under it.
    const bool plain = !status.status_target;
    Element card = panel_card("toast", accent_strip().bottom(-1).w(3).pass_through(plain));
    card.bounds(toast_card_cell())
        .pass_through(plain)
        .row()
        .items_center()
        .gap(10)
        .min_w(0)
        .max_w(560)
        .margin(0, 16, 0, 16)
        .padding(9, 14, 9, 16)
        .child(text(*status.status_text).text_size(13).min_w(0).color(pal.fg_secondary).pass_through(plain))
        .when_some(status.status_target, [&](Element& e, std::int64_t channel) {
            // Not a Tab stop: it would hold Tab for its few seconds as the top layer, and the
            // channel it opens is in the sidebar's order.
            e.cursor_pointer()
                .skip_tab()
                .hover(StyleRef().border_color(with_alpha(pal.accent, 0.6f)))
                .on_click([&app, channel](ClickEvent&) { open_status_target(app, channel); });
        });
    // Each new text comes in once (the serial keys it), as the user's animation settings say.
    Element place = div().absolute().left(0).right(0).row().justify_center();
    const AnchorBox& composer = layer_memory(app.layers).composer_bounds;
    const tfw::TextInput* input = app.chat.composer.get();
    const float window_h = float(window.logical_size().height());
    const AnchorBox& dialog = layer_memory(app.layers).modal_panel_bounds;
    // The panel's box is the last frame's: the frame a dialog closes in has none to keep clear of.
    if (dialog.h > 0 && !app.layers.in_draw_order(LayerGroup::Modal).empty()) {
        // A dialog covers the toast, and the outcome of what it started (a failed forward, with the
        // dialog left open for another try) would show nowhere: the toast stands in the room
        // between the dialog's panel and the window's bottom edge.
        place.top(std::min(dialog.y + dialog.h, window_h)).bottom(0).items_center();
    } else if (const std::optional<ToastSpot> spot = toast_spot_off_the_work(app, window, composer)) {
        if (spot->top)
            place.top(*spot->top);
        else
            place.bottom(spot->bottom).left(spot->left).right(spot->right);
    } else if (input && input->placed() && composer.w > 0) {
        const float rise = completion_rise(app);
        place.bottom(toast_bottom(window_h, composer.y, composer.y, rise));
        // Placed by the composer's area and box of this very frame: a new line or bar moves it in
        // the frame they come in (the box guesses the area until it is laid out).
        place.anchored(
            frame_box_cell(FrameBox::ComposerArea), QRectF(composer.x, composer.y, composer.w, composer.h),
            [window_h, rise, box = frame_box_cell(FrameBox::Composer), was = composer.y](const QRectF& a,
                                                                                         QSizeF own) {
                const float top = box->valid ? float(box->rect.y()) : was;
                return QPointF(0, window_h - toast_bottom(window_h, float(a.y()), top, rise) - own.height());
            });
    } else {
        place.bottom(kToastBottom);
    }
    return place.child(animate_in(std::move(card), "toast", status.status_serial, AnimKind::Toast));
}

}  // namespace tamvex::ui
