/*
 * Builds the prompt layer's dialog afresh on each render, in one of three forms chosen by what
 * `Prompt::kind` holds: a bug report, a friend's nickname or, for the rest, a status. The typed
 * text stays in inputs reached through `app`, so the elements here only wrap them. Buttons hand
 * over to `submit_prompt` or `close_prompt`, and the layer's `busy` flag fades them and holds off
 * Escape. Registration ties the view and its Escape rule to the layer kind.
 */
#include "ui/prompt/prompt_dialog.h"

#include "app/app_view.h"
#include "app/layers/commands.h"
#include "app/layers/layer.h"
#include "app/social/prompts.h"
#include "theme/palette.h"
#include "theme/text_family.h"
#include "ui/kit/modal_frame.h"
#include "ui/kit/overlay.h"
#include "ui/kit/widgets.h"
#include "ui/layer_kinds.h"

#include "tfw/input.h"
#include "util/bidi.h"

#include <string>

namespace tamvex::ui {

using namespace tfw;

namespace {

// Focus and theme are read while building, so the ring, fill and font follow a change at the next
// render.
Element prompt_input_box(TextInput& in, bool multi) {
    const Palette& pal = palette();
    const bool focused = in.has_focus();
    in.set_font(theme_text_family(), 14);
    Element box = div()
                      .w(pct(100))
                      .padding(multi ? 9 : 0, 11)
                      .row()
                      // Opaque, as the kit's fields: the focus ring is a shadow under the whole box, and a
                      // see-through fill let it show as a pink wash across the text area.
                      .bg(theme_field_bg(focused))
                      .border(1, focused ? pal.accent : pal.border);
    // A multi-line box starts its text at the top and takes its height from the input; a
    // single-line one centres a 36 high input in at least 40.
    if (multi)
        box.items_start();
    else
        box.min_h(40).items_center();
    if (focused) box.shadow(Shadow{with_alpha(pal.accent, 0.14f), 0, 0, 0, 3});
    Element field = input(in).flex1();
    if (!multi) field.h(36);
    return box.child(std::move(field));
}

}  // namespace

// The rule goes in first, so the gap of 12 falls between it and the text; without the rule the gap
// has nothing to separate.
Element prompt_note(std::string_view text, bool with_divider) {
    Element note = div().col().gap(12);
    if (with_divider) note.child(div().w(pct(100)).h(1).bg(palette().border_subtle));
    return note.child(tfw::text(arena_text(text)).text_size(12.5f).line_height(18).color(palette().fg_dim));
}

std::optional<Element> render_prompt_dialog(AppView& app, Window&, const Layer& layer) {
    const auto* p = layer.get_if<Prompt>();
    // Nothing is drawn for a layer that holds something else.
    if (!p) return std::nullopt;
    const Hsla dim = palette().fg_dim;
    const auto* nick = std::get_if<FriendNickPrompt>(&p->kind);
    // Whatever is neither a nickname nor a bug report takes the status branch below, so a new kind
    // needs its own case here.
    const bool bug = std::holds_alternative<BugReportPrompt>(p->kind);

    Element buttons = div().row().gap(10).justify_end();
    if (!nick) buttons.margin(4, 0, 0, 0);
    auto add = [&](std::string_view id, std::string_view label, DialogButtonKind kind, auto click) {
        // `click` is captured by value because the handler runs long after `add` has returned.
        Element b = dialog_button(id, label, kind).on_click([&app, click](ClickEvent&) { click(app); });
        if (p->busy) b.opacity(0.6f);
        buttons.child(std::move(b));
    };
    // The flag tells `submit_prompt` which button was pressed: false saves the input, true clears
    // the value.
    add("pr-ok", bug ? "Отправить" : "Сохранить", DialogButtonKind::Accent,
        [](AppView& a) { submit_prompt(a, false); });
    // A status can always be cleared, a nickname only if one was set: with an empty `old_nick`
    // just save and cancel remain.
    if (!bug && (!nick || !nick->old_nick.empty()))
        add("pr-clear", nick ? "Сбросить" : "Убрать", DialogButtonKind::Neutral,
            [](AppView& a) { submit_prompt(a, true); });
    add("pr-cancel", "Отмена", DialogButtonKind::Neutral, [](AppView& a) { close_prompt(a); });

    Element body = div().col().gap(10).min_w(320);
    // Views only string literals, so it stays valid after this function returns.
    std::string_view title;
    if (bug) {
        title = "Сообщить о баге";
        body.child(text("Опиши, что случилось. Приложим версию клиента, ОС и последние ошибки.")
                       .text_size(12.5f)
                       .line_height(18)
                       .color(dim))
            .child(prompt_input_box(bug_report_input(app), true));
    } else if (nick) {
        title = "Изменить имя";
        // `isolated` keeps a right-to-left name from reordering the words around it.
        const std::string note =
            "Это имя видишь только ты — на всех своих устройствах. Для остальных он остаётся «" +
            isolated(nick->label) + "». Пусто — исходное имя.";
        body.child(div()
                       .col()
                       .gap(6)
                       .child(mono_caps_text("Имя друга", 11, 1.1f, dim))
                       .child(prompt_input_box(prompt_input(app), false)))
            .child(div().margin(-2, 0, 2, 0).child(prompt_note(note, false)));
    } else {
        title = "Задать статус";
        body.child(prompt_note("Свободный статус виден под ником в списке участников. До 64 символов.", true))
            .child(prompt_input_box(prompt_input(app), false));
    }
    body.child(std::move(buttons));
    return render_modal_frame({.id = "pr",
                               .serial = layer.id,
                               .width = bug ? 520.f : 440.f,
                               .title = title,
                               .body = std::move(body),
                               .footer = std::nullopt,
                               .close = [&app] { close_modal(app, "pr"); }});
}

void register_prompt_dialog_layers() {
    // Draw order 3 paints at slot 13 + 3 = 16, base 16 * 8 = 128, over the toast at 104.
    register_layer_kind<Prompt>({.element_id = "pr",
                                 .group = LayerGroup::Modal,
                                 .draw_order = 3,
                                 .escape_rank = 3,
                                 .view = &render_prompt_dialog,
                                 // While its request runs Escape is taken and closes nothing.
                                 .escape = [](LayerStack& stack, Layer& layer) {
                                     if (!layer.get_if<Prompt>()->busy) close_layer_id(stack, layer.id);
                                 }});
}

}  // namespace tamvex::ui
