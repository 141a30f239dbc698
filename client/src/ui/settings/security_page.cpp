// The security section: the account card with its protection score, the second factor, the
// website sessions, the file-scanning settings and the one open action form.
#include "app/app_view.h"
#include "app/security/commands.h"
#include "app/security/rules.h"
#include "theme/palette.h"
#include "ui/kit/cards.h"
#include "ui/kit/fields.h"
#include "ui/kit/settings_rows.h"
#include "ui/kit/widgets.h"
#include "ui/settings/settings_window.h"
#include "util/utf8.h"

#include "tfw/input.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace tamvex::ui {

using namespace tfw;

namespace {

using Kind = SecurityFormKind;
using Json = SecurityJson;

// Opacity of buttons while a request is under way. It changes only the look: the press handlers
// are set in the same way whether a button is dimmed or not.
constexpr float kDimmed = 0.45f;

// `value` is compared with the factor the account reports and is also what second_factor_request
// is given, so it must keep the account's spelling. `label` is only shown.
struct FactorChip {
    std::string_view value, label;
};
// The text "none" is tested again in form_texts to choose the wording for switching the factor
// off, so the two places have to change together.
constexpr std::array<FactorChip, 3> kFactors{
    {{"none", "Выключена"}, {"TID", "Telegram"}, {"DID", "Discord"}}};

// These are views, not strings: form_texts may return only literals, because a text put together
// on the spot would be gone before form_card reads it. An empty caption belongs to forms without a
// value field.
struct FormTexts {
    std::string_view title, description, caption;
};

// The kind picks the texts, and three cases look further: the two that wait for a confirmation use
// polling_ended, while the second factor and the scan upload read the request's own values. A kind
// that has_value_input accepts needs a caption here, or its field gets an empty heading.
FormTexts form_texts(const SecurityFormRequest& r, bool polling_ended) {
    switch (r.kind) {
        case Kind::ChangeLogin:
            return {"Смена логина",
                    "3–32 символа: латиница, цифры и _. Отображаемое имя меняется отдельно в профиле.",
                    "Новый логин"};
        case Kind::ChangePassword:
            return {"Новый пароль",
                    "12–128 символов: заглавная и строчная буквы, цифра и спецсимвол. Код из почты продолжит "
                    "работать.",
                    "Новый пароль"};
        case Kind::ChangeMail:
            return {"Привязать или изменить почту",
                    "На новый адрес придёт ссылка. Почта изменится только после подтверждения.",
                    "Новая почта"};
        // Once the polling has ended the text no longer promises an automatic check and asks only
        // for the link or code to be pasted.
        case Kind::ConfirmMail:
            return {
                "Подтверждение почты",
                polling_ended
                    ? "Вставь сюда ссылку или код из письма."
                    : "Открой ссылку в письме или вставь её сюда. Подтверждение проверяется автоматически.",
                "Ссылка или код из письма"};
        case Kind::LinkMessenger:
            return {"Привязка мессенджера",
                    "Создай команду и отправь её боту Tamvex в выбранном мессенджере.",
                    {}};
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
            // `first` names the factor that is wanted, not the current one. A request with "none"
            // warns about the weaker login; one with "TID" or "DID" gets the general text below.
            if (r.first == "none")
                return {"Выключить второй фактор",
                        "После подтверждения вход будет защищён только паролем или кодом из почты.",
                        {}};
            return {"Изменить второй фактор", "Подтверди изменение способа защиты входа.", {}};
        case Kind::EndSession:
            return {"Завершить сеанс",
                    "Этот браузер выйдет из аккаунта Tamvex. Приложение Vendrimoor не затронется.",
                    {}};
        case Kind::EndOtherSessions:
            return {"Завершить другие сеансы",
                    "Другие браузеры выйдут из аккаунта Tamvex. Приложение Vendrimoor не затронется.",
                    {}};
        case Kind::SetScanKey:
            return {
                "Ключ VirusTotal",
                "Ключ маскируется и отправляется только вашему серверу. Не добавляй его в сообщения и логи.",
                "API-ключ"};
        case Kind::RemoveScanKey:
            return {"Убрать ключ VirusTotal",
                    "После подтверждения проверка через VirusTotal будет недоступна.",
                    {}};
        case Kind::SetScanUpload:
            // `flag` is the setting the form will ask for, so true means uploads are about to be
            // allowed and calls for the long warning about sharing files.
            if (r.flag)
                return {"Разрешить отправку файлов в VirusTotal?",
                        "Неизвестные архивы и PDF будут загружаться внешнему сервису и станут доступны "
                        "антивирусным "
                        "компаниям. Не включай для личных документов.",
                        {}};
            return {"Отключить загрузку в VirusTotal",
                    "Неизвестные файлы больше не будут отправляться внешнему сервису.",
                    {}};
    }
    // Reached only by a kind without a case above, which would give a form with blank texts. The
    // switch has no default on purpose of coverage: compilers that check switches over enums can
    // then report a kind that was added but not handled.
    return {};
}

// The text is copied into the row, so callers may pass a string they have just joined, as the mail
// line does. With an empty id the element's id is left untouched.
Element hint(std::string_view text, std::string_view id = {}) {
    Element e = rows::settings_row(rows::Hint{std::string(text)});
    if (!id.empty()) e.id(id);
    return e;
}

// The frame reads the focus at the time of drawing, so it follows the input only when the page is
// drawn again.
Element field(TextInput& in, std::string_view id) {
    return input_box(in.has_focus()).child(input(in).id(id).flex1().min_w(0));
}

// A button that opens the form of `request`.
rows::Button opener(AppView& app, std::string_view id, std::string label, SecurityFormRequest request) {
    // The request is captured by value because callers pass a temporary written in braces, which
    // no longer exists when the button is pressed.
    return {
        .id = id, .label = std::move(label), .press = [&app, request] { open_security_form(app, request); }};
}

// One card serves all kinds of form. The kind decides the texts, which of the three fields appear
// and which main button is drawn, always in the same order: title, description, fields, buttons.
// The caller must have checked that s.form is set, since the next line dereferences it.
Element form_card(AppView& app, const SecurityState& s) {
    const SecurityForm& f = *s.form;
    const SecurityFormRequest& r = f.request;
    const FormTexts t = form_texts(r, f.polling_ended);
    // shows_current_password takes a pointer, with null standing for an account that is not
    // loaded. security_rows draws the form only after the account has arrived, so from there the
    // pointer is set.
    const Json* account = s.account ? &*s.account : nullptr;
    Element card = theme_card().id("security-form").gap(10);
    card.child(section_caption(t.title).id("security-form-title")).child(hint(t.description));
    if (has_value_input(r.kind))
        card.child(section_caption(t.caption)).child(field(*f.value, "security-value"));
    // The second field exists for a new password only. Both are separate inputs of the form, and
    // this code does not compare them; that is left to what happens after the submit button.
    if (r.kind == Kind::ChangePassword)
        card.child(section_caption("Повтори пароль")).child(field(*f.repeat, "security-repeat"));
    if (shows_current_password(r, account))
        card.child(section_caption("Текущий пароль")).child(field(*f.current_password, "security-current"));
    rows::Buttons buttons;
    // While a messenger link is awaited there is nothing to submit, because the confirmation is
    // found by polling. The button that copies the command takes the place of the submit button.
    if (r.kind == Kind::AwaitLink)
        buttons.buttons.push_back({.id = "security-copy-link",
                                   .label = "Скопировать команду /link",
                                   .press = [&app] { copy_security_link_command(app); }});
    else
        buttons.buttons.push_back({.id = "security-submit",
                                   .label = s.busy ? "Выполняется…" : "Подтвердить",
                                   .press = [&app] { submit_security_form(app); },
                                   .look = rows::ButtonLook::Primary,
                                   .fill = true,
                                   .opacity = s.busy || s.loading ? kDimmed : 1.f});
    // Closing dims only while an action runs, whereas submitting also dims during a reload of the
    // account. In a plain reload the form can thus still look closable.
    buttons.buttons.push_back({.id = "security-cancel",
                               .label = "Закрыть форму",
                               .press = [&app] { cancel_security_form(app); },
                               .opacity = s.busy ? kDimmed : 1.f});
    return card.child(rows::settings_row(std::move(buttons)));
}

// Needs s.account to be set. Members of the account are read one by one with a fallback for each,
// so an incomplete answer still gives a full card: without a login, for example, the line shows a
// dash after the @ sign.
Element account_card(AppView& app, const SecurityState& s) {
    const Palette& pal = palette();
    const Json* a = &*s.account;
    const std::string login = json_text(a, "login").value_or("—");
    const Json* changes = json_member(a, "loginChanges");
    // The type is tested before the value is read, as get would throw on a string. Only a whole
    // number from zero up is accepted: 2 shows as 2, while -1, 1.5, "2" or a missing member all
    // show as 0.
    const std::int64_t left = changes && changes->is_number_integer() && changes->get<std::int64_t>() >= 0
                                  ? changes->get<std::int64_t>()
                                  : 0;
    const auto mail = json_text(a, "mail");
    // A missing address is handled twice. Shown openly it becomes the words for "not linked";
    // hidden, it goes to mask_email as an empty string, and the result of that call is what
    // appears.
    const std::string shown = s.mail_shown ? mail.value_or("Не привязана") : mask_email(mail.value_or(""));
    Element mail_row =
        div().row().items_center().gap(8).child(hint("Почта: " + shown, "security-mail-line").min_w(0));
    // Without an address there is nothing to reveal, so the button that switches between the
    // masked and the open form is left out.
    if (key_truthy(a, "mail"))
        mail_row.child(rows::settings_row(rows::Button{.id = "security-mail-eye",
                                                       .label = s.mail_shown ? "Скрыть" : "Показать",
                                                       .press = [&app] { toggle_security_mail(app); }}));
    // The "/4" is fixed text, so it has to match the highest score protection_score can give. The
    // password button opens the same form in both cases; only its label depends on has_password.
    Element card =
        theme_card()
            .id("security-account")
            .gap(8)
            .child(section_caption("Защита аккаунта: " + std::to_string(protection_score(a)) + "/4")
                       .id("security-score"))
            .child(text("Логин: @" + login + " · осталось смен: " + std::to_string(left))
                       .id("security-login-line")
                       .color(pal.fg))
            .child(std::move(mail_row))
            .child(rows::settings_row(rows::Buttons{
                .buttons = {opener(app, "security-login", "Изменить логин", {Kind::ChangeLogin}),
                            opener(app, "security-mail", "Изменить почту", {Kind::ChangeMail}),
                            opener(app, "security-password",
                                   key_truthy(a, "has_password") ? "Изменить пароль" : "Задать пароль",
                                   {Kind::ChangePassword})},
                .wrap = true}));
    const std::string earlier = previous_logins(a);
    if (!earlier.empty()) card.child(hint("Предыдущие логины: " + earlier, "security-prev"));
    return card;
}

// Picking a chip does not change the factor, it opens a form to confirm the change. The selected
// chip keeps following the account's own value, so it moves only when the account data says so.
Element factor_card(AppView& app, const SecurityState& s) {
    const Json* a = &*s.account;
    const std::string tfa = account_tfa(a);
    rows::Chips chips;
    // second_factor_request is called here, while the account is at hand, and the handler keeps
    // the finished request. It holds no pointer into the account, which a reload may replace
    // before the press.
    for (std::size_t i = 0; i < kFactors.size(); ++i)
        chips.chips.push_back({.id = indexed_id("security-tfa", i),
                               .label = std::string(kFactors[i].label),
                               .selected = tfa == kFactors[i].value,
                               .pick = [&app, request = second_factor_request(kFactors[i].value, a)] {
                                   open_security_form(app, request);
                               }});
    return theme_card()
        .gap(8)
        .child(section_caption("Двухфакторная аутентификация"))
        .child(rows::settings_row(std::move(chips)));
}

// The list comes from the account as raw JSON. A missing member, a value that is not an array and
// an empty array all lead to the same hint, and the loop runs only over a real array.
Element sessions_card(AppView& app, const SecurityState& s) {
    const Palette& pal = palette();
    const Json* list = json_member(&*s.account, "sessions");
    Element card = theme_card().id("security-sessions").gap(10).child(section_caption("Сеансы на сайте"));
    if (!list || !list->is_array() || list->empty()) card.child(hint("Открытых сеансов в браузерах нет"));
    if (list && list->is_array())
        for (std::size_t i = 0; i < list->size(); ++i) {
            const Json* session = &(*list)[i];
            const std::string ua = json_text(session, "ua").value_or("Браузер");
            // Only a real boolean true marks the current session. A member holding 1 or "true"
            // counts as not current, and testing the type first keeps get<bool> from throwing on
            // it.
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
            // A session gets its button only when it is not the current one and has an id that is
            // not empty, because the request has to name what to end. The handler copies the id
            // and does not point into the list.
            const auto id = session_id_text(session);
            // The click is the box named after the session, not the button named by its place: a
            // press released after the end of a session above took its row away opens no form.
            if (!is_current && id && !id->empty())
                row.child(div(arena_text("security-end-of-" + *id))
                              .fixed()
                              .on_click([&app, request = SecurityFormRequest{Kind::EndSession, *id}](
                                            ClickEvent&) { open_security_form(app, request); })
                              .child(rows::settings_row(rows::Button{.id = indexed_id("security-end", i),
                                                                     .label = "Завершить"})
                                         .focusable()));
            card.child(std::move(row));
        }
    // The button for ending the other sessions stands below the list whatever the list holds, even
    // when it is empty.
    return card
        .child(rows::settings_row(
            rows::Buttons{.buttons = {opener(app, "security-end-all", "Завершить другие сеансы",
                                             {Kind::EndOtherSessions})}}))
        .child(
            hint("Vendrimoor использует отдельный ключ устройства и в этом списке не показывается. Выход из "
                 "приложения — во вкладке «Профиль»."));
}

// The status line is drawn for everyone, and the buttons follow only for those allowed to
// configure. `vt` has three uses here: the wording of the line, the button that removes the key
// and the choice about uploads.
Element scan_card(AppView& app, const Json& config) {
    const Palette& pal = palette();
    const bool vt = key_truthy(&config, "vt");
    Element card =
        theme_card()
            .id("security-scan")
            .gap(8)
            .child(section_caption("Проверка файлов на вирусы"))
            .child(hint(
                "Вложения проверяются вашим сервером перед отправкой. Заражённый файл удаляется, сообщение "
                "не отправляется."))
            .child(text(std::string("Microsoft Defender: ") +
                        (key_truthy(&config, "defender") ? "работает" : "недоступен") +
                        " · VirusTotal: " + (vt ? "подключён" : "не подключён"))
                       .id("security-scan-status")
                       .color(pal.fg_secondary));
    // Permission must be a real boolean true. If the member is missing, false or of another type,
    // such as 1, the card ends with the status line.
    const Json* can = json_member(&config, "can_configure");
    if (!can || !can->is_boolean() || !can->get<bool>()) return card;
    rows::Buttons buttons{.wrap = true};
    // With "env" as the key's source the page offers neither setting nor removing it, though the
    // upload choice below can still appear. A missing source is read as an empty text and so
    // counts as not "env".
    if (json_text(&config, "vt_src").value_or("") != "env") {
        buttons.buttons.push_back(
            opener(app, "security-vt-key", "Задать ключ VirusTotal", {Kind::SetScanKey}));
        if (vt)
            buttons.buttons.push_back(
                opener(app, "security-vt-remove", "Убрать ключ", {Kind::RemoveScanKey}));
    }
    if (vt) {
        // The request asks for the opposite of the present state. If uploads are on, `upload` is
        // true, the flag is false and the form asks to switch them off; if they are off, the flag
        // is true and the form asks for permission.
        const bool upload = key_truthy(&config, "vt_upload");
        buttons.buttons.push_back(
            opener(app, "security-vt-upload",
                   upload ? "Отключить отправку неизвестных файлов" : "Настроить отправку неизвестных файлов",
                   {Kind::SetScanUpload, {}, {}, !upload}));
    }
    return card.child(rows::settings_row(std::move(buttons)));
}

// Builds the page in stages and returns early when the next stage has no data: first the title,
// then message and refresh button, then the form and the cards. The order of the pushes is the
// order on the page.
std::vector<rows::Row> security_rows(AppView& app, SettingsState& settings) {
    std::vector<rows::Row> r;
    r.push_back(rows::Custom{
        text("Безопасность").text_size(26).id("security-title").weight(600).color(palette().fg)});
    if (!settings.security) {
        r.push_back(rows::Custom{hint("Открой раздел ещё раз", "security-reopen")});
        return r;
    }
    const SecurityState& s = *settings.security;
    // Message and refresh button come before the test for the account, so a message can be read
    // and loading tried again even when no account data is there.
    if (s.message) r.push_back(rows::Custom{theme_card().id("security-message").child(hint(*s.message))});
    r.push_back(rows::Buttons{.buttons = {{.id = "security-refresh",
                                           .label = s.loading ? "Обновляется…" : "Обновить",
                                           .press = [&app] { load_account_security(app); },
                                           .opacity = s.loading || s.busy ? kDimmed : 1.f}}});
    // Guards the cards below: account_card, factor_card and sessions_card dereference s.account
    // without a test of their own.
    if (!s.account) {
        r.push_back(rows::Custom{hint("Загружаю данные аккаунта…", "security-loading")});
        return r;
    }
    if (s.form) r.push_back(rows::Custom{form_card(app, s)});
    r.push_back(rows::Custom{account_card(app, s)});
    r.push_back(rows::Custom{factor_card(app, s)});
    r.push_back(rows::Custom{sessions_card(app, s)});
    // The scan settings are held apart from the account, so their card can be absent while the
    // others are already drawn.
    if (s.scan_config) r.push_back(rows::Custom{scan_card(app, *s.scan_config)});
    return r;
}

}  // namespace

Element render_settings_security(AppView& app, SettingsState& settings) {
    return rows::settings_page(security_rows(app, settings), {.gap = 14}).id("security-page");
}

}  // namespace tamvex::ui
