// The security section in the real main window against the local test server: the record and its
// cards, each action form filled by key events and sent, the secrets masked and cleared at once,
// the confirmation polling on the virtual clock, and late replies of a left section, a closed
// window or a cancelled form that change nothing.
#include "client/ui/settings_fixture.h"

#include "app/layers/menus.h"
#include "app/security/commands.h"
#include "app/security/rules.h"
#include "app/security/state.h"
#include "app/session/state.h"
#include "app/settings/commands.h"
#include "app/status/state.h"

#include "tfw/input.h"

#include <QKeyEvent>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tamvex::testing {
namespace {

constexpr const char* kPassword = "Demo-password-1";

class SecurityPageTest : public SettingsFixture {
  protected:
    void SetUp() override {
        SettingsFixture::SetUp();
        open_signed_in();
        set_clipboard_writer([this](std::string_view t) {
            clipboard = std::string(t);
            return true;
        });
    }
    void TearDown() override {
        set_clipboard_writer({});
        SettingsFixture::TearDown();
    }

    // The section opened by its navigation row, its record loaded.
    void open_security() {
        open_section("set-nav-security");
        ASSERT_TRUE(wait([&] { return sec() && sec()->account && !sec()->loading; }));
    }
    SecurityState* sec() { return security_state(*view); }
    SecurityForm& form() { return *sec()->form; }
    // Spaced capitals are drawn one cell per letter, the spaces between words as gaps.
    static std::string squeezed(std::string s) {
        std::erase(s, ' ');
        return s;
    }
    // One key press that types `utf8` (a character the key tables do not know, such as an emoji).
    static void type_char(tfw::TextInput& in, const std::string& utf8) {
        const QString t = QString::fromStdString(utf8);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, t);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, t);
        QCoreApplication::sendEvent(in.widget(), &press);
        QCoreApplication::sendEvent(in.widget(), &release);
    }
    std::string message() { return shown("security-message") ? text("security-message") : ""; }
    vdrm_test::SecurityRecord record() {
        vdrm_test::SecurityRecord r;
        server.with_model([&](vdrm_test::Model& m) { r = m.security_of("100000000000000001"); });
        return r;
    }

    std::string clipboard;
};

TEST_F(SecurityPageTest, PageDrawsTheRecordItsScoreSessionsAndScanner) {
    open_security();
    EXPECT_FALSE(shown("set-placeholder"));
    EXPECT_EQ(drawn("security-score"), squeezed("ЗАЩИТА АККАУНТА: 2/4"));
    EXPECT_EQ(text("security-login-line"), "Логин: @demo · осталось смен: 2");
    EXPECT_EQ(text("security-mail-line"), "Почта: d•••@tamvex.example");
    click_on_page("security-mail-eye");
    EXPECT_EQ(text("security-mail-line"), "Почта: demo@tamvex.example");
    EXPECT_EQ(text("security-mail-eye"), "Скрыть");
    EXPECT_EQ(text("security-prev"), "Предыдущие логины: @olddemo");
    EXPECT_EQ(text("security-password"), "Изменить пароль");
    EXPECT_TRUE(element_texts("security-tfa-0").find("Выключена") != std::string::npos);

    // The current session has no end button; the numeric id 42 has one at its own index.
    const std::string sessions = element_texts("security-sessions");
    EXPECT_NE(sessions.find("Chrome · Windows · текущий"), std::string::npos) << sessions;
    EXPECT_NE(sessions.find("Firefox · Linux"), std::string::npos);
    EXPECT_NE(sessions.find("Safari · iOS"), std::string::npos);
    EXPECT_FALSE(shown("security-end-0"));
    EXPECT_TRUE(shown("security-end-1"));
    EXPECT_TRUE(shown("security-end-2"));

    EXPECT_EQ(text("security-scan-status"), "Microsoft Defender: работает · VirusTotal: не подключён");
    EXPECT_TRUE(shown("security-vt-key"));
    EXPECT_FALSE(shown("security-vt-remove"));
    EXPECT_FALSE(shown("security-vt-upload"));

    // Its own entry again keeps the record as it is: nothing is asked again, the address stays shown.
    const std::uint64_t first = sec()->generation;
    const std::size_t loads = sent("/account/info").size();
    click("set-nav-security");
    settle();
    EXPECT_EQ(sent("/account/info").size(), loads);
    EXPECT_FALSE(sec()->loading);
    EXPECT_EQ(sec()->generation, first);
    EXPECT_EQ(text("security-mail-line"), "Почта: demo@tamvex.example");

    // Leaving the section forgets the record; coming back loads it again into a new state.
    click("set-nav-ui");
    EXPECT_EQ(security_state(*view), nullptr);
    click("set-nav-security");
    ASSERT_TRUE(wait([&] { return sec() && sec()->account; }));
    EXPECT_NE(sec()->generation, first);
    EXPECT_FALSE(sec()->mail_shown);
}

// A record of 20,000 sessions and 10,000 earlier logins: the page gets the first hundred sessions, the
// current one among them wherever the server put it, and the first fifty logins.
TEST_F(SecurityPageTest, AHugeRecordIsCutToWhatThePageShows) {
    server.with_model([](vdrm_test::Model& m) {
        Json sessions = Json::array(), logins = Json::array();
        const std::string ua = "Mozilla/5.0 (X11; Linux x86_64) Firefox/120.0 " + std::string(300, 'x');
        for (int i = 0; i < 20000; ++i)
            sessions.push_back(
                {{"id", std::to_string(i)}, {"ua", ua}, {"current", i == 15000}, {"created", 1}});
        for (int i = 0; i < 10000; ++i) logins.push_back("old" + std::to_string(i));
        m.security_of("100000000000000001").account["sessions"] = std::move(sessions);
        m.security_of("100000000000000001").account["prevLogins"] = std::move(logins);
    });
    open_security();
    const Json& account = *sec()->account;
    ASSERT_EQ(account["sessions"].size(), kMaxAccountSessions);
    EXPECT_EQ(account["sessions"][0]["id"], "0");
    EXPECT_EQ(account["sessions"].back()["id"], "15000");
    EXPECT_EQ(account["prevLogins"].size(), kMaxPreviousLogins);
    EXPECT_EQ(account["login"], "demo") << "the other keys stay";
    const std::string last = "security-session-" + std::to_string(kMaxAccountSessions - 1);
    EXPECT_TRUE(shown(last));
    EXPECT_FALSE(shown("security-session-" + std::to_string(kMaxAccountSessions)));
    EXPECT_NE(element_texts(last).find("текущий"), std::string::npos);
}

TEST_F(SecurityPageTest, LoginChangeIsTypedSentInTheBodyAndItsInputsEmptyAtOnce) {
    open_security();
    click_on_page("security-login");
    ASSERT_TRUE(sec()->form);
    EXPECT_EQ(drawn("security-form-title"), squeezed("СМЕНА ЛОГИНА"));
    EXPECT_TRUE(shown("security-value"));
    EXPECT_TRUE(shown("security-current"));
    EXPECT_FALSE(shown("security-repeat"));
    EXPECT_TRUE(form().current_password->masked());
    EXPECT_FALSE(form().value->masked());

    tt::type(*form().value, "  new_login ");
    tt::type(*form().current_password, kPassword);
    server.inject_fault("POST", std::string(kApi) + "/account/login", vdrm_test::Fault{.hold = "login", .times = 1});
    click_on_page("security-submit");
    // Sent: the inputs hold nothing any more, the form waits and refuses to close meanwhile.
    EXPECT_EQ(form().value->value(), "");
    EXPECT_EQ(form().current_password->value(), "");
    EXPECT_TRUE(sec()->busy);
    EXPECT_EQ(text("security-submit"), "Выполняется…");
    click_on_page("security-cancel");
    EXPECT_TRUE(sec()->form) << "a running request keeps its form";
    click_on_page("security-refresh");
    ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/account/login", 1, 5s));
    const std::size_t loads = sent("/account/info").size();

    server.release("login");
    ASSERT_TRUE(wait([&] { return !sec()->busy && !sec()->form && sec()->account && !sec()->loading &&
                                  sent("/account/info").size() > loads; }));
    settle();
    EXPECT_EQ(text("security-login-line"), "Логин: @new_login · осталось смен: 1");
    EXPECT_EQ(view->session.me.login, "new_login");
    const auto request = sent("/account/login").back();
    EXPECT_EQ(Json::parse(request.body), (Json{{"login", "new_login"}, {"password", kPassword}}));
    EXPECT_EQ(request.target.find(kPassword), std::string::npos);
}

// A form opens with its first field holding the keys: the first letters typed are not lost.
TEST_F(SecurityPageTest, AFormTakesTheKeysFromItsFirstLetter) {
    open_security();
    for (const char* opener : {"security-login", "security-password"}) {
        SCOPED_TRACE(opener);
        click_on_page(opener);
        ASSERT_TRUE(sec()->form);
        settle();
        tt::type_focused(*main->window, "abc");
        EXPECT_EQ(form().value->value(), "abc");
        EXPECT_EQ(form().current_password->value(), "");
        click_on_page("security-cancel");
    }
}

TEST_F(SecurityPageTest, FormsSayWhatFailedLocallyOrOnTheServer) {
    open_security();
    // A local check keeps the typed texts and sends nothing.
    click_on_page("security-password");
    EXPECT_TRUE(form().value->masked());
    EXPECT_TRUE(form().repeat->masked());
    tt::type(*form().value, "Strong-pass-123");
    tt::type(*form().repeat, "Strong-pass-124");
    tt::type(*form().current_password, kPassword);
    click_on_page("security-submit");
    EXPECT_EQ(message(), "Пароли не совпадают");
    EXPECT_EQ(form().repeat->value(), "Strong-pass-124");
    EXPECT_TRUE(sent("/account/password").empty());

    // The server's refusal: the form stays, emptied, with the server's words.
    form().repeat->set_value("");
    tt::type(*form().repeat, "Strong-pass-123");
    form().current_password->set_value("");
    tt::type(*form().current_password, "wrong");
    click_on_page("security-submit");
    ASSERT_TRUE(wait([&] { return !sec()->busy; }));
    EXPECT_NE(message().find("Неверный пароль"), std::string::npos) << message();
    ASSERT_TRUE(sec()->form);
    EXPECT_EQ(form().value->value(), "");
    EXPECT_EQ(record().password, kPassword);

    // Opening another form clears the message; with the right password the change goes through.
    click_on_page("security-cancel");
    EXPECT_EQ(message(), "");
    click_on_page("security-password");
    tt::type(*form().value, "Strong-pass-123");
    tt::type(*form().repeat, "Strong-pass-123");
    tt::type(*form().current_password, kPassword);
    click_on_page("security-submit");
    ASSERT_TRUE(wait([&] { return !sec()->busy && !sec()->form && !sec()->loading; }));
    EXPECT_EQ(record().password, "Strong-pass-123");
    EXPECT_EQ(Json::parse(sent("/account/password").back().body),
              (Json{{"old", kPassword}, {"new", "Strong-pass-123"}}));

    // A session ends by its row; its id goes into the path, nothing into a body.
    click_on_page("security-end-1");
    EXPECT_EQ(drawn("security-form-title"), squeezed("ЗАВЕРШИТЬ СЕАНС"));
    click_on_page("security-submit");
    ASSERT_TRUE(wait([&] { return !sec()->busy && !sec()->form && !sec()->loading; }));
    EXPECT_EQ(sent("/account/sessions/42").size(), 1u);
    EXPECT_EQ(record().account["sessions"].size(), 2u);

    // A scan key that is not 64 hex digits, then one that is: the reply replaces the configuration.
    click_on_page("security-vt-key");
    EXPECT_TRUE(form().value->masked());
    tt::type(*form().value, "abc");
    click_on_page("security-submit");
    EXPECT_EQ(message(), "Ключ VirusTotal — 64 шестнадцатеричных символа");
    form().value->set_value("");
    tt::type(*form().value, std::string(64, 'f'));
    click_on_page("security-submit");
    ASSERT_TRUE(wait([&] { return !sec()->busy && !sec()->form; }));
    settle();
    EXPECT_EQ(text("security-scan-status"), "Microsoft Defender: работает · VirusTotal: подключён");
    EXPECT_TRUE(shown("security-vt-upload"));
    server.with_model([](vdrm_test::Model& m) { EXPECT_EQ(m.scan_key, std::string(64, 'f')); });
}

// A quick press on the next session's "Завершить" while the list reloads after the end of the one
// above: the reload takes that row away before the release, and the button of the session after
// slides under the pointer. The release there opens no form for it.
TEST_F(SecurityPageTest, ASessionsEndPressedAsTheRowAboveGoesOpensNoFormOnItsRelease) {
    server.with_model([](vdrm_test::Model& m) {
        Json& list = m.security_of("100000000000000001").account["sessions"];
        list.push_back(Json{{"id", "s-4"}, {"current", false}, {"created", 1'700'000'000'000}});
        // One look for the other rows: the row that slides up stands where the pressed one stood.
        for (Json& session : list)
            if (!session.value("current", false))
                session["ua"] = "Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0";
    });
    open_security();
    ASSERT_TRUE(shown("security-end-3"));
    click_on_page("security-end-1");
    const std::string info = std::string(kApi) + "/account/info";
    server.inject_fault("GET", info, vdrm_test::Fault{.hold = "info", .times = 1});
    const std::size_t loads = server.requests_to(info).size();
    click_on_page("security-submit");
    ASSERT_TRUE(wait([&] { return !sec()->form && server.requests_to(info).size() > loads; }));
    into_view_on_page("security-end-3");
    tfw::Window& w = *main->window;
    EXPECT_TRUE(tfw::tab_stop(tt::find(w, "security-end-2"))) << "Tab reaches it";
    const QPointF at = tt::bounds(w, "security-end-2").center();
    tt::move_to(w, at);
    tt::press_at(w, at);
    server.release("info");
    ASSERT_TRUE(wait([&] { return !sec()->loading && !shown("security-end-3"); }));
    settle();
    ASSERT_TRUE(shown("security-end-2") && tt::bounds(w, "security-end-2").contains(at))
        << "the next session did not slide under the pointer";
    tt::release_at(w, at);
    settle();
    EXPECT_FALSE(sec()->form);
    EXPECT_FALSE(sec()->pending_form);
}

TEST_F(SecurityPageTest, CardsStandAtTheirGapsAndTheTitleHasTheLineOfItsSize) {
    open_security();
    click_on_page("security-login");
    const auto node = [&](std::string_view id) { return tt::find(*main->window, id); };
    // The space between each child and the next one of a column.
    const auto gaps = [&](std::string_view id) {
        std::vector<float> out;
        const tfw::Node* n = node(id);
        for (const tfw::Node* c = n ? n->first : nullptr; c && c->next; c = c->next)
            out.push_back(c->next->y - (c->y + c->h));
        return out;
    };
    const struct {
        const char* column;
        float gap;
        std::size_t children;
    } columns[] = {{"security-page", 14, 7},
                   {"security-form", 10, 7},
                   {"security-account", 8, 5},
                   {"security-sessions", 10, 6},
                   {"security-scan", 8, 4}};
    for (const auto& c : columns) {
        SCOPED_TRACE(c.column);
        const std::vector<float> g = gaps(c.column);
        EXPECT_EQ(g.size() + 1, c.children);
        for (float v : g) EXPECT_NEAR(v, c.gap, 0.01f);
    }
    const tfw::Node* title = node("security-title");
    const tfw::Node* line = node("security-mail-line");
    const tfw::Node* eye = node("security-mail-eye");
    ASSERT_TRUE(title && line && eye);
    // A 26 px title keeps 1.4 times its size, not the 21 px of the window's 15 px texts.
    EXPECT_NEAR(title->h, 26 * 1.4f, 0.01f);
    // The eye button stands right after the address, centred on it, the row's rest left free.
    const tfw::Node* row = line->parent;
    EXPECT_GT(row->x + row->w - (eye->x + eye->w), 100);
    EXPECT_NEAR(eye->x, line->x + line->w + 8, 0.01f);
    EXPECT_NEAR(eye->y + eye->h / 2, line->y + line->h / 2, 0.5f);
}

TEST_F(SecurityPageTest, PasswordInputsTakeAtMost128Utf16UnitsAndTheValue4096Characters) {
    open_security();
    click_on_page("security-password");
    tfw::TextInput& current = *form().current_password;
    tt::type(current, std::string(129, 'x'));
    EXPECT_EQ(current.value(), std::string(128, 'x'));
    current.set_value("");
    std::string emoji;
    for (int i = 0; i < 65; ++i) type_char(current, "\xF0\x9F\x98\x80");
    for (int i = 0; i < 64; ++i) emoji += "\xF0\x9F\x98\x80";
    EXPECT_EQ(current.value(), emoji) << "64 characters above U+FFFF fill it";

    tfw::TextInput& value = *form().value;
    value.set_value(std::string(4095, 'a'));
    tt::type(value, "bc");
    EXPECT_EQ(value.value(), std::string(4095, 'a') + "b");
}

TEST_F(SecurityPageTest, OtherSessionsEndAndTheScanUploadAndKeyAreSwitchedByTheirForms) {
    open_security();
    click_on_page("security-end-all");
    EXPECT_EQ(drawn("security-form-title"), squeezed("ЗАВЕРШИТЬ ДРУГИЕ СЕАНСЫ"));
    click_on_page("security-submit");
    ASSERT_TRUE(wait([&] { return !sec()->busy && !sec()->form && !sec()->loading; }));
    settle();
    EXPECT_EQ(sent("DELETE", "/account/sessions").size(), 1u);
    EXPECT_TRUE(shown("security-session-0"));
    EXPECT_FALSE(shown("security-session-1")) << "only this browser's session is left";
    EXPECT_NE(element_texts("security-sessions").find("текущий"), std::string::npos);

    // A key set elsewhere shows with the next load; the upload is allowed, then the key removed.
    server.with_model([](vdrm_test::Model& m) {
        m.scan_key = std::string(64, 'a');
        m.scan_config["vt"] = true;
    });
    click_on_page("security-refresh");
    ASSERT_TRUE(wait([&] { return !sec()->loading; }));
    EXPECT_EQ(text("security-vt-upload"), "Настроить отправку неизвестных файлов");
    click_on_page("security-vt-upload");
    EXPECT_EQ(drawn("security-form-title"), squeezed("РАЗРЕШИТЬ ОТПРАВКУ ФАЙЛОВ В VIRUSTOTAL?"));
    click_on_page("security-submit");
    ASSERT_TRUE(wait([&] { return !sec()->busy && !sec()->form; }));
    settle();
    EXPECT_EQ(Json::parse(sent("PUT", "/scan/config").back().body), (Json{{"vt_upload", true}}));
    EXPECT_EQ(text("security-vt-upload"), "Отключить отправку неизвестных файлов");

    const std::size_t loads = sent("/account/info").size();
    click_on_page("security-vt-remove");
    EXPECT_EQ(drawn("security-form-title"), squeezed("УБРАТЬ КЛЮЧ VIRUSTOTAL"));
    click_on_page("security-submit");
    ASSERT_TRUE(wait([&] { return !sec()->busy && !sec()->form; }));
    settle();
    EXPECT_EQ(Json::parse(sent("PUT", "/scan/config").back().body), (Json{{"key", ""}}));
    EXPECT_EQ(text("security-scan-status"), "Microsoft Defender: работает · VirusTotal: не подключён");
    EXPECT_FALSE(shown("security-vt-remove"));
    EXPECT_FALSE(shown("security-vt-upload"));
    EXPECT_EQ(sent("/account/info").size(), loads) << "the reply is the configuration; nothing reloads";
}

TEST_F(SecurityPageTest, MailChangeWaitsForTheLetterAndThePollingClosesTheFormWhenItIsConfirmed) {
    open_security();
    click_on_page("security-mail");
    tt::type(*form().value, " New@Mail.Example ");
    tt::type(*form().current_password, kPassword);
    click_on_page("security-submit");
    // The reply leaves the follow-up form for the next frame.
    ASSERT_TRUE(wait_framed(
        [&] { return sec()->form && sec()->form->request.kind == SecurityFormKind::ConfirmMail; }));
    EXPECT_EQ(Json::parse(sent("/account/mail").back().body), (Json{{"mail", "new@mail.example"}, {"password", kPassword}}));
    EXPECT_EQ(form().request.first, "mc-1");
    EXPECT_EQ(form().request.second, "new@mail.example");
    EXPECT_EQ(drawn("security-form-title"), squeezed("ПОДТВЕРЖДЕНИЕ ПОЧТЫ"));

    // The first check comes one interval after the form opened, never at once.
    clock.advance(3900ms);
    settle();
    EXPECT_TRUE(sent("/account/mail/mc-1").empty());
    clock.advance(100ms);
    ASSERT_TRUE(wait([&] { return !sent("/account/mail/mc-1").empty() && clock.expected_posts() == 0; }));
    EXPECT_TRUE(sec()->form) << "not confirmed yet";

    server.with_model([](vdrm_test::Model& m) { m.confirm_mail_change("mc-1"); });
    ASSERT_TRUE(wait([&] { return !sec()->form; }));
    settle();
    EXPECT_EQ(text("security-mail-line"), "Почта: n•••@mail.example");
    EXPECT_FALSE(sec()->poll.valid()) << "the polling ends with its form";
    const std::size_t checks = sent("/account/mail/mc-1").size();
    clock.advance(60s);
    settle();
    EXPECT_EQ(sent("/account/mail/mc-1").size(), checks);
}

TEST_F(SecurityPageTest, ALetterCodePastedByHandConfirmsTheMail) {
    open_security();
    click_on_page("security-mail");
    tt::type(*form().value, "hand@mail.example");
    tt::type(*form().current_password, kPassword);
    click_on_page("security-submit");
    ASSERT_TRUE(wait_framed(
        [&] { return sec()->form && sec()->form->request.kind == SecurityFormKind::ConfirmMail; }));
    tt::type(*form().value, "  https://tamvex.example/confirm?c=letter1 ");
    click_on_page("security-submit");
    ASSERT_TRUE(wait([&] { return !sec()->form && !sec()->busy && !sec()->loading; }));
    EXPECT_EQ(Json::parse(sent("/account/mail/confirm").back().body),
              (Json{{"code", "https://tamvex.example/confirm?c=letter1"}}));
    EXPECT_EQ(record().account["mail"], "hand@mail.example");
}

TEST_F(SecurityPageTest, MessengerLinkGivesACommandToCopyAndTheBotsConfirmationClosesTheForm) {
    open_security();
    click_on_page("security-tfa-1");
    ASSERT_TRUE(sec()->form);
    EXPECT_EQ(form().request.kind, SecurityFormKind::LinkMessenger);
    EXPECT_FALSE(shown("security-value"));
    click_on_page("security-submit");
    ASSERT_TRUE(wait_framed([&] { return sec()->form && sec()->form->request.kind == SecurityFormKind::AwaitLink; }));
    const std::string code = form().request.second;
    EXPECT_FALSE(shown("security-submit"));
    EXPECT_EQ(element_texts("security-form").find(code), std::string::npos) << "the command is not shown";
    click_on_page("security-copy-link");
    EXPECT_EQ(clipboard, "/link " + code);
    EXPECT_EQ(status(), "Команда скопирована");

    server.with_model([](vdrm_test::Model& m) { m.security_of("100000000000000001").account["tg"] = true; });
    clock.advance(3s);
    ASSERT_TRUE(wait([&] { return !sec()->form; }));
    settle();
    EXPECT_EQ(drawn("security-score"), squeezed("ЗАЩИТА АККАУНТА: 3/4"));

    // Linked now: the same chip switches the second factor, behind the current password.
    click_on_page("security-tfa-1");
    EXPECT_EQ(form().request.kind, SecurityFormKind::ChangeSecondFactor);
    EXPECT_FALSE(shown("security-current")) << "the account's factor is still none";
    click_on_page("security-submit");
    ASSERT_TRUE(wait([&] { return !sec()->form && !sec()->busy && !sec()->loading; }));
    settle();
    EXPECT_EQ(drawn("security-score"), squeezed("ЗАЩИТА АККАУНТА: 4/4"));
    click_on_page("security-tfa-0");
    EXPECT_TRUE(shown("security-current"));
    click_on_page("security-submit");
    EXPECT_EQ(message(), "Введи текущий пароль");
}

// After its 200 checks the link poll stops, the form stays, and it no longer says it is checking.
TEST_F(SecurityPageTest, ALinkPollThatGaveUpNoLongerSaysItIsChecking) {
    open_security();
    click_on_page("security-tfa-1");
    click_on_page("security-submit");
    ASSERT_TRUE(
        wait_framed([&] { return sec()->form && sec()->form->request.kind == SecurityFormKind::AwaitLink; }));
    const std::string checking = "Проверяю подтверждение до 10 минут";
    EXPECT_NE(element_texts("security-form").find(checking), std::string::npos);
    const std::size_t before = sent("/account/info").size();
    for (std::size_t i = 1; i <= 200; ++i) {
        clock.advance(3s);
        ASSERT_TRUE(wait([&] {
            return sent("/account/info").size() >= before + i && clock.expected_posts() == 0;
        })) << "check "
            << i;
    }
    ASSERT_TRUE(wait_framed([&] { return sec()->form && sec()->form->polling_ended; }));
    settle();
    EXPECT_EQ(element_texts("security-form").find(checking), std::string::npos);
    EXPECT_NE(element_texts("security-form").find("Подтверждение не пришло за 10 минут"), std::string::npos);
    clock.advance(30s);
    settle();
    EXPECT_EQ(sent("/account/info").size(), before + 200) << "no check after the last";
    EXPECT_EQ(form().request.kind, SecurityFormKind::AwaitLink);
}

TEST_F(SecurityPageTest, LateRepliesOfALeftSectionClosedWindowOrCancelledPollChangeNothing) {
    open_security();
    // An action whose state was dropped and made anew meanwhile.
    click_on_page("security-password");
    tt::type(*form().value, "Strong-pass-123");
    tt::type(*form().repeat, "Strong-pass-123");
    tt::type(*form().current_password, kPassword);
    server.inject_fault("POST", std::string(kApi) + "/account/password", vdrm_test::Fault{.hold = "pw", .times = 1});
    click_on_page("security-submit");
    ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/account/password", 1, 5s));
    click("set-nav-ui");
    click("set-nav-security");
    ASSERT_TRUE(wait([&] { return sec() && sec()->account && !sec()->loading; }));
    const std::size_t loads = sent("/account/info").size();
    server.release("pw");
    ASSERT_TRUE(wait([&] { return clock.expected_posts() == 0 && side_tasks_done(); }));
    EXPECT_FALSE(sec()->busy);
    EXPECT_FALSE(sec()->message);
    EXPECT_EQ(sent("/account/info").size(), loads) << "the old reply reloads nothing";

    // The same with the window closed while the request runs.
    click_on_page("security-end-all");
    server.inject_fault("DELETE", std::string(kApi) + "/account/sessions", vdrm_test::Fault{.hold = "end", .times = 1});
    click_on_page("security-submit");
    ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/account/sessions", 1, 5s));
    click("set-close");
    EXPECT_FALSE(shown("settings"));
    server.release("end");
    ASSERT_TRUE(wait([&] { return clock.expected_posts() == 0 && side_tasks_done(); }));
    EXPECT_EQ(sent("/account/info").size(), loads);

    // A poll whose form is cancelled while its request runs: its answer is not applied.
    open_security();
    click_on_page("security-mail");
    tt::type(*form().value, "late@mail.example");
    tt::type(*form().current_password, "Strong-pass-123");  // the dropped reply's change went through
    click_on_page("security-submit");
    ASSERT_TRUE(wait_framed(
        [&] { return sec()->form && sec()->form->request.kind == SecurityFormKind::ConfirmMail; }));
    const std::string request = form().request.first;
    server.inject_fault("GET", std::string(kApi) + "/account/info", vdrm_test::Fault{.hold = "poll", .times = 1});
    const std::size_t infos = sent("/account/info").size();
    clock.advance(4s);
    ASSERT_TRUE(server.wait_for_requests(std::string(kApi) + "/account/info", infos + 1, 5s));
    click_on_page("security-cancel");
    EXPECT_FALSE(sec()->form);
    server.with_model([&](vdrm_test::Model& m) { m.confirm_mail_change(request); });
    server.release("poll");
    ASSERT_TRUE(wait([&] { return clock.expected_posts() == 0; }));
    settle();
    EXPECT_EQ(text("security-mail-line"), "Почта: d•••@tamvex.example") << "the dropped poll's record is not shown";
    EXPECT_TRUE(sent("/account/mail/" + request).empty());
}

TEST_F(SecurityPageTest, AFailedLoadSaysWhyAndAnExpiredSessionStaysSignedIn) {
    server.inject_fault("GET", std::string(kApi) + "/account/info",
                        vdrm_test::Fault{.status = 500, .times = 1});
    open_section("set-nav-security");
    ASSERT_TRUE(wait([&] { return sec() && !sec()->loading; }));
    EXPECT_FALSE(sec()->account);
    EXPECT_NE(message().find("500"), std::string::npos) << message();
    EXPECT_FALSE(shown("security-account"));

    click_on_page("security-refresh");
    ASSERT_TRUE(wait([&] { return !sec()->loading; }));
    EXPECT_EQ(message(), "");
    EXPECT_TRUE(shown("security-scan"));

    // A reload that fails keeps the record under the error; a scanner that fails disappears.
    server.inject_fault("GET", std::string(kApi) + "/account/info", vdrm_test::Fault{.status = 401, .times = 1});
    click_on_page("security-refresh");
    ASSERT_TRUE(wait([&] { return !sec()->loading; }));
    EXPECT_EQ(message(), "сессия истекла");
    EXPECT_TRUE(shown("security-account"));
    EXPECT_EQ(view->session.phase, ClientPhase::Main) << "this section does not log out";
    server.inject_fault("GET", std::string(kApi) + "/scan/config", vdrm_test::Fault{.status = 500, .times = 1});
    click_on_page("security-refresh");
    ASSERT_TRUE(wait([&] { return !sec()->loading; }));
    EXPECT_EQ(message(), "");
    EXPECT_FALSE(shown("security-scan"));

    server.inject_fault("GET", std::string(kApi) + "/account/info",
                        vdrm_test::Fault{.body = std::string(R"({"account":[]})"), .times = 1});
    click_on_page("security-refresh");
    ASSERT_TRUE(wait([&] { return !sec()->loading; }));
    EXPECT_EQ(message(), "Сервер вернул неполные данные аккаунта");
}

}  // namespace
}  // namespace tamvex::testing
