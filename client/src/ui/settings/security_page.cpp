// The security section: the account card with its protection score, the second factor, the
// website sessions, the file-scanning settings and the one open action form.
#include "app/app_view.h"
#include "app/security/commands.h"
#include "app/security/rules.h"
#include "theme/palette.h"
#include "ui/kit/cards.h"
#include "ui/kit/settings.h"
#include "ui/kit/widgets.h"
#include "ui/settings/settings_window.h"
#include "util/utf8.h"

#include "tfw/input.h"

#include <array>
#include <string>

namespace tamvex::ui {

using namespace tfw;

namespace {

using Kind = SecurityFormKind;
using Json = SecurityJson;

constexpr float kDimmed = 0.45f;

struct FactorChip {
    std::string_view value, label;
};
constexpr std::array<FactorChip, 3> kFactors{{{"none", "Выключена"}, {"TID", "Telegram"}, {"DID", "Discord"}}};

struct FormTexts {
    std::string_view title, description, caption;
};

FormTexts form_texts(const SecurityFormRequest& r, bool polling_ended) {
    switch (r.kind) {
        case Kind::ChangeLogin:
            return {"Смена логина",
                    "3–32 символа: латиница, цифры и _. Отображаемое имя меняется отдельно в профиле.", "Новый логин"};
        case Kind::ChangePassword:
            return {"Новый пароль",
                    "12–128 символов: заглавная и строчная буквы, цифра и спецсимвол. Код из почты продолжит "
                    "работать.",
                    "Новый пароль"};
        case Kind::ChangeMail:
            return {"Привязать или изменить почту",
                    "На новый адрес придёт ссылка. Почта изменится только после подтверждения.", "Новая почта"};
        case Kind::ConfirmMail:
            return {
                "Подтверждение почты",
                polling_ended
                    ? "Вставь сюда ссылку или код из письма."
                    : "Открой ссылку в письме или вставь её сюда. Подтверждение проверяется автоматически.",
                "Ссылка или код из письма"};
        case Kind::LinkMessenger:
            return {"Привязка мессенджера", "Создай команду и отправь её боту Tamvex в выбранном мессенджере.", {}};
        case Kind::AwaitLink:
            // The polling gives up after its last check; the form stays and says so.
            return {"Ожидание привязки",
                    polling_ended
                        ? "Подтверждение не пришло за 10 минут. Закрой форму и создай новую команду; код "
                          "не сохраняется на диск."
                        : "Отправь команду боту Tamvex. Проверяю подтверждение до 10 минут; код не "
                          "сохраняется на диск.",
                    {}};
        case Kind::ChangeSecondFactor:
            if (r.first == "none")
                return {"Выключить второй фактор",
                        "После подтверждения вход будет защищён только паролем или кодом из почты.", {}};
            return {"Изменить второй фактор", "Подтверди изменение способа защиты входа.", {}};
        case Kind::EndSession:
            return {"Завершить сеанс", "Этот браузер выйдет из аккаунта Tamvex. Приложение Vendrimoor не затронется.",
                    {}};
        case Kind::EndOtherSessions:
            return {"Завершить другие сеансы",
                    "Другие браузеры выйдут из аккаунта Tamvex. Приложение Vendrimoor не затронется.", {}};
        case Kind::SetScanKey:
            return {"Ключ VirusTotal",
                    "Ключ маскируется и отправляется только вашему серверу. Не добавляй его в сообщения и логи.",
                    "API-ключ"};
        case Kind::RemoveScanKey:
            return {"Убрать ключ VirusTotal", "После подтверждения проверка через VirusTotal будет недоступна.", {}};
        case Kind::SetScanUpload:
            if (r.flag)
                return {"Разрешить отправку файлов в VirusTotal?",
                        "Неизвестные архивы и PDF будут загружаться внешнему сервису и станут доступны антивирусным "
                        "компаниям. Не включай для личных документов.",
                        {}};
            return {"Отключить загрузку в VirusTotal", "Неизвестные файлы больше не будут отправляться внешнему сервису.",
                    {}};
    }
    return {};
}

Element hint(std::string_view text, std::string_view id = {}) {
    Element e = settings_hint(text, false);
    if (!id.empty()) e.id(id);
    return e;
}

Element field(TextInput& in, std::string_view id) {
    return input_box(in.has_focus()).child(input(in).id(id).flex1().min_w(0));
}

// An opener: its click opens the form of `request`.
Element opener(AppView& app, Element button, SecurityFormRequest request) {
    return button.on_click([&app, request](ClickEvent&) { open_security_form(app, request); });
}

Element form_card(AppView& app, const SecurityState& s) {
    const SecurityForm& f = *s.form;
    const SecurityFormRequest& r = f.request;
    const FormTexts t = form_texts(r, f.polling_ended);
    const Json* account = s.account ? &*s.account : nullptr;
    Element card = theme_card().id("security-form").gap(10);
    card.child(section_caption(t.title).id("security-form-title")).child(hint(t.description));
    if (has_value_input(r.kind))
        card.child(section_caption(t.caption)).child(field(*f.value, "security-value"));
    if (r.kind == Kind::ChangePassword)
        card.child(section_caption("Повтори пароль")).child(field(*f.repeat, "security-repeat"));
    if (shows_current_password(r, account))
        card.child(section_caption("Текущий пароль")).child(field(*f.current_password, "security-current"));
    Element buttons = div().row().items_center().gap(8);
    if (r.kind == Kind::AwaitLink) {
        buttons.child(settings_button("security-copy-link", "Скопировать команду /link").on_click([&app](ClickEvent&) {
            copy_security_link_command(app);
        }));
    } else {
        buttons.child(settings_chip("security-submit", s.busy ? "Выполняется…" : "Подтвердить", true)
                          .opacity(s.busy || s.loading ? kDimmed : 1.f)
                          .on_click([&app](ClickEvent&) { submit_security_form(app); }));
    }
    buttons.child(settings_button("security-cancel", "Закрыть форму")
                      .opacity(s.busy ? kDimmed : 1.f)
                      .on_click([&app](ClickEvent&) { cancel_security_form(app); }));
    return card.child(std::move(buttons));
}

Element account_card(AppView& app, const SecurityState& s) {
    const Palette& pal = palette();
    const Json* a = &*s.account;
    const std::string login = json_text(a, "login").value_or("—");
    const Json* changes = json_member(a, "loginChanges");
    const std::int64_t left = changes && changes->is_number_integer() && changes->get<std::int64_t>() >= 0
                                  ? changes->get<std::int64_t>()
                                  : 0;
    const auto mail = json_text(a, "mail");
    const std::string shown = s.mail_shown ? mail.value_or("Не привязана") : mask_email(mail.value_or(""));
    Element mail_row =
        div().row().items_center().gap(8).child(hint("Почта: " + shown, "security-mail-line").min_w(0));
    if (key_truthy(a, "mail"))
        mail_row.child(settings_button("security-mail-eye", s.mail_shown ? "Скрыть" : "Показать")
                           .on_click([&app](ClickEvent&) { toggle_security_mail(app); }));
    Element card =
        theme_card()
            .id("security-account")
            .gap(8)
            .child(section_caption("Защита аккаунта: " + std::to_string(protection_score(a)) + "/4").id("security-score"))
            .child(text("Логин: @" + login + " · осталось смен: " + std::to_string(left))
                       .id("security-login-line")
                       .color(pal.fg))
            .child(std::move(mail_row))
            .child(div()
                       .row()
                       .wrap()
                       .gap(8)
                       .child(opener(app, settings_button("security-login", "Изменить логин"), {Kind::ChangeLogin}))
                       .child(opener(app, settings_button("security-mail", "Изменить почту"), {Kind::ChangeMail}))
                       .child(opener(app,
                                     settings_button("security-password", key_truthy(a, "has_password")
                                                                              ? "Изменить пароль"
                                                                              : "Задать пароль"),
                                     {Kind::ChangePassword})));
    const std::string earlier = previous_logins(a);
    if (!earlier.empty()) card.child(hint("Предыдущие логины: " + earlier, "security-prev"));
    return card;
}

Element factor_card(AppView& app, const SecurityState& s) {
    const Json* a = &*s.account;
    const std::string tfa = account_tfa(a);
    Element chips = div().row().gap(6);
    for (std::size_t i = 0; i < kFactors.size(); ++i)
        chips.child(opener(app, settings_chip_indexed("security-tfa", i, kFactors[i].label, tfa == kFactors[i].value),
                           second_factor_request(kFactors[i].value, a)));
    return theme_card().gap(8).child(section_caption("Двухфакторная аутентификация")).child(std::move(chips));
}

Element sessions_card(AppView& app, const SecurityState& s) {
    const Palette& pal = palette();
    const Json* list = json_member(&*s.account, "sessions");
    Element card = theme_card().id("security-sessions").gap(10).child(section_caption("Сеансы на сайте"));
    if (!list || !list->is_array() || list->empty()) card.child(hint("Открытых сеансов в браузерах нет"));
    if (list && list->is_array())
        for (std::size_t i = 0; i < list->size(); ++i) {
            const Json* session = &(*list)[i];
            const std::string ua = json_text(session, "ua").value_or("Браузер");
            const Json* current = json_member(session, "current");
            const bool is_current = current && current->is_boolean() && current->get<bool>();
            Element row =
                div(indexed_id("security-session", i))
                    .row()
                    .items_center()
                    .gap(8)
                    .child(div()
                               .col()
                               .flex1()
                               .basis(pct(0))
                               .min_w(0)
                               .gap(3)
                               .child(text(session_browser_name(ua) + " · " + session_os_name(ua) +
                                           (is_current ? " · текущий" : ""))
                                          .color(pal.fg_secondary))
                               .child(hint("Вход: " + format_session_time(json_member(session, "created"))))
                               .child(hint(ua.substr(0, utf8_offset_of(ua, 240)))));
            const auto id = session_id_text(session);
            if (!is_current && id && !id->empty())
                row.child(opener(app, settings_button_indexed("security-end", i, "Завершить"),
                                 {Kind::EndSession, *id}));
            card.child(std::move(row));
        }
    return card
        .child(div().row().child(opener(app, settings_button("security-end-all", "Завершить другие сеансы"),
                                        {Kind::EndOtherSessions})))
        .child(hint("Vendrimoor использует отдельный ключ устройства и в этом списке не показывается. Выход из "
                    "приложения — во вкладке «Профиль»."));
}

Element scan_card(AppView& app, const Json& config) {
    const Palette& pal = palette();
    const bool vt = key_truthy(&config, "vt");
    Element card =
        theme_card()
            .id("security-scan")
            .gap(8)
            .child(section_caption("Проверка файлов на вирусы"))
            .child(hint("Вложения проверяются вашим сервером перед отправкой. Заражённый файл удаляется, сообщение "
                        "не отправляется."))
            .child(text(std::string("Microsoft Defender: ") +
                        (key_truthy(&config, "defender") ? "работает" : "недоступен") +
                        " · VirusTotal: " + (vt ? "подключён" : "не подключён"))
                       .id("security-scan-status")
                       .color(pal.fg_secondary));
    const Json* can = json_member(&config, "can_configure");
    if (!can || !can->is_boolean() || !can->get<bool>()) return card;
    Element buttons = div().row().wrap().gap(8);
    if (json_text(&config, "vt_src").value_or("") != "env") {
        buttons.child(opener(app, settings_button("security-vt-key", "Задать ключ VirusTotal"), {Kind::SetScanKey}));
        if (vt) buttons.child(opener(app, settings_button("security-vt-remove", "Убрать ключ"), {Kind::RemoveScanKey}));
    }
    if (vt) {
        const bool upload = key_truthy(&config, "vt_upload");
        buttons.child(opener(app,
                             settings_button("security-vt-upload", upload ? "Отключить отправку неизвестных файлов"
                                                                          : "Настроить отправку неизвестных файлов"),
                             {Kind::SetScanUpload, {}, {}, !upload}));
    }
    return card.child(std::move(buttons));
}

}  // namespace

Element render_settings_security(AppView& app, SettingsState& settings) {
    const Palette& pal = palette();
    Element page =
        div("security-page")
            .col()
            .gap(14)
            .w(620)
            .max_w(pct(100))
            .child(text("Безопасность").text_size(26).id("security-title").weight(600).color(pal.fg));
    if (!settings.security) return page.child(hint("Открой раздел ещё раз", "security-reopen"));
    const SecurityState& s = *settings.security;
    if (s.message) page.child(theme_card().id("security-message").child(hint(*s.message)));
    page.child(div().row().child(settings_button("security-refresh", s.loading ? "Обновляется…" : "Обновить")
                                     .opacity(s.loading || s.busy ? kDimmed : 1.f)
                                     .on_click([&app](ClickEvent&) { load_account_security(app); })));
    if (!s.account) return page.child(hint("Загружаю данные аккаунта…", "security-loading"));
    if (s.form) page.child(form_card(app, s));
    page.child(account_card(app, s)).child(factor_card(app, s)).child(sessions_card(app, s));
    if (s.scan_config) page.child(scan_card(app, *s.scan_config));
    return page;
}

}  // namespace tamvex::ui
