/*
 * Reads loosely typed account JSON into display values, and turns the texts typed into a form into
 * one HTTP request or one failure text; nothing here keeps state or sends anything. Members are
 * looked up through json_member, which gives null for an absent or misshapen parent, so the
 * readers accept a null account and fall back to a default. read_account_object builds a trimmed
 * copy of a reply, and the score, name and session helpers can work on such a copy.
 * build_security_request asks for the current password first, then runs the checks of the form's
 * kind and fills in method, path and body only as far as they pass.
 */
#include "app/security/rules.h"

#include "records/json_values.h"
#include "records/read.h"
#include "srv/invites.h"
#include "util/text_limits.h"
#include "util/utf8.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

namespace tamvex {

using namespace std::chrono_literals;

namespace {

// The numbers in these texts repeat the limits tested in valid_login and strong_password, so a
// limit changed there has to be changed here too.
constexpr std::string_view kLoginText = "Логин: 3–32 символа — латиница, цифры и _";
constexpr std::string_view kPasswordText = "Пароль: 12–128 символов, заглавная и строчная буквы, цифра и спецсимвол";
constexpr std::string_view kMailText = "Проверь адрес почты";
constexpr std::string_view kScanRightsText = "Недостаточно прав для настройки проверки файлов";

// Plain range comparisons keep the result independent of the locale, and a byte of a multi-byte
// UTF-8 character is simply false, even where char is signed and the byte is negative.
bool ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The size is in bytes, which equals characters for every login that passes, because the loop
// admits ASCII only. A four-letter Cyrillic login has 8 bytes, so it passes the length test and
// then fails on its first byte.
bool valid_login(std::string_view login) {
    if (login.size() < 3 || login.size() > 32) return false;
    for (char c : login)
        if (!ascii_alnum(c) && c != '_') return false;
    return true;
}

// Length is counted in UTF-16 units, not bytes: "Пароль-12345" is 18 bytes but 12 units, and
// passes with П as upper case, "-" as special and the digits.
bool strong_password(std::string_view password) {
    const std::size_t units = utf16_length(password);
    if (units < 12 || units > 128) return false;
    bool upper = false, lower = false, digit = false, special = false;
    for (std::size_t i = 0; i < password.size();) {
        const Utf8Char ch = utf8_decode(password, i);
        // This is the loop's only step, so it relies on utf8_decode reporting a length of at least
        // one byte, for malformed input as well.
        i += ch.len;
        const char32_t c = ch.cp;
        // Ё and ё lie outside the contiguous А–Я and а–я ranges and need their own tests. Whatever
        // matches no range counts as special, including a space or a letter of another alphabet
        // such as "é".
        if ((c >= U'A' && c <= U'Z') || (c >= U'А' && c <= U'Я') || c == U'Ё')
            upper = true;
        else if ((c >= U'a' && c <= U'z') || (c >= U'а' && c <= U'я') || c == U'ё')
            lower = true;
        else if (c >= U'0' && c <= U'9')
            digit = true;
        else
            special = true;
    }
    return upper && lower && digit && special;
}

bool valid_mail(std::string_view mail) {
    // The emptiness test has to stand before back(), which is undefined on an empty view.
    // Rejecting a final dot here also spares the domain check below from looking for one.
    if (mail.size() > 254 || mail.empty() || mail.back() == '.') return false;
    for (std::size_t i = 0; i < mail.size();) {
        const Utf8Char ch = utf8_decode(mail, i);
        if (is_unicode_space(ch.cp)) return false;
        i += ch.len;
    }
    const std::size_t at = mail.find('@');
    // Exactly one "@" is accepted, and not as the first character: "@b.c" and "a@b@c" both fail.
    if (at == std::string_view::npos || at == 0 || mail.find('@', at + 1) != std::string_view::npos) return false;
    const std::string_view domain = mail.substr(at + 1);
    return domain.find('.') != std::string_view::npos && domain.front() != '.';
}

bool valid_scan_key(std::string_view key) {
    if (key.size() != 64) return false;
    for (char c : key)
        if (!hex_digit(c)) return false;
    return true;
}

// Accepts only JSON integers; a float such as 5.0 gives none. In nlohmann::json
// is_number_integer() is also true for unsigned values, hence the extra exclusion in the signed
// branch.
std::optional<std::int64_t> whole_number(const SecurityJson* v) {
    if (!v) return std::nullopt;
    if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        // The bound is tested before the cast, so 9223372036854775808 gives none instead of
        // turning negative.
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::int64_t(u);
    }
    return std::nullopt;
}

}  // namespace

bool json_truthy(const SecurityJson* v) {
    if (!v || v->is_null()) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number_float()) return v->get<double>() != 0.0;  // NaN counts as not zero
    // Has to come before the signed test: is_number_integer() is true for unsigned values too and
    // would read them as signed.
    if (v->is_number_unsigned()) return v->get<std::uint64_t>() != 0;
    if (v->is_number_integer()) return v->get<std::int64_t>() != 0;
    if (v->is_string()) return !v->get_ref<const std::string&>().empty();
    return v->is_array() || v->is_object();
}

// The result points into `object` and is not a copy. An ordered_json object keeps its members in a
// vector, so adding or removing a member can leave the pointer dangling.
const SecurityJson* json_member(const SecurityJson* object, std::string_view key) {
    if (!object || !object->is_object()) return nullptr;
    auto it = object->find(key);
    return it == object->end() ? nullptr : &*it;
}

bool key_truthy(const SecurityJson* object, std::string_view key) {
    return json_truthy(json_member(object, key));
}

std::optional<std::string> json_text(const SecurityJson* object, std::string_view key) {
    const SecurityJson* v = json_member(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::expected<SecurityJson, std::string> read_account_object(const SecurityJson& reply) {
    const SecurityJson* account = json_member(&reply, "account");
    if (!account || !account->is_object()) return std::unexpected(std::string(kAccountIncompleteText));
    SecurityJson out = SecurityJson::object();
    for (const auto& [key, value] : account->items()) {
        // A limit of 0 marks a member that is not a limited list; it is copied whole, as is a
        // limited list that does not exceed its limit.
        const std::size_t most = key == "sessions"     ? kMaxAccountSessions
                                 : key == "prevLogins" ? kMaxPreviousLogins
                                                       : 0;
        if (most == 0 || !value.is_array() || value.size() <= most) {
            out[key] = value;
            continue;
        }
        SecurityJson cut = SecurityJson::array();
        for (std::size_t i = 0; i < most; ++i) cut.push_back(value[i]);
        if (key == "sessions") {
            // Only a boolean true marks the current session; a 1 or a text does not, unlike in
            // json_truthy.
            auto is_current = [](const SecurityJson& session) {
                const SecurityJson* current = json_member(&session, "current");
                return current && current->is_boolean() && current->get<bool>();
            };
            // The search covers only the part that was cut off. With 120 sessions and the current
            // one at index 110, it takes the place of index 99, so the list stays at 100. If the
            // kept part already has a current session, nothing is replaced.
            const auto current = std::find_if(value.begin() + std::ptrdiff_t(most), value.end(), is_current);
            if (current != value.end() && std::none_of(cut.begin(), cut.end(), is_current))
                cut.back() = *current;
        }
        out[key] = std::move(cut);
    }
    return out;
}

std::string account_tfa(const SecurityJson* account) {
    return json_text(account, "tfa").value_or("none");
}

int protection_score(const SecurityJson* account) {
    // The two messengers share one point: an account with a mail, a password and both messengers
    // but "none" as its second factor scores 1 + 1 + 1 + 0 = 3.
    return int(key_truthy(account, "mail")) + int(key_truthy(account, "has_password")) +
           int(key_truthy(account, "tg") || key_truthy(account, "ds")) + int(account_tfa(account) != "none");
}

std::string previous_logins(const SecurityJson* account) {
    const SecurityJson* list = json_member(account, "prevLogins");
    std::string out;
    if (!list || !list->is_array()) return out;
    for (const SecurityJson& e : *list) {
        if (!e.is_string()) continue;
        // The separator depends on the output so far and not on the index, so skipped entries
        // leave no stray comma: ["a", 7, "b"] gives "@a, @b".
        if (!out.empty()) out += ", ";
        out += "@" + e.get<std::string>();
    }
    return out;
}

std::optional<std::string> session_id_text(const SecurityJson* session) {
    const SecurityJson* id = json_member(session, "id");
    if (!id) return std::nullopt;
    // An empty text is returned as it is; build_security_request refuses it when it arrives as the
    // id of an EndSession form.
    if (id->is_string()) return id->get<std::string>();
    if (auto n = whole_number(id)) return std::to_string(*n);
    return std::nullopt;
}

// The order matters: Edge's user agent also contains "Chrome/" and "Safari/", and Chrome's also
// contains "Safari/", so the more specific mark has to be tested first.
std::string session_browser_name(std::string_view ua) {
    if (ua.find("Edg/") != std::string_view::npos) return "Microsoft Edge";
    if (ua.find("Firefox/") != std::string_view::npos) return "Firefox";
    if (ua.find("Chrome/") != std::string_view::npos) return "Chrome";
    if (ua.find("Safari/") != std::string_view::npos) return "Safari";
    return "Браузер";
}

// Android user agents usually also name Linux, and those of iPhone and iPad contain "like Mac OS
// X", so the mobile systems are tested before the desktop ones.
std::string session_os_name(std::string_view ua) {
    auto has = [ua](std::string_view mark) { return ua.find(mark) != std::string_view::npos; };
    if (has("Android")) return "Android";
    if (has("iPhone") || has("iPad")) return "iOS";
    if (has("Windows")) return "Windows";
    if (has("Mac OS")) return "macOS";
    if (has("Linux")) return "Linux";
    return "Другая ОС";
}

std::string format_session_time(const SecurityJson* created) {
    constexpr std::string_view kUnavailable = "Дата недоступна";
    std::optional<std::int64_t> ms = whole_number(created);
    if (!ms && created && created->is_string()) ms = parse_i64_decimal(created->get_ref<const std::string&>());
    if (!ms) return std::string(kUnavailable);
    // Floored to whole seconds, also before the epoch.
    std::int64_t seconds = *ms / 1000;
    // Integer division truncates toward zero: -1500 ms gives -1 with a remainder of -500, and the
    // step down makes it -2.
    if (*ms % 1000 < 0) --seconds;
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // localtime_r returns null when the year does not fit into std::tm, which a huge millisecond
    // value can cause.
    if (!localtime_r(&t, &tm)) return std::string(kUnavailable);
    char buf[64];
    if (std::strftime(buf, sizeof buf, "%d.%m.%Y, %H:%M", &tm) == 0) return std::string(kUnavailable);
    return buf;
}

std::string mask_email(std::string_view mail) {
    const std::size_t at = mail.find('@');
    if (at == std::string_view::npos) return "Не привязана";
    const std::string_view local = mail.substr(0, at);
    // Keeps the whole first UTF-8 character, so a Cyrillic letter is not cut in half. "ivan@host"
    // becomes "i•••@host" and "@host" becomes "••••@host"; the number of dots says nothing about
    // the length of the name.
    std::string out = local.empty() ? std::string("•") : std::string(local.substr(0, utf8_decode(local, 0).len));
    out += "•••@";
    out += mail.substr(at + 1);
    return out;
}

namespace {

// `shown`: the page's rule, where a "tfa" that is not a text still asks for the password; the
// submit's rule reads such a value as "none".
bool current_password_rule(const SecurityFormRequest& request, const SecurityJson* account, bool shown) {
    const SecurityJson* has = json_member(account, "has_password");
    // Stricter than protection_score: has_password must be a boolean true here, while the score
    // accepts any truthy value.
    if (!has || !has->is_boolean() || !has->get<bool>()) return false;
    switch (request.kind) {
        case SecurityFormKind::ChangeLogin:
        case SecurityFormKind::ChangePassword:
        case SecurityFormKind::ChangeMail:
            return true;
        case SecurityFormKind::ChangeSecondFactor: {
            // Choosing a second factor while "none" is in use asks for no password; replacing or
            // turning off one that is in use does.
            const SecurityJson* tfa = json_member(account, "tfa");
            if (!tfa || !tfa->is_string()) return shown;
            return tfa->get_ref<const std::string&>() != "none";
        }
        default:
            return false;
    }
}

}  // namespace

bool needs_current_password(const SecurityFormRequest& request, const SecurityJson* account) {
    return current_password_rule(request, account, false);
}

// These are the kinds whose case in build_security_request reads `value`; the two have to stay in
// step.
bool has_value_input(SecurityFormKind k) {
    using K = SecurityFormKind;
    return k == K::ChangeLogin || k == K::ChangePassword || k == K::ChangeMail || k == K::ConfirmMail ||
           k == K::SetScanKey;
}

bool shows_current_password(const SecurityFormRequest& request, const SecurityJson* account) {
    return current_password_rule(request, account, true);
}

// An unlinked messenger leads to linking first: "TID" on an account without "tg" opens
// LinkMessenger with "TID" as its argument. An unknown value also ends up there, and
// build_security_request refuses it.
SecurityFormRequest second_factor_request(std::string_view value, const SecurityJson* account) {
    const bool linked = value == "none" || (value == "TID" && key_truthy(account, "tg")) ||
                        (value == "DID" && key_truthy(account, "ds"));
    return {linked ? SecurityFormKind::ChangeSecondFactor : SecurityFormKind::LinkMessenger, std::string(value)};
}

std::expected<SecurityRequest, std::string> build_security_request(const SecurityFormRequest& request,
                                                                    std::string_view value,
                                                                    std::string_view current_password,
                                                                    std::string_view repeat,
                                                                    const SecurityJson* account,
                                                                    const SecurityJson* scan_config) {
    using Kind = SecurityFormKind;
    // Runs before the checks of the kind, so a missing password is reported ahead of, say, a
    // malformed login.
    if (needs_current_password(request, account) && current_password.empty())
        return std::unexpected(std::string("Введи текущий пароль"));
    // Passed on exactly as typed, without trimming, since spaces may belong to it. Where the
    // account needs no password it may be empty and still goes into the body.
    const std::string password(current_password);
    auto fail = [](std::string_view text) { return std::unexpected(std::string(text)); };
    SecurityRequest out;
    switch (request.kind) {
        case Kind::ChangeLogin: {
            const std::string_view login = trim_ws(value);
            if (!valid_login(login)) return fail(kLoginText);
            out.path = "/account/login";
            out.body["login"] = std::string(login);
            out.body["password"] = password;
            return out;
        }
        case Kind::ChangePassword:
            if (!strong_password(value)) return fail(kPasswordText);
            if (repeat != value) return fail("Пароли не совпадают");
            out.path = "/account/password";
            out.body["old"] = password;
            out.body["new"] = std::string(value);
            return out;
        case Kind::ChangeMail: {
            // Trimmed and lowercased before the check, so the text that is validated is the very
            // text that is sent.
            const std::string mail = to_lower_unicode(trim_ws(value));
            if (!valid_mail(mail)) return fail(kMailText);
            out.path = "/account/mail";
            out.body["mail"] = mail;
            out.body["password"] = password;
            return out;
        }
        case Kind::ConfirmMail: {
            const std::string_view code = trim_ws(value);
            // The 4096-byte limit applies to the text before trimming, so surrounding whitespace
            // counts toward it.
            if (value.size() > 4096 || code.empty()) return fail("Вставь ссылку или код из письма");
            out.path = "/account/mail/confirm";
            out.body["code"] = std::string(code);
            return out;
        }
        case Kind::LinkMessenger:
            // The messenger is only checked here: path and empty body are the same for both.
            if (request.first != "TID" && request.first != "DID") return fail("Неизвестный сервис");
            out.path = "/account/link";
            return out;
        case Kind::AwaitLink:
            // A form of this kind only waits for the confirmation, so submitting it always ends in
            // this message.
            return fail("Команда уже создана");
        case Kind::ChangeSecondFactor:
            if (request.first == "TID" || request.first == "DID") {
                // Uses the same pairing as second_factor_request, "TID" with "tg" and "DID" with
                // "ds". "none" needs no linked messenger.
                if (!key_truthy(account, request.first == "TID" ? "tg" : "ds"))
                    return fail("Сначала привяжи мессенджер");
            } else if (request.first != "none") {
                return fail("Некорректный способ 2FA");
            }
            out.path = "/account/tfa";
            out.body["tfa"] = request.first;
            out.body["password"] = password;
            return out;
        case Kind::EndSession:
            // An empty id would leave the path at "/account/sessions/", almost the one that ends
            // the other sessions, so it is refused before the path is built.
            if (request.first.empty() || request.first.size() > 512) return fail("Некорректный идентификатор");
            out.method = HttpMethod::Delete;
            out.path = "/account/sessions/" + form_encode(request.first);
            return out;
        case Kind::EndOtherSessions:
            out.method = HttpMethod::Delete;
            out.path = "/account/sessions";
            return out;
        case Kind::SetScanKey:
        case Kind::RemoveScanKey:
        case Kind::SetScanUpload: {
            // Demands a boolean true; a null scan_config, a missing member or a 1 all count as no
            // permission.
            const SecurityJson* can = json_member(scan_config, "can_configure");
            if (!can || !can->is_boolean() || !can->get<bool>()) return fail(kScanRightsText);
            out.method = HttpMethod::Put;
            out.path = "/scan/config";
            if (request.kind == Kind::SetScanKey) {
                const std::string_view key = trim_ws(value);
                if (!valid_scan_key(key)) return fail("Ключ VirusTotal — 64 шестнадцатеричных символа");
                out.body["key"] = std::string(key);
            } else if (request.kind == Kind::RemoveScanKey) {
                out.body["key"] = "";
            } else {
                out.body["vt_upload"] = request.flag;
            }
            return out;
        }
    }
    // Every listed kind returns inside the switch, so only a value outside the enumeration gets
    // here.
    return fail("Неизвестное действие");
}

bool valid_link_code(std::string_view code) {
    if (code.empty() || code.size() > 512) return false;
    for (char c : code)
        if (!ascii_alnum(c) && c != '-' && c != '_') return false;
    return true;
}

std::optional<PollPlan> poll_plan(SecurityFormKind kind) {
    // 450 checks 4 s apart cover about 30 minutes, and 200 checks 3 s apart about 10. A kind
    // without a plan is not polled.
    if (kind == SecurityFormKind::ConfirmMail) return PollPlan{450, 4s};
    if (kind == SecurityFormKind::AwaitLink) return PollPlan{200, 3s};
    return std::nullopt;
}

}  // namespace tamvex
