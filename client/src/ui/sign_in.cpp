/*
 * Builds the sign-in card, the loading screen, the title bar and the toast from the current
 * session and status state. The functions keep nothing between calls: they read the state, and
 * their click handlers call back into AppView or clear status fields, so a change shows when they
 * are called again. Signing in starts with begin_device_login; while in_progress holds, the card
 * swaps its start button for the code, a way to reopen the browser, and cancel. A failed load adds
 * a way to log out. The toast exists only while there is a status text.
 */
#include "app/app_view.h"
#include "theme/palette.h"
#include "ui/screens.h"
#include "ui/widgets.h"

namespace tamvex::ui {

using namespace tfw;

Element render_sign_in(AppView& app) {
    const LoginState& login = app.session.login_state;
    Element card = panel_card("login-card", accent_strip().w(84).h(2));
    card.col()
        .w(440)
        .padding(32)
        .gap(14)
        .child(section_header("Вход"))
        .child(text("Tamvex Vendrimoor").text_size(24).weight(700).color(hsla_from_rgb(theme_fg_rgb())))
        .child(text("Это нативный клиент Tamvex Vendrimoor, пока в альфе. Вход — через браузер, как в "
                    "веб-клиенте.")
                   .text_size(14)
                   .color(hsla_from_rgb(theme_fg_dim_rgb())));
    // in_progress alone picks the shape of the card. The code and the address are optional and
    // tested separately, so the waiting card also works before either has arrived; cancel is there
    // from the start.
    if (!login.in_progress) {
        card.child(primary_button("login-go", "Войти через браузер")
                       .mt(8)
                       .self_align(Align::Start)
                       .on_click([&app](ClickEvent&) { app.begin_device_login(); }));
    } else {
        card.child(text("Подтверди вход в открывшемся браузере.")
                       .text_size(14)
                       .color(hsla_from_rgb(theme_fg_secondary_rgb())));
        if (login.code) {
            card.child(div()
                           .row()
                           .gap(10)
                           .items_center()
                           .child(mono_caps_text("Код", 10.5f, 1.47f, hsla_from_rgb(theme_fg_dim_rgb())))
                           .child(div("login-code")
                                      .padding(4, 10)
                                      .bg(theme_tint(0.035f))
                                      .border(1, theme_border())
                                      .child(text(*login.code)
                                                 .font("Consolas")
                                                 .text_size(18)
                                                 .weight(700)
                                                 .color(hsla_from_rgb(theme_fg_rgb())))));
        }
        Element buttons = div().row().gap(10).mt(6);
        if (login.approve_url) {
            buttons.child(secondary_button("login-reopen", "Открыть браузер ещё раз")
                              .on_click([&app, url = *login.approve_url](ClickEvent&) {
                                  if (app.env().open_url) app.env().open_url(url);
                              }));
        }
        buttons.child(secondary_button("login-cancel", "Отмена").on_click([&app](ClickEvent&) {
            app.cancel_device_login();
        }));
        card.child(buttons);
    }
    // Independent of in_progress, so the reason for a failed login can stand under the start
    // button when the card is back in its first shape.
    if (login.error)
        card.child(text(*login.error).id("login-error").text_size(13).color(hsla_from_rgb(0xEF4444)));
    return div("login-body").row().flex1().h(pct(100)).center().bg(content_background()).child(card);
}

Element render_loading(AppView& app) {
    const bool failed = app.session.loading_error.has_value();
    // With the error "timeout" the line reads "Не удалось загрузить: timeout. Повтор через 5 с…".
    // The five seconds are only text: no timer is started here, so the wording must be kept in
    // step with the code that retries.
    std::string line = failed ? "Не удалось загрузить: " + *app.session.loading_error + ". Повтор через 5 с…"
                              : std::string("Загружаю серверы и переписки…");
    Element body = div("loading-body");
    body.col()
        .flex1()
        .h(pct(100))
        .center()
        .gap(12)
        .bg(content_background())
        .child(section_header(failed ? "Нет связи" : "Загрузка"))
        .child(text("Tamvex Vendrimoor").text_size(20.8f).weight(700).color(hsla_from_rgb(theme_fg_rgb())))
        .child(text(line).id("loading-line").text_size(14).color(hsla_from_rgb(theme_fg_dim_rgb())));
    // Logging out is offered only after a failure, so a user whose account cannot load is not
    // stuck on this screen.
    if (failed)
        body.child(secondary_button("load-logout", "Выйти из аккаунта").mt(6).on_click([&app](ClickEvent&) {
            app.log_out();
        }));
    return body;
}

// Needs no AppView: the drag area and the three buttons are marked with a WindowControl instead of
// having click handlers. The drag area grows to fill what the fixed buttons leave, and its
// min_w(0) lets it shrink in a narrow window.
Element render_title_bar() {
    return div("title-bar")
        .row()
        .fixed()
        .h(36)
        .w(pct(100))
        .bg(hsla_from_rgb(theme_bg_deep_rgb()))
        .border_w(0, 0, 1, 0)
        .border_color(theme_border_subtle())
        .child(
            div("tb-drag")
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
                           .child(mono_caps_text("Tamvex", 11, 1.76f, hsla_from_rgb(theme_fg_dim_rgb())))
                           .child(mono_caps_text("Vendrimoor", 11, 1.76f, hsla_from_rgb(theme_accent_rgb()))))
                .child(div().ml(4).child(tag_pill("alpha"))))
        .child(title_bar_button("tb-min", "minimize", 13, WindowControl::Minimize, false))
        .child(title_bar_button("tb-max", "maximize", 11, WindowControl::Maximize, false))
        .child(title_bar_button("tb-close", "close", 13, WindowControl::Close, true));
}

// Without a status text the result is nullopt, so the caller has no element to place.
std::optional<Element> render_toast(AppView& app) {
    if (!app.status.status_text) return std::nullopt;
    const std::uint32_t accent = theme_accent_rgb();
    Element card = panel_card("toast", accent_strip().bottom(-1).w(3));
    card.row()
        .items_center()
        .gap(10)
        .min_w(0)
        .max_w(560)
        .margin(0, 16, 0, 16)
        .padding(9, 14, 9, 16)
        .child(text(*app.status.status_text).text_size(13).min_w(0).color(hsla_from_rgb(theme_fg_secondary_rgb())));
    // Only a toast with a target channel gets the pointer cursor, the hover border and a click
    // handler; a plain message stays inert.
    if (auto channel = app.status.status_target) {
        card.cursor_pointer()
            .hover(StyleRef().border_color(hsla_from_rgb_alpha(accent, 0.6f)))
            .on_click([&app, channel = *channel](ClickEvent&) {
                // The text and the target are cleared before the channel opens, so the toast is
                // gone at the next draw. The channel was copied into the handler, so resetting
                // status_target does not affect the value passed on.
                app.status.status_text.reset();
                app.status.status_target.reset();
                app.open_channel(channel);
            });
    }
    // Each new text slides in from the right once: the serial keys the animation.
    card.animate(idf("toast-", app.status.status_serial), Animation{220, ease_out_cubic},
                 [](Element& e, float t) { e.opacity(t).left((1 - t) * 14); });
    // The wrapper spans the full width and centres the card, which leaves the card's own left
    // offset free for the slide. At t = 0.5 the card is half opaque and (1 - 0.5) * 14 = 7 to the
    // right; at t = 1 it rests in the centre.
    return div().absolute().bottom(96).left(0).right(0).row().justify_center().child(card);
}

}  // namespace tamvex::ui
