// The security section's pure rules: the local checks of each action form and the request each
// builds, how the record's loose values read, the page's derived texts and the polling plans.
#include "app/security/rules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace tamvex {
namespace {

using Json = SecurityJson;
using Kind = SecurityFormKind;

// One text covers each complexity refusal: 11 characters, no digit, no special character and 129
// UTF-16 units all give it, so a row shows that a password was refused but not by which part.
constexpr std::string_view kPasswordText = "Пароль: 12–128 символов, заглавная и строчная буквы, цифра и спецсимвол";

// Gives both outcomes as text. An accepted request reads "<request>", which equals no refusal, and
// error() is not touched on a result that holds a value, where calling it is undefined.
std::string failure(const std::expected<SecurityRequest, std::string>& r) {
    return r ? std::string("<request>") : r.error();
}

// The rows run the forms through one builder. Rows that break two rules fix the order: login "x"
// with no current password asks for the password, "short" with another repeat reports complexity,
// and key "bad" without a scan record reports the rights.
TEST(SecurityRules, EachFormsChecksRefuseWithTheirOwnMessageAndTheFirstFailureWins) {
    // The first record has no password, so its forms need no current one. The second has a
    // password, TID as second factor and only "tg" linked, which makes DID the unlinked messenger.
    const Json plain = Json{{"has_password", false}};
    const Json guarded = Json{{"has_password", true}, {"tfa", "TID"}, {"tg", true}};
    const Json can = Json{{"can_configure", true}};
    struct Case {
        const char* what;
        SecurityFormRequest request;
        std::string value, current, repeat;
        const Json* account;
        const Json* scan;
        std::string_view expected;  // empty: accepted
    };
    // 8 letters, 4 digits and "!" make 13 characters that pass each complexity check, so a row
    // using it can fail only on the repeat.
    const std::string strong = "Abcdefgh1234!";
    const std::string key64(64, 'a');
    // Lengths sit just past or on the limits: "Aa1!" plus 125 is 129 units, "Abcdefgh12!" is 11.
    // "Ёжикпароль1 " is 4 + 6 + 1 + 1 = 12 characters; its final space is its only special
    // character, so passing shows that passwords are not trimmed, while the login "  ab_1 " and
    // the key between spaces are.
    const Case cases[] = {
        {"login of four with spaces", {Kind::ChangeLogin}, "  ab_1 ", "", "", &plain, nullptr, ""},
        {"login of two", {Kind::ChangeLogin}, "ab", "", "", &plain, nullptr, "Логин: 3–32 символа — латиница, цифры и _"},
        {"login with a hyphen", {Kind::ChangeLogin}, "ab-c", "", "", &plain, nullptr, "Логин: 3–32 символа — латиница, цифры и _"},
        {"Cyrillic login", {Kind::ChangeLogin}, "абвг", "", "", &plain, nullptr, "Логин: 3–32 символа — латиница, цифры и _"},
        {"33-byte login", {Kind::ChangeLogin}, std::string(33, 'a'), "", "", &plain, nullptr, "Логин: 3–32 символа — латиница, цифры и _"},
        {"current password wins over a bad login", {Kind::ChangeLogin}, "x", "", "", &guarded, nullptr, "Введи текущий пароль"},
        {"password of 11", {Kind::ChangePassword}, "Abcdefgh12!", "", "Abcdefgh12!", &plain, nullptr, kPasswordText},
        {"password without a digit", {Kind::ChangePassword}, "Abcdefghijk!", "", "Abcdefghijk!", &plain, nullptr, kPasswordText},
        {"letters and digits only", {Kind::ChangePassword}, "Abcdefgh1234", "", "Abcdefgh1234", &plain, nullptr, kPasswordText},
        {"129 UTF-16 units", {Kind::ChangePassword}, "Aa1!" + std::string(125, 'x'), "", "", &plain, nullptr, kPasswordText},
        {"Cyrillic letters count", {Kind::ChangePassword}, "Ёжикпароль1 ", "", "Ёжикпароль1 ", &plain, nullptr, ""},
        // 11 characters, one above U+FFFF: 12 UTF-16 units.
        {"astral character counts two", {Kind::ChangePassword}, "Abcdefgh1\xF0\x9F\x98\x80!", "", "Abcdefgh1\xF0\x9F\x98\x80!", &plain, nullptr, ""},
        {"repeat differs", {Kind::ChangePassword}, strong, "", strong + "x", &plain, nullptr, "Пароли не совпадают"},
        {"complexity wins over the repeat", {Kind::ChangePassword}, "short", "", "other", &plain, nullptr, kPasswordText},
        {"nothing before @", {Kind::ChangeMail}, "@b.c", "", "", &plain, nullptr, "Проверь адрес почты"},
        {"two @", {Kind::ChangeMail}, "a@b@c.d", "", "", &plain, nullptr, "Проверь адрес почты"},
        {"no dot after @", {Kind::ChangeMail}, "a@bc", "", "", &plain, nullptr, "Проверь адрес почты"},
        {"dot right after @", {Kind::ChangeMail}, "a@.bc", "", "", &plain, nullptr, "Проверь адрес почты"},
        {"ends in a dot", {Kind::ChangeMail}, "a@b.c.", "", "", &plain, nullptr, "Проверь адрес почты"},
        {"space inside", {Kind::ChangeMail}, "a b@c.d", "", "", &plain, nullptr, "Проверь адрес почты"},
        {"link of 4097 bytes", {Kind::ConfirmMail}, std::string(4097, 'x'), "", "", &plain, nullptr, "Вставь ссылку или код из письма"},
        {"link of spaces", {Kind::ConfirmMail}, "   ", "", "", &plain, nullptr, "Вставь ссылку или код из письма"},
        {"unknown service", {Kind::LinkMessenger, "XID"}, "", "", "", &plain, nullptr, "Неизвестный сервис"},
        {"waiting form", {Kind::AwaitLink, "TID", "c"}, "", "", "", &plain, nullptr, "Команда уже создана"},
        {"tfa none needs no password on tfa none", {Kind::ChangeSecondFactor, "none"}, "", "", "", &plain, nullptr, ""},
        {"tfa change on TID needs the password", {Kind::ChangeSecondFactor, "none"}, "", "", "", &guarded, nullptr, "Введи текущий пароль"},
        {"unlinked messenger", {Kind::ChangeSecondFactor, "DID"}, "", "pw", "", &guarded, nullptr, "Сначала привяжи мессенджер"},
        {"unknown method", {Kind::ChangeSecondFactor, "SMS"}, "", "pw", "", &guarded, nullptr, "Некорректный способ 2FA"},
        {"empty session id", {Kind::EndSession, ""}, "", "", "", &plain, nullptr, "Некорректный идентификатор"},
        {"session id of 513", {Kind::EndSession, std::string(513, 'x')}, "", "", "", &plain, nullptr, "Некорректный идентификатор"},
        {"key of 63", {Kind::SetScanKey}, std::string(63, 'a'), "", "", &plain, &can, "Ключ VirusTotal — 64 шестнадцатеричных символа"},
        {"key of 65", {Kind::SetScanKey}, std::string(65, 'a'), "", "", &plain, &can, "Ключ VirusTotal — 64 шестнадцатеричных символа"},
        {"key with a g", {Kind::SetScanKey}, std::string(63, 'a') + "g", "", "", &plain, &can, "Ключ VirusTotal — 64 шестнадцатеричных символа"},
        {"rights first", {Kind::SetScanKey}, "bad", "", "", &plain, nullptr, "Недостаточно прав для настройки проверки файлов"},
        {"can_configure 1 is no right", {Kind::RemoveScanKey}, "", "", "", &plain, &plain, "Недостаточно прав для настройки проверки файлов"},
        {"good key", {Kind::SetScanKey}, " " + key64 + " ", "", "", &plain, &can, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = build_security_request(c.request, c.value, c.current, c.repeat, c.account, c.scan);
        // The two branches differ so that a wrongly refused row prints the refusal it got.
        if (c.expected.empty())
            EXPECT_TRUE(r.has_value()) << failure(r);
        else
            EXPECT_EQ(failure(r), c.expected);
    }
}

// The account has a password but no second factor: login, password and mail changes carry the
// current password, while choosing "none" again is accepted with an empty one.
TEST(SecurityRules, RequestsCarryTheTrimmedValuesInTheirBodiesAndEncodedIdsInTheirPaths) {
    const Json guarded = Json{{"has_password", true}, {"tfa", "none"}};
    struct Case {
        SecurityFormRequest request;
        std::string value, current, repeat;
        HttpMethod method;
        std::string path;
        Json body;
    };
    // The login, mail and link lose their outer spaces; the mail is also lower-cased, Cyrillic
    // included. The new password keeps its leading space. In "a/b c" the slash becomes %2F, so it
    // cannot split the path, and the space becomes "+".
    const Case cases[] = {
        {{Kind::ChangeLogin}, " new_name ", "old pw", "", HttpMethod::Post, "/account/login",
         Json{{"login", "new_name"}, {"password", "old pw"}}},
        {{Kind::ChangePassword}, " Abcdefgh123!", "old", " Abcdefgh123!", HttpMethod::Post, "/account/password",
         Json{{"old", "old"}, {"new", " Abcdefgh123!"}}},
        {{Kind::ChangeMail}, "  Ivan@Пример.RU ", "pw", "", HttpMethod::Post, "/account/mail",
         Json{{"mail", "ivan@пример.ru"}, {"password", "pw"}}},
        {{Kind::ConfirmMail, "mc-1", "a@b.c"}, " https://x/confirm?c=1 ", "", "", HttpMethod::Post,
         "/account/mail/confirm", Json{{"code", "https://x/confirm?c=1"}}},
        {{Kind::LinkMessenger, "TID"}, "", "", "", HttpMethod::Post, "/account/link", Json::object()},
        {{Kind::ChangeSecondFactor, "none"}, "", "", "", HttpMethod::Post, "/account/tfa",
         Json{{"tfa", "none"}, {"password", ""}}},
        {{Kind::EndSession, "a/b c"}, "", "", "", HttpMethod::Delete, "/account/sessions/a%2Fb+c", Json::object()},
        {{Kind::EndOtherSessions}, "", "", "", HttpMethod::Delete, "/account/sessions", Json::object()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto r = build_security_request(c.request, c.value, c.current, c.repeat, &guarded, nullptr);
        // Stops here on a refusal, because the lines below dereference the result, which needs a
        // value.
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->method, c.method);
        EXPECT_EQ(r->path, c.path);
        EXPECT_EQ(r->body.dump(), c.body.dump());
    }
    const Json can{{"can_configure", true}};
    // Removing the key is sent as an empty key. The account may be null here, since the right
    // comes from the scan record.
    EXPECT_EQ(build_security_request({Kind::RemoveScanKey}, "", "", "", nullptr, &can)->body.dump(), R"({"key":""})");
    EXPECT_EQ(build_security_request({Kind::SetScanUpload, {}, {}, true}, "", "", "", nullptr, &can)->body.dump(),
              R"({"vt_upload":true})");
}

// Server records may hold a member of the wrong type or none at all; each reader must then give
// its default instead of throwing.
TEST(SecurityRules, LooseRecordValuesReadAsTheirDefaults) {
    struct Truth {
        Json value;
        bool truthy;
    };
    // Zero, null and the empty string read as false, but an empty array or object reads as true,
    // and so does a negative number.
    const Truth truths[] = {{nullptr, false}, {false, false}, {true, true},     {0, false},
                            {-3, true},       {0.0, false},   {"", false},      {"x", true},
                            {Json::array(), true},            {Json::object(), true}};
    for (const Truth& t : truths) EXPECT_EQ(json_truthy(&t.value), t.truthy) << t.value.dump();
    EXPECT_FALSE(json_truthy(nullptr));

    EXPECT_EQ(protection_score(nullptr), 0);
    const Json empty = Json::object();
    EXPECT_EQ(protection_score(&empty), 0);
    // The chosen second factor earns its point although its messenger is not linked.
    const Json tid_unlinked{{"tfa", "TID"}, {"tg", false}};
    EXPECT_EQ(protection_score(&tid_unlinked), 1);
    // The number 1 counts as linked. The sum is 1 for messengers, 1 for mail and 1 for the
    // password, with no second factor.
    const Json both{{"tg", true}, {"ds", 1}, {"mail", "a@b"}, {"has_password", true}};
    EXPECT_EQ(protection_score(&both), 3) << "two messengers count once";
    // A "tfa" that is not a string reads as "none", so the one point comes from the password.
    const Json numeric_tfa{{"tfa", 5}, {"has_password", true}};
    EXPECT_EQ(protection_score(&numeric_tfa), 1);
    EXPECT_EQ(account_tfa(&numeric_tfa), "none");
    // Needing and showing differ: going from none to none requires no password, yet the field is
    // shown because the account has one.
    EXPECT_FALSE(needs_current_password({Kind::ChangeSecondFactor, "none"}, &numeric_tfa));
    EXPECT_TRUE(shows_current_password({Kind::ChangeSecondFactor, "none"}, &numeric_tfa));

    // The number is skipped together with its separator, so no empty ", " is left between the two
    // names.
    const Json prev{{"prevLogins", Json::array({"old", 5, "older"})}};
    EXPECT_EQ(previous_logins(&prev), "@old, @older");
    const Json only_number{{"prevLogins", Json::array({5})}};
    EXPECT_EQ(previous_logins(&only_number), "");

    struct Id {
        Json session;
        std::optional<std::string> id;
    };
    // Whole numbers become decimal text and strings pass as they are. 18446744073709551615 is 2^64
    // - 1, above the signed 64-bit range; it gives no id instead of wrapping to -1.
    const Id ids[] = {{{{"id", 42}}, "42"},
                      {{{"id", -7}}, "-7"},
                      {{{"id", "s-1"}}, "s-1"},
                      {{{"id", 1.5}}, std::nullopt},
                      {{{"id", nullptr}}, std::nullopt},
                      {{{"id", 18446744073709551615ull}}, std::nullopt},
                      {Json::object(), std::nullopt}};
    for (const Id& c : ids) EXPECT_EQ(session_id_text(&c.session), c.id) << c.session.dump();

    const Json linked{{"tg", true}};
    // The same choice leads to two forms: a linked messenger can be set at once, an unlinked one
    // must be linked first. "none" needs no messenger, so a null account is enough.
    EXPECT_EQ(second_factor_request("TID", &linked).kind, Kind::ChangeSecondFactor);
    EXPECT_EQ(second_factor_request("DID", &linked).kind, Kind::LinkMessenger);
    EXPECT_EQ(second_factor_request("none", nullptr).kind, Kind::ChangeSecondFactor);
}

TEST(SecurityRules, MasksNamesAndTimesOfThePage) {
    // The first character stays, as a whole letter and not a byte ("ё" takes two), and the text
    // resumes at the first @. Without an @ the mail counts as not linked.
    const std::pair<std::string, std::string> masks[] = {
        {"ab@cd", "a•••@cd"}, {"@cd", "••••@cd"}, {"a@b@c", "a•••@b@c"}, {"ab", "Не привязана"},
        {"", "Не привязана"}, {"ёж@почта.рф", "ё•••@почта.рф"}};
    for (const auto& [mail, masked] : masks) EXPECT_EQ(mask_email(mail), masked) << mail;

    struct Agent {
        std::string ua, browser, os;
    };
    // Agent strings name several products, so the more specific word must win: the Edge string
    // also holds Chrome and Safari, the Android one Linux, and the iPhone one "Mac OS X".
    const Agent agents[] = {
        {"Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36 Chrome/120.0 Mobile Safari/537.36", "Chrome", "Android"},
        {"Mozilla/5.0 (Windows NT 10.0) AppleWebKit/537.36 Chrome/120.0 Safari/537.36 Edg/120.0", "Microsoft Edge",
         "Windows"},
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_1 like Mac OS X) Version/17.1 Safari/604.1", "Safari", "iOS"},
        {"curl/8.4.0", "Браузер", "Другая ОС"},
    };
    for (const Agent& a : agents) {
        EXPECT_EQ(session_browser_name(a.ua), a.browser) << a.ua;
        EXPECT_EQ(session_os_name(a.ua), a.os) << a.ua;
    }

    const char* tz = std::getenv("TZ");
    // Copied, because the setenv below may invalidate the pointer that getenv returned.
    const std::string saved = tz ? tz : "";
    // A POSIX zone counts west as positive, so "-3" is three hours ahead of UTC, with no daylight
    // saving and no zone files needed.
    setenv("TZ", "<+03>-3", 1);
    tzset();
    struct Time {
        Json created;
        std::string shown;
    };
    // Values are milliseconds, as whole numbers or text. 1700000000000 is 14.11.2023 22:13:20 UTC,
    // shown three hours later on the next day. Floating-point numbers are refused even when whole.
    const Time times[] = {{0, "01.01.1970, 03:00"},
                          {"+0", "01.01.1970, 03:00"},
                          {-1, "01.01.1970, 02:59"},  // floored, not cut towards zero
                          {"1700000000000", "15.11.2023, 01:13"},
                          {1.7e12, "Дата недоступна"},
                          {"1.7e12", "Дата недоступна"},
                          {"-", "Дата недоступна"},
                          {"", "Дата недоступна"},
                          {"99999999999999999999", "Дата недоступна"},
                          {nullptr, "Дата недоступна"}};
    for (const Time& t : times) EXPECT_EQ(format_session_time(&t.created), t.shown) << t.created.dump();
    EXPECT_EQ(format_session_time(nullptr), "Дата недоступна");
    // The zone belongs to the whole process, so later tests would inherit it. An unset variable is
    // unset again, since an empty TZ is not the same as none.
    if (tz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(SecurityRules, LinkCodesAndPollingPlans) {
    EXPECT_TRUE(valid_link_code("Ab-9_x"));
    EXPECT_FALSE(valid_link_code(""));
    EXPECT_FALSE(valid_link_code("a b"));
    EXPECT_FALSE(valid_link_code(std::string(513, 'a')));
    EXPECT_TRUE(valid_link_code(std::string(512, 'a')));
    // The plans bound the wait: 450 checks of 4 seconds are 30 minutes, 200 checks of 3 seconds
    // are 10 minutes. A form that waits for nothing has no plan.
    EXPECT_EQ(poll_plan(Kind::ConfirmMail)->checks, 450);
    EXPECT_EQ(poll_plan(Kind::ConfirmMail)->interval, std::chrono::seconds(4));
    EXPECT_EQ(poll_plan(Kind::AwaitLink)->checks, 200);
    EXPECT_EQ(poll_plan(Kind::AwaitLink)->interval, std::chrono::seconds(3));
    EXPECT_FALSE(poll_plan(Kind::ChangeMail));
}

}  // namespace
}  // namespace tamvex
