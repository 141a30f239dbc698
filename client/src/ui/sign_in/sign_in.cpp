#include "ui/sign_in/sign_in.h"
#include "ui/kit/editor.h"

#include "app/app_view.h"
#include "app/environment.h"
#include "app/session/commands.h"
#include "app/session/state.h"
#include "theme/palette.h"
#include "ui/kit/button.h"
#include "ui/kit/widgets.h"

#include "tfw/build_context.h"
#include "tfw/state.h"
#include "tfw/window.h"

namespace tamvex::ui {

using namespace tfw;

namespace {

// While the browser is open: the code to compare and the buttons to reopen it or give up.
void add_waiting_parts(Element& card, AppView& app, const LoginState& login, const Palette& pal) {
    card.child(text("Подтверди вход в открывшемся браузере.").text_size(14).color(pal.fg_secondary))
        .when_some(
            login.code,
            [&](Element& e, const std::string& code) {
                e.child(
                    div()
                        .row()
                        .gap(10)
                        .items_center()
                        .child(mono_caps_text("Код", 10.5f, 1.47f, pal.fg_dim))
                        .child(
                            div("login-code")
                                .padding(4, 10)
                                .bg(pal.tint(0.035f))
                                .border(1, pal.border)
                                .child(text(code).text_size(18).font("Consolas").weight(700).color(pal.fg))));
            })
        // Where no browser opens the page, the address stays readable and selectable for another device.
        .when_some(login.approve_url,
                   [&](Element& e, const std::string& url) {
                       e.child(text(url).id("login-url").text_size(12).font("Consolas").color(pal.fg_dim));
                   })
        .child(div()
                   .row()
                   .gap(10)
                   .mt(6)
                   .when_some(login.approve_url,
                              [&](Element& e, const std::string& url) {
                                  e.child(kit::button({.id = "login-reopen",
                                                       .look = kit::Look::Outline,
                                                       .size = kit::Size::Large,
                                                       .face = kit::Face::Caps,
                                                       .label = "Открыть браузер ещё раз"})
                                              .on_click([&app, url](ClickEvent&) {
                                                  if (app.env().open_url) app.env().open_url(url);
                                              }));
                              })
                   .child(kit::button({.id = "login-cancel",
                                       .look = kit::Look::Outline,
                                       .size = kit::Size::Large,
                                       .face = kit::Face::Caps,
                                       .label = "Отмена"})
                              .on_click([&app](ClickEvent&) { cancel_device_login(app); })));
}

// The card's first control, which has the keys once the card changes.
std::string_view first_control(const LoginState& login) {
    if (!login.in_progress) return "login-go";
    return login.approve_url ? "login-reopen" : "login-cancel";
}

// Each new card takes the keys, or a keyboard user finds them nowhere once the button they pressed
// went. A ring Tab brought moves to the first control; without one the card itself has them, so
// Enter runs its main action and the first Tab still reaches its first button. A ring on the
// window's own buttons stays there.
void give_card_the_keys(Window& window, const LoginState& login) {
    const std::string_view first = first_control(login);
    // Marked once per card in the window's store, and kept live every frame the card is drawn:
    // a forgotten mark would take the keys back on every frame, undoing Tab.
    const std::uint64_t mark = hash_mix(hash_bytes("login-focus"), hash_bytes(first));
    const bool fresh = !window.state().has_anim(mark);
    const BuildContext* build = current_build();
    (void)window.state().anim_start(mark, 0, build ? build->frame : 0);
    if (!fresh) return;
    const bool ringed = window.focus_ring_shown();
    if (const Node* had = window.find_key(window.focused_key());
        ringed && had && had->control != WindowControl::None)
        return;
    window.focus_element(ringed ? first : std::string_view("login-card"));
}

// Enter that no ringed button took: what the card is there for.
void run_main_action(AppView& app, const LoginState& login) {
    if (!login.in_progress)
        begin_device_login(app);
    else if (login.approve_url && app.env().open_url)
        app.env().open_url(*login.approve_url);
}

}  // namespace

Element render_sign_in(AppView& app, Window& window) {
    const Palette& pal = palette();
    const LoginState& login = app.session.login_state;
    give_card_the_keys(window, login);
    Element card = panel_card("login-card", accent_strip().w(84).h(2));
    card.col()
        .w(440)
        .padding(32)
        .gap(14)
        .child(section_header("Вход"))
        .child(text("Tamvex Vendrimoor").text_size(24).weight(700).color(pal.fg))
        .child(text("Это нативный клиент Tamvex Vendrimoor, пока в альфе. Вход — через браузер, как в "
                    "веб-клиенте.")
                   .text_size(14)
                   .color(pal.fg_dim))
        .when(!login.in_progress,
              [&](Element& e) {
                  e.child(kit::button({.id = "login-go",
                                       .look = kit::Look::Accent,
                                       .size = kit::Size::XLarge,
                                       .face = kit::Face::Caps,
                                       .label = "Войти через браузер"})
                              .mt(8)
                              .self_align(Align::Start)
                              .on_click([&app](ClickEvent&) { begin_device_login(app); }));
              })
        .when(login.in_progress, [&](Element& e) { add_waiting_parts(e, app, login, pal); })
        .when_some(login.error, [&](Element& e, const std::string& error) {
            e.child(text(error).id("login-error").text_size(13).color(pal.red));
        });
    card.on_key_down([&app](KeyEvent& e) {
        const bool enter = e.key == Qt::Key_Return || e.key == Qt::Key_Enter;
        if (!enter ||
            (e.mods & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
            return;
        e.stop_propagation();
        // A held Enter starts one login, not a second step of it.
        if (!e.repeat) run_main_action(app, app.session.login_state);
    });
    return div("login-body").row().flex1().h(pct(100)).center().bg(content_background()).child(card);
}

Element render_loading(AppView& app) {
    const Palette& pal = palette();
    const std::optional<std::string>& error = app.session.loading_error;
    // A load that stopped for good says only why: no retry comes, and the connection is not at fault.
    const bool stopped = error && app.session.loading_stopped;
    const std::string line = stopped ? *error
                             : error ? "Не удалось загрузить: " + *error + ". Повтор через 5 с…"
                                     : std::string("Загружаю серверы и переписки…");
    return div("loading-body")
        .col()
        .flex1()
        .h(pct(100))
        .center()
        .gap(12)
        .bg(content_background())
        .child(section_header(error && !stopped ? "Нет связи" : "Загрузка"))
        .child(text("Tamvex Vendrimoor").text_size(20.8f).weight(700).color(pal.fg))
        .child(text(line).id("loading-line").text_size(14).color(pal.fg_dim))
        .when(error.has_value(), [&](Element& e) {
            e.child(kit::button({.id = "load-logout",
                                 .look = kit::Look::Outline,
                                 .size = kit::Size::Large,
                                 .face = kit::Face::Caps,
                                 .label = "Выйти из аккаунта"})
                        .mt(6)
                        .on_click([&app](ClickEvent&) { log_out(app); }));
        });
}

}  // namespace tamvex::ui
