/*
 * Builds the element trees that server dialogs are assembled from; each call reads the current
 * palette and returns a fresh element for the caller to place. No state is kept between calls:
 * checked, failed and selected arrive as arguments, so a change shows once the dialog is rendered
 * again. The simpler pieces feed the larger ones, as the hint forwards to the body text and the
 * skeleton fills the preview card. Input flows back to the app in one place, where a channel-kind
 * card reports its kind through a weak reference to the view.
 */
#include "ui/servers/blocks.h"

#include "app/app_view.h"
#include "app/servers/commands.h"
#include "theme/palette.h"
#include "ui/kit/looks.h"
#include "ui/kit/widgets.h"

namespace tamvex::ui {

using namespace tfw;

Element srv_labeled_field(std::string_view caption, Element child) {
    const Palette& pal = palette();
    return div().col().gap(7).child(mono_caps_text(caption, 11, 1.1f, pal.fg_dim)).child(std::move(child));
}

// Shares the body's look; the view is copied because the body takes an owning string.
Element srv_dialog_hint(std::string_view hint) {
    return srv_dialog_body(std::string(hint));
}

// The negative top margin pulls the text 4 px closer to what stands above it, and 14 px are left
// below.
Element srv_dialog_body(std::string body) {
    const Palette& pal = palette();
    return div().margin(-4, 0, 14, 0).text_size(13).line_height(19).color(pal.fg_dim).child(text(body));
}

Element srv_pill_button(std::string_view id, std::string_view label) {
    const Palette& pal = palette();
    return div(id).no_shrink().color(pal.accent_text).cursor_pointer().hover(StyleRef().color(pal.fg)).child(text(label));
}

// The 1 px border is there in both states, so checking the box changes its colours and icon but
// not its size.
Element srv_checkbox(bool checked) {
    const Palette& pal = palette();
    Element box = div().size(18).no_shrink().row().center().border_w(1);
    if (!checked) return box.bg(pal.tint(0.035f)).border_color(pal.border);
    return box.bg(pal.accent).border_color(pal.accent).child(icon("check", 12, pal.white));
}

Element srv_mono_example(std::string_view example) {
    const Palette& pal = palette();
    return div().font("Consolas").color(pal.fg_secondary).child(text(example));
}

// The stripe is absolute, so it takes no room in the row and children added by the caller start at
// the padding. Its -1 offsets lay it over the card's own 1 px border, which needs the card to stay
// relative().
Element render_chevron(bool failed) {
    const Palette& pal = palette();
    const Hsla stripe = failed ? pal.red : pal.accent;
    return div()
        .row()
        .items_center()
        .gap(14)
        .padding(12, 14, 12, 14)
        .relative()
        .bg(pal.tint(0.035f))
        .border(1, pal.border_subtle)
        .child(div().absolute().left(-1).top(-1).bottom(-1).w(3).bg(stripe));
}

// Passes false because nothing has failed while the preview is awaited. The fixed blocks stand for
// a picture and two lines of text.
Element invite_preview_skeleton() {
    const Palette& pal = palette();
    return render_chevron(false)
        .child(div().size(48).no_shrink().bg(pal.tint(0.06f)))
        .child(div()
                   .col()
                   .flex1()
                   .gap(8)
                   .child(div().w(170).h(12).bg(pal.tint(0.08f)))
                   .child(div().w(110).h(10).bg(pal.tint(0.05f))));
}

// In the text column min_w(0) lets long text shrink with the card instead of pushing it wider than
// its parent.
Element render_add_server_option(std::string_view id, std::string_view icon_name, std::string_view title,
                                 std::string_view subtitle) {
    const Palette& pal = palette();
    return div(id)
        .row()
        .w(pct(100))
        .padding(14, 16)
        .gap(14)
        .items_center()
        .bg(pal.tint(0.035f))
        .border(1, pal.border_subtle)
        .shadow(theme_card_shadow())
        .cursor_pointer()
        .hover(StyleRef().border_color(with_alpha(pal.accent, 0.7f)).bg(with_alpha(pal.accent, 0.1f)))
        .child(div()
                   .size(42)
                   .no_shrink()
                   .row()
                   .center()
                   .bg(with_alpha(pal.accent, 0.12f))
                   .border(1, with_alpha(pal.accent, 0.4f))
                   .child(icon(icon_name, 22, pal.accent)))
        .child(div()
                   .col()
                   .flex1()
                   .min_w(0)
                   .gap(2)
                   .child(text(title).text_size(15.2f).weight(700).color(pal.fg))
                   .child(text(subtitle).text_size(12.2f).color(pal.fg_dim)));
}

// The element id comes from the kind, as "mk-type-text" for "text", so sibling cards need distinct
// kinds.
Element render_channel_kind_option(std::string_view current, AppView& app, std::string_view kind,
                                   std::string_view icon_name, std::string_view title, std::string_view description) {
    const Palette& pal = palette();
    const bool selected = current == kind;
    Element card = div(std::string("mk-type-") + std::string(kind))
                       .row()
                       .w(pct(100))
                       .padding(10, 12)
                       .gap(12)
                       .items_center()
                       .border_w(1)
                       .cursor_pointer();
    // A selected card gets no hover style, so pointing at it does not make it look unselected.
    if (selected)
        card.border_color(with_alpha(pal.accent, 0.7f)).bg(with_alpha(pal.accent, 0.1f));
    else
        card.border_color(pal.border_subtle).bg(pal.tint(0.035f)).hover(StyleRef().bg(pal.tint(0.05f)).border_color(pal.border));
    // The handler may outlive the view, so it holds a weak reference and a click after the view is
    // gone does nothing. The kind is copied into a string for the same reason: the view passed in
    // may point to text that ends with this call.
    std::weak_ptr<AppView> weak = app.weak_from_this();
    return card
        .on_click([weak, k = std::string(kind)](ClickEvent&) {
            if (auto v = weak.lock()) set_create_channel_kind(*v, k);
        })
        .child(icon(icon_name, 22, selected ? pal.accent : pal.fg_muted))
        .child(div()
                   .col()
                   .flex1()
                   .min_w(0)
                   .gap(2)
                   .child(text(title).text_size(14.7f).weight(600).color(pal.fg))
                   .child(text(description).text_size(11.8f).color(pal.fg_dim)))
        .child(icon(selected ? "diamond" : "diamond-o", 16, selected ? pal.accent : pal.fg_dim));
}

}  // namespace tamvex::ui
