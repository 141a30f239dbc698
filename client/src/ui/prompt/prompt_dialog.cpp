#include "ui/prompt/prompt_dialog.h"

#include "app/app_view.h"
#include "app/layers/commands.h"
#include "app/layers/state.h"
#include "app/social/friend_nick.h"
#include "theme/palette.h"
#include "ui/kit/modal_frame.h"
#include "ui/kit/overlay.h"
#include "ui/kit/widgets.h"

#include "tfw/input.h"

#include <string>

namespace tamvex::ui {

using namespace tfw;

namespace {

Element prompt_input_box(TextInput& in) {
    const Palette& pal = palette();
    const bool focused = in.has_focus();
    in.set_font("Segoe UI", 14);
    Element box = div()
                      .w(pct(100))
                      .min_h(40)
                      .padding(0, 11)
                      .row()
                      .items_center()
                      .bg(theme_tint(focused ? 0.065f : 0.035f))
                      .border(1, focused ? pal.accent : theme_border());
    if (focused) box.shadow(Shadow{with_alpha(pal.accent, 0.14f), 0, 0, 0, 3});
    return box.child(input(in).flex1().h(36));
}

}  // namespace

Element prompt_note(std::string_view text, bool with_divider) {
    Element note = div().col().gap(12);
    if (with_divider) note.child(div().w(pct(100)).h(1).bg(theme_border_subtle()));
    return note.child(tfw::text(arena_text(text)).text_size(12.5f).line_height(18).color(palette().fg_dim));
}

std::optional<Element> render_prompt_dialog(AppView& app, Window&, const Layer& layer) {
    const auto* p = std::get_if<FriendNickPrompt>(&layer.state);
    if (!p) return std::nullopt;
    const Hsla dim = palette().fg_dim;
    TextInput& in = prompt_input(app);

    Element buttons = div().row().gap(10).justify_end();
    buttons.child(dialog_button("pr-ok", "Сохранить", DialogButtonKind::Accent).on_click([&app](ClickEvent&) {
        submit_prompt(app, false);
    }));
    if (!p->old_nick.empty())
        buttons.child(dialog_button("pr-clear", "Сбросить", DialogButtonKind::Neutral).on_click([&app](ClickEvent&) {
            submit_prompt(app, true);
        }));
    buttons.child(dialog_button("pr-cancel", "Отмена", DialogButtonKind::Neutral).on_click([&app](ClickEvent&) {
        close_prompt(app);
    }));

    const std::string note = "Это имя видишь только ты — на всех своих устройствах. Для остальных он остаётся «" +
                             p->label + "». Пусто — исходное имя.";
    Element body = div()
                       .col()
                       .gap(10)
                       .min_w(320)
                       .child(div().col().gap(6).child(mono_caps_text("Имя друга", 11, 1.1f, dim)).child(prompt_input_box(in)))
                       .child(div().margin(-2, 0, 2, 0).child(prompt_note(note, false)))
                       .child(std::move(buttons));
    return render_modal_frame({.id = "pr",
                               .serial = layer.id,
                               .width = 440,
                               .title = "Изменить имя",
                               .body = std::move(body),
                               .footer = std::nullopt,
                               .close = [&app] { close_modal(app, "pr"); }});
}

}  // namespace tamvex::ui
