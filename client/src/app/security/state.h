#pragma once

// The security section of the settings window: the account's security record and the server's
// file-scanning configuration as last loaded, the one open action form with its three inputs, and
// the counters that tie late replies to the state and the form they were asked for.

#include "tasks/ui_task.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tfw {
class TextInput;
}

namespace tamvex {

enum class SecurityFormKind : std::uint8_t {
    ChangeLogin = 0,
    ChangePassword = 1,
    ChangeMail = 2,
    ConfirmMail = 3,
    LinkMessenger = 4,
    AwaitLink = 5,
    ChangeSecondFactor = 6,
    EndSession = 7,
    EndOtherSessions = 8,
    SetScanKey = 9,
    RemoveScanKey = 10,
    SetScanUpload = 11,
};

// A kind with its arguments. `first`: the mail request id (ConfirmMail), the messenger (LinkMessenger,
// AwaitLink), the method (ChangeSecondFactor) or the session id (EndSession); `second`: the pending
// address (ConfirmMail) or the link code (AwaitLink); `flag`: enable (SetScanUpload).
struct SecurityFormRequest {
    SecurityFormKind kind = SecurityFormKind::ChangeLogin;
    std::string first;
    std::string second;
    bool flag = false;
    friend bool operator==(const SecurityFormRequest&, const SecurityFormRequest&) = default;
};

struct SecurityForm {
    SecurityForm();
    ~SecurityForm();
    SecurityForm(const SecurityForm&) = delete;
    SecurityForm& operator=(const SecurityForm&) = delete;

    SecurityFormRequest request;
    // The waiting form's polling made its last check without seeing the confirmation.
    bool polling_ended = false;
    std::unique_ptr<tfw::TextInput> value;
    std::unique_ptr<tfw::TextInput> current_password;
    std::unique_ptr<tfw::TextInput> repeat;
};

struct SecurityState {
    SecurityState();
    ~SecurityState();
    SecurityState(const SecurityState&) = delete;
    SecurityState& operator=(const SecurityState&) = delete;

    std::optional<std::string> message;
    std::optional<nlohmann::ordered_json> account;      // the "account" object of the last good load
    std::optional<nlohmann::ordered_json> scan_config;  // none: the last load could not read it
    std::unique_ptr<SecurityForm> form;
    std::optional<SecurityFormRequest> pending_form;  // opened by the next frame
    std::uint64_t generation = 0;                     // unique to this instance within the process
    std::uint64_t form_counter = 0;                   // moves on with every opening and closing of a form
    bool loading = false;
    bool busy = false;
    bool mail_shown = false;
    // The confirmation polling of the open waiting form; dropped with the form, which stops its timer.
    UiTask poll;
};

// The next value of the process-wide generation counter (from 1, each value once).
std::uint64_t next_security_generation();

}  // namespace tamvex
