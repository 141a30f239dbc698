#pragma once

// The pure rules of the security section: how the record's values read, what the page derives from
// them, and the local checks and the request of each action form.

#include "app/security/state.h"
#include "net/http_agent.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tamvex {

using SecurityJson = nlohmann::ordered_json;

// Missing and null: false; a boolean its value; a number when not zero; a text when not empty; a
// list or an object always.
bool json_truthy(const SecurityJson* value);
// The member `key` of an object (null for a missing key or a value that is not an object).
const SecurityJson* json_member(const SecurityJson* object, std::string_view key);
bool key_truthy(const SecurityJson* object, std::string_view key);
// A text member, else none.
std::optional<std::string> json_text(const SecurityJson* object, std::string_view key);

// The "account" object of a GET "/account/info" reply, else the failure text. Its lists are cut to
// what the page shows: the first kMaxAccountSessions sessions (the current one among them wherever it
// stood) and the first kMaxPreviousLogins earlier logins.
std::expected<SecurityJson, std::string> read_account_object(const SecurityJson& reply);
inline constexpr std::size_t kMaxAccountSessions = 100;
inline constexpr std::size_t kMaxPreviousLogins = 50;

inline constexpr std::string_view kAccountIncompleteText = "Сервер вернул неполные данные аккаунта";
inline constexpr std::string_view kRequestFailedText = "Запрос не выполнен";

// The "tfa" of the account as the score and the chips read it: a text, else "none".
std::string account_tfa(const SecurityJson* account);
// 0..4: a mail, a password, a linked messenger, a second factor in use.
int protection_score(const SecurityJson* account);
// "@a, @b" of the text entries of "prevLogins".
std::string previous_logins(const SecurityJson* account);

// A session's id: a text, or a whole number in the signed 64-bit range as decimal; else none.
std::optional<std::string> session_id_text(const SecurityJson* session);
std::string session_browser_name(std::string_view ua);
std::string session_os_name(std::string_view ua);
// Milliseconds since the epoch (a whole number, or a text of one) as local "dd.mm.yyyy, hh:mm";
// "Дата недоступна" otherwise.
std::string format_session_time(const SecurityJson* created);
// "a•••@host"; "Не привязана" without an "@".
std::string mask_email(std::string_view mail);

// Whether the form must carry the current password on this account (the submit's check), and
// whether the page shows its input (also for a "tfa" that is not a text).
bool needs_current_password(const SecurityFormRequest& request, const SecurityJson* account);
bool shows_current_password(const SecurityFormRequest& request, const SecurityJson* account);
// Whether the form of this kind shows the value input (the first field).
bool has_value_input(SecurityFormKind kind);
// The kind a second-factor chip opens: ChangeSecondFactor for "none" or a linked messenger,
// LinkMessenger otherwise.
SecurityFormRequest second_factor_request(std::string_view value, const SecurityJson* account);

struct SecurityRequest {
    HttpMethod method = HttpMethod::Post;
    std::string path;
    SecurityJson body = SecurityJson::object();
};

// The request of a form from its three texts as typed, or the message of the first failed check.
std::expected<SecurityRequest, std::string> build_security_request(const SecurityFormRequest& request,
                                                                    std::string_view value,
                                                                    std::string_view current_password,
                                                                    std::string_view repeat,
                                                                    const SecurityJson* account,
                                                                    const SecurityJson* scan_config);

// A link code the server may hand out: 1 to 512 bytes of ASCII letters, digits, "-" and "_".
bool valid_link_code(std::string_view code);

// Polling of the waiting forms: how many checks, how far apart.
struct PollPlan {
    int checks = 0;
    std::chrono::milliseconds interval{0};
};
std::optional<PollPlan> poll_plan(SecurityFormKind kind);

// Longest mail request id looked up on the server.
inline constexpr std::size_t kMailRequestIdMax = 512;

}  // namespace tamvex
